// MainWnd: menu, control bar, split panes, status bar, close and drop handling.
#include "mainwnd.h"

#include "controlbar.h"
#include "document.h"
#include "dyngriditem.h"
#include "logwnd.h"
#include "taskmodel.h"
#include "taskvw.h"
#include "thumbvw.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

Q_LOGGING_CATEGORY(lcMainWnd, "pivora.mainwnd", QtWarningMsg)
// Where things are on the screen after each load, for tests that drive the window from outside.
Q_LOGGING_CATEGORY(lcGeometry, "pivora.geometry", QtWarningMsg)

namespace {

// The ideal heights the panes are made with; the four-fifths rule replaces them at the first
// size event.
constexpr int kThumbIdealHeight = 700;
constexpr int kTaskIdealHeight = 200;

// The local paths among dropped URLs, in the order dropped.
QStringList LocalPaths(const QMimeData *in_data)
{
    QStringList paths;
    if (!in_data || !in_data->hasUrls())
        return paths;
    for (const QUrl &url : in_data->urls()) {
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths.append(url.toLocalFile());
    }
    return paths;
}

// The title a path gives the document: its last component ("/" for the root).
QString TitleOfPath(const QString &in_path)
{
    const QString clean = QDir::cleanPath(in_path);
    const QString name = QFileInfo(clean).fileName();
    return name.isEmpty() ? clean : name;
}

// A push button or check box that triggers an action and shows its enabled and checked states.
void BindButton(QAbstractButton *in_button, QAction *in_action)
{
    QObject::connect(in_button, &QAbstractButton::clicked, in_action, [in_button, in_action] {
        // trigger() toggles a checkable action: it ends in the state the person gave the box.
        if (in_action->isCheckable())
            in_action->setChecked(!in_button->isChecked());
        in_action->trigger();
    });
    QObject::connect(in_action, &QAction::changed, in_button, [in_button, in_action] {
        in_button->setEnabled(in_action->isEnabled());
        if (in_action->isCheckable())
            in_button->setChecked(in_action->isChecked());
    });
    in_button->setEnabled(in_action->isEnabled());
}

} // namespace

MainWnd::MainWnd(Document &in_doc, PVRTaskModel &in_model, QWidget *in_parent)
    : QMainWindow(in_parent)
    , m_doc(in_doc)
    , m_model(in_model)
{
    setObjectName(QStringLiteral("MainWnd"));
    setAcceptDrops(true);
    CreateMenus();

    auto *client = new QWidget(this);
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    CreateControlBar();
    column->addWidget(m_pControlBar);

    m_pSplitter = new QSplitter(Qt::Vertical, client);
    m_pSplitter->setObjectName(QStringLiteral("split"));
    m_pSplitter->setChildrenCollapsible(true);
    // The splitter may get its final height after the window's size event (at the first show):
    // the split decided for that event is placed again then. A drag by the user ends it.
    m_pSplitter->installEventFilter(this);
    connect(m_pSplitter, &QSplitter::splitterMoved, this, [this] { m_nSplitTop = -1; });
    m_pThumbPane = new PVRThumbVw(m_doc, m_pSplitter);
    m_pThumbPane->setObjectName(QStringLiteral("thumbPane"));
    m_pTaskPane = new PVRTaskVw(&m_model, m_pSplitter);
    m_pTaskPane->setObjectName(QStringLiteral("taskPane"));
    m_pSplitter->addWidget(m_pThumbPane);
    m_pSplitter->addWidget(m_pTaskPane);
    // Like the rows of a split, the last pane takes what is gained or lost.
    m_pSplitter->setStretchFactor(0, 0);
    m_pSplitter->setStretchFactor(1, 1);
    m_pSplitter->setSizes({ kThumbIdealHeight, kTaskIdealHeight });
    column->addWidget(m_pSplitter, 1);
    setCentralWidget(client);
    m_bSplitterReady = true;

    // The status bar's idle text; a prompt or a message covers it while shown.
    m_pReady = new QLabel(QStringLiteral("Ready"), this);
    m_pReady->setObjectName(QStringLiteral("ready"));
    statusBar()->addWidget(m_pReady, 1);

    ConnectDocument();
    ConnectThumbnails();
    m_pThumbPane->OnInitialUpdate();
    ShowSettings();
    UpdateCommandStates();
}

MainWnd::~MainWnd() = default;

QAction *MainWnd::AddCommand(CommandId in_id, const QString &in_text, const QString &in_prompt)
{
    auto *action = new QAction(in_text, this);
    action->setObjectName(QStringLiteral("command%1").arg(static_cast<int>(in_id)));
    action->setData(static_cast<int>(in_id));
    action->setStatusTip(in_prompt);
    // Held by the window, so the command and its shortcut work whichever pane has the focus.
    action->setShortcutContext(Qt::WindowShortcut);
    addAction(action);
    m_actions.insert(in_id, action);
    return action;
}

QAction *MainWnd::Action(CommandId in_id) const
{
    return m_actions.value(in_id, nullptr);
}

void MainWnd::CreateMenus()
{
    QAction *exit = AddCommand(
        CommandId::Exit, QStringLiteral("E&xit"), QStringLiteral("Quit the application"));
    QAction *log
        = AddCommand(CommandId::Log, QStringLiteral("&Log..."), QStringLiteral("View event log"));
    QAction *refresh = AddCommand(
        CommandId::Refresh, QStringLiteral("&Refresh"), QStringLiteral("Reload thumbnail images"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    QAction *contents = AddCommand(CommandId::Contents, QStringLiteral("&Contents..."),
        QStringLiteral("Displays table of contents for the online documentation"));
    QAction *about = AddCommand(
        CommandId::About, QStringLiteral("&About Pivora"), QStringLiteral("About Pivora"));
    QAction *help = AddCommand(CommandId::Help, QStringLiteral("Help"));
    help->setShortcut(QKeySequence(Qt::Key_F1));
    QAction *escape = AddCommand(CommandId::Escape, QStringLiteral("Stop Loading"));
    escape->setShortcut(QKeySequence(Qt::Key_Escape));

    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(exit);
    QMenu *view = menuBar()->addMenu(QStringLiteral("&View"));
    view->addAction(log);
    view->addSeparator();
    view->addAction(refresh);
    QMenu *helpMenu = menuBar()->addMenu(QStringLiteral("&Help"));
    helpMenu->addAction(contents);
    helpMenu->addSeparator();
    helpMenu->addAction(about);

    connect(exit, &QAction::triggered, this, &MainWnd::OnExit);
    connect(log, &QAction::triggered, this, [this] { LogViewDlg::Open(&m_doc, this); });
    // Refresh and Escape belong to the thumbnail view (ConnectThumbnails).
    // Contents, Help and About belong to the application, which connects them.
}

void MainWnd::CreateControlBar()
{
    m_pControlBar = new PVRControlBar(this);
    m_pControlBar->setObjectName(QStringLiteral("controlBar"));
    QAction *source = AddCommand(CommandId::SourceBrowse, QStringLiteral("..."));
    QAction *subdirs
        = AddCommand(CommandId::IncludeSubdirs, QStringLiteral("Include subdirectories"));
    subdirs->setCheckable(true);
    QAction *dest = AddCommand(CommandId::DestBrowse, QStringLiteral("..."));
    QAction *inplace = AddCommand(CommandId::Inplace, QStringLiteral("In-place"));
    inplace->setCheckable(true);
    QAction *autoRotate = AddCommand(CommandId::AutoRotate, QStringLiteral("Auto Rotate"));

    BindButton(m_pControlBar->SourceBrowse(), source);
    BindButton(m_pControlBar->IncludeSubdirs(), subdirs);
    BindButton(m_pControlBar->DestBrowse(), dest);
    BindButton(m_pControlBar->Inplace(), inplace);
    BindButton(m_pControlBar->AutoRotate(), autoRotate);

    connect(dest, &QAction::triggered, this, [this] { m_doc.BrowseDestFolder(); });
    connect(inplace, &QAction::triggered, this,
        [this](bool in_checked) { m_doc.SetInplace(in_checked); });
    // The source "...", "Include subdirectories", the size combo and "Auto Rotate" belong to the
    // thumbnail view (ConnectThumbnails).
}

void MainWnd::ConnectThumbnails()
{
    PVRThumbVw *view = m_pThumbPane;
    connect(
        Action(CommandId::SourceBrowse), &QAction::triggered, view, &PVRThumbVw::OnBrowseSource);
    connect(Action(CommandId::IncludeSubdirs), &QAction::triggered, view,
        &PVRThumbVw::OnIncludeSubDirs);
    connect(
        m_pControlBar->ThumbSize(), &QComboBox::activated, view, &PVRThumbVw::OnThumbSizeChanged);
    connect(Action(CommandId::Refresh), &QAction::triggered, view, &PVRThumbVw::OnRefresh);
    connect(Action(CommandId::Escape), &QAction::triggered, view, &PVRThumbVw::OnEscape);
    connect(Action(CommandId::AutoRotate), &QAction::triggered, view, &PVRThumbVw::OnAutoRotate);
    connect(view, &PVRThumbVw::autoRotateEnabledChanged, this, &MainWnd::UpdateCommandStates);
    connect(view, &PVRThumbVw::closeRequested, this, [this] {
        m_bExitClosing = true;
        close();
        m_bExitClosing = false;
    });
    connect(
        &m_doc.Queue(), &RotationQueue::taskFinished, view, [view](const TaskReport &in_report) {
            view->OnTaskFinished(in_report.source, in_report.output);
        });
}

void MainWnd::ConnectDocument()
{
    const auto retitle = [this](const QString &in_title) {
        setWindowTitle(in_title + QStringLiteral(" - Pivora"));
    };
    connect(&m_doc, &Document::titleChanged, this, retitle);
    retitle(m_doc.GetTitle().isEmpty() ? RotationQueue::PendingTitle(0) : m_doc.GetTitle());
    connect(&m_doc, &Document::sourceFolderChanged, m_pControlBar->SourceLabel(), &QLabel::setText);
    connect(&m_doc, &Document::destFolderChanged, m_pControlBar->DestLabel(), &QLabel::setText);
    m_pControlBar->SourceLabel()->setText(m_doc.GetConfig().RootPath);
    m_pControlBar->DestLabel()->setText(m_doc.GetConfig().DestPath);
    connect(&m_doc, &Document::sourceBrowseRequested, Action(CommandId::SourceBrowse),
        &QAction::trigger);
    QAction *log = Action(CommandId::Log);
    connect(&m_doc, &Document::logWindowOpenChanged, log,
        [log](bool in_open) { log->setEnabled(!in_open); });
    log->setEnabled(m_doc.CanViewLog());
    // Any load, whoever started it: "Auto Rotate" waits until the program is idle again.
    connect(&m_doc, &Document::loadStarted, this,
        [this] { Action(CommandId::AutoRotate)->setEnabled(false); });
    connect(&m_doc, &Document::loadFinished, this, [this](bool in_ok) {
        UpdateCommandStates();
        ReportLoadResult(in_ok);
        FocusThumbnails();
        TraceGeometry();
    });
    connect(&m_doc, &Document::loadStopped, this, [this] {
        UpdateCommandStates();
        FocusThumbnails();
    });
}

void MainWnd::ShowSettings()
{
    const PVRConfig &config = m_doc.GetConfig();
    Action(CommandId::IncludeSubdirs)->setChecked(config.IncludeSubDirs != 0);
    Action(CommandId::Inplace)->setChecked(config.Inplace != 0);
    // An index outside the list selects nothing, as the combo box would.
    m_pControlBar->ThumbSize()->setCurrentIndex(
        config.ThumbSize >= 0 && config.ThumbSize < m_pControlBar->ThumbSize()->count()
            ? config.ThumbSize
            : -1);
}

void MainWnd::LayoutControlBar(int in_width)
{
    m_pControlBar->Layout(in_width);
}

void MainWnd::UpdateCommandStates()
{
    Action(CommandId::AutoRotate)
        ->setEnabled(m_pThumbPane->IsAutoRotateEnabled() && !m_doc.IsLoading());
}

QWidget *MainWnd::ThumbPane() const
{
    return m_pThumbPane;
}

void MainWnd::FocusThumbnails()
{
    m_pThumbPane->setFocus(Qt::OtherFocusReason);
}

void MainWnd::TraceGeometry()
{
    qCDebug(lcMainWnd, "load finished: %d images, source '%s'", m_doc.GetImageCount(),
        qUtf8Printable(m_pControlBar->SourceLabel()->text()));
    if (!lcGeometry().isDebugEnabled())
        return;
    const auto global = [](const QWidget *in_widget, const QRect &in_rect) {
        return QRect(in_widget->mapToGlobal(in_rect.topLeft()), in_rect.size());
    };
    const auto trace = [](const char *in_what, const QRect &in_rect) {
        qCDebug(lcGeometry, "%s %d %d %d %d", in_what, in_rect.x(), in_rect.y(), in_rect.width(),
            in_rect.height());
    };
    qCDebug(lcGeometry, "window %llu", static_cast<unsigned long long>(winId()));
    QWidget *viewport = m_pThumbPane->viewport();
    trace("grid", global(viewport, viewport->rect()));
    const QPoint scroll = m_pThumbPane->GetScrollPosition();
    for (int i = 0; i < m_pThumbPane->GetItemCount(); ++i) {
        const QRect cell = m_pThumbPane->GetItem(i)->GetRect().translated(-scroll);
        trace(qPrintable(QStringLiteral("cell %1").arg(i)), global(viewport, cell));
    }
    QPushButton *autoRotate = m_pControlBar->AutoRotate();
    trace("autoRotate", global(autoRotate, autoRotate->rect()));
}

void MainWnd::ReportLoadResult(bool in_ok)
{
    if (m_doc.GetImageCount() > 0)
        return;
    const QString path = m_doc.GetConfig().RootPath;
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    QString text;
    if (!info.isDir())
        text = QStringLiteral("'%1' is neither a folder nor a JPEG file").arg(path);
    else if (!in_ok || !info.isReadable() || !info.isExecutable())
        text = QStringLiteral("The folder '%1' cannot be read").arg(path);
    else
        text = QStringLiteral("The folder '%1' holds no JPEG files").arg(path);
    m_doc.AddLogLine(text);
    statusBar()->showMessage(text);
}

int MainWnd::MenuHeight() const
{
    // Asked of the menu bar itself: at the first size event it has not been laid out yet.
    const QWidget *menu = menuWidget();
    if (!menu || menu->isHidden())
        return 0;
    return menu->hasHeightForWidth() ? menu->heightForWidth(width()) : menu->sizeHint().height();
}

void MainWnd::ApplySplit(int in_clientHeight)
{
    const std::optional<SplitHeights> heights
        = m_splitRule.OnSize(in_clientHeight, m_bSplitterReady && m_pSplitter);
    m_nSplitTop = heights ? heights->top : -1;
    PlaceSplit();
}

void MainWnd::PlaceSplit()
{
    if (m_nSplitTop < 0)
        return;
    // The thumbnails get their share of the client height; the task list gets what the splitter
    // has left below them once the control bar and the status bar have taken theirs.
    const int room = std::max(0, m_pSplitter->height() - m_pSplitter->handleWidth());
    const int top = std::min(m_nSplitTop, room);
    m_pSplitter->setSizes({ top, room - top });
    qCDebug(lcMainWnd, "split: top %d of %d", top, room);
}

void MainWnd::resizeEvent(QResizeEvent *in_event)
{
    QMainWindow::resizeEvent(in_event);
    LayoutControlBar(m_pControlBar->width());
    ApplySplit(height() - MenuHeight());
}

bool MainWnd::eventFilter(QObject *in_watched, QEvent *in_event)
{
    if (in_watched == m_pSplitter && in_event->type() == QEvent::Resize && m_nSplitTop >= 0)
        QTimer::singleShot(0, this, &MainWnd::PlaceSplit);
    return QMainWindow::eventFilter(in_watched, in_event);
}

void MainWnd::showEvent(QShowEvent *in_event)
{
    QMainWindow::showEvent(in_event);
    qCDebug(lcMainWnd, "window shown");
    FocusThumbnails();
}

void MainWnd::OnExit()
{
    m_pThumbPane->OnExit();
}

void MainWnd::closeEvent(QCloseEvent *in_event)
{
    if (!m_bExitClosing) {
        // The close box, Alt+F4 and the window menu's Close all mean File/Exit.
        in_event->ignore();
        QTimer::singleShot(0, Action(CommandId::Exit), &QAction::trigger);
        return;
    }
    if (!m_doc.SaveModified() || !m_doc.OnCloseDocument()) {
        in_event->ignore();
        return;
    }
    in_event->accept();
}

void MainWnd::dragEnterEvent(QDragEnterEvent *in_event)
{
    if (!LocalPaths(in_event->mimeData()).isEmpty())
        in_event->acceptProposedAction();
}

void MainWnd::dropEvent(QDropEvent *in_event)
{
    const QStringList paths = LocalPaths(in_event->mimeData());
    if (paths.isEmpty())
        return;
    in_event->acceptProposedAction();
    // The drag source waits until the drop returns: the question and the load come after it.
    QTimer::singleShot(0, this, [this, paths] { OpenDroppedPaths(paths); });
}

void MainWnd::OpenDroppedPaths(const QStringList &in_paths)
{
    if (in_paths.isEmpty())
        return;
    activateWindow();
    if (!m_doc.SaveModified())
        return;
    OpenPath(in_paths.last());
}

void MainWnd::OpenPath(const QString &in_path)
{
    m_doc.SetTitle(TitleOfPath(in_path));
    m_doc.OnOpenDocument(in_path);
}
