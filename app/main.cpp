// Program entry: the batch mode, --help and --version without a display, else the window.
#include "batch.h"
#include "crashlog.h"
#include "document.h"
#include "logwnd.h"
#include "lwimg.h"
#include "lwusr.h"
#include "pvrconfig.h"
#include "pvrprompt.h"
#include "rotatethread.h"
#include "taskmodel.h"
#include "taskvw.h"
#include "thumbvw.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char *const kBuildLabel = "Build_54";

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
    parser.addOptions({ autoRotate, recursive, dest, dryRun });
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
        return UsageError(QStringLiteral("--recursive, --dest and --dry-run need --auto-rotate"));

    BatchOptions options;
    options.paths = parser.positionalArguments();
    options.dest = parser.value(dest);
    options.recursive = parser.isSet(recursive);
    options.dryRun = parser.isSet(dryRun);
    if (options.paths.isEmpty())
        return UsageError(QStringLiteral("--auto-rotate needs at least one PATH"));
    return RunBatch(options, stdout, stderr);
}

// What the engine asks of a person, answered with message boxes and the support library's
// folder browser.
class WindowPrompt : public PVRPrompt
{
public:
    explicit WindowPrompt(QWidget *in_owner)
        : m_owner(in_owner)
    { }

    bool AskYesNo(const QString &in_text) override
    {
        return QMessageBox::question(m_owner, QStringLiteral("Pivora"), in_text)
            == QMessageBox::Yes;
    }
    void ShowError(const QString &in_text) override
    {
        QMessageBox::warning(m_owner, QStringLiteral("Pivora"), in_text);
    }
    void ShowMessage(const QString &in_text) override
    {
        QMessageBox::information(m_owner, QStringLiteral("Pivora"), in_text);
    }
    bool BrowseFolder(
        const QString &in_start, const QString &in_prompt, QString *out_folder) override
    {
        if (!LWBrowseForFolder(
                m_owner, in_start.toUtf8().constData(), in_prompt.toUtf8().constData(), true))
            return false;
        *out_folder = QString::fromUtf8(LWGetSelectedBrowseFolder());
        return true;
    }

private:
    QWidget *m_owner;
};

// A temporary window: the thumbnail view above the task list, until the main window arrives. A
// close during a load goes through the view's Exit, which closes once the load has stopped.
class ShellWindow : public QMainWindow
{
public:
    ShellWindow(Document &in_doc, PVRTaskModel &in_model)
        : m_doc(in_doc)
    {
        auto *split = new QSplitter(Qt::Vertical, this);
        m_view = new PVRThumbVw(in_doc, split);
        split->addWidget(m_view);
        split->addWidget(new PVRTaskVw(&in_model, split));
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 1);
        setCentralWidget(split);
        m_view->OnInitialUpdate();
        QObject::connect(m_view, &PVRThumbVw::closeRequested, this, [this] { close(); });
        QObject::connect(
            &in_model, &PVRTaskModel::taskFinished, m_view, [this](const TaskReport &in_report) {
                m_view->OnTaskFinished(in_report.source, in_report.output);
            });
    }

    PVRThumbVw *View() const { return m_view; }

protected:
    void closeEvent(QCloseEvent *in_event) override
    {
        if (m_doc.IsLoading()) {
            in_event->ignore();
            m_view->OnExit();
            return;
        }
        if (!m_doc.SaveModified()) {
            in_event->ignore();
            return;
        }
        in_event->accept();
    }

private:
    Document &m_doc;
    PVRThumbVw *m_view;
};

// The few commands the temporary window offers: open a folder, Auto Rotate, the log, About.
void AddShellActions(ShellWindow &in_window, Document &in_doc)
{
    PVRThumbVw *view = in_window.View();
    QToolBar *bar = in_window.addToolBar(QStringLiteral("Commands"));
    bar->setMovable(false);
    bar->addAction(QStringLiteral("Open Folder..."), view, &PVRThumbVw::OnBrowseSource);
    QAction *autoRotate
        = bar->addAction(QStringLiteral("Auto Rotate"), view, &PVRThumbVw::OnAutoRotate);
    autoRotate->setEnabled(view->IsAutoRotateEnabled());
    QObject::connect(view, &PVRThumbVw::autoRotateEnabledChanged, autoRotate, &QAction::setEnabled);
    QAction *log = bar->addAction(QStringLiteral("Log"), &in_window,
        [&in_window, &in_doc] { LogViewDlg::Open(&in_doc, &in_window); });
    QObject::connect(&in_doc, &Document::logWindowOpenChanged, log,
        [log](bool in_open) { log->setEnabled(!in_open); });
    bar->addAction(QStringLiteral("About"), &in_window,
        [&in_window] { LWAboutDlg(&in_window, "Pivora", kBuildLabel); });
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
    QApplication app(argc, argv);
    SetIdentity();
    QStringList arguments = app.arguments().mid(1);
    arguments.removeOne(QStringLiteral("--"));
    if (arguments.size() > 1)
        return UsageError(QStringLiteral("the window opens one PATH"));
    LWInitializeLib();
    int status = 0;
    {
        const std::unique_ptr<QSettings> settings = PVRConfigUserSettings();
        Document doc(settings.get());
        PVRTaskModel model(doc);
        ShellWindow window(doc, model);
        WindowPrompt prompt(&window);
        doc.SetPrompt(&prompt);
        doc.SetMainWindow(&window);
        const auto retitle = [&window](const QString &in_title) {
            window.setWindowTitle(in_title + QStringLiteral(" - Pivora"));
        };
        QObject::connect(&doc, &Document::titleChanged, &window, retitle);
        retitle(model.PendingTitle(0));
        AddShellActions(window, doc);
        if (!model.StartWorker()) {
            QMessageBox::critical(nullptr, QStringLiteral("Pivora"),
                QStringLiteral("The rotation worker could not be started."));
            status = 1;
        } else {
            window.resize(1024, 480);
            window.show();
            if (!arguments.isEmpty()) {
                const QString path = arguments.first();
                QTimer::singleShot(0, &doc, [&doc, path] { doc.OpenFolder(path); });
            }
            status = app.exec();
        }
        // The worker ends before the document goes (which writes the settings).
        model.StopWorker();
        doc.SetPrompt(nullptr);
    }
    LWUninitializeLib();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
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
