// The main window: control bar layout, the four-fifths split, close and Exit, drops, commands
// whichever pane has the focus, and "Auto Rotate" while a load runs.
#include "cmdids.h"
#include "controlbar.h"
#include "document.h"
#include "lwdlgunits.h"
#include "mainwnd.h"
#include "pvrprompt.h"
#include "queuefixture.h"
#include "taskmodel.h"
#include "taskvw.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <functional>
#include <memory>

namespace {

// Watches the document's hints; the callback runs inside a load for hint 101.
class ProbeView : public DocView
{
public:
    // Passes every hint and image straight to onUpdate; while no callback is set the probe ignores
    // all updates.
    void OnUpdate(DocView *, DocHint in_hint, PVRImage *in_image) override
    {
        if (onUpdate)
            onUpdate(in_hint, in_image);
    }
    // The tests' lambdas capture their locals by reference, so each test removes the probe from
    // the document before those locals end.
    std::function<void(DocHint, PVRImage *)> onUpdate;
};

// A document with its task list and window; the worker is not started, so queued rows stay.
struct Shell
{
    // The members are built in declaration order: doc first, then prompt, then model on doc, then
    // window on doc and model. The prompt and window are attached to the document only after all
    // four exist.
    Shell()
        : model(doc)
        , window(doc, model)
    {
        doc.SetPrompt(&prompt);
        doc.SetMainWindow(&window);
    }
    // The members are destroyed in reverse order, so the prompt goes before the document;
    // detaching it here means the document never points at a destroyed prompt.
    ~Shell() { doc.SetPrompt(nullptr); }

    // Keep these four fields in this order; the constructor's initializer list depends on doc
    // existing before model and window.
    Document doc;
    // Tests load answers into m_yesNoAnswers or m_browseAnswers beforehand, then read m_questions,
    // m_messages and m_browseStarts to see what was asked.
    PVRScriptedPrompt prompt;
    PVRTaskModel model;
    MainWnd window;
};

// Creates in_name under the temporary folder and writes in_count JPEGs named p0.jpg, p1.jpg and so
// on. For example, a count of 3 gives p0 to p2, and a count of 0 leaves the folder empty.
QString makeFolder(const QTemporaryDir &in_dir, const QString &in_name, int in_count)
{
    const QString folder = in_dir.filePath(in_name);
    QDir().mkpath(folder);
    for (int i = 0; i < in_count; ++i)
        queuetest::writeJpeg(QStringLiteral("%1/p%2.jpg").arg(folder).arg(i), 1, i);
    return folder;
}

// Counts log lines equal to in_line as a whole line, not lines that merely contain it.
int countLines(const Document &in_doc, const QString &in_line)
{
    return int(in_doc.GetLogLines().count(in_line));
}

// A failed QVERIFY here returns only from this helper, so the calling test still runs its next
// step.
void showAndWait(QWidget &in_window)
{
    in_window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&in_window));
}

} // namespace

class TestMainWnd : public QObject
{
    Q_OBJECT

private slots:
    void controlBarGrowsOnlyFolderLabels();
    void controlsAreNeverClipped();
    void splitKeepsFourFifths();
    void closeBoxPostsExit();
    void closeWithRotationsAsksFirst();
    void droppedPathsAskOnceAndOpenLast();
    void commandsReachHandlerFromTaskList();
    // QtTest runs autoRotateDisabledWhileLoading once for each row added here.
    void autoRotateDisabledWhileLoading_data();
    void autoRotateDisabledWhileLoading();
    void escapeStopsLoadFromTaskList();
    void startWithoutPathBrowsesForSource();
    void settingsShownAtStart();
    void menusAndPrompts();
    void emptyFolderIsReported();
};

// The bar is measured at 900 and 1400 pixels wide. The 500 extra pixels must be split evenly, 250
// each, between the source and destination labels, while every other slot keeps its width.
void TestMainWnd::controlBarGrowsOnlyFolderLabels()
{
    Shell shell;
    shell.window.resize(900, 600);
    showAndWait(shell.window);
    PVRControlBar *bar = shell.window.ControlBar();
    // QTRY waits until the bar's layout has caught up with the window resize.
    QTRY_COMPARE(bar->width(), 900);
    const BarRects narrow = bar->Rects();
    shell.window.resize(1400, 600);
    QTRY_COMPARE(bar->width(), 1400);
    const BarRects wide = bar->Rects();

    // At both widths the slots run left to right. The first starts at kBarEndMargin, and each next
    // one starts kBarGap past the previous one; the +1 is there because QRect::right() is left +
    // width - 1.
    for (const BarRects &rects : { narrow, wide }) {
        QCOMPARE(rects[0].left(), kBarEndMargin);
        for (int i = 1; i < kBarSlotCount; ++i)
            QCOMPARE(rects[size_t(i)].left(), rects[size_t(i - 1)].right() + 1 + kBarGap);
    }
    // At the wide size the last slot, AutoRotate, reaches the right margin, within one pixel.
    QVERIFY(wide[size_t(BarSlot::AutoRotate)].right() + 1 >= 1400 - kBarEndMargin - 1);
    for (int i = 0; i < kBarSlotCount; ++i) {
        const auto slot = BarSlot(i);
        if (slot == BarSlot::SourceLabel || slot == BarSlot::DestLabel)
            QCOMPARE(wide[size_t(i)].width() - narrow[size_t(i)].width(), 250);
        else
            QCOMPARE(wide[size_t(i)].width(), narrow[size_t(i)].width());
    }
    // Slot 0 is the source label's rect, and the widget itself must match its width.
    QCOMPARE(bar->SourceLabel()->width(), wide[0].width());
}

void TestMainWnd::controlsAreNeverClipped()
{
    Shell shell;
    shell.window.resize(1200, 600);
    showAndWait(shell.window);
    PVRControlBar *bar = shell.window.ControlBar();
    // Template widths in dialog units of the bar's font, and each control's own needs.
    const QFont font = bar->font();
    // Each control gets the larger of its template width, converted from dialog units with the
    // bar's font, and its own size hint. A large font therefore widens the control instead of
    // clipping it.
    QCOMPARE(bar->IncludeSubdirs()->width(),
        std::max(
            LWDialogUnitsToPixels(font, 81, 0).width(), bar->IncludeSubdirs()->sizeHint().width()));
    QCOMPARE(bar->ThumbSize()->width(),
        std::max(LWDialogUnitsToPixels(font, 55, 0).width(), bar->ThumbSize()->sizeHint().width()));
    // Each push button must be at least as wide as its label text.
    for (QPushButton *button : { bar->SourceBrowse(), bar->DestBrowse(), bar->AutoRotate() }) {
        QVERIFY(button->width() >= button->fontMetrics().horizontalAdvance(button->text()));
    }
    QVERIFY(bar->AutoRotate()->width() >= LWDialogUnitsToPixels(font, 49, 0).width());
    // Both browse buttons share one width.
    QCOMPARE(bar->DestBrowse()->width(), bar->SourceBrowse()->width());
}

void TestMainWnd::splitKeepsFourFifths()
{
    Shell shell;
    MainWnd &window = shell.window;
    QSplitter *split = window.Splitter();
    // The client height is the window height minus the menu bar.
    const auto clientHeight = [&window] { return window.height() - window.menuBar()->height(); };
    // Four fifths of the client height, capped at the room the splitter has left after its handle.
    // For example, a client height of 880 gives 880 * 4 / 5 = 704, unless the room is smaller.
    const auto expectTop = [&] {
        const int room = split->height() - split->handleWidth();
        return std::min(clientHeight() * 4 / 5, room);
    };
    window.resize(1000, 900);
    showAndWait(window);
    const int firstHeight = window.height();
    QTRY_COMPARE(window.ThumbPane()->height(), expectTop());
    // The task pane receives the rest, and it must not shrink to nothing.
    QCOMPARE(window.TaskPane()->height(), split->height() - split->handleWidth() - expectTop());
    QVERIFY(window.TaskPane()->height() > 0);

    // The heights both grow and shrink, and the ratio must be reapplied after each change.
    for (const int height : { 1100, 700, 950 }) {
        window.resize(1000, height);
        QTRY_COMPARE(window.height(), height);
        QTRY_COMPARE(window.ThumbPane()->height(), expectTop());
    }

    // The user drags the split; a resize back to the very first height leaves it there.
    split->setSizes({ 200, split->height() - split->handleWidth() - 200 });
    QCOMPARE(window.ThumbPane()->height(), 200);
    // Going back to the height of the first show must not reapply the ratio, while any other
    // height, such as 50 pixels less, must.
    window.resize(1000, firstHeight);
    QTRY_COMPARE(window.height(), firstHeight);
    QCOMPARE(window.ThumbPane()->height(), 200);
    // Any other height restores the four fifths.
    window.resize(1000, firstHeight - 50);
    QTRY_COMPARE(window.ThumbPane()->height(), expectTop());
}

// The close box must refuse the close and post Exit instead, and Exit then closes the window.
void TestMainWnd::closeBoxPostsExit()
{
    Shell shell;
    showAndWait(shell.window);
    QSignalSpy exits(shell.window.Action(CommandId::Exit), &QAction::triggered);
    // The close box: the close is refused at first and Exit is posted.
    QVERIFY(!shell.window.close());
    QVERIFY(shell.window.isVisible());
    // Exit closes the window without a question: nothing is queued.
    QTRY_VERIFY(!shell.window.isVisible());
    QVERIFY(shell.prompt.m_questions.isEmpty());
    // The close posted the Exit command once.
    QCOMPARE(exits.count(), 1);
}

// With one row queued, closing asks first. The answer No keeps the window and the row; Yes through
// File/Exit clears the rows and closes the window.
void TestMainWnd::closeWithRotationsAsksFirst()
{
    QTemporaryDir dir;
    const QString folder = makeFolder(dir, QStringLiteral("photos"), 2);
    Shell shell;
    showAndWait(shell.window);
    QVERIFY(shell.doc.OpenFolder(folder));
    QCOMPARE(shell.doc.GetImageCount(), 2);
    // Rotating the first image by 90 queues one row, which stays because the worker never runs.
    queuetest::press(shell.doc, shell.doc.GetImages().at(0), 90);
    QCOMPARE(shell.model.rowCount(), 1);

    // Answers are used one per question, in order.
    shell.prompt.m_yesNoAnswers = { false };
    shell.window.close();
    QTRY_COMPARE(shell.prompt.m_questions.size(), 1);
    QVERIFY(shell.prompt.m_questions.first().startsWith(
        QStringLiteral("There are still images in the rotation queue.")));
    // No: the close was refused in the same step, so the window and the row stay.
    QVERIFY(shell.window.isVisible());
    QCOMPARE(shell.model.rowCount(), 1);

    // Yes through File/Exit: the rows go and the window closes.
    shell.prompt.m_yesNoAnswers = { true };
    shell.window.Action(CommandId::Exit)->trigger();
    QTRY_VERIFY(!shell.window.isVisible());
    // The second question came from Exit; Yes emptied the queue before the window closed.
    QCOMPARE(shell.prompt.m_questions.size(), 2);
    QCOMPARE(shell.model.rowCount(), 0);
}

// Two folders are dropped while one row is queued. Only one question is asked, and only the last
// folder is opened; the second folder is never even logged.
void TestMainWnd::droppedPathsAskOnceAndOpenLast()
{
    QTemporaryDir dir;
    const QString first = makeFolder(dir, QStringLiteral("first"), 1);
    const QString second = makeFolder(dir, QStringLiteral("second"), 2);
    const QString third = makeFolder(dir, QStringLiteral("third"), 3);
    Shell shell;
    showAndWait(shell.window);
    QVERIFY(shell.doc.OpenFolder(first));
    queuetest::press(shell.doc, shell.doc.GetImages().at(0), -90);

    QMimeData data;
    data.setUrls({ QUrl::fromLocalFile(second), QUrl::fromLocalFile(third) });
    shell.prompt.m_yesNoAnswers = { true, true };
    // A drag over the task list reaches the window, which takes the drop.
    QWidget *target = shell.window.TaskPane()->viewport();
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    // RootPath becomes the last dropped folder, and its three photos are loaded.
    QTRY_COMPARE(shell.doc.GetConfig().RootPath, third);
    QTRY_COMPARE(shell.doc.GetImageCount(), 3);
    QCOMPARE(shell.prompt.m_questions.size(), 1);
    QCOMPARE(countLines(shell.doc, QStringLiteral("Opening folder %1").arg(second)), 0);
    QCOMPARE(countLines(shell.doc, QStringLiteral("Opening folder %1").arg(third)), 1);
    // The title is the folder's name followed by " - Pivora".
    QCOMPARE(shell.window.windowTitle(), QStringLiteral("third - Pivora"));
    QCOMPARE(shell.window.ControlBar()->SourceLabel()->text(), third);
    // The Yes answer cleared the row queued from the first folder.
    QCOMPARE(shell.model.rowCount(), 0);

    // Answered No, a drop opens nothing.
    queuetest::press(shell.doc, shell.doc.GetImages().at(0), 90);
    // With No, the root and the newly queued row both stay.
    shell.prompt.m_yesNoAnswers = { false };
    shell.window.OpenDroppedPaths({ first });
    QCOMPARE(shell.doc.GetConfig().RootPath, third);
    QCOMPARE(shell.model.rowCount(), 1);
}

// Commands given while the task list has the focus must still reach their handlers: F5 reloads,
// Auto Rotate shows its summary, and Log and In-place reach the document.
void TestMainWnd::commandsReachHandlerFromTaskList()
{
    QTemporaryDir dir;
    const QString folder = makeFolder(dir, QStringLiteral("photos"), 1);
    Shell shell;
    showAndWait(shell.window);
    // The window must be active before focus and key events behave as they would for a user.
    shell.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&shell.window));
    QVERIFY(shell.doc.OpenFolder(folder));
    const QString opening = QStringLiteral("Opening folder %1").arg(folder);
    QCOMPARE(countLines(shell.doc, opening), 1);

    shell.window.TaskPane()->setFocus();
    QTRY_VERIFY(shell.window.TaskPane()->hasFocus());
    // F5 (View/Refresh) reloads although the task list has the focus.
    QTest::keyClick(shell.window.TaskPane(), Qt::Key_F5);
    // Every reload logs the opening line again, so the count goes from 1 to 2.
    QTRY_COMPARE(countLines(shell.doc, opening), 2);
    // After the reload the focus may stay in the task list or move to the grid.
    QVERIFY(shell.window.TaskPane()->hasFocus() || shell.window.ThumbPane()->hasFocus());

    // "Auto Rotate" reaches the thumbnail view: its summary is shown.
    shell.window.TaskPane()->setFocus();
    // Auto Rotate is enabled again only once the reload has finished.
    QTRY_VERIFY(shell.window.ControlBar()->AutoRotate()->isEnabled());
    QTest::mouseClick(shell.window.ControlBar()->AutoRotate(), Qt::LeftButton);
    QCOMPARE(shell.prompt.m_messages.size(), 1);

    // The log command and the In-place box reach the document from any pane.
    shell.window.TaskPane()->setFocus();
    // In-place starts nonzero, and one click on the box sets it to 0.
    QVERIFY(shell.doc.GetConfig().Inplace != 0);
    QTest::mouseClick(shell.window.ControlBar()->Inplace(), Qt::LeftButton);
    QCOMPARE(shell.doc.GetConfig().Inplace, 0);
    // The log can be viewed once. After that, both the document and the Log action report it
    // unavailable.
    QVERIFY(shell.doc.CanViewLog());
    shell.window.Action(CommandId::Log)->trigger();
    QVERIFY(!shell.doc.CanViewLog());
    QVERIFY(!shell.window.Action(CommandId::Log)->isEnabled());
}

void TestMainWnd::autoRotateDisabledWhileLoading_data()
{
    QTest::addColumn<bool>("singleFile");
    QTest::newRow("folder") << false;
    QTest::newRow("single file") << true;
}

// While a load runs, neither the Auto Rotate action nor its button may be enabled at any step,
// whether a folder or a single file is opened.
void TestMainWnd::autoRotateDisabledWhileLoading()
{
    QFETCH(bool, singleFile);
    QTemporaryDir dir;
    const QString folder = makeFolder(dir, QStringLiteral("photos"), 3);
    Shell shell;
    showAndWait(shell.window);
    QAction *autoRotate = shell.window.Action(CommandId::AutoRotate);
    QPushButton *button = shell.window.ControlBar()->AutoRotate();
    QVERIFY(autoRotate->isEnabled());
    QVERIFY(button->isEnabled());

    // Looked at between two thumbnails, and before the first, of a load the document starts by
    // itself (not through the window).
    int steps = 0;
    int enabledDuringLoad = 0;
    // Counts one step, and counts it as a failure if either control is enabled at that moment.
    const auto look = [&] {
        ++steps;
        enabledDuringLoad += autoRotate->isEnabled() || button->isEnabled();
    };
    ProbeView probe;
    // The ContentsEmptied hint is the look taken before the first thumbnail.
    probe.onUpdate = [&](DocHint in_hint, PVRImage *) {
        if (in_hint == DocHint::ContentsEmptied)
            look();
    };
    shell.doc.AddView(&probe);
    // The hook is the look taken between thumbnails.
    shell.doc.SetLoadStepHook(look);
    QSignalSpy finished(&shell.doc, &Document::loadFinished);
    shell.doc.OpenFolder(singleFile ? folder + QStringLiteral("/p1.jpg") : folder);
    // The looks happen before OpenFolder returns. Both rows expect one more look than images: 3 +
    // 1 = 4 for the folder and 1 + 1 = 2 for p1.jpg.
    QCOMPARE(steps, singleFile ? 2 : 4);
    QCOMPARE(enabledDuringLoad, 0);
    // loadFinished may come later than OpenFolder's return, so the test waits for it.
    QTRY_COMPARE(finished.count(), 1);
    QTRY_VERIFY(autoRotate->isEnabled());
    QVERIFY(button->isEnabled());
    // The grid has the focus after a load.
    QTRY_VERIFY(shell.window.ThumbPane()->hasFocus());
    // Both the hook and the probe capture this test's locals, so they are cleared before the test
    // returns.
    shell.doc.SetLoadStepHook({});
    shell.doc.RemoveView(&probe);
}

void TestMainWnd::escapeStopsLoadFromTaskList()
{
    QTemporaryDir dir;
    const QString folder = makeFolder(dir, QStringLiteral("photos"), 4);
    Shell shell;
    showAndWait(shell.window);
    shell.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&shell.window));
    // The grid has the keyboard focus at start.
    QTRY_VERIFY(shell.window.ThumbPane()->hasFocus());

    // Escape, pressed in the task list while the load is between two thumbnails, asks and stops it.
    ProbeView probe;
    int added = 0;
    // Only the second ImageAdded acts. Focus moves to the task list and Escape is pressed inside
    // the load, so exactly two images are in when the stop is asked.
    probe.onUpdate = [&](DocHint in_hint, PVRImage *) {
        if (in_hint != DocHint::ImageAdded || ++added != 2)
            return;
        shell.window.TaskPane()->setFocus();
        QTest::keyClick(shell.window.TaskPane(), Qt::Key_Escape);
    };
    shell.doc.AddView(&probe);
    // The answer Yes confirms the stop question that Escape raises.
    shell.prompt.m_yesNoAnswers = { true };
    QSignalSpy stopped(&shell.doc, &Document::loadStopped);
    shell.window.OpenPath(folder);
    QTRY_COMPARE(stopped.count(), 1);
    shell.doc.RemoveView(&probe);
    QCOMPARE(shell.prompt.m_questions.size(), 1);
    QVERIFY(shell.prompt.m_questions.first().startsWith(
        QStringLiteral("You have chosen to terminate loading of the current path.")));
    // The two images added before Escape remain; the other two are never loaded.
    QCOMPARE(shell.doc.GetImageCount(), 2);
    // The grid has the focus again after the load.
    QTRY_VERIFY(shell.window.ThumbPane()->hasFocus());
    QTRY_VERIFY(shell.window.Action(CommandId::AutoRotate)->isEnabled());
}

// With no path given and the browse dialog cancelled, browsing starts at the remembered source.
// The label keeps it, nothing loads, and the title shows no pending items.
void TestMainWnd::startWithoutPathBrowsesForSource()
{
    Shell shell;
    PVRConfig config = shell.doc.GetConfig();
    config.RootPath = QStringLiteral("/remembered/source");
    shell.doc.SetConfig(config);
    shell.prompt.m_browseAnswers = { QString() }; // cancelled
    shell.doc.OnNewDocument();
    showAndWait(shell.window);
    QTRY_COMPARE(shell.prompt.m_browseStarts.size(), 1);
    QCOMPARE(shell.prompt.m_browseStarts.first(), config.RootPath);
    QCOMPARE(shell.window.ControlBar()->SourceLabel()->text(), config.RootPath);
    QCOMPARE(shell.doc.GetImageCount(), 0);
    QCOMPARE(shell.window.windowTitle(), QStringLiteral("0 items pending - Pivora"));
}

// No Shell is used here, so there is no prompt and no SetMainWindow call. The window must show the
// stored settings as soon as it is constructed, before it is ever shown.
void TestMainWnd::settingsShownAtStart()
{
    Document doc;
    PVRConfig config = doc.GetConfig();
    config.IncludeSubDirs = 1;
    config.Inplace = 0;
    config.ThumbSize = 2;
    config.RootPath = QStringLiteral("/photos/source");
    config.DestPath = QStringLiteral("/photos/turned");
    doc.SetConfig(config);
    PVRTaskModel model(doc);
    MainWnd window(doc, model);
    PVRControlBar *bar = window.ControlBar();
    QVERIFY(bar->IncludeSubdirs()->isChecked());
    QVERIFY(!bar->Inplace()->isChecked());
    // ThumbSize index 2 is the "Large" entry.
    QCOMPARE(bar->ThumbSize()->currentIndex(), 2);
    QCOMPARE(bar->ThumbSize()->currentText(), QStringLiteral("Large"));
    QCOMPARE(bar->SourceLabel()->text(), config.RootPath);
    QCOMPARE(bar->DestLabel()->text(), config.DestPath);
    QCOMPARE(window.windowTitle(), QStringLiteral("0 items pending - Pivora"));
    // The status label is found by its object name "ready".
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("ready"))->text(), QStringLiteral("Ready"));
}

void TestMainWnd::menusAndPrompts()
{
    Shell shell;
    QStringList menus;
    // Each menu is flattened to "title:item|item", with a separator written as "-".
    for (QAction *menu : shell.window.menuBar()->actions()) {
        QStringList items;
        for (QAction *item : menu->menu()->actions())
            items << (item->isSeparator() ? QStringLiteral("-") : item->text());
        menus << menu->text() + QLatin1Char(':') + items.join(QLatin1Char('|'));
    }
    QCOMPARE(menus,
        QStringList({ QStringLiteral("&File:E&xit"), QStringLiteral("&View:&Log...|-|&Refresh"),
            QStringLiteral("&Help:&Contents...|-|&About Pivora") }));
    // The expected status tip and shortcut for each command. Help is not in any menu, but it must
    // still exist as an action owned by the window, with F1.
    const struct
    {
        CommandId id;
        const char *prompt;
        QKeySequence key;
    } commands[] = {
        { CommandId::Exit, "Quit the application", {} },
        { CommandId::Refresh, "Reload thumbnail images", QKeySequence(Qt::Key_F5) },
        { CommandId::About, "About Pivora", {} },
        { CommandId::Contents, "Displays table of contents for the online documentation", {} },
        { CommandId::Log, "View event log", {} },
        { CommandId::Help, "", QKeySequence(Qt::Key_F1) },
    };
    for (const auto &command : commands) {
        QAction *action = shell.window.Action(command.id);
        QVERIFY(action);
        // Each action is owned by the window itself.
        QCOMPARE(action->parent(), &shell.window);
        QCOMPARE(action->statusTip(), QString::fromLatin1(command.prompt));
        QCOMPARE(action->shortcut(), command.key);
    }
}

// Loading an empty folder, or a file that is not a JPEG, still finishes. The reason must appear
// both on the status bar and exactly once in the log.
void TestMainWnd::emptyFolderIsReported()
{
    QTemporaryDir dir;
    const QString empty = makeFolder(dir, QStringLiteral("empty"), 0);
    const QString notPhoto = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(notPhoto);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a photo");
    }
    Shell shell;
    showAndWait(shell.window);
    QSignalSpy finished(&shell.doc, &Document::loadFinished);
    shell.window.OpenPath(empty);
    QTRY_COMPARE(finished.count(), 1);
    const QString noJpeg = QStringLiteral("The folder '%1' holds no JPEG files").arg(empty);
    QCOMPARE(shell.window.statusBar()->currentMessage(), noJpeg);
    QCOMPARE(countLines(shell.doc, noJpeg), 1);

    shell.window.OpenPath(notPhoto);
    // The spy keeps counting from the first load, so the second finish makes the count 2.
    QTRY_COMPARE(finished.count(), 2);
    const QString neither
        = QStringLiteral("'%1' is neither a folder nor a JPEG file").arg(notPhoto);
    QCOMPARE(shell.window.statusBar()->currentMessage(), neither);
    QCOMPARE(countLines(shell.doc, neither), 1);
}

QTEST_MAIN(TestMainWnd)
#include "tst_mainwnd.moc"
