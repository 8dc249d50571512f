// Calls every export the way a program may before (or without) a widget application exists; exits
// non-zero, or dies, when the library does not hold up.
#include "lwusr.h"

#include <QCoreApplication>

namespace {
int callEverything()
{
    if (!LWInitializeLib())
        return 1;
    LWAboutDlg(nullptr, "Pivora", "Build_54");
    LWQuickHelp(nullptr, "/");
    if (LWBrowseForFolder(nullptr, "/", "Select source folder and press OK when done.", true))
        return 2;
    if (LWGetSelectedBrowseFolder() == nullptr || *LWGetSelectedBrowseFolder() != '\0')
        return 3;
    LWUninitializeLib();
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (const int failure = callEverything())
        return failure;
    const QCoreApplication application(argc, argv);
    if (const int failure = callEverything())
        return 10 + failure;
    return 0;
}
