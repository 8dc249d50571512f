// The crash report's pieces: text formatting, the memory map, fault classification and the
// frame walk. Everything here is async-signal-safe (no allocation, no stdio, no locks) and uses
// static storage, so it is for one thread at a time: the crash handler, or a test.
#pragma once

#include <cstddef>
#include <cstdint>

// One line group of the report, formatted into a fixed buffer of 1024 characters. Text beyond
// the buffer is cut; a line that is cut still ends with its line feed.
class CrashLogLine
{
public:
    CrashLogLine &text(const char *in_szText);
    // Upper-case hexadecimal, zero-padded to at least in_width digits.
    CrashLogLine &hex(uint64_t in_value, int in_width);
    // Decimal, zero-padded to at least in_width digits (in_width 0: no padding).
    CrashLogLine &dec(int64_t in_value, int in_width = 0);
    // Writes the buffer to the file and empties it; write failures are not looked at.
    void flush(int in_fd);
    const char *data() const { return m_szBuffer; }
    size_t size() const { return m_nLength; }

private:
    CrashLogLine &put(char in_c);
    char m_szBuffer[1024];
    size_t m_nLength = 0;
    bool m_bCut = false;
};

// Reads /proc/self/maps into static storage; the queries below answer from the last read.
// Returns false when the map cannot be read (every query then answers "not mapped").
bool crashLogReadMemoryMap();
// True when [in_address, in_address + in_length) lies in mappings that are readable and writable.
bool crashLogIsWritable(uintptr_t in_address, size_t in_length);
// True when the address lies in a mapping that can be read, written or executed.
bool crashLogIsAccessible(uintptr_t in_address);

// A code address as its module's file path, the number of the loaded segment (the module's
// PT_LOAD program headers, numbered from 1) that holds it, and the offset in that segment.
// No module: section 0, offset 0, empty path. Module without a segment holding the address:
// the module's path, section 0, offset 0.
struct CrashLogLogicalAddress
{
    unsigned nSection = 0;
    uint64_t nOffset = 0;
    const char *szModule = "";
};
CrashLogLogicalAddress crashLogLogicalAddress(uintptr_t in_address);

// The report's exception code and name for a signal. Faults the kernel raises map to the table
// of codes (SIGSEGV: C0000005 "ACCESS_VIOLATION", or C00000FD "STACK_OVERFLOW" when
// in_bStackOverflow); any other signal, and any signal sent by a process, gives its number and
// the system's text for it (SIGABRT: 6, "Aborted").
struct CrashLogException
{
    uint32_t nCode;
    const char *szName;
};
CrashLogException crashLogClassify(int in_nSignal, int in_nSigCode, bool in_bStackOverflow);

// True when a SIGSEGV at in_faultAddress with the stack pointer in_sp is a stack overflow: the
// address lies near the stack pointer and in no accessible mapping (a guard page or the gap
// below a stack).
bool crashLogIsStackOverflow(uintptr_t in_faultAddress, uintptr_t in_sp);

// Calendar fields of a time given in seconds since 1970 (UTC) and the offset of local time.
struct CrashLogCalendar
{
    int nYear, nMonth, nDay; // month 1 to 12
    int nWeekday; // 0 is Sunday
    int nHour, nMinute, nSecond;
};
CrashLogCalendar crashLogCalendar(int64_t in_utcSeconds, int64_t in_offsetSeconds);

// Writes the "Call stack:" section and the "Stack:" list, walking the chain of frame pointers
// from the code address in_pc and the frame in_fp: five lines of a repeated address, then one
// repeat line; 500 lines at most. Every frame's memory is checked against the memory map
// before it is read. Code built without frame pointers (the C library's abort, for one) leaves
// in_fp holding other data: when it does not point into the stack at or above in_sp, the chain
// is picked up at the first frame record found on the stack above in_sp.
void crashLogWriteStack(int in_fd, uintptr_t in_pc, uintptr_t in_fp, uintptr_t in_sp);

// Indexes of CrashLogReport::registers and ::segments.
enum CrashLogRegister {
    kCrashLogRax,
    kCrashLogRbx,
    kCrashLogRcx,
    kCrashLogRdx,
    kCrashLogRsi,
    kCrashLogRdi,
    kCrashLogR8, // R8 to R15 follow in order
    kCrashLogRip = kCrashLogR8 + 8,
    kCrashLogRsp,
    kCrashLogRbp,
    kCrashLogRegisterCount
};
enum CrashLogSegment {
    kCrashLogCs,
    kCrashLogSs,
    kCrashLogDs,
    kCrashLogEs,
    kCrashLogFs,
    kCrashLogGs,
    kCrashLogSegmentCount
};

// Everything one report shows; the handler fills it from the fault, a test by hand.
struct CrashLogReport
{
    int64_t utcSeconds = 0;
    int64_t offsetSeconds = 0;
    const char *szSystem = "";
    int nMajor = 0, nMinor = 0, nPatch = 0;
    const char *szBuild = "";
    CrashLogException exception { 0, "" };
    uint64_t faultAddress = 0;
    uint64_t registers[kCrashLogRegisterCount] = {};
    uint64_t flags = 0;
    uint16_t segments[kCrashLogSegmentCount] = {};
};
void crashLogWriteReport(int in_fd, const CrashLogReport &in_report);
