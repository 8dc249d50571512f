// Tests of the crash log: real faults in a child program, and the report writer on made-up stacks.
#include "crashlog.h"
#include "crashlog_path.h"
#include "crashlog_report.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <link.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each report the writer emits begins with this line, so splitting a log on it yields one piece
// per report plus whatever text came before the first one.
const QString kSeparator
    = QStringLiteral("//=====================================================\n");

// The children's local time: five hours and 45 minutes ahead of UTC, all year.
const char kChildTimeZone[] = "XYZ-05:45";
// Seconds east of UTC that match kChildTimeZone: 5 × 3600 + 45 × 60 = 20700. POSIX TZ strings
// count west as positive, so the minus sign in "XYZ-05:45" means ahead of UTC. childFault
// subtracts this value from the printed local time to get back to UTC.
constexpr qint64 kChildUtcOffset = 5 * 3600 + 45 * 60;

// Gives an empty string when the file cannot be opened, which callers treat as a log that holds no
// reports yet.
QString readText(const QString &in_path)
{
    QFile file(in_path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList reportsIn(const QString &in_path)
{
    // For a missing or empty file, split returns one empty piece, so after removeFirst the list is
    // empty and the count is 0. In a log that starts with a separator, the removed piece is the
    // empty text before it.
    QStringList reports = readText(in_path).split(kSeparator);
    reports.removeFirst(); // the text before the first separator
    return reports;
}

// Lines of the "Call stack:" section, the two header lines left out.
QStringList callStackLines(const QString &in_report)
{
    // start finds the line feed before the heading and end finds the blank line before the
    // "Stack:" list. A report that lacks either of them, or has them out of order, gives an empty
    // list.
    const qsizetype start = in_report.indexOf(QLatin1String("\nCall stack:\n"));
    const qsizetype end = in_report.indexOf(QLatin1String("\n\nStack:"));
    if (start < 0 || end < start)
        return {};
    // mid starts just after that line feed, so the first two lines are the "Call stack:" heading
    // and the column header. For the report in reportLayout this leaves one line:
    // "0000000000000010  0000000000000020  0000:00000000 ".
    QStringList lines = in_report.mid(start + 1, end - start - 1).split(u'\n');
    return lines.mid(2);
}

QStringList stackListOf(const QString &in_report)
{
    // The pattern is static so it is compiled once. It captures the space-separated upper-case hex
    // after "Stack:". For example, " 0000000000000010" gives one entry, and a report without that
    // line gives an empty list.
    static const QRegularExpression stackLine(QStringLiteral("\nStack:([ 0-9A-F]*)\n"));
    const QRegularExpressionMatch match = stackLine.match(in_report);
    return match.hasMatch() ? match.captured(1).split(u' ', Qt::SkipEmptyParts) : QStringList();
}

// Runs the report writer on a file and returns what it wrote.
template <typename Write> QString writtenBy(const QString &in_path, Write in_write)
{
    // A raw descriptor, created or truncated with owner-only permissions, because the writers
    // under test take a file descriptor. If the file cannot be opened, the empty result makes
    // every later comparison fail.
    const int fd
        = ::open(QFile::encodeName(in_path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return {};
    in_write(fd);
    ::close(fd);
    return readText(in_path);
}

// A made-up chain of frames in heap memory whose walk yields the given code addresses in order.
struct FakeStack
{
    // Pairs of words, one pair per frame. Slot 2·i holds the link to frame i+1, and slot 2·i+1
    // holds the return address found in frame i, as in a frame-pointer record.
    std::vector<uintptr_t> m_memory;

    // For n addresses it keeps 2n+2 zeroed words. The first address is not stored, because callers
    // pass it as the instruction pointer. For { A, B, C } the memory is [frame(1), B, frame(2), C,
    // 0, 0, 0, 0], so a walk from frame(0) gives A, B, C and stops at frame 2's zero link. Each
    // link points higher in memory, as a caller's frame does on a stack that grows downward.
    explicit FakeStack(const QList<quint64> &in_addresses)
        : m_memory(2 * size_t(in_addresses.size()) + 2, 0)
    {
        // The last frame's link stays 0, and that zero ends the walk.
        for (qsizetype i = 0; i + 1 < in_addresses.size(); ++i) {
            m_memory[2 * size_t(i)] = frame(i + 1);
            m_memory[2 * size_t(i) + 1] = uintptr_t(in_addresses[i + 1]);
        }
    }
    // The address of pair in_index; frame(0) is where every walk over this stack starts.
    uintptr_t frame(qsizetype in_index) const
    {
        return reinterpret_cast<uintptr_t>(m_memory.data() + 2 * in_index);
    }
};

// The address column of call stack lines, and the repeat and truncation lines as they stand.
QStringList walkSummary(const QString &in_text)
{
    // Each ordinary line is cut to its first 16 characters, which is the address column. Lines
    // starting with '*' are the repeat and truncation notices, and they are kept whole.
    QStringList summary;
    for (const QString &line : callStackLines(in_text))
        summary << (line.startsWith(u'*') ? line : line.left(16));
    return summary;
}

// Renders each address as 16 upper-case hex digits, zero-filled, like the report's address
// columns: 0xA000 gives "000000000000A000".
QStringList hex16(const QList<quint64> &in_addresses)
{
    QStringList texts;
    for (quint64 address : in_addresses)
        texts << QStringLiteral("%1").arg(address, 16, 16, QLatin1Char('0')).toUpper();
    return texts;
}

// The expected result of crashLogLogicalAddress. section counts loadable segments from 1, offset
// is measured from that segment's start, and module is a canonical path.
struct Logical
{
    unsigned section = 0;
    quint64 offset = 0;
    QString module;
};

// The logical address as the dynamic loader sees it, for comparison.
Logical loaderLogical(uintptr_t in_address)
{
    // The callback cannot capture, so the address and the result travel through the data pointer
    // inside this struct.
    struct Search
    {
        uintptr_t address;
        Logical result;
    } search { in_address, {} };
    // dl_iterate_phdr visits the loaded objects one by one until the callback returns nonzero.
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *s = static_cast<Search *>(data);
            // Only PT_LOAD headers are numbered, so section 1 is the object's first loadable
            // segment, whatever headers come before it.
            unsigned number = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr) &phdr = info->dlpi_phdr[i];
                if (phdr.p_type != PT_LOAD)
                    continue;
                ++number;
                // dlpi_addr is the object's load bias; adding p_vaddr gives where the segment lies
                // in this process. The upper bound is inclusive and uses the larger of the memory
                // size and the file size.
                const uintptr_t start = info->dlpi_addr + phdr.p_vaddr;
                const uintptr_t size = std::max(phdr.p_memsz, phdr.p_filesz);
                if (s->address >= start && s->address <= start + size) {
                    s->result.section = number;
                    s->result.offset = s->address - start;
                    // An empty dlpi_name denotes the main program, which /proc/self/exe resolves.
                    // Canonical paths let different spellings of one file compare equal.
                    s->result.module = info->dlpi_name[0]
                        ? QFileInfo(QString::fromLocal8Bit(info->dlpi_name)).canonicalFilePath()
                        : QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
                    // Stops the iteration at the first segment that holds the address.
                    return 1;
                }
            }
            // The address is not in this object, so the search moves on. If no object matches,
            // result keeps section 0 and an empty module.
            return 0;
        },
        &search);
    return search.result;
}

// Starts a child without core dumps and waits for its end. With in_bAsNobody the child runs as the
// user "nobody", and ends with kCannotRunAsNobody when that user cannot run the program.
constexpr int kCannotRunAsNobody = 126;
// The modifier runs in the child between fork and exec. A core size limit of 0 keeps the
// deliberate faults from writing core files.
void runProgram(const QString &in_program, const QString &in_kind,
    const QProcessEnvironment &in_environment, QProcess &out_process, bool in_bAsNobody = false)
{
    const QByteArray program = QFile::encodeName(in_program);
    out_process.setProcessEnvironment(in_environment);
    out_process.setChildProcessModifier([in_bAsNobody, program] {
        const rlimit noCore { 0, 0 };
        setrlimit(RLIMIT_CORE, &noCore);
        // Supplementary groups and the group are changed first, because once setuid gives up root
        // the process may no longer change them. access is checked after the switch, so it answers
        // for the new user. _exit leaves without running the exit handlers copied from the parent.
        if (in_bAsNobody
            && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0
                || access(program.constData(), X_OK) != 0))
            _exit(kCannotRunAsNobody);
    });
    // The test kind is the child's only argument.
    out_process.start(in_program, { in_kind });
    // A failed QVERIFY2 returns only from this helper, so callers check QTest::currentTestFailed
    // afterwards. The wait is capped at 60 seconds.
    QVERIFY2(out_process.waitForFinished(60000), qPrintable(out_process.errorString()));
}

// The report's system line for this machine: the kernel's name and version, and the version's
// numbers in the brackets ("6.1.0-18-amd64" gives "Linux 6.1.0  [06.01.0]").
QString systemLine()
{
    utsname names {};
    // The result is empty on any failure, so the comparison in childFault fails instead of passing
    // by accident.
    if (uname(&names) != 0)
        return {};
    // Only the leading three numbers of the release count. Any suffix, such as "-18-amd64", is
    // dropped from both the text and the brackets.
    const QRegularExpressionMatch version
        = QRegularExpression(QStringLiteral("^(\\d+)\\.(\\d+)\\.(\\d+)"))
              .match(QString::fromLatin1(names.release));
    if (!version.hasMatch())
        return {};
    // Major and minor are zero-padded to two digits, but the patch number is not: "6.1.0" gives
    // "[06.01.0]".
    return QStringLiteral("Operating system: %1 %2  [%3.%4.%5]")
        .arg(QString::fromLatin1(names.sysname), version.captured(0))
        .arg(version.captured(1).toInt(), 2, 10, QLatin1Char('0'))
        .arg(version.captured(2).toInt(), 2, 10, QLatin1Char('0'))
        .arg(version.captured(3).toInt());
}

// Saves a signal's disposition on construction and puts it back on destruction, so a test that
// installs handlers leaves that signal as it found it.
struct SignalGuard
{
    int m_nSignal;
    struct sigaction m_saved = {};
    explicit SignalGuard(int in_nSignal)
        : m_nSignal(in_nSignal)
    {
        sigaction(m_nSignal, nullptr, &m_saved);
    }
    ~SignalGuard() { sigaction(m_nSignal, &m_saved, nullptr); }
};

// Recognises the crash log's handler by its function and by the two flags it is installed with:
// SA_SIGINFO for the three-argument form, and SA_ONSTACK to run on the alternate stack.
bool isCrashLogHandler(int in_nSignal)
{
    struct sigaction current = {};
    sigaction(in_nSignal, nullptr, &current);
    return (current.sa_flags & SA_SIGINFO) && (current.sa_flags & SA_ONSTACK)
        && current.sa_sigaction == CrashLogFilter;
}

// Does nothing. It serves as a distinct handler in the install tests and as a code address inside
// the test program.
void ownHandler(int) { }

} // namespace

// QTest runs the private slots in declaration order, and each _data slot feeds rows to the slot of
// the same name.
class TestCrashLog : public QObject
{
    Q_OBJECT

private:
    // One log for every child run, so each run must add exactly one report to the same file.
    QTemporaryDir m_dir;
    // The shared log inside m_dir; the file exists only after the first child has faulted.
    QString logPath() const { return m_dir.filePath(QStringLiteral("child.log")); }
    void runChild(const QString &in_kind, QProcess &out_process);

private slots:
    void childFault_data();
    void childFault();
    void childFaultChainsToPreviousHandler();
    void childLogPath_data();
    void childLogPath();
    void reportLayout();
    void numbers_data();
    void numbers();
    void longLineIsCutAndKeepsItsLineFeed();
    void stackRepeats_data();
    void stackRepeats();
    void stackTruncatedAt500Lines();
    void walkEnds_data();
    void walkEnds();
    void walkPicksUpFrameRecordAboveStackPointer();
    void logicalAddress_data();
    void logicalAddress();
    void classify_data();
    void classify();
    void calendar_data();
    void calendar();
    void logPathBesideProgram_data();
    void logPathBesideProgram();
    void logPathStateFolder_data();
    void logPathStateFolder();
    void logPathChoice_data();
    void logPathChoice();
    void logPathWritable();
    void setBuild_data();
    void setBuild();
    void installAndRemove();
    void removeKeepsLaterHandler();
    void threadStartGivesAlternateStack();
};

// Each child inherits this process's environment plus two settings. The log path makes all runs
// append to one file. The time zone lets the printed time be checked against kChildUtcOffset.
void TestCrashLog::runChild(const QString &in_kind, QProcess &out_process)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PIVORA_CRASHLOG_PATH"), logPath());
    environment.insert(QStringLiteral("TZ"), QString::fromLatin1(kChildTimeZone));
    // CRASHCHILD_PATH is a macro that names the child program built for these tests.
    runProgram(QStringLiteral(CRASHCHILD_PATH), in_kind, environment, out_process);
}

void TestCrashLog::childFault_data()
{
    // kind names the fault the child is told to commit. signal is the one that must end it.
    // exception is the code and name expected on the report's "Exception code:" line.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("exception");
    QTest::addColumn<bool>("faultsInChild"); // the faulting instruction is the child's own

    QTest::newRow("null write") << "nullwrite" << SIGSEGV << "C0000005 ACCESS_VIOLATION" << true;
    QTest::newRow("integer division by zero")
        << "divzero" << SIGFPE << "C0000094 INT_DIVIDE_BY_ZERO" << true;
    QTest::newRow("endless recursion")
        << "recursion" << SIGSEGV << "C00000FD STACK_OVERFLOW" << true;
    QTest::newRow("endless recursion on a second thread")
        << "threadrecursion" << SIGSEGV << "C00000FD STACK_OVERFLOW" << true;
    // For abort, the checks that tie the fault to the child's own module are skipped.
    QTest::newRow("abort") << "abort" << SIGABRT << "00000006 Aborted" << false;
    QTest::newRow("breakpoint") << "breakpoint" << SIGTRAP << "80000003 BREAKPOINT" << true;
    // SIGTRAP is ignored in the child before its breakpoint, yet a report with the same code must
    // still appear.
    QTest::newRow("breakpoint while SIGTRAP was ignored")
        << "ignoredbreakpoint" << SIGTRAP << "80000003 BREAKPOINT" << true;
    QTest::newRow("illegal instruction")
        << "illegal" << SIGILL << "C000001D ILLEGAL_INSTRUCTION" << true;
}

void TestCrashLog::childFault()
{
    QFETCH(QString, kind);
    QFETCH(int, signal);
    QFETCH(QString, exception);
    QFETCH(bool, faultsInChild);
    QVERIFY(m_dir.isValid());
    // Counted before the run because earlier rows already appended to the same log; exactly one
    // more report must appear.
    const qsizetype before = reportsIn(logPath()).size();

    // Sampled in whole seconds before the start and after the end, these two values bound the time
    // the report may show.
    const qint64 startedAt = QDateTime::currentSecsSinceEpoch();
    QProcess child;
    runChild(kind, child);
    if (QTest::currentTestFailed())
        return;
    const qint64 endedAt = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), signal); // Qt gives the terminating signal as the exit code

    const QStringList reports = reportsIn(logPath());
    QCOMPARE(reports.size(), before + 1);
    // The newest report belongs to this run.
    const QString report = reports.last();
    const QStringList lines = report.split(u'\n');
    const QString childPath = QFileInfo(QStringLiteral(CRASHCHILD_PATH)).canonicalFilePath();

    // The time of the fault in the child's time zone, its weekday matching the date.
    const QRegularExpressionMatch when = QRegularExpression(
        QStringLiteral("^Error occured on (Sun|Mon|Tues|Wednes|Thurs|Fri|Satur)day, "
                       "(January|February|March|April|May|June|July|August|September|"
                       "October|November|December) (\\d{1,2}), (\\d{4}) at "
                       "(\\d\\d:\\d\\d:\\d\\d)\\.$"))
                                             .match(lines.value(0));
    // The pattern takes weekday stems followed by a literal "day" and the month by name. On a
    // mismatch the first line is shown.
    QVERIFY2(when.hasMatch(), qPrintable(lines.value(0)));
    const QStringList months = { "January", "February", "March", "April", "May", "June", "July",
        "August", "September", "October", "November", "December" };
    // The month is its index in months plus one. An unknown name would give index -1 and month 0,
    // which is an invalid date.
    const QDate date(when.captured(4).toInt(), int(months.indexOf(when.captured(2))) + 1,
        when.captured(3).toInt());
    // Qt numbers Monday 1 through Sunday 7, so dayOfWeek() - 1 indexes this Monday-first list.
    const QStringList weekdays = { "Mon", "Tues", "Wednes", "Thurs", "Fri", "Satur", "Sun" };
    QCOMPARE(when.captured(1), weekdays.value(date.dayOfWeek() - 1));
    // The printed local fields are read as if they were UTC, then the offset is subtracted: a
    // printed 17:23:08 gives 11:38:08 UTC.
    const qint64 faultAt
        = QDateTime(date, QTime::fromString(when.captured(5), QStringLiteral("hh:mm:ss")), Qt::UTC)
              .toSecsSinceEpoch()
        - kChildUtcOffset;
    // The fault happened between the two samples, so its second must lie between them.
    QVERIFY2(faultAt >= startedAt && faultAt <= endedAt,
        qPrintable(QStringLiteral("%1 not in %2..%3").arg(faultAt).arg(startedAt).arg(endedAt)));
    QCOMPARE(lines.value(2), systemLine());
    QCOMPARE(lines.value(3), QStringLiteral("Build: Build_54"));
    QCOMPARE(lines.value(4), QStringLiteral("Exception code: ") + exception);

    // Captures address, section, offset and module. An address outside every module shows as
    // "0000000000000010 00:00000000 ", with empty module text.
    const QRegularExpressionMatch fault = QRegularExpression(
        QStringLiteral("^Fault address:  ([0-9A-F]{16}) ([0-9A-F]{2}):([0-9A-F]{8,}) (.*)$"))
                                              .match(lines.value(5));
    QVERIFY2(fault.hasMatch(), qPrintable(lines.value(5)));
    // The instruction pointer in the register dump must equal the fault address.
    const QRegularExpressionMatch rip
        = QRegularExpression(QStringLiteral("\nCS:RIP:[0-9A-F]{4}:([0-9A-F]{16})\n")).match(report);
    QVERIFY(rip.hasMatch());
    QCOMPARE(rip.captured(1), fault.captured(1));
    // Matches RAX, then twelve lines, then R15, so the fourteen general registers form one
    // unbroken block.
    QVERIFY(QRegularExpression(QStringLiteral("\nRAX:[0-9A-F]{16}\n(.*\n){12}R15:[0-9A-F]{16}\n"))
                .match(report)
                .hasMatch());

    const QStringList stack = callStackLines(report);
    QVERIFY(!stack.isEmpty());
    // The walk starts at the faulting instruction, so the first line's address column is the fault
    // address.
    QVERIFY2(stack.first().startsWith(fault.captured(1)), qPrintable(stack.first()));
    // Each line holds address, frame, section:offset and module. Lines starting with '*' are
    // notices and are skipped below.
    const QRegularExpression stackLine(
        QStringLiteral("^[0-9A-F]{16}  [0-9A-F]{16}  [0-9A-F]{4}:[0-9A-F]{8,} (.*)$"));
    bool bNamesChild = false;
    for (const QString &line : stack) {
        if (line.startsWith(u'*'))
            continue;
        const QRegularExpressionMatch match = stackLine.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // At least one frame must be named by the child's canonical path; this is checked for
        // abort too.
        bNamesChild = bNamesChild || match.captured(1) == childPath;
    }
    QVERIFY2(bNamesChild, qPrintable(report));
    if (faultsInChild) {
        QCOMPARE(fault.captured(4), childPath);
        // "00" is the section shown for an address in no module, as in reportLayout.
        QVERIFY(fault.captured(2) != QLatin1String("00")); // a loaded segment holds the code
        QVERIFY(stack.first().endsWith(u' ' + childPath));
    }
    // Endless recursion repeats one return address many times, so a repeat notice must appear.
    // Only the first 4000 characters are shown on failure.
    if (exception.contains(QLatin1String("STACK_OVERFLOW"))) {
        QVERIFY2(report.contains(QRegularExpression(
                     QStringLiteral("\n\\*\\*\\*REPEAT PREVIOUS ADDRESS \\d+ TIMES\n"))),
            qPrintable(report.left(4000)));
    }
    // The "Stack:" list starts with the same fault address.
    QCOMPARE(stackListOf(report).value(0), fault.captured(1));
    // Each report closes with a blank line.
    QVERIFY(report.endsWith(QLatin1String("\n\n")));
}

void TestCrashLog::childFaultChainsToPreviousHandler()
{
    // Same shared log as childFault. The report must be written even though another handler
    // finishes the process.
    const qsizetype before = reportsIn(logPath()).size();
    QProcess child;
    runChild(QStringLiteral("chained"), child);
    if (QTest::currentTestFailed())
        return;
    // The child's own handler, in place before the crash log, ends it with 42.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 42);
    // The crash log wrote its report before the earlier handler ended the child, and the report
    // names the access violation.
    const QStringList reports = reportsIn(logPath());
    QCOMPARE(reports.size(), before + 1);
    QVERIFY(
        reports.last().contains(QLatin1String("\nException code: C0000005 ACCESS_VIOLATION\n")));
}

void TestCrashLog::childLogPath_data()
{
    // besideBlocked puts a folder where the log beside the program would go.
    QTest::addColumn<bool>("besideBlocked");
    QTest::addColumn<bool>("folderReadOnly"); // the program's folder cannot be written
    QTest::addColumn<QString>("expectedLog"); // relative to the test's folder

    // The log is named after the program file, not the folder: "bin.d/crashchild" gives
    // "crashchild.log" beside it.
    QTest::newRow("beside the program") << false << false << "bin.d/crashchild.log";
    QTest::newRow("state folder when the log beside cannot be opened")
        << true << false << "state/Pivora/crashchild.log";
    QTest::newRow("state folder, made at the fault, when the program's folder is read-only")
        << false << true << "state/Pivora/crashchild.log";
}

void TestCrashLog::childLogPath()
{
    QFETCH(bool, besideBlocked);
    QFETCH(bool, folderReadOnly);
    QFETCH(QString, expectedLog);
    // A copy of the child in a folder with a dot: the log is named after the program file.
    QTemporaryDir dir;
    // The dot in "bin.d" checks that only the file name's extension is replaced. Cutting the whole
    // path at its last dot would give "bin.log", which the last check rules out.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin.d")));
    const QString program = dir.filePath(QStringLiteral("bin.d/crashchild"));
    QVERIFY(QFile::copy(QStringLiteral(CRASHCHILD_PATH), program));
    if (besideBlocked) // a folder where the log file would be: opening it for writing fails
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("bin.d/crashchild.log")));
    // Root may write anywhere: it runs the child as "nobody", who may enter the folders and write
    // only the state home (not yet holding the log's own folder).
    const bool bAsNobody = folderReadOnly && ::geteuid() == 0;
    // Changes the permissions of a path under the temporary folder and returns true when chmod
    // succeeds.
    const auto setMode = [&](const QString &in_relative, mode_t in_mode) {
        return ::chmod(QFile::encodeName(dir.filePath(in_relative)).constData(), in_mode) == 0;
    };
    if (folderReadOnly) {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("state")));
        // The temporary folder is opened to others so nobody can reach bin.d and state. state is
        // world-writable so the log's folder can be created there at the fault, and bin.d is made
        // read-only.
        QVERIFY(setMode(QStringLiteral("."), 0755));
        QVERIFY(setMode(QStringLiteral("state"), 0777));
        QVERIFY(setMode(QStringLiteral("bin.d"), 0555));
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without the override, the child picks its log in the normal way. XDG_STATE_HOME points the
    // state folder into the temporary folder.
    environment.remove(QStringLiteral("PIVORA_CRASHLOG_PATH"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), dir.filePath(QStringLiteral("state")));
    runProgram(program, QStringLiteral("nullwrite"), environment, child, bAsNobody);
    // Done before the failure check, so the mode is restored on every path out of the test.
    if (folderReadOnly)
        QVERIFY(setMode(QStringLiteral("bin.d"), 0755)); // lets the folder be removed
    if (QTest::currentTestFailed())
        return;
    // A normal exit with this code comes from the modifier when nobody cannot run the copy, so the
    // test is skipped instead of failed.
    if (bAsNobody && child.exitStatus() == QProcess::NormalExit
        && child.exitCode() == kCannotRunAsNobody)
        QSKIP("the user nobody cannot run a program in the temporary folder here");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // Exactly one report in the expected place, since this copy of the child starts with no log of
    // its own.
    const QStringList reports = reportsIn(dir.filePath(expectedLog));
    QCOMPARE(reports.size(), 1);
    QVERIFY(reports.first().contains(QLatin1String("\nBuild: Build_54\n")));
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("bin.log"))));
}

void TestCrashLog::reportLayout()
{
    QTemporaryDir dir;
    // Every test of the writer reads the memory map first and requires that to succeed.
    QVERIFY(crashLogReadMemoryMap());
    CrashLogReport report;
    // 16:23:08 UTC plus the one-hour offset is printed as 17:23:08 on Saturday, December 12, 2026.
    report.utcSeconds
        = QDateTime(QDate(2026, 12, 12), QTime(16, 23, 8), Qt::UTC).toSecsSinceEpoch();
    report.offsetSeconds = 3600;
    report.szSystem = "Linux 6.1.0";
    report.nMajor = 6;
    report.nMinor = 1;
    report.nPatch = 0;
    report.szBuild = "Build_54";
    report.exception = { 0xC0000094, "INT_DIVIDE_BY_ZERO" };
    // i % 15 + 1 makes each value one hex digit repeated sixteen times, from 1 through F, so the
    // first fifteen registers all differ. RIP, RBP and RSP are then given small addresses.
    for (int i = 0; i < kCrashLogRegisterCount; ++i)
        report.registers[i] = 0x1111111111111111ULL * quint64(i % 15 + 1);
    report.registers[kCrashLogRip] = 0x10;
    report.registers[kCrashLogRbp] = 0x20; // not mapped: the walk ends after the first line
    report.registers[kCrashLogRsp] = 0x18;
    // Address 0x10 lies in no module, so its logical address prints as "00:00000000" with an empty
    // module after the space.
    report.faultAddress = 0x10;
    report.flags = 0x10246;
    // The first two values fill CS and SS; the rest print as 0000 on the DS, ES, FS, GS line.
    const uint16_t segments[] = { 0x33, 0x2B, 0, 0, 0, 0 };
    std::copy(std::begin(segments), std::end(segments), report.segments);

    const QString text = writtenBy(
        dir.filePath(QStringLiteral("r.log")), [&](int fd) { crashLogWriteReport(fd, report); });
    const QString expected = kSeparator
        + QStringLiteral("Error occured on Saturday, December 12, 2026 at 17:23:08.\n\n"
                         "Operating system: Linux 6.1.0  [06.01.0]\n"
                         "Build: Build_54\n"
                         "Exception code: C0000094 INT_DIVIDE_BY_ZERO\n"
                         "Fault address:  0000000000000010 00:00000000 \n"
                         "\nRegisters:\n"
                         "RAX:1111111111111111\nRBX:2222222222222222\nRCX:3333333333333333\n"
                         "RDX:4444444444444444\nRSI:5555555555555555\nRDI:6666666666666666\n"
                         "R8:7777777777777777\nR9:8888888888888888\nR10:9999999999999999\n"
                         "R11:AAAAAAAAAAAAAAAA\nR12:BBBBBBBBBBBBBBBB\nR13:CCCCCCCCCCCCCCCC\n"
                         "R14:DDDDDDDDDDDDDDDD\nR15:EEEEEEEEEEEEEEEE\n"
                         "CS:RIP:0033:0000000000000010\n"
                         "SS:RSP:002B:0000000000000018  RBP:0000000000000020\n"
                         "DS:0000  ES:0000  FS:0000  GS:0000\n"
                         "Flags:0000000000010246\n"
                         "\nCall stack:\n"
                         "Address   Frame     Logical addr  Module\n"
                         "0000000000000010  0000000000000020  0000:00000000 \n"
                         "\nStack: 0000000000000010\n"
                         "\n");
    QCOMPARE(text, expected);
}

void TestCrashLog::numbers_data()
{
    QTest::addColumn<bool>("isHex");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("width");

    QTest::newRow("hex zero") << true << qint64(0) << 8;
    QTest::newRow("hex 32-bit") << true << qint64(0xDEADBEEF) << 8;
    // A value wider than its width is not cut: 0x1FFFFFFFF at width 8 gives nine digits.
    QTest::newRow("hex wider than its width") << true << qint64(0x1FFFFFFFFLL) << 8;
    QTest::newRow("hex 64-bit") << true << qint64(0x7EDCBA9876543210LL) << 16;
    // -1 converted to quint64 has all bits set, which is sixteen F digits.
    QTest::newRow("hex all bits") << true << qint64(-1) << 16;
    QTest::newRow("dec padded") << false << qint64(5) << 2;
    QTest::newRow("dec unpadded") << false << qint64(2026) << 0;
    // printf puts the sign before the zeros, so -3 at width 3 gives "-03".
    QTest::newRow("dec negative padded") << false << qint64(-3) << 3;
    // The lowest value has no positive counterpart in qint64, so negating it would overflow. The
    // text must still come out as "-9223372036854775808".
    QTest::newRow("dec lowest") << false << std::numeric_limits<qint64>::min() << 0;
}

void TestCrashLog::numbers()
{
    QFETCH(bool, isHex);
    QFETCH(qint64, value);
    QFETCH(int, width);
    // CrashLogLine is checked against printf's own formatting: "%0*llX" for hex and "%0*lld" for
    // decimal, where width 0 means no padding.
    CrashLogLine line;
    if (isHex)
        line.hex(quint64(value), width);
    else
        line.dec(value, width);
    const QString expected = isHex ? QString::asprintf("%0*llX", width, quint64(value))
                                   : QString::asprintf("%0*lld", width, value);
    QCOMPARE(QString::fromLatin1(line.data(), qsizetype(line.size())), expected);
}

void TestCrashLog::longLineIsCutAndKeepsItsLineFeed()
{
    QTemporaryDir dir;
    const QString text = writtenBy(dir.filePath(QStringLiteral("l.log")), [](int fd) {
        CrashLogLine line;
        // Only 1023 of the 2000 characters are kept, yet the later "\n" is still written, so the
        // line ends properly. After a flush the line starts empty again, so "next\n" comes out
        // whole.
        line.text(QByteArray(2000, 'x').constData()).text("\n").flush(fd);
        line.text("next\n").flush(fd);
    });
    QCOMPARE(text, QString(1023, u'x') + QStringLiteral("\nnext\n"));
}

void TestCrashLog::stackRepeats_data()
{
    QTest::addColumn<QList<quint64>>("walk");
    QTest::addColumn<QStringList>("expected");

    // Arbitrary distinct values; the walk through linked frames takes them as they are.
    const quint64 a = 0xA000, b = 0xB000, c = 0xC000;
    // run builds the walk input, and lines builds the written lines it should produce.
    const auto run = [](quint64 address, int count) { return QList<quint64>(count, address); };
    const auto lines
        = [](quint64 address, int count) { return hex16(QList<quint64>(count, address)); };
    const QString once = QStringLiteral("***REPEAT PREVIOUS ADDRESS 1 TIME");

    QTest::newRow("distinct") << QList<quint64> { a, b, c } << hex16({ a, b, c });
    // Five equal addresses are all written and draw no notice.
    QTest::newRow("five equal: no repeat line")
        << run(a, 5) + QList<quint64> { b } << lines(a, 5) + hex16({ b });
    // The sixth equal address is the first one suppressed: five lines, then one notice in the
    // singular.
    QTest::newRow("six equal: 1 TIME")
        << run(a, 6) + QList<quint64> { b } << lines(a, 5) + QStringList { once } + hex16({ b });
    QTest::newRow("eight equal: 3 TIMES")
        << run(a, 8) + QList<quint64> { b }
        << lines(a, 5) + QStringList { "***REPEAT PREVIOUS ADDRESS 3 TIMES" } + hex16({ b });
    // A run still going when the walk ends gets its first five lines but no notice, so nine b give
    // five lines.
    QTest::newRow("run still going at the end is not reported")
        << QList<quint64> { a } + run(b, 9) << hex16({ a }) + lines(b, 5);
    QTest::newRow("two runs") << run(a, 7) + run(b, 6) + QList<quint64> { c }
                              << lines(a, 5) + QStringList { "***REPEAT PREVIOUS ADDRESS 2 TIMES" }
            + lines(b, 5) + QStringList { once } + hex16({ c });
    // 700 a give five lines, a notice for 695, then b. The suppressed lines do not use up the
    // 500-line limit; if they did, b would be cut off.
    QTest::newRow("suppressed lines do not count against the 500")
        << run(a, 700) + QList<quint64> { b }
        << lines(a, 5) + QStringList { "***REPEAT PREVIOUS ADDRESS 695 TIMES" } + hex16({ b });
}

void TestCrashLog::stackRepeats()
{
    QFETCH(QList<quint64>, walk);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    const FakeStack stack(walk);
    QVERIFY(crashLogReadMemoryMap());
    const QString text = writtenBy(dir.filePath(QStringLiteral("s.log")), [&](int fd) {
        // The first address is passed as the instruction pointer. Both the frame and the stack
        // pointer start at frame(0), so no frame record is searched for.
        crashLogWriteStack(fd, uintptr_t(walk.first()), stack.frame(0), stack.frame(0));
    });
    QCOMPARE(walkSummary(text), expected);
    QStringList written = expected;
    // The "Stack:" list holds only the addresses actually written, without the notices and without
    // the suppressed repeats.
    written.removeIf([](const QString &line) { return line.startsWith(u'*'); });
    QCOMPARE(stackListOf(text), written);
}

void TestCrashLog::stackTruncatedAt500Lines()
{
    QList<quint64> walk;
    // 600 distinct addresses 16 bytes apart, so repeat suppression does not interfere.
    for (quint64 i = 0; i < 600; ++i)
        walk << 0x10000 + i * 0x10;
    QTemporaryDir dir;
    const FakeStack stack(walk);
    QVERIFY(crashLogReadMemoryMap());
    const QString text = writtenBy(dir.filePath(QStringLiteral("t.log")), [&](int fd) {
        crashLogWriteStack(fd, uintptr_t(walk.first()), stack.frame(0), stack.frame(0));
    });
    const QStringList summary = walkSummary(text);
    // 500 address lines plus the truncation notice; the "Stack:" list also stops at 500.
    QCOMPARE(summary.size(), 501);
    QCOMPARE(summary.mid(0, 500), hex16(walk.mid(0, 500)));
    QCOMPARE(summary.last(), QStringLiteral("***TRUNCATED DUE TO MAX LINES OUTPUT***"));
    QCOMPARE(stackListOf(text), hex16(walk.mid(0, 500)));
}

void TestCrashLog::walkEnds_data()
{
    QTest::addColumn<int>("brokenFrame"); // index of the frame whose saved frame pointer is bad
    QTest::addColumn<quint64>("badLink"); // 0: a link to the frame below itself
    QTest::addColumn<int>("lines");

    // Frame 2 links back to frame 1. A from the instruction pointer and B, C from frames 0 and 1
    // are written; D, stored beside the bad link, is not.
    QTest::newRow("next frame below the current one") << 2 << quint64(0) << 3;
    // Frame 1 links to an address expected to be unmapped, which leaves only A and B.
    QTest::newRow("next frame not mapped") << 1 << quint64(0x7000) << 2;
    // A link one byte off is misaligned. Frames 0 to 2 still count, giving A through D.
    QTest::newRow("next frame misaligned") << 3 << quint64(1) << 4;
    // The walk starts at an unmapped frame, so only the instruction pointer's line remains.
    QTest::newRow("first frame not mapped") << -1 << quint64(0x7000) << 1;
}

void TestCrashLog::walkEnds()
{
    QFETCH(int, brokenFrame);
    QFETCH(quint64, badLink);
    QFETCH(int, lines);
    const QList<quint64> walk { 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0 };
    FakeStack stack(walk);
    uintptr_t first = stack.frame(0);
    if (brokenFrame < 0) {
        first = uintptr_t(badLink);
    } else {
        // A reference into the memory, so the assignment below changes that frame's link in place.
        uintptr_t &link = stack.m_memory[2 * size_t(brokenFrame)];
        // 0 links to the frame below, 1 shifts the link by one byte, and any other value is used
        // as it stands.
        link = badLink == 0 ? stack.frame(brokenFrame - 1)
            : badLink == 1  ? link + 1
                            : uintptr_t(badLink);
    }
    QTemporaryDir dir;
    QVERIFY(crashLogReadMemoryMap());
    const QString text = writtenBy(dir.filePath(QStringLiteral("w.log")),
        // The stack pointer at the first frame: no search for a frame record.
        [&](int fd) { crashLogWriteStack(fd, uintptr_t(walk.first()), first, first); });
    // The walk must stop after exactly that many entries, in order.
    QCOMPARE(walkSummary(text), hex16(walk.mid(0, lines)));
}

void TestCrashLog::walkPicksUpFrameRecordAboveStackPointer()
{
    // The frame register holds no frame (as after code built without frame pointers): the chain
    // continues at the first record above the stack pointer whose return address is code.
    const auto code = reinterpret_cast<uintptr_t>(&ownHandler);
    std::vector<uintptr_t> memory(16, 0);
    // at(i) is the address of word i; these addresses play the part of stack addresses.
    const auto at = [&](size_t index) { return reinterpret_cast<uintptr_t>(&memory[index]); };
    memory[1] = at(9); // stack address, but followed by no code address
    memory[2] = 0x1234; // code address, but preceded by no frame pointer
    memory[3] = code;
    memory[4] = at(10);
    // Words 4 and 5 form the first pair that passes both tests: a link into the stack followed by
    // a code address.
    memory[5] = code + 1;
    memory[10] = 0;
    // Static, so its address lies outside the stack memory and the frame register points at no
    // frame.
    static int notAFrame = 0;
    QTemporaryDir dir;
    QVERIFY(crashLogReadMemoryMap());
    const QString text = writtenBy(dir.filePath(QStringLiteral("p.log")), [&](int fd) {
        // Instruction pointer 0xA0, frame register at notAFrame, and stack pointer at word 0, from
        // which the search goes upward.
        crashLogWriteStack(fd, 0xA0, reinterpret_cast<uintptr_t>(&notAFrame), at(0));
    });
    // The record at words 4 and 5 supplies the second line, code + 1, and the zero at word 10 ends
    // the walk.
    QCOMPARE(walkSummary(text), hex16({ 0xA0, code + 1 }));
    // The second line shows at(10), the link taken from that record.
    QVERIFY(callStackLines(text).value(1).contains(hex16({ at(10) }).first()));
}

void TestCrashLog::logicalAddress_data()
{
    QTest::addColumn<quint64>("address");
    QTest::addColumn<bool>("inModule");

    QTest::newRow("function of the test program")
        << quint64(reinterpret_cast<uintptr_t>(&ownHandler)) << true;
    QTest::newRow("function of the C library")
        << quint64(reinterpret_cast<uintptr_t>(&::getpid)) << true;
    // static_cast picks the overload of QFileInfo::exists that takes a QString.
    QTest::newRow("function of Qt") << quint64(
        reinterpret_cast<uintptr_t>(static_cast<bool (*)(const QString &)>(&QFileInfo::exists)))
                                    << true;
    // Only the number is kept; the block itself is freed at the end of the statement. A heap
    // address belongs to no module.
    QTest::newRow("heap") << quint64(
        reinterpret_cast<uintptr_t>(std::make_unique<char[]>(64).get()))
                          << false;
    // A low address expected to be unmapped.
    QTest::newRow("not mapped") << quint64(0x1000) << false;
}

void TestCrashLog::logicalAddress()
{
    QFETCH(quint64, address);
    QFETCH(bool, inModule);
    QVERIFY(crashLogReadMemoryMap());
    const CrashLogLogicalAddress logical = crashLogLogicalAddress(uintptr_t(address));
    // Outside any module, every field stays zero or empty.
    if (!inModule) {
        QCOMPARE(logical.nSection, 0u);
        QCOMPARE(logical.nOffset, quint64(0));
        QCOMPARE(QString::fromLocal8Bit(logical.szModule), QString());
        return;
    }
    // The loader's view is the reference. Module paths are compared canonically because the two
    // sides may spell the same file differently.
    const Logical expected = loaderLogical(uintptr_t(address));
    QVERIFY(expected.section > 0);
    QCOMPARE(
        QFileInfo(QString::fromLocal8Bit(logical.szModule)).canonicalFilePath(), expected.module);
    QCOMPARE(logical.nSection, expected.section);
    QCOMPARE(logical.nOffset, expected.offset);
}

void TestCrashLog::classify_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("overflow");
    QTest::addColumn<uint>("exception");
    QTest::addColumn<QString>("name");

    // Each row maps a signal, its si_code and the stack-overflow flag to the code and name the
    // report prints.
    QTest::newRow("segv") << SIGSEGV << int(SEGV_MAPERR) << false << 0xC0000005u
                          << "ACCESS_VIOLATION";
    // The overflow flag turns a SIGSEGV into a stack overflow.
    QTest::newRow("segv on the stack guard")
        << SIGSEGV << int(SEGV_ACCERR) << true << 0xC00000FDu << "STACK_OVERFLOW";
    // Without a fault code, as when the signal is sent by kill, the result falls back to the
    // signal number, 11, and its description.
    QTest::newRow("segv sent by kill")
        << SIGSEGV << int(SI_USER) << false << 11u << "Segmentation fault";
    QTest::newRow("bus misaligned")
        << SIGBUS << int(BUS_ADRALN) << false << 0x80000002u << "DATATYPE_MISALIGNMENT";
    QTest::newRow("bus past the file")
        << SIGBUS << int(BUS_ADRERR) << false << 0xC0000006u << "IN_PAGE_ERROR";
    QTest::newRow("integer division")
        << SIGFPE << int(FPE_INTDIV) << false << 0xC0000094u << "INT_DIVIDE_BY_ZERO";
    QTest::newRow("integer overflow")
        << SIGFPE << int(FPE_INTOVF) << false << 0xC0000095u << "INT_OVERFLOW";
    QTest::newRow("float division")
        << SIGFPE << int(FPE_FLTDIV) << false << 0xC000008Eu << "FLT_DIVIDE_BY_ZERO";
    QTest::newRow("float invalid")
        << SIGFPE << int(FPE_FLTINV) << false << 0xC0000090u << "FLT_INVALID_OPERATION";
    QTest::newRow("subscript") << SIGFPE << int(FPE_FLTSUB) << false << 0xC000008Cu
                               << "ARRAY_BOUNDS_EXCEEDED";
    QTest::newRow("illegal opcode")
        << SIGILL << int(ILL_ILLOPC) << false << 0xC000001Du << "ILLEGAL_INSTRUCTION";
    QTest::newRow("privileged opcode")
        << SIGILL << int(ILL_PRVOPC) << false << 0xC0000096u << "PRIV_INSTRUCTION";
    QTest::newRow("int3") << SIGTRAP << int(SI_KERNEL) << false << 0x80000003u << "BREAKPOINT";
    QTest::newRow("single step") << SIGTRAP << int(TRAP_TRACE) << false << 0x80000004u
                                 << "SINGLE_STEP";
    // abort raises SIGABRT by a thread kill, so it gets the same number-and-description form, 6
    // "Aborted", as in childFault.
    QTest::newRow("abort") << SIGABRT << int(SI_TKILL) << false << 6u << "Aborted";
}

void TestCrashLog::classify()
{
    QFETCH(int, signal);
    QFETCH(int, code);
    QFETCH(bool, overflow);
    QFETCH(uint, exception);
    QFETCH(QString, name);
    const CrashLogException result = crashLogClassify(signal, code, overflow);
    QCOMPARE(result.nCode, exception);
    QCOMPARE(QString::fromLatin1(result.szName), name);
}

void TestCrashLog::calendar_data()
{
    QTest::addColumn<qint64>("utc");
    QTest::addColumn<qint64>("offset");

    QTest::newRow("epoch") << qint64(0) << qint64(0);
    // One second before the epoch, which checks the handling of negative times.
    QTest::newRow("before the epoch") << qint64(-1) << qint64(0);
    QTest::newRow("leap day 2000") << qint64(951782400) << qint64(0);
    // 2100 is divisible by 100 but not by 400, so it has no February 29.
    QTest::newRow("no leap day 2100") << qint64(4107542400) << qint64(0);
    QTest::newRow("east offset crosses the year") << qint64(1798761599) << qint64(3600);
    QTest::newRow("west offset crosses back") << qint64(1798761600) << qint64(-5 * 3600);
    QTest::newRow("half-hour offset") << qint64(1781222400) << qint64(5 * 3600 + 1800);
}

void TestCrashLog::calendar()
{
    QFETCH(qint64, utc);
    QFETCH(qint64, offset);
    // Qt's own conversion of the shifted time is the reference for every field.
    const QDateTime expected = QDateTime::fromSecsSinceEpoch(utc + offset, Qt::UTC);
    const CrashLogCalendar result = crashLogCalendar(utc, offset);
    QCOMPARE(result.nYear, expected.date().year());
    QCOMPARE(result.nMonth, expected.date().month());
    QCOMPARE(result.nDay, expected.date().day());
    // Qt numbers Sunday 7, and % 7 maps it to 0, matching the crash log's Sunday-first weekday
    // count.
    QCOMPARE(result.nWeekday, expected.date().dayOfWeek() % 7);
    QCOMPARE(result.nHour, expected.time().hour());
    QCOMPARE(result.nMinute, expected.time().minute());
    QCOMPARE(result.nSecond, expected.time().second());
}

void TestCrashLog::logPathBesideProgram_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("log");

    QTest::newRow("no extension") << "/opt/pivora/pivora"
                                  << "/opt/pivora/pivora.log";
    QTest::newRow("folder with a dot") << "/home/u/.local/bin/pivora"
                                       << "/home/u/.local/bin/pivora.log";
    // Only the file name's last extension is replaced; dots in folder names are ignored.
    QTest::newRow("extension, folder with a dot") << "/opt/my.tools/pivora.exe"
                                                  << "/opt/my.tools/pivora.log";
    // "pivora.tar.gz" loses only ".gz".
    QTest::newRow("two extensions") << "/opt/t/pivora.tar.gz"
                                    << "/opt/t/pivora.tar.log";
    // A leading dot does not start an extension, so ".log" is appended to the whole name.
    QTest::newRow("hidden file") << "/opt/t/.pivora"
                                 << "/opt/t/.pivora.log";
}

void TestCrashLog::logPathBesideProgram()
{
    QFETCH(QString, program);
    QFETCH(QString, log);
    QCOMPARE(QString::fromStdString(crashLogBesideProgram(program.toStdString())), log);
}

void TestCrashLog::logPathStateFolder_data()
{
    QTest::addColumn<QString>("stateHome");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("folder");

    QTest::newRow("state home") << "/x/state"
                                << "/home/u"
                                << "/x/state/Pivora";
    QTest::newRow("no state home") << QString() << "/home/u"
                                   << "/home/u/.local/state/Pivora";
    // A relative XDG_STATE_HOME is not used; HOME's .local/state takes its place.
    QTest::newRow("relative state home is ignored") << "state"
                                                    << "/home/u"
                                                    << "/home/u/.local/state/Pivora";
    // With neither variable set, the result is empty.
    QTest::newRow("neither") << QString() << QString() << QString();
}

void TestCrashLog::logPathStateFolder()
{
    QFETCH(QString, stateHome);
    QFETCH(QString, home);
    QFETCH(QString, folder);
    const QByteArray state = stateHome.toLocal8Bit();
    const QByteArray user = home.toLocal8Bit();
    // A null QString is passed as nullptr, as for an unset variable; an empty one would pass "".
    const std::string result = crashLogStateFolder(stateHome.isNull() ? nullptr : state.constData(),
        home.isNull() ? nullptr : user.constData());
    QCOMPARE(QString::fromStdString(result), folder);
}

void TestCrashLog::logPathChoice_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("besideWritable");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("fallback");

    const QString state = QStringLiteral("/home/u/.local/state/Pivora/pivora.log");
    // log is where the report goes first, and fallback is where it goes when the log cannot be
    // opened. The fallback is the state folder's file, or empty without a home.
    QTest::newRow("build tree") << "/home/u/src/build/app/pivora" << true << "/home/u"
                                << "/home/u/src/build/app/pivora.log" << state;
    QTest::newRow("build tree, no home") << "/home/u/src/build/app/pivora" << true << QString()
                                         << "/home/u/src/build/app/pivora.log" << QString();
    QTest::newRow("user prefix") << "/home/u/.local/bin/pivora" << true << "/home/u"
                                 << "/home/u/.local/bin/pivora.log" << state;
    // A program folder that cannot be written sends the log straight to the state folder.
    QTest::newRow("folder not writable")
        << "/srv/tools/pivora" << false << "/home/u" << state << state;
    // With no home there is no state folder, so the log stays beside the program even though its
    // folder cannot be written, and there is no fallback.
    QTest::newRow("folder not writable, no home")
        << "/srv/tools/pivora" << false << QString() << "/srv/tools/pivora.log" << QString();
    // Root may write /usr/bin; an installed program still never writes beside itself.
    QTest::newRow("/usr/bin, writable") << "/usr/bin/pivora" << true << "/root"
                                        << "/root/.local/state/Pivora/pivora.log"
                                        << "/root/.local/state/Pivora/pivora.log";
    // /usr/local/bin and /opt count as installed places too.
    QTest::newRow("/usr/local/bin")
        << "/usr/local/bin/pivora" << true << "/home/u" << state << state;
    QTest::newRow("/opt") << "/opt/pivora/bin/pivora" << true << "/home/u" << state << state;
    // An installed program without a home gets empty paths for both.
    QTest::newRow("/usr/bin, no home")
        << "/usr/bin/pivora" << true << QString() << QString() << QString();
    // Only the prefixes themselves count; a folder named usr elsewhere is treated like any other.
    QTest::newRow("folder merely named usr") << "/home/u/usr/pivora" << true << "/home/u"
                                             << "/home/u/usr/pivora.log" << state;
}

void TestCrashLog::logPathChoice()
{
    QFETCH(QString, program);
    QFETCH(bool, besideWritable);
    QFETCH(QString, home);
    QFETCH(QString, log);
    QFETCH(QString, fallback);
    const QByteArray user = home.toLocal8Bit();
    const CrashLogPaths paths = crashLogChoosePaths(
        program.toStdString(), besideWritable, nullptr, home.isNull() ? nullptr : user.constData());
    QCOMPARE(QString::fromStdString(paths.log), log);
    QCOMPARE(QString::fromStdString(paths.fallback), fallback);
}

void TestCrashLog::logPathWritable()
{
    QTemporaryDir dir;
    const std::string missing = dir.filePath(QStringLiteral("new.log")).toStdString();
    // A file that does not exist yet counts as writable when its folder exists.
    QVERIFY(crashLogCanWrite(missing));
    QFile existing(dir.filePath(QStringLiteral("old.log")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.close();
    QVERIFY(crashLogCanWrite(existing.fileName().toStdString()));
    // A missing folder makes the path unwritable.
    QVERIFY(!crashLogCanWrite(dir.filePath(QStringLiteral("no/such/folder/x.log")).toStdString()));
}

void TestCrashLog::setBuild_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<int>("copied");

    // The count includes the terminating zero: "Build_54" has 8 characters, so 9 bytes.
    QTest::newRow("program's label") << QByteArray("Build_54") << 9;
    QTest::newRow("empty") << QByteArray("") << 1;
    // 260 bytes is the most it copies. 259 characters plus the terminator fill it, and 400
    // characters are cut to the same 260.
    QTest::newRow("fills the buffer") << QByteArray(259, 'x') << 260;
    QTest::newRow("too long is cut") << QByteArray(400, 'y') << 260;
}

void TestCrashLog::setBuild()
{
    QFETCH(QByteArray, label);
    QFETCH(int, copied);
    QCOMPARE(CrashLogSetBuild(label.constData()), copied);
    // nullptr copies nothing and returns 0.
    QCOMPARE(CrashLogSetBuild(nullptr), 0);
}

void TestCrashLog::installAndRemove()
{
    const int faultSignals[] = { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT };
    // Only SIGSEGV gets a guard, since it is the one signal this test sets by hand.
    SignalGuard guard(SIGSEGV);
    // A plain handler is put in place first, so the crash log has a previous handler to record and
    // later restore.
    struct sigaction own = {};
    own.sa_handler = ownHandler;
    sigaction(SIGSEGV, &own, nullptr);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("install.log"));
    // The path is taken from the environment at install time. The variable is cleared at once, so
    // the second install and later tests see it unset.
    qputenv("PIVORA_CRASHLOG_PATH", QFile::encodeName(path));
    CrashLogInstall();
    qunsetenv("PIVORA_CRASHLOG_PATH");
    CrashLogInstall(); // installed already: keeps the path and the handlers it replaced
    // The first install's path survived the second call, which was made without the variable.
    QCOMPARE(QString::fromLocal8Bit(CrashLogPath()), path);
    // All six fault signals now go to CrashLogFilter.
    for (int nSignal : faultSignals)
        QVERIFY2(isCrashLogHandler(nSignal), qPrintable(QString::number(nSignal)));
    // Install also gives the calling thread an enabled alternate signal stack, which SA_ONSTACK
    // relies on.
    stack_t altStack {};
    QCOMPARE(sigaltstack(nullptr, &altStack), 0);
    QVERIFY(!(altStack.ss_flags & SS_DISABLE));

    CrashLogRemove();
    for (int nSignal : faultSignals)
        QVERIFY(!isCrashLogHandler(nSignal));
    // SIGSEGV is back to the plain one-argument handler it had before the install.
    struct sigaction restored = {};
    sigaction(SIGSEGV, nullptr, &restored);
    QVERIFY(!(restored.sa_flags & SA_SIGINFO));
    QVERIFY(restored.sa_handler == &ownHandler);
    CrashLogRemove(); // not installed: nothing
    sigaction(SIGSEGV, nullptr, &restored);
    QVERIFY(restored.sa_handler == &ownHandler);
}

void TestCrashLog::removeKeepsLaterHandler()
{
    // A handler set after the install must survive CrashLogRemove, while the signals the crash log
    // still holds are restored.
    SignalGuard guard(SIGBUS);
    CrashLogInstall();
    struct sigaction later = {};
    later.sa_handler = ownHandler;
    sigaction(SIGBUS, &later, nullptr);
    CrashLogRemove();
    struct sigaction current = {};
    sigaction(SIGBUS, nullptr, &current);
    QVERIFY(current.sa_handler == &ownHandler);
    // SIGSEGV, untouched since the install, is released as usual.
    QVERIFY(!isCrashLogHandler(SIGSEGV));
}

void TestCrashLog::threadStartGivesAlternateStack()
{
    stack_t first {}, second {};
    // CrashLogThreadStart gives the new thread an alternate signal stack.
    std::thread worker([&] {
        CrashLogThreadStart();
        sigaltstack(nullptr, &first);
        // A second call on the same thread keeps the stack it already has.
        CrashLogThreadStart();
        sigaltstack(nullptr, &second);
    });
    // The worker is joined before its results are read.
    worker.join();
    QVERIFY(!(first.ss_flags & SS_DISABLE));
    // The stack must be enabled and hold at least 16 KiB.
    QVERIFY(first.ss_size >= 16 * 1024);
    QCOMPARE(second.ss_sp, first.ss_sp);
}

// QTEST_GUILESS_MAIN builds a main that runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCrashLog)
#include "tst_crashlog.moc"
