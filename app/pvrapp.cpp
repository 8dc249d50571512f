// PVRApp: start-up, shutdown, Help and About.
#include "pvrapp.h"

#include "apphelp.h"
#include "cmdids.h"
#include "crashlog.h"
#include "document.h"
#include "lwusr.h"
#include "mainwnd.h"
#include "pvrconfig.h"
#include "rotatethread.h"
#include "taskmodel.h"
#include "windowprompt.h"

#include <QAction>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStatusBar>
#include <QTimer>

Q_LOGGING_CATEGORY(lcApp, "pivora.app", QtWarningMsg)

PVRApp::PVRApp(int &argc, char **argv)
    : QApplication(argc, argv)
{ }

PVRApp::~PVRApp()
{
    // ExitInstance normally ran; whatever is left goes in the same order.
    ExitInstance(0);
}

bool PVRApp::InitInstance(const QString &in_path)
{
    CrashLogSetBuild(kBuildLabel);
    LWInitializeLib();
    m_bLibStarted = true;

    // The program's own look, where the skin toolkit was.
    QFile sheet(QStringLiteral(":/pivora/pivora.qss"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        setStyleSheet(QString::fromUtf8(sheet.readAll()));
    setWindowIcon(QIcon(QStringLiteral(":/pivora/pivora.png")));

    m_pSettings = PVRConfigUserSettings();
    qCDebug(lcApp, "settings: %s", qUtf8Printable(m_pSettings->fileName()));
    m_pDoc = std::make_unique<Document>(m_pSettings.get());
    m_pWorker = std::make_unique<RotateWorker>(*m_pDoc);
    m_pModel = std::make_unique<PVRTaskModel>(*m_pDoc);
    m_pMainWnd = std::make_unique<MainWnd>(*m_pDoc, *m_pModel);
    m_pPrompt = std::make_unique<WindowPrompt>(m_pMainWnd.get());
    m_pDoc->SetPrompt(m_pPrompt.get());
    m_pDoc->SetMainWindow(m_pMainWnd.get());
    connect(m_pMainWnd->Action(CommandId::Contents), &QAction::triggered, this, &PVRApp::OnHelp);
    connect(m_pMainWnd->Action(CommandId::Help), &QAction::triggered, this, &PVRApp::OnHelp);
    connect(m_pMainWnd->Action(CommandId::About), &QAction::triggered, this, &PVRApp::OnAbout);
    qCDebug(lcApp, "help: %s",
        qUtf8Printable(FindHelpFile(applicationDirPath(), QString::fromLatin1(kHelpIndexName))));

    // The worker comes up with the task list's pane; without it there is no program.
    if (!m_pWorker->Start()) {
        QMessageBox::critical(nullptr, QStringLiteral("Pivora"),
            QStringLiteral("The rotation worker could not be started."));
        return false;
    }

    // While starting up, an open returns at once: the path is opened for real only once the
    // window is on the screen.
    m_pDoc->SetStartingUp(true);
    if (in_path.isEmpty())
        m_pDoc->OnNewDocument(); // asks for the source folder once the event loop runs
    else
        m_pMainWnd->OpenPath(in_path);
    m_pDoc->SetStartingUp(false);

    // Without a window manager a maximize request is not carried out: the window then fills the
    // screen by itself.
    if (const QScreen *screen = m_pMainWnd->screen())
        m_pMainWnd->setGeometry(screen->availableGeometry());
    m_pMainWnd->showMaximized();
    if (!in_path.isEmpty()) {
        // Inside the event loop, so that a close during this first load ends the loop.
        QTimer::singleShot(0, m_pMainWnd.get(), [this, in_path] { m_pMainWnd->OpenPath(in_path); });
    }
    return true;
}

int PVRApp::ExitInstance(int in_status)
{
    // The worker ends before its rows and the document go; the document writes the settings when
    // it is destroyed.
    if (m_pWorker)
        m_pWorker->Stop();
    if (m_pDoc)
        m_pDoc->SetPrompt(nullptr);
    m_pMainWnd.reset();
    m_pPrompt.reset();
    m_pModel.reset();
    m_pWorker.reset();
    m_pDoc.reset();
    m_pSettings.reset();
    if (m_bLibStarted) {
        LWUninitializeLib();
        m_bLibStarted = false;
    }
    return in_status;
}

void PVRApp::OnHelp()
{
    if (!OpenHelp(m_pMainWnd.get(), applicationDirPath()) && m_pMainWnd)
        m_pMainWnd->statusBar()->showMessage(QStringLiteral("The help was not found"));
}

void PVRApp::OnAbout()
{
    LWAboutDlg(m_pMainWnd.get(), "Pivora", kBuildLabel);
}
