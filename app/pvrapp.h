// PVRApp: the application object. Brings the program up in a fixed order, owns the document, the
// rotation worker, the task list and the main window, handles Help and About, and takes the
// program down.
#pragma once

#include <QApplication>
#include <QLoggingCategory>

#include <memory>

class Document;
class MainWnd;
class PVRTaskModel;
class RotateWorker;
class QSettings;
class WindowPrompt;

Q_DECLARE_LOGGING_CATEGORY(lcApp)

// The build label printed in crash reports and shown by the About box.
inline constexpr const char *kBuildLabel = "Build_54";

class PVRApp : public QApplication
{
    Q_OBJECT

public:
    PVRApp(int &argc, char **argv);
    ~PVRApp() override;

    // Start-up; in_path is the one path of the command line, or empty. False when the program
    // must end at once (ExitInstance still runs).
    bool InitInstance(const QString &in_path);
    // Shutdown: stops the worker, closes the window and the document (which writes the
    // settings), ends the support library. Returns in_status.
    int ExitInstance(int in_status);

    MainWnd *MainWindow() const { return m_pMainWnd.get(); }

    // F1 and Help/Contents.
    void OnHelp();
    // Help/About.
    void OnAbout();

private:
    std::unique_ptr<QSettings> m_pSettings;
    std::unique_ptr<Document> m_pDoc;
    std::unique_ptr<RotateWorker> m_pWorker;
    std::unique_ptr<PVRTaskModel> m_pModel;
    std::unique_ptr<MainWnd> m_pMainWnd;
    std::unique_ptr<WindowPrompt> m_pPrompt;
    bool m_bLibStarted = false;
};
