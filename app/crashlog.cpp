// Crash log: the fault signal handlers, their installation and the per-thread alternate stacks.
#include "crashlog.h"

#include "crashlog_path.h"
#include "crashlog_report.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT };
constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
constexpr size_t kBuildSize = 260;
// The handler needs a few kilobytes; an existing alternate stack of this size is kept.
constexpr size_t kMinimumAltStack = 16 * 1024;
constexpr size_t kAltStackSize = 64 * 1024;
// How long a second faulting thread waits for the first one's report before handing its fault on.
constexpr int kWaitSteps = 300;
constexpr long kWaitStepNanoseconds = 10 * 1000 * 1000;

// Module state. Written by CrashLogInstall/CrashLogRemove/CrashLogSetBuild, read by the handler.
std::atomic<bool> s_bInstalled { false };
struct sigaction s_previous[kSignalCount];
bool s_bHasPrevious[kSignalCount];
char s_szLogPath[PATH_MAX + 16];
// In the state folder: opened, its folders made first, when the log path cannot be opened.
char s_szFallbackPath[PATH_MAX + 16];
char s_szBuild[kBuildSize];
char s_szSystem[2 * sizeof(utsname::sysname)];
int s_nMajor = 0, s_nMinor = 0, s_nPatch = 0;
int64_t s_offsetSeconds = 0;
std::atomic<pid_t> s_writer { 0 };
static_assert(std::atomic<pid_t>::is_always_lock_free);

void copyText(char *out_szBuffer, size_t in_capacity, const std::string &in_text)
{
    const size_t length = in_text.size() < in_capacity - 1 ? in_text.size() : in_capacity - 1;
    std::memcpy(out_szBuffer, in_text.data(), length);
    out_szBuffer[length] = '\0';
}

// Parses "6.1.0-18-amd64" into 6, 1, 0 and returns the length of the numeric part ("6.1.0").
size_t parseRelease(const char *in_szRelease, int &out_major, int &out_minor, int &out_patch)
{
    int *fields[] = { &out_major, &out_minor, &out_patch };
    const char *p = in_szRelease;
    size_t numericLength = 0;
    for (int i = 0; i < 3; ++i) {
        *fields[i] = 0;
        if (*p < '0' || *p > '9')
            break;
        while (*p >= '0' && *p <= '9')
            *fields[i] = *fields[i] * 10 + (*p++ - '0');
        numericLength = static_cast<size_t>(p - in_szRelease);
        if (*p != '.')
            break;
        ++p;
    }
    return numericLength;
}

void prepareSystemLine()
{
    utsname names {};
    if (::uname(&names) != 0)
        return;
    const size_t numeric = parseRelease(names.release, s_nMajor, s_nMinor, s_nPatch);
    std::string text = names.sysname;
    if (numeric > 0)
        text += ' ' + std::string(names.release, numeric);
    copyText(s_szSystem, sizeof s_szSystem, text);
}

void prepareLogPath()
{
    s_szFallbackPath[0] = '\0';
    if (const char *overridden = std::getenv("PIVORA_CRASHLOG_PATH"); overridden && overridden[0]) {
        copyText(s_szLogPath, sizeof s_szLogPath, overridden);
        return;
    }
    char program[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
    if (length <= 0) {
        s_szLogPath[0] = '\0';
        return;
    }
    const std::string path(program, size_t(length));
    // The state folder may not exist yet: the handler makes it when a report comes.
    const CrashLogPaths paths
        = crashLogChoosePaths(path, crashLogCanWrite(crashLogBesideProgram(path)),
            std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    copyText(s_szLogPath, sizeof s_szLogPath, paths.log);
    copyText(s_szFallbackPath, sizeof s_szFallbackPath, paths.fallback);
}

int indexOf(int in_nSignal)
{
    for (size_t i = 0; i < kSignalCount; ++i) {
        if (kSignals[i] == in_nSignal)
            return static_cast<int>(i);
    }
    return -1;
}

bool isCrashLogHandler(const struct sigaction &in_action)
{
    return (in_action.sa_flags & SA_SIGINFO) && in_action.sa_sigaction == CrashLogFilter;
}

// Creates the folders of a path (mode 0700), as far as they are missing. Async-signal-safe.
void makeFolders(const char *in_szPath)
{
    char folder[sizeof s_szFallbackPath];
    const size_t length = std::strlen(in_szPath);
    if (length >= sizeof folder)
        return;
    std::memcpy(folder, in_szPath, length + 1);
    for (size_t i = 1; i < length; ++i) {
        if (folder[i] != '/')
            continue;
        folder[i] = '\0';
        ::mkdir(folder, 0700);
        folder[i] = '/';
    }
}

int openLog(const char *in_szPath)
{
    if (!in_szPath[0])
        return -1;
    return ::open(in_szPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0644);
}

void sleepStep()
{
    timespec step { 0, kWaitStepNanoseconds };
    ::nanosleep(&step, nullptr);
}

// Holds the log file for this report alone: another process faulting at the same moment waits
// (bounded) instead of mixing its lines into ours.
void lockLog(int in_fd)
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (int i = 0; i < kWaitSteps && ::fcntl(in_fd, F_SETLK, &lock) != 0; ++i)
        sleepStep();
}

void fillFromContext(
    CrashLogReport &out_report, int in_nSignal, const siginfo_t *in_pInfo, const void *in_pContext)
{
    uintptr_t sp = 0;
#if defined(__x86_64__)
    if (in_pContext) {
        const auto *context = static_cast<const ucontext_t *>(in_pContext);
        const greg_t *gregs = context->uc_mcontext.gregs;
        const int order[] = { REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_R8, REG_R9,
            REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_RSP, REG_RBP };
        static_assert(sizeof order / sizeof order[0] == kCrashLogRegisterCount);
        for (int i = 0; i < kCrashLogRegisterCount; ++i)
            out_report.registers[i] = static_cast<uint64_t>(gregs[order[i]]);
        out_report.flags = static_cast<uint64_t>(gregs[REG_EFL]);
        // CS, GS, FS and (on kernels that save it) SS, 16 bits each from the low end.
        const auto packed = static_cast<uint64_t>(gregs[REG_CSGSFS]);
        out_report.segments[kCrashLogCs] = static_cast<uint16_t>(packed);
        out_report.segments[kCrashLogGs] = static_cast<uint16_t>(packed >> 16);
        out_report.segments[kCrashLogFs] = static_cast<uint16_t>(packed >> 32);
        out_report.segments[kCrashLogSs] = static_cast<uint16_t>(packed >> 48);
        // DS and ES are not saved in the context; the kernel leaves them unchanged for the
        // handler, so the current values are the faulting thread's.
        uint16_t ds = 0, es = 0, ss = 0;
        asm volatile("mov %%ds, %0" : "=r"(ds));
        asm volatile("mov %%es, %0" : "=r"(es));
        asm volatile("mov %%ss, %0" : "=r"(ss));
        out_report.segments[kCrashLogDs] = ds;
        out_report.segments[kCrashLogEs] = es;
        if (out_report.segments[kCrashLogSs] == 0)
            out_report.segments[kCrashLogSs] = ss;
        sp = out_report.registers[kCrashLogRsp];
    }
#else
    // Only the fault address is known on other processors; the register lines show zeros.
    (void)in_pContext;
#endif
    out_report.faultAddress = out_report.registers[kCrashLogRip];
    const bool bOverflow = in_nSignal == SIGSEGV && in_pInfo && in_pInfo->si_code > 0
        && crashLogIsStackOverflow(reinterpret_cast<uintptr_t>(in_pInfo->si_addr), sp);
    out_report.exception
        = crashLogClassify(in_nSignal, in_pInfo ? in_pInfo->si_code : SI_USER, bOverflow);
}

void writeReport(int in_nSignal, const siginfo_t *in_pInfo, const void *in_pContext)
{
    int fd = openLog(s_szLogPath);
    if (fd < 0 && s_szFallbackPath[0]) {
        makeFolders(s_szFallbackPath);
        fd = openLog(s_szFallbackPath);
    }
    if (fd < 0)
        return;
    lockLog(fd);
    crashLogReadMemoryMap();

    CrashLogReport report;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    report.utcSeconds = now.tv_sec;
    report.offsetSeconds = s_offsetSeconds;
    report.szSystem = s_szSystem;
    report.nMajor = s_nMajor;
    report.nMinor = s_nMinor;
    report.nPatch = s_nPatch;
    report.szBuild = s_szBuild;
    fillFromContext(report, in_nSignal, in_pInfo, in_pContext);
    crashLogWriteReport(fd, report);
    ::fsync(fd);
    ::close(fd);
}

// Lets the fault take its course as if the crash log had not been there: the previous handler is
// put back and called, or the default action (or SIG_IGN) answers the fault again. A fault the
// kernel raised for an instruction happens again when this handler returns; anything else is
// raised again and arrives once the handler has returned.
void handOn(int in_nSignal, siginfo_t *in_pInfo, void *in_pContext)
{
    const int index = indexOf(in_nSignal);
    struct sigaction previous = {};
    previous.sa_handler = SIG_DFL;
    if (index >= 0 && s_bHasPrevious[index] && !isCrashLogHandler(s_previous[index]))
        previous = s_previous[index];
    // The kernel does not let a fault it raises be ignored: it ends the process.
    const bool bFromKernel = in_pInfo && in_pInfo->si_code > 0;
    if (bFromKernel && previous.sa_handler == SIG_IGN)
        previous.sa_handler = SIG_DFL;
    ::sigaction(in_nSignal, &previous, nullptr);

    // sa_handler and sa_sigaction share their storage: SIG_DFL and SIG_IGN are told apart there.
    if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        if (previous.sa_flags & SA_SIGINFO)
            previous.sa_sigaction(in_nSignal, in_pInfo, in_pContext);
        else
            previous.sa_handler(in_nSignal);
        return;
    }
    const bool bRepeats = bFromKernel
        && (in_nSignal == SIGSEGV || in_nSignal == SIGBUS || in_nSignal == SIGFPE
            || in_nSignal == SIGILL);
    if (!bRepeats)
        ::raise(in_nSignal);
}

// The calling thread's alternate signal stack, unmapped when the thread ends.
struct AltStack
{
    char *m_pMapping = nullptr;
    size_t m_nMappingSize = 0;

    AltStack() = default;
    AltStack(const AltStack &) = delete;
    AltStack &operator=(const AltStack &) = delete;
    ~AltStack()
    {
        if (!m_pMapping)
            return;
        stack_t current {};
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == m_pMapping + page) {
            stack_t off {};
            off.ss_flags = SS_DISABLE;
            ::sigaltstack(&off, nullptr);
        }
        ::munmap(m_pMapping, m_nMappingSize);
    }
};

thread_local AltStack t_altStack;

} // namespace

void CrashLogInstall()
{
    if (s_bInstalled.exchange(true))
        return;

    // Calendar fields are made in the handler, where localtime is not allowed: the offset of
    // local time is taken now.
    ::tzset();
    const time_t now = ::time(nullptr);
    tm local {};
    if (::localtime_r(&now, &local))
        s_offsetSeconds = local.tm_gmtoff;
    prepareSystemLine();
    prepareLogPath();
    CrashLogThreadStart();

    struct sigaction action = {};
    action.sa_sigaction = CrashLogFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (size_t i = 0; i < kSignalCount; ++i)
        s_bHasPrevious[i] = ::sigaction(kSignals[i], &action, &s_previous[i]) == 0;
}

void CrashLogRemove()
{
    if (!s_bInstalled.load())
        return;
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction current = {};
        // A handler installed after ours stays: putting ours' predecessor back would drop it.
        if (s_bHasPrevious[i] && ::sigaction(kSignals[i], nullptr, &current) == 0
            && isCrashLogHandler(current))
            ::sigaction(kSignals[i], &s_previous[i], nullptr);
        s_previous[i] = {};
        s_bHasPrevious[i] = false;
    }
    s_bInstalled.store(false);
}

int CrashLogSetBuild(const char *in_szLabel)
{
    if (!in_szLabel)
        return 0;
    size_t length = std::strlen(in_szLabel);
    if (length > kBuildSize - 1)
        length = kBuildSize - 1;
    std::memcpy(s_szBuild, in_szLabel, length);
    s_szBuild[length] = '\0';
    return static_cast<int>(length + 1);
}

void CrashLogFilter(int in_nSignal, siginfo_t *in_pInfo, void *in_pContext)
{
    const int savedErrno = errno;
    if (s_bInstalled.load()) {
        // One report at a time: a second thread faulting meanwhile waits for the first report,
        // whose hand-over normally ends the process before the wait is over.
        const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
        pid_t owner = 0;
        bool bOwner = s_writer.compare_exchange_strong(owner, self);
        for (int i = 0; !bOwner && owner != self && i < kWaitSteps; ++i) {
            sleepStep();
            owner = 0;
            bOwner = s_writer.compare_exchange_strong(owner, self);
        }
        if (bOwner) {
            writeReport(in_nSignal, in_pInfo, in_pContext);
            s_writer.store(0);
        }
    }
    handOn(in_nSignal, in_pInfo, in_pContext);
    errno = savedErrno;
}

void CrashLogThreadStart()
{
    if (t_altStack.m_pMapping)
        return;
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)
        && current.ss_size >= kMinimumAltStack)
        return;

    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const long systemMinimum = ::sysconf(_SC_SIGSTKSZ);
    size_t size = kAltStackSize + (systemMinimum > 0 ? static_cast<size_t>(systemMinimum) : 0);
    size = (size + page - 1) / page * page;
    // One guard page below the stack, so that an overflow of the handler itself faults cleanly.
    const size_t mappingSize = size + page;
    void *mapping
        = ::mmap(nullptr, mappingSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    ::mprotect(mapping, page, PROT_NONE);
    stack_t stack {};
    stack.ss_sp = static_cast<char *>(mapping) + page;
    stack.ss_size = size;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(mapping, mappingSize);
        return;
    }
    t_altStack.m_pMapping = static_cast<char *>(mapping);
    t_altStack.m_nMappingSize = mappingSize;
}

const char *CrashLogPath()
{
    return s_szLogPath;
}
