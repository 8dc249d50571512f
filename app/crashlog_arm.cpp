// Arms the crash log during static initialisation and disarms it during static destruction.
// Linked into the program as an object library: nothing refers to it by name.
#include "crashlog.h"

namespace {

struct CrashLogArm
{
    CrashLogArm() { CrashLogInstall(); }
    ~CrashLogArm() { CrashLogRemove(); }
    CrashLogArm(const CrashLogArm &) = delete;
    CrashLogArm &operator=(const CrashLogArm &) = delete;
};

// init_priority puts it ahead of the other static objects of the program.
__attribute__((init_priority(101))) CrashLogArm s_crashLogArm;

} // namespace
