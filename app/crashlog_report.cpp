// The crash report's pieces. Runs inside a signal handler: only async-signal-safe calls, static
// storage, no allocation.
#include "crashlog_report.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

// The frame walk reads memory that the memory map vouches for but the sanitizers know nothing
// about (other modules' headers, stacks of other frames).
#define CRASHLOG_NO_SANITIZE __attribute__((no_sanitize("address", "undefined")))

namespace {

// Indexed by CrashLogCalendar::nWeekday, where 0 is Sunday, so the order must match the weekday
// arithmetic in crashLogCalendar.
const char *const kWeekdays[]
    = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };
// Indexed by nMonth - 1, because crashLogCalendar gives months from 1 to 12.
const char *const kMonths[] = { "January", "February", "March", "April", "May", "June", "July",
    "August", "September", "October", "November", "December" };

// crashLogClassify searches this table by nCode and returns the entry it finds, so the report
// shows the code and name from this table.
const CrashLogException kExceptionNames[] = {
    { 0x80000001, "GUARD_PAGE" },
    { 0x80000002, "DATATYPE_MISALIGNMENT" },
    { 0x80000003, "BREAKPOINT" },
    { 0x80000004, "SINGLE_STEP" },
    { 0xC0000005, "ACCESS_VIOLATION" },
    { 0xC0000006, "IN_PAGE_ERROR" },
    { 0xC0000008, "INVALID_HANDLE" },
    { 0xC000001D, "ILLEGAL_INSTRUCTION" },
    { 0xC0000025, "NONCONTINUABLE_EXCEPTION" },
    { 0xC0000026, "INVALID_DISPOSITION" },
    { 0xC000008C, "ARRAY_BOUNDS_EXCEEDED" },
    { 0xC000008D, "FLT_DENORMAL_OPERAND" },
    { 0xC000008E, "FLT_DIVIDE_BY_ZERO" },
    { 0xC000008F, "FLT_INEXACT_RESULT" },
    { 0xC0000090, "FLT_INVALID_OPERATION" },
    { 0xC0000091, "FLT_OVERFLOW" },
    { 0xC0000092, "FLT_STACK_CHECK" },
    { 0xC0000093, "FLT_UNDERFLOW" },
    { 0xC0000094, "INT_DIVIDE_BY_ZERO" },
    { 0xC0000095, "INT_OVERFLOW" },
    { 0xC0000096, "PRIV_INSTRUCTION" },
    { 0xC00000FD, "STACK_OVERFLOW" },
};

// Bounds both the lines printed by crashLogWriteStack and the entries stored in s_stackList, which
// has exactly this many slots.
constexpr int kMaxStackLines = 500;
// The number of times one address in a row is printed before later repeats are only counted.
constexpr int kRepeatsShown = 5;
// How far from the stack pointer a fault in unmapped memory still counts as a stack overflow:
// a push or call faults just below it, a large frame's first store some way above it.
constexpr uintptr_t kOverflowBelow = 64 * 1024;
// With both bounds, a SIGSEGV counts as near when it lies from 64 KiB below the stack pointer to
// just under 256 KiB above it.
constexpr uintptr_t kOverflowAbove = 256 * 1024;

// One mapping from /proc/self/maps, covering the half-open range [start, end).
struct Region
{
    uintptr_t start;
    uintptr_t end;
    // The file offset of the mapping. crashLogLogicalAddress looks for offset 0 to find a module's
    // first mapping.
    uint64_t offset;
    bool bRead, bWrite, bExec;
    // Points into s_mapsText, so it stays valid only until the next crashLogReadMemoryMap. It is
    // an empty string for anonymous mappings.
    const char *szPath;
};

// A process with many threads and plugins has a few thousand mappings; a longer map is read
// only as far as it fits, and what is left out counts as not mapped.
char s_mapsText[1 << 20];
// Sorted by start with no overlaps, because crashLogReadMemoryMap keeps only ascending entries;
// findRegion's binary search depends on this.
Region s_regions[8192];
size_t s_nRegions = 0;
// The addresses printed in the call stack, kept for the one-line "Stack:" summary that follows it.
uintptr_t s_stackList[kMaxStackLines];

// Binary search over the sorted regions. It returns the mapping whose [start, end) holds the
// address, or null for a gap or an address past every mapping.
const Region *findRegion(uintptr_t in_address)
{
    size_t low = 0;
    size_t high = s_nRegions;
    while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (in_address < s_regions[mid].start)
            high = mid;
        else if (in_address >= s_regions[mid].end)
            low = mid + 1;
        else
            return &s_regions[mid];
    }
    return nullptr;
}

// True when [in_address, in_address + in_length) is covered by mappings with the wanted rights.
bool isCovered(uintptr_t in_address, size_t in_length, bool in_bWrite)
{
    // Rejects an empty range and one whose end wraps past the top of the address space, so last
    // below cannot come before in_address.
    if (in_length == 0 || in_address + in_length < in_address)
        return false;
    const uintptr_t last = in_address + in_length - 1;
    uintptr_t at = in_address;
    // Walks mappings that follow each other directly. A gap makes findRegion return null and the
    // range counts as not covered. Example: [0x1000,0x2000) rw followed by [0x2000,0x3000) r gives
    // true for a read of 0x1FF8..0x2007 and false for a write.
    for (;;) {
        const Region *region = findRegion(at);
        if (!region || !region->bRead || (in_bWrite && !region->bWrite))
            return false;
        if (last < region->end)
            return true;
        at = region->end;
    }
}

bool isReadable(uintptr_t in_address, size_t in_length)
{
    return isCovered(in_address, in_length, false);
}

// Parses a hexadecimal field and moves past it; false when there is no digit.
bool parseHex(const char *&inout_p, uint64_t &out_value)
{
    // Digits are taken until the first non-hex character, which is left under inout_p for the
    // caller to check, as with '-' in a maps line.
    out_value = 0;
    const char *start = inout_p;
    for (;; ++inout_p) {
        const char c = *inout_p;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        out_value = out_value * 16 + static_cast<uint64_t>(digit);
    }
    return inout_p != start;
}

void skipField(const char *&inout_p)
{
    // Moves past the current field and then past every space after it, so the next field starts
    // under inout_p. Called when already on a space, it only skips the spaces.
    while (*inout_p && *inout_p != ' ')
        ++inout_p;
    while (*inout_p == ' ')
        ++inout_p;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool parseMapsLine(char *in_szLine, Region &out_region)
{
    const char *p = in_szLine;
    uint64_t start, end, offset;
    if (!parseHex(p, start) || *p++ != '-' || !parseHex(p, end) || *p++ != ' ')
        return false;
    // Makes sure the four permission characters exist before p[0..3] is read.
    if (std::strlen(p) < 4)
        return false;
    out_region.bRead = p[0] == 'r';
    out_region.bWrite = p[1] == 'w';
    out_region.bExec = p[2] == 'x';
    skipField(p);
    // p now sits on the offset field, because skipField moved past the permissions.
    if (!parseHex(p, offset))
        return false;
    // After parseHex, p sits on the space that ends the offset. skipField then only skips spaces,
    // so the three calls land on the device, the inode and the path in turn.
    skipField(p); // offset
    skipField(p); // device
    skipField(p); // inode
    out_region.start = static_cast<uintptr_t>(start);
    out_region.end = static_cast<uintptr_t>(end);
    out_region.offset = offset;
    // For an anonymous mapping the inode is the last field, so p is left on the terminator and the
    // path is empty.
    out_region.szPath = p;
    return start < end;
}

// A frame record as this walk reads it: slot 0 holds the caller's frame pointer and slot 1 holds
// the return address.
constexpr size_t kFrameBytes = 2 * sizeof(uintptr_t); // saved frame pointer, return address
// How far above the stack pointer a frame record is looked for.
constexpr uintptr_t kFrameSearch = 64 * 1024;

// The first frame record at or above in_sp: a saved frame pointer that points further up the
// same stack, followed by an address in executable memory. in_fallback when there is none.
CRASHLOG_NO_SANITIZE uintptr_t findFrameRecord(
    uintptr_t in_sp, uintptr_t in_stackEnd, uintptr_t in_fallback)
{
    // Rounds in_sp up to pointer alignment, for example 0x1003 up to 0x1008 on 64-bit. When
    // in_stackEnd is 0 (stack unknown), the loop condition fails at once and in_fallback is
    // returned.
    const uintptr_t start = (in_sp + sizeof(uintptr_t) - 1) & ~(sizeof(uintptr_t) - 1);
    for (uintptr_t p = start; p + kFrameBytes <= in_stackEnd && p - start < kFrameSearch;
         p += sizeof(uintptr_t)) {
        const auto *slots = reinterpret_cast<const uintptr_t *>(p);
        const Region *code = findRegion(slots[1]);
        // A candidate must point strictly upward within the same stack, be aligned, and be
        // followed by an address inside an executable mapping. This keeps ordinary stack data from
        // being taken for a record in most cases.
        if (slots[0] > p && slots[0] < in_stackEnd && slots[0] % sizeof(uintptr_t) == 0 && code
            && code->bExec)
            return p;
    }
    return in_fallback;
}

bool isModulePath(const char *in_szPath)
{
    // Only file-backed mappings and the vDSO count as modules. Entries such as "[stack]", "[heap]"
    // or anonymous ones give no logical address.
    return in_szPath[0] == '/' || std::strcmp(in_szPath, "[vdso]") == 0;
}

} // namespace

CrashLogLine &CrashLogLine::put(char in_c)
{
    // A full buffer drops the character and marks the line as cut instead of writing past
    // m_szBuffer.
    if (m_nLength < sizeof m_szBuffer)
        m_szBuffer[m_nLength++] = in_c;
    else
        m_bCut = true;
    return *this;
}

CrashLogLine &CrashLogLine::text(const char *in_szText)
{
    // A null text writes nothing, so callers may pass a null module or label.
    for (const char *p = in_szText; p && *p; ++p)
        put(*p);
    return *this;
}

CrashLogLine &CrashLogLine::hex(uint64_t in_value, int in_width)
{
    char digits[16];
    int count = 0;
    // Digits are produced lowest first, then padded and written in reverse. Example: hex(0x1F, 4)
    // collects "F1", puts two '0's and then "1F", giving "001F". A value wider than in_width is
    // never cut.
    do {
        digits[count++] = "0123456789ABCDEF"[in_value & 0xF];
        in_value >>= 4;
    } while (in_value != 0);
    for (int pad = count; pad < in_width; ++pad)
        put('0');
    while (count > 0)
        put(digits[--count]);
    return *this;
}

CrashLogLine &CrashLogLine::dec(int64_t in_value, int in_width)
{
    // The magnitude is negated in unsigned arithmetic, so INT64_MIN works without signed overflow.
    uint64_t magnitude
        = in_value < 0 ? 0 - static_cast<uint64_t>(in_value) : static_cast<uint64_t>(in_value);
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // As printf's %0*d: the sign counts towards the width.
    if (in_value < 0) {
        // Example: dec(-5, 3) puts '-', lowers the width to 2 and pads one zero, giving "-05".
        put('-');
        --in_width;
    }
    for (int pad = count; pad < in_width; ++pad)
        put('0');
    while (count > 0)
        put(digits[--count]);
    return *this;
}

void CrashLogLine::flush(int in_fd)
{
    // A cut line (the buffer is full) keeps its line feed, so the next group still starts on a
    // line of its own.
    if (m_bCut)
        m_szBuffer[sizeof m_szBuffer - 1] = '\n';
    // Keeps writing after partial writes and retries on EINTR. Any other error, or a write of 0
    // bytes, drops the rest of the line without a report.
    size_t written = 0;
    while (written < m_nLength) {
        const ssize_t n = ::write(in_fd, m_szBuffer + written, m_nLength - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    // Resetting both fields lets the same object build the next line group.
    m_nLength = 0;
    m_bCut = false;
}

bool crashLogReadMemoryMap()
{
    // Cleared first, so a failed read leaves an empty map and every query answers "not mapped"
    // rather than using an older map.
    s_nRegions = 0;
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t length = 0;
    // One byte is kept free for the terminator written after the trimming below.
    while (length < sizeof s_mapsText - 1) {
        const ssize_t n = ::read(fd, s_mapsText + length, sizeof s_mapsText - 1 - length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += static_cast<size_t>(n);
    }
    ::close(fd);
    // A line cut by the end of the buffer is dropped.
    while (length > 0 && s_mapsText[length - 1] != '\n')
        --length;
    // strchr below needs the whole text to be zero-terminated. After trimming, every line that
    // remains ends in '\n'.
    s_mapsText[length] = '\0';

    char *line = s_mapsText;
    while (*line && s_nRegions < sizeof s_regions / sizeof s_regions[0]) {
        char *end = std::strchr(line, '\n');
        if (!end)
            break;
        *end = '\0';
        Region region;
        // A line that fails to parse, or that starts below the end of the previous kept region, is
        // skipped. This keeps s_regions sorted for findRegion.
        if (parseMapsLine(line, region)
            && (s_nRegions == 0 || region.start >= s_regions[s_nRegions - 1].end))
            s_regions[s_nRegions++] = region;
        line = end + 1;
    }
    return s_nRegions > 0;
}

bool crashLogIsWritable(uintptr_t in_address, size_t in_length)
{
    return isCovered(in_address, in_length, true);
}

bool crashLogIsAccessible(uintptr_t in_address)
{
    const Region *region = findRegion(in_address);
    // A mapping with no rights, such as a "---p" guard page, counts as not accessible.
    // crashLogIsStackOverflow relies on this to treat a guard-page hit as an overflow.
    return region && (region->bRead || region->bWrite || region->bExec);
}

CRASHLOG_NO_SANITIZE CrashLogLogicalAddress crashLogLogicalAddress(uintptr_t in_address)
{
    CrashLogLogicalAddress result;
    const Region *region = findRegion(in_address);
    if (!region || !isModulePath(region->szPath))
        return result;
    result.szModule = region->szPath;

    // The module starts at its lowest mapping of file offset 0; its mappings are listed together.
    const Region *base = nullptr;
    // Walks back over the module's mappings, taking in anonymous mappings between them (for
    // example its bss), and stops at the first mapping with another path. The lowest offset-0
    // mapping seen becomes base.
    for (const Region *r = region;; --r) {
        if (std::strcmp(r->szPath, region->szPath) == 0 && r->offset == 0)
            base = r;
        if (r == s_regions)
            break;
        const Region *before = r - 1;
        if (std::strcmp(before->szPath, region->szPath) != 0 && before->szPath[0] != '\0')
            break;
    }
    if (!base || !isReadable(base->start, sizeof(ElfW(Ehdr))))
        return result;

    const auto *header = reinterpret_cast<const ElfW(Ehdr) *>(base->start);
    // Reads the ELF header in place from the module's first mapping; anything that is not a
    // matching ELF image gives only the path.
    if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0
        || header->e_phentsize != sizeof(ElfW(Phdr)))
        return result;
    const uintptr_t phdrAddress = base->start + header->e_phoff;
    const size_t phdrSize = size_t { header->e_phnum } * sizeof(ElfW(Phdr));
    // The first check rejects e_phoff values that wrap the address; the whole table must lie in
    // readable mappings before it is read.
    if (phdrAddress < base->start || !isReadable(phdrAddress, phdrSize))
        return result;
    const auto *phdrs = reinterpret_cast<const ElfW(Phdr) *>(phdrAddress);

    // The mapping of file offset 0 is the first loaded segment: it gives the load bias.
    uintptr_t bias = 0;
    bool bBiasFound = false;
    for (unsigned i = 0; i < header->e_phnum; ++i) {
        if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_offset == 0) {
            // Bias is where the module was loaded minus the segment's page-rounded link address.
            // Example: a position-independent library with p_vaddr 0 mapped at 0x7F0000000000 has
            // that bias; an executable linked and mapped at 0x400000 has bias 0.
            bias = base->start - static_cast<uintptr_t>(phdrs[i].p_vaddr & ~uint64_t { 0xFFF });
            bBiasFound = true;
            break;
        }
    }
    if (!bBiasFound)
        return result;

    const uint64_t relative = in_address - bias;
    unsigned number = 0;
    // Segments are numbered from 1 in header order, counting only PT_LOAD entries. Example:
    // relative 0x1234 inside the second PT_LOAD, which starts at 0x1000, gives section 2 and
    // offset 0x234.
    for (unsigned i = 0; i < header->e_phnum; ++i) {
        if (phdrs[i].p_type != PT_LOAD)
            continue;
        ++number;
        const uint64_t size
            = phdrs[i].p_memsz > phdrs[i].p_filesz ? phdrs[i].p_memsz : phdrs[i].p_filesz;
        if (phdrs[i].p_vaddr <= relative && relative <= phdrs[i].p_vaddr + size) {
            result.nSection = number;
            result.nOffset = relative - phdrs[i].p_vaddr;
            break;
        }
    }
    return result;
}

CrashLogException crashLogClassify(int in_nSignal, int in_nSigCode, bool in_bStackOverflow)
{
    uint32_t code = 0;
    // si_code above 0 means the kernel raised the signal for a fault; 0 and below come from
    // kill, raise, abort and the like, which are no faults of the table.
    if (in_nSigCode > 0) {
        switch (in_nSignal) {
        case SIGSEGV:
            code = in_bStackOverflow ? 0xC00000FD : 0xC0000005;
            break;
        case SIGBUS:
            // Only a misaligned access becomes DATATYPE_MISALIGNMENT; every other bus error
            // becomes IN_PAGE_ERROR.
            code = in_nSigCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;
            break;
        case SIGFPE:
            switch (in_nSigCode) {
            case FPE_INTDIV:
                code = 0xC0000094;
                break;
            case FPE_INTOVF:
                code = 0xC0000095;
                break;
            case FPE_FLTDIV:
                code = 0xC000008E;
                break;
            case FPE_FLTOVF:
                code = 0xC0000091;
                break;
            case FPE_FLTUND:
                code = 0xC0000093;
                break;
            case FPE_FLTRES:
                code = 0xC000008F;
                break;
            case FPE_FLTINV:
                code = 0xC0000090;
                break;
            case FPE_FLTSUB:
                code = 0xC000008C;
                break;
            default:
                break;
            }
            break;
        case SIGILL:
            code = in_nSigCode == ILL_PRVOPC || in_nSigCode == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
            break;
        case SIGTRAP:
            code = in_nSigCode == TRAP_TRACE ? 0x80000004 : 0x80000003;
            break;
        default:
            break;
        }
    }
    // code 0 never matches, so unknown signals and si_code values fall through to the signal's own
    // number and text.
    for (const CrashLogException &entry : kExceptionNames) {
        if (code != 0 && entry.nCode == code)
            return entry;
    }
    // sigdescr_np reads a constant table: no locale, no allocation.
    const char *description = sigdescr_np(in_nSignal);
    return { static_cast<uint32_t>(in_nSignal), description ? description : "" };
}

bool crashLogIsStackOverflow(uintptr_t in_faultAddress, uintptr_t in_sp)
{
    // Both bounds are measured from the stack pointer. Example: with sp 0x7FFE0000 a fault at
    // 0x7FFDFFF8 (a push just below sp) is near, and it counts as an overflow only if no
    // accessible mapping holds it.
    const bool bNear
        = in_faultAddress + kOverflowBelow >= in_sp && in_faultAddress < in_sp + kOverflowAbove;
    return bNear && !crashLogIsAccessible(in_faultAddress);
}

CrashLogCalendar crashLogCalendar(int64_t in_utcSeconds, int64_t in_offsetSeconds)
{
    const int64_t local = in_utcSeconds + in_offsetSeconds;
    // C++ division truncates toward zero, so a time before 1970 gets a negative remainder. The
    // branch below moves it into 0..86399 and borrows a day. Example: local -1 gives day -1 at
    // 23:59:59.
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    CrashLogCalendar result;
    result.nHour = static_cast<int>(seconds / 3600);
    result.nMinute = static_cast<int>(seconds / 60 % 60);
    result.nSecond = static_cast<int>(seconds % 60);
    // 1 January 1970 was a Thursday.
    result.nWeekday = static_cast<int>(((days % 7) + 11) % 7);

    // Days to the proleptic Gregorian calendar, counting in 400-year eras from 1 March 0000.
    const int64_t z = days + 719468;
    // An era holds 146097 days (400 years of 365 days plus 97 leap days). The negative branch
    // rounds down rather than toward zero.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t dayOfEra = z - era * 146097;
    // The subtractions undo the leap days of every 4th, 100th and 400th year within the era,
    // giving the year from 0 to 399.
    const int64_t yearOfEra
        = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Years start in March, so February and its leap day come last. Example: day 0 gives dayOfYear
    // 306, monthIndex 10, day 1, month 1 and year 369 + 1600 + 1 = 1970.
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153; // 0 is March
    result.nDay = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    result.nMonth = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February belong to the era-year that began in the previous March, so they add
    // one.
    result.nYear = static_cast<int>(yearOfEra + era * 400 + (result.nMonth <= 2 ? 1 : 0));
    return result;
}

CRASHLOG_NO_SANITIZE void crashLogWriteStack(
    int in_fd, uintptr_t in_pc, uintptr_t in_fp, uintptr_t in_sp)
{
    CrashLogLine line;
    line.text("\nCall stack:\n").text("Address   Frame     Logical addr  Module\n").flush(in_fd);

    const Region *stack = findRegion(in_sp);
    // A stack pointer outside a writable mapping leaves stackEnd at 0, which also turns off the
    // frame-record search.
    const uintptr_t stackEnd = stack && stack->bWrite ? stack->end : 0;
    uintptr_t address = in_pc;
    uintptr_t frame = in_fp;
    uintptr_t previous = 0;
    int repeats = 0;
    int budget = kMaxStackLines;
    size_t remembered = 0;
    bool bFirst = true;
    for (;;) {
        // The count line is written only when a different address comes. Example: the same address
        // seven times in a row prints five lines, and then "REPEAT PREVIOUS ADDRESS 2 TIMES".
        if (address != previous && repeats >= kRepeatsShown) {
            const int suppressed = repeats - (kRepeatsShown - 1);
            line.text("***REPEAT PREVIOUS ADDRESS ")
                .dec(suppressed)
                .text(" TIME")
                .text(suppressed > 1 ? "S" : "")
                .text("\n")
                .flush(in_fd);
        }
        bool bWrite = true;
        if (address == previous && ++repeats >= kRepeatsShown)
            bWrite = false;
        if (bWrite) {
            const CrashLogLogicalAddress logical = crashLogLogicalAddress(address);
            line.hex(address, 16)
                .text("  ")
                .hex(frame, 16)
                .text("  ")
                .hex(logical.nSection, 4)
                .text(":")
                .hex(logical.nOffset, 8)
                .text(" ")
                .text(logical.szModule)
                .text("\n")
                .flush(in_fd);
            // budget starts at kMaxStackLines and only written lines use it, so this index never
            // passes the array's size.
            s_stackList[remembered++] = address;
            if (--budget == 0) {
                line.text("***TRUNCATED DUE TO MAX LINES OUTPUT***\n").flush(in_fd);
                break;
            }
        }
        if (address != previous) {
            previous = address;
            repeats = 0;
        }

        // Only the starting frame pointer is checked against the stack. Later frames are trusted
        // to the checks below.
        if (bFirst && !(frame >= in_sp && frame < stackEnd))
            frame = findFrameRecord(in_sp, stackEnd, frame);
        bFirst = false;
        if (frame % sizeof(uintptr_t) != 0 || !crashLogIsWritable(frame, kFrameBytes))
            break;
        const auto *slots = reinterpret_cast<const uintptr_t *>(frame);
        const uintptr_t nextFrame = slots[0];
        const uintptr_t nextAddress = slots[1];
        // Each next frame must lie strictly above the current one, so the walk always moves up the
        // stack and cannot loop.
        if (nextFrame <= frame || nextFrame % sizeof(uintptr_t) != 0
            || !crashLogIsWritable(nextFrame, kFrameBytes))
            break;
        address = nextAddress;
        frame = nextFrame;
    }

    line.text("\nStack:");
    for (size_t i = 0; i < remembered; ++i) {
        line.text(" ").hex(s_stackList[i], 16);
        // Flushes once the line passes 50 addresses' worth of digits (800 characters on 64-bit).
        // One more 17-character entry still fits in the 1024-character buffer.
        if (line.size() > sizeof(uintptr_t) * 2 * 50)
            line.flush(in_fd);
    }
    line.text("\n").flush(in_fd);
}

void crashLogWriteReport(int in_fd, const CrashLogReport &in_report)
{
    CrashLogLine line;
    line.text("//=====================================================\n").flush(in_fd);

    // Local time is the UTC seconds shifted by the report's offset, with no time-zone lookup
    // inside the handler.
    const CrashLogCalendar time = crashLogCalendar(in_report.utcSeconds, in_report.offsetSeconds);
    line.text("Error occured on ")
        .text(kWeekdays[time.nWeekday])
        .text(", ")
        .text(kMonths[time.nMonth - 1])
        .text(" ")
        .dec(time.nDay)
        .text(", ")
        .dec(time.nYear)
        .text(" at ")
        .dec(time.nHour, 2)
        .text(":")
        .dec(time.nMinute, 2)
        .text(":")
        .dec(time.nSecond, 2)
        .text(".\n\n")
        .flush(in_fd);

    // Major and minor are padded to two digits, so version 6.5.0 prints as "[06.05.0]".
    line.text("Operating system: ")
        .text(in_report.szSystem)
        .text("  [")
        .dec(in_report.nMajor, 2)
        .text(".")
        .dec(in_report.nMinor, 2)
        .text(".")
        .dec(in_report.nPatch)
        .text("]\n")
        .flush(in_fd);
    line.text("Build: ").text(in_report.szBuild).text("\n").flush(in_fd);
    line.text("Exception code: ")
        .hex(in_report.exception.nCode, 8)
        .text(" ")
        .text(in_report.exception.szName)
        .text("\n")
        .flush(in_fd);

    const CrashLogLogicalAddress fault = crashLogLogicalAddress(in_report.faultAddress);
    line.text("Fault address:  ")
        .hex(in_report.faultAddress, 16)
        .text(" ")
        .hex(fault.nSection, 2)
        .text(":")
        .hex(fault.nOffset, 8)
        .text(" ")
        .text(fault.szModule)
        .text("\n")
        .flush(in_fd);

    line.text("\nRegisters:\n").flush(in_fd);
    static const char *const kNames[] = { "RAX", "RBX", "RCX", "RDX", "RSI", "RDI", "R8", "R9",
        "R10", "R11", "R12", "R13", "R14", "R15" };
    // Keeps the name list and the register enum the same length. kCrashLogRip is 14, the index
    // after R15.
    static_assert(sizeof kNames / sizeof kNames[0] == kCrashLogRip);
    for (int i = 0; i < kCrashLogRip; ++i)
        line.text(kNames[i]).text(":").hex(in_report.registers[i], 16).text("\n");
    line.flush(in_fd);
    const uint64_t *reg = in_report.registers;
    const uint16_t *seg = in_report.segments;
    line.text("CS:RIP:").hex(seg[kCrashLogCs], 4).text(":").hex(reg[kCrashLogRip], 16).text("\n");
    line.text("SS:RSP:")
        .hex(seg[kCrashLogSs], 4)
        .text(":")
        .hex(reg[kCrashLogRsp], 16)
        .text("  RBP:")
        .hex(reg[kCrashLogRbp], 16)
        .text("\n");
    line.text("DS:")
        .hex(seg[kCrashLogDs], 4)
        .text("  ES:")
        .hex(seg[kCrashLogEs], 4)
        .text("  FS:")
        .hex(seg[kCrashLogFs], 4)
        .text("  GS:")
        .hex(seg[kCrashLogGs], 4)
        .text("\n");
    line.text("Flags:").hex(in_report.flags, 16).text("\n").flush(in_fd);

    // The frame walk starts from the faulting instruction, RBP and RSP. It needs the memory map
    // that the caller has already read, because every query here answers from it.
    crashLogWriteStack(in_fd, reg[kCrashLogRip], reg[kCrashLogRbp], reg[kCrashLogRsp]);
    line.text("\n").flush(in_fd);
}
