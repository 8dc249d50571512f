// Program entry: the batch mode, --help and --version without a display, else the window.
#include "batch.h"
#include "crashlog.h"
#include "lwimg.h"
#include "pvrapp.h"
#include "rotatethread.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The most turns --jobs runs at once. Each running turn gets an equal share of the turn memory
// budget, so far more turns than processors only make large photos fail; the bound also keeps a
// mistyped number from starting thousands of threads.
constexpr int kMaxJobs = 64;

// Arguments that make the program run without a window: every long option (ours, or a mistake
// that deserves a message rather than a window) and -h, -v. Qt's own options have one dash.
bool IsHeadlessArgument(const char *in_argument)
{
    return std::strncmp(in_argument, "--", 2) == 0 || std::strcmp(in_argument, "-h") == 0
        || std::strcmp(in_argument, "-v") == 0;
}

void SetIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("pivora"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PIVORA_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("Lumenwright"));
}

int UsageError(const QString &in_text)
{
    std::fprintf(stderr, "pivora: %s\nTry 'pivora --help' for more information.\n",
        in_text.toLocal8Bit().constData());
    return BatchUsage;
}

int RunHeadless(int argc, char *argv[])
{
    // Help and errors name the program as a user types it.
    static char name[] = "pivora";
    argv[0] = name;
    QCoreApplication app(argc, argv);
    SetIdentity();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns JPEG photographs upright without re-encoding them.\n\n"
                       "Without options, opens the window on PATH (a folder or a JPEG file)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption autoRotate(QStringLiteral("auto-rotate"),
        QStringLiteral("Turn every JPEG of each PATH as its EXIF Orientation asks, without a "
                       "window, and print what was done. Exit status 1 when a file failed."));
    const QCommandLineOption recursive(
        QStringLiteral("recursive"), QStringLiteral("Include the subfolders of each folder."));
    const QCommandLineOption dest(QStringLiteral("dest"),
        QStringLiteral("Write the turned files into FOLDER instead of "
                       "turning them in place."),
        QStringLiteral("FOLDER"));
    const QCommandLineOption dryRun(
        QStringLiteral("dry-run"), QStringLiteral("Only print the decisions; change nothing."));
    const QCommandLineOption jobs(QStringLiteral("jobs"),
        QStringLiteral("Turn N files at once (1 to %1; default: one per processor, here %2). The "
                       "lines still come in the order of the files.")
            .arg(kMaxJobs)
            .arg(QThread::idealThreadCount()),
        QStringLiteral("N"));
    const QCommandLineOption json(QStringLiteral("json"),
        QStringLiteral("Print the report as JSON Lines: one object per file (path, action, angle, "
                       "kind, reason, notes, dest, dry_run), then one with the counts, the exit "
                       "status and the signal that ended the run."));
    parser.addOptions({ autoRotate, recursive, dest, dryRun, jobs, json });
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Folders or JPEG files."),
        QStringLiteral("PATH..."));
    if (!parser.parse(app.arguments()))
        return UsageError(parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("help-all")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.isSet(autoRotate))
        return UsageError(
            QStringLiteral("--recursive, --dest, --dry-run, --jobs and --json need --auto-rotate"));

    BatchOptions options;
    options.paths = parser.positionalArguments();
    options.dest = parser.value(dest);
    options.recursive = parser.isSet(recursive);
    options.dryRun = parser.isSet(dryRun);
    options.json = parser.isSet(json);
    if (parser.isSet(jobs)) {
        bool number = false;
        options.jobs = parser.value(jobs).toInt(&number);
        if (!number || options.jobs < 1 || options.jobs > kMaxJobs)
            return UsageError(QStringLiteral("--jobs takes a number from 1 to %1, not '%2'")
                                  .arg(kMaxJobs)
                                  .arg(parser.value(jobs)));
    }
    if (options.paths.isEmpty())
        return UsageError(QStringLiteral("--auto-rotate needs at least one PATH"));
    return RunBatch(options, stdout, stderr);
}

// True when a window can be shown: a display, or a platform chosen explicitly.
bool HasDisplay()
{
    for (const char *name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

int RunWindow(int argc, char *argv[])
{
    // Without a display Qt would abort; a message serves a person at a terminal better.
    bool platformArgument = false;
    for (int i = 1; i < argc; ++i)
        platformArgument = platformArgument || std::strcmp(argv[i], "-platform") == 0;
    if (!platformArgument && !HasDisplay()) {
        std::fprintf(stderr,
            "pivora: no display to show the window on; the batch mode "
            "(--auto-rotate) needs none.\n");
        return 1;
    }
    PVRApp app(argc, argv);
    SetIdentity();
    QStringList arguments = app.arguments().mid(1);
    arguments.removeOne(QStringLiteral("--"));
    if (arguments.size() > 1)
        return UsageError(QStringLiteral("the window opens one PATH"));
    if (!app.InitInstance(arguments.value(0)))
        return app.ExitInstance(1);
    return app.ExitInstance(app.exec());
}

} // namespace

int main(int argc, char *argv[])
{
    // The window's start-up labels the crash log again as its first step; the batch mode needs
    // the label too.
    CrashLogSetBuild(kBuildLabel);
    RotateWorker::SetThreadStartHook(&CrashLogThreadStart);
    LWSetThreadStartHook(&CrashLogThreadStart);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (IsHeadlessArgument(argv[i]))
            return RunHeadless(argc, argv);
    }
    return RunWindow(argc, argv);
}
