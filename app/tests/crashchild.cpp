// Test helper: a program whose crash log is armed by its static object like the real program's;
// it labels the log "Build_54" and then faults in the way its argument names.
#include "crashlog.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace {

volatile int g_sink = 0;
volatile bool g_stop = false;

__attribute__((noinline)) void nullWrite()
{
    volatile int *volatile target = nullptr;
    *target = 1;
}

__attribute__((noinline)) void divideByZero()
{
    volatile int zero = 0;
    volatile int one = 1;
    g_sink = one / zero;
}

__attribute__((noinline)) int recurse(int in_depth)
{
    volatile char pad[128];
    pad[0] = static_cast<char>(in_depth);
    if (g_stop)
        return pad[0];
    return recurse(in_depth + 1) + pad[0];
}

__attribute__((noinline)) void breakpoint()
{
    asm volatile("int3");
}

__attribute__((noinline)) void illegalInstruction()
{
    __builtin_trap();
}

__attribute__((noinline)) void callAbort()
{
    std::abort();
}

void exitFromHandler(int)
{
    _exit(42);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 2;
    CrashLogSetBuild("Build_54");
    const char *kind = argv[1];
    if (std::strcmp(kind, "nullwrite") == 0) {
        nullWrite();
    } else if (std::strcmp(kind, "divzero") == 0) {
        divideByZero();
    } else if (std::strcmp(kind, "recursion") == 0) {
        g_sink = recurse(0);
    } else if (std::strcmp(kind, "abort") == 0) {
        callAbort();
    } else if (std::strcmp(kind, "breakpoint") == 0) {
        breakpoint();
    } else if (std::strcmp(kind, "illegal") == 0) {
        illegalInstruction();
    } else if (std::strcmp(kind, "threadrecursion") == 0) {
        std::thread worker([] {
            CrashLogThreadStart();
            g_sink = recurse(0);
        });
        worker.join();
    } else if (std::strcmp(kind, "ignoredbreakpoint") == 0) {
        // The kernel ends a process whose breakpoint trap is ignored; so must the hand-over.
        CrashLogRemove();
        signal(SIGTRAP, SIG_IGN);
        CrashLogInstall();
        breakpoint();
    } else if (std::strcmp(kind, "chained") == 0) {
        // A handler that was there before the crash log must still run after the report. The
        // repeated installation must not take the crash log itself for the previous handler.
        CrashLogRemove();
        struct sigaction own = {};
        own.sa_handler = exitFromHandler;
        sigaction(SIGSEGV, &own, nullptr);
        CrashLogInstall();
        CrashLogInstall();
        nullWrite();
    }
    return 3;
}
