// MainWnd: the program's one top-level window: menu, control bar, the split with the thumbnails
// above the task list, and the status bar.
#pragma once

#include "cmdids.h"
#include "splitrule.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMainWindow>

class Document;
class PVRControlBar;
class PVRTaskModel;
class PVRTaskVw;
class PVRThumbVw;
class QLabel;
class QSplitter;

Q_DECLARE_LOGGING_CATEGORY(lcMainWnd)

// User-interface thread only. Every command is a QAction owned by this window, so it reaches its
// handler whichever pane has the focus.
class MainWnd : public QMainWindow
{
    Q_OBJECT

public:
    // Shows in_doc and the task list in_model; neither is owned and both outlive the window.
    MainWnd(Document &in_doc, PVRTaskModel &in_model, QWidget *in_parent = nullptr);
    ~MainWnd() override;

    // The command's action; null for an id that is no command.
    QAction *Action(CommandId in_id) const;
    PVRControlBar *ControlBar() const { return m_pControlBar; }
    QSplitter *Splitter() const { return m_pSplitter; }
    // The thumbnail view (a PVRThumbVw).
    QWidget *ThumbPane() const;
    PVRTaskVw *TaskPane() const { return m_pTaskPane; }

    // Places the control bar's controls for a window in_width pixels wide.
    void LayoutControlBar(int in_width);
    // The check boxes and the size combo show the document's settings.
    void ShowSettings();
    // Paths dropped on the window: the pending-rotations question once, then the last path is
    // opened and names the document.
    void OpenDroppedPaths(const QStringList &in_paths);
    // The open route of the command line and of drops: the path opens, and its last component
    // becomes the document's title.
    void OpenPath(const QString &in_path);

public slots:
    // File/Exit (the thumbnail view's): while a load runs, stops it and closes once it has
    // stopped; otherwise closes the window, which asks first when rotations are queued.
    void OnExit();

protected:
    void closeEvent(QCloseEvent *in_event) override;
    void resizeEvent(QResizeEvent *in_event) override;
    void showEvent(QShowEvent *in_event) override;
    void dragEnterEvent(QDragEnterEvent *in_event) override;
    void dropEvent(QDropEvent *in_event) override;
    bool eventFilter(QObject *in_watched, QEvent *in_event) override;

private:
    QAction *AddCommand(CommandId in_id, const QString &in_text, const QString &in_prompt = {});
    void CreateMenus();
    void CreateControlBar();
    void ConnectThumbnails();
    void ConnectDocument();
    int MenuHeight() const;
    // The split rule for a size event with the client height in_clientHeight.
    void ApplySplit(int in_clientHeight);
    // Gives the panes the heights the last size event decided, for the splitter's height now.
    void PlaceSplit();
    // "Auto Rotate" is enabled exactly when no load runs.
    void UpdateCommandStates();
    // Reports in the status bar (and the event log) a folder open that showed nothing.
    void ReportLoadResult(bool in_ok);
    void FocusThumbnails();
    // Writes where the grid's cells and "Auto Rotate" are on the screen (debug output).
    void TraceGeometry();

    Document &m_doc;
    PVRTaskModel &m_model;
    QHash<CommandId, QAction *> m_actions;
    PVRControlBar *m_pControlBar = nullptr;
    QSplitter *m_pSplitter = nullptr;
    PVRThumbVw *m_pThumbPane = nullptr;
    PVRTaskVw *m_pTaskPane = nullptr;
    QLabel *m_pReady = nullptr;
    SplitRule m_splitRule;
    bool m_bSplitterReady = false;
    int m_nSplitTop = -1; // the thumbnails' height of the last size event, -1: leave the split
    // Set only while Exit closes the window; every other close is turned into Exit.
    bool m_bExitClosing = false;
};
