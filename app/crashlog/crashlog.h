// Crash log: appends a plain-text report to a log file when a fault that nothing handles kills the
// process, then lets the fault take its course.
#pragma once

#include <csignal>

// Arms the log: takes over SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP and SIGABRT (keeping the
// handlers it replaces), gives the calling thread an alternate signal stack (see
// CrashLogThreadStart) and chooses the log path. A second call while installed does nothing.
// A static object of the program calls it during static initialisation; call it from one thread.
//
// The log path is the program file's path with its extension replaced by "log", or with ".log"
// added when the file name has none (/opt/pivora/pivora writes /opt/pivora/pivora.log). When that
// folder cannot be written, the report goes to $XDG_STATE_HOME/Pivora/ (or ~/.local/state/Pivora/)
// under the same file name. The environment variable PIVORA_CRASHLOG_PATH, when set and not
// empty at installation, names the log file itself instead (used by the tests).
void CrashLogInstall();

// Puts the previous handlers back (for every signal whose handler is still the crash log's),
// forgets them and clears the installed flag. Does nothing when not installed.
void CrashLogRemove();

// Copies the zero-terminated label with its terminator into the build buffer (260 bytes) and
// returns the number of bytes copied. A longer label is cut to 259 characters and the terminator.
// A null label is a programming error: the label is left as it was and 0 is returned.
int CrashLogSetBuild(const char *in_szLabel);

// The signal handler (SA_SIGINFO form). Appends one report to the log, then hands the fault on:
// the previous handler is put back and called with the same information, or, when there was
// none, the default action ends the process by the same signal. Async-signal-safe.
void CrashLogFilter(int in_nSignal, siginfo_t *in_pInfo, void *in_pContext);

// Gives the calling thread an alternate signal stack, so that a stack overflow on it is reported
// too; every thread the program starts calls it once at its start (QThread::run, thread-pool
// tasks: later calls on the same thread cost one check). The stack is freed when the thread ends.
// A thread that already has an alternate stack large enough keeps it.
void CrashLogThreadStart();

// The log path chosen by CrashLogInstall, or an empty text before the first installation.
const char *CrashLogPath();
