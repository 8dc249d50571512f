// Tests of PVRThumbVw on real thumbnails: presses and their turns, row handles, hover, resize,
// scrolling, load coordination with the document, and Auto Rotate.
#include "autorotate.h"
#include "document.h"
#include "dyngriditem.h"
#include "lwerr.h"
#include "pvrimg.h"
#include "pvrprompt.h"
#include "taskmodel.h"
#include "testjpeg.h"
#include "thumbvw.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtTest>
#include <memory>
#include <thread>

namespace {

// Handle colours as the hover tests read them from the painted viewport: grey for an idle handle,
// pale yellow for the handle under the pointer, and black for the outline drawn around a handle.
const QRgb kGrey = qRgb(100, 100, 100);
const QRgb kHot = qRgb(255, 255, 200);
const QRgb kBlack = qRgb(0, 0, 0);

// A picture whose quadrants are red, green, blue and white (top-left, top-right, bottom-left,
// bottom-right), so every turn shows in the pixels.
QImage quadrants(int in_width, int in_height)
{
    // RGB888 has no alpha channel, and the four fills cover every pixel, so no uninitialised data
    // reaches the encoder or the comparisons.
    QImage image(in_width, in_height, QImage::Format_RGB888);
    QPainter painter(&image);
    // Integer halves. The right and bottom fills take the remainder, so an odd size still has no
    // gap: width 7 gives 3 columns on the left and 4 on the right.
    const int w = in_width / 2;
    const int h = in_height / 2;
    painter.fillRect(0, 0, w, h, Qt::red);
    painter.fillRect(w, 0, in_width - w, h, Qt::green);
    painter.fillRect(0, h, w, in_height - h, Qt::blue);
    painter.fillRect(w, h, in_width - w, in_height - h, Qt::white);
    return image;
}

// Other covers anything that matches no pure colour, such as a pixel on a blurred quadrant border.
enum class Hue { Red, Green, Blue, White, Other };

Hue hueOf(QRgb in_pixel)
{
    // The thresholds are loose so JPEG artefacts and thumbnail scaling still read as the pure
    // colour. For example, qRgb(230, 40, 30) is Red, while a pixel halfway between red and green
    // (about 128, 128, 0) falls through to Other.
    const int r = qRed(in_pixel), g = qGreen(in_pixel), b = qBlue(in_pixel);
    if (r > 200 && g > 200 && b > 200)
        return Hue::White;
    if (r > 180 && g < 80 && b < 80)
        return Hue::Red;
    if (g > 180 && r < 80 && b < 80)
        return Hue::Green;
    if (b > 180 && r < 80 && g < 80)
        return Hue::Blue;
    return Hue::Other;
}

// orientation: 0 no Exif, otherwise the Orientation value.
bool writePhoto(const QString &in_path, int in_orientation = 0)
{
    // The photo is a 64x48 landscape. Quality 95 with TJSAMP_444, which keeps full-resolution
    // chroma, keeps the colour edges sharp enough for hueOf.
    QByteArray jpeg = testjpeg::encodeJpeg(quadrants(64, 48), 95, TJSAMP_444);
    // The Exif segment goes right after the SOI marker, where readers look for it. With
    // orientation 0 the JPEG carries no Exif at all, which is the case Auto Rotate reports as
    // having no information.
    if (in_orientation != 0) {
        testjpeg::ExifOptions options;
        options.orientation = in_orientation;
        jpeg = testjpeg::insertSegmentsAfterSoi(jpeg, { testjpeg::exifSegment(options) });
    }
    return testjpeg::writeFile(in_path, jpeg);
}

// A view of the document that records the hints.
class HintSpy : public DocView
{
public:
    // Each hint is kept in arrival order. The load-step hooks count ImageAdded hints to act after
    // a given thumbnail, and tests count ContentsEmptied to tell how many loads actually began.
    void OnUpdate(DocView *, DocHint in_hint, PVRImage *) override { hints.append(in_hint); }
    int count(DocHint in_hint) const { return int(hints.count(in_hint)); }
    QList<DocHint> hints;
};

// An image whose thumbnail cannot be turned: the toolkit's failure, as LWImage::Rotate throws it.
class UnturnableImage : public PVRImage
{
public:
    // Built on an empty bitmap, since only the failing Rotate matters here.
    explicit UnturnableImage(const std::string &in_path)
        : PVRImage(LWImage(in_path, LWBitmap {}))
    { }
    // The exception is thrown as a pointer, the form the comment above gives for LWImage::Rotate.
    // The row-press test therefore exercises the view's handling of exactly that form.
    void Rotate(int) override { throw new LWImageException(-13, "LWImage::Rotate()"); }
};

} // namespace

// init gives each test a fresh document, prompt and task model. The view is built only when a test
// calls makeView, so a test can feed images straight into the document instead of loading a
// folder.
class TestThumbVw : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before each test function and each data row, and cleanup after it.
    void init();
    void cleanup();

    void angleFromMouseFlags_data();
    void angleFromMouseFlags();
    void thumbSizeToPixels_data();
    void thumbSizeToPixels();

    void twoLeftPressesTurnUpsideDown();
    void oppositePressesDropTheTask();
    void fourRightPresses();
    void pressesWithButtonsAndKeys_data();
    void pressesWithButtonsAndKeys();
    void pressBesideThumbnails();
    void handleOfPartialLastRow();
    void failedTurnInARowPress();
    void hoverThumbnailAndHandles();
    void resizeRebuildsHandles();
    void wheelThenPressBesideGrid();
    void tooltipAndTaskRepaint();

    void sourceChangeDuringLoad();
    void exitDuringLoad_data();
    void exitDuringLoad();
    void escapeDuringLoad_data();
    void escapeDuringLoad();
    void refreshDuringLoadDoesNothing();
    void sizeChangeReloads();

    void autoRotateExample();
    void autoRotateEmptyGridShowsNothing();
    void autoRotateDisabledWhileLoading_data();
    void autoRotateDisabledWhileLoading();

private:
    void makeView(int in_width = 800, int in_height = 600);
    void makeFolder(const QString &in_name, int in_count);
    void load(const QString &in_folder);
    QPoint center(int in_index) const;
    // The hue of the thumbnail of item in_index at a fraction of its picture, from the painted
    // widget.
    Hue hueAt(int in_index, double in_x, double in_y);
    QRgb pixel(const QPoint &in_viewportPoint);
    PVRImage *imageAt(int in_index) const;
    QStringList queueingLines() const;

    // A single temporary directory serves every test. cleanup empties it rather than replacing it,
    // so its path stays the same throughout the run.
    QTemporaryDir m_dir;
    std::unique_ptr<Document> m_doc;
    // The document keeps a pointer to this prompt, set in init. Answers queued in m_yesNoAnswers
    // are consumed by the view's questions, and every question and message shown is recorded.
    PVRScriptedPrompt m_prompt;
    std::unique_ptr<PVRTaskModel> m_model;
    std::unique_ptr<PVRThumbVw> m_view;
    // The spy is a fixture member; makeView adds it to the document as a view.
    HintSpy m_spy;
};

void TestThumbVw::init()
{
    QVERIFY(m_dir.isValid());
    // Resetting drops the questions, messages and queued answers left by the previous test.
    m_prompt = PVRScriptedPrompt();
    m_spy.hints.clear();
    m_doc = std::make_unique<Document>();
    PVRConfig config = m_doc->GetConfig();
    config.ThumbSize = 0; // 64-pixel boxes: cells of 80 with the paddings of 8
    m_doc->SetConfig(config);
    m_doc->SetPrompt(&m_prompt);
    // The model is built after the config is set, over the same document the view will later
    // observe.
    m_model = std::make_unique<PVRTaskModel>(*m_doc);
}

void TestThumbVw::cleanup()
{
    // The spy is taken off first, so the document no longer refers to it. The view, model and
    // document are then destroyed in the reverse of their construction.
    m_doc->RemoveView(&m_spy);
    m_view.reset();
    m_model.reset();
    m_doc.reset();
    // Removing the directory and recreating it at the same path leaves an empty folder for the
    // next test while m_dir keeps owning it.
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
}

void TestThumbVw::makeView(int in_width, int in_height)
{
    m_view = std::make_unique<PVRThumbVw>(*m_doc);
    // Without a frame, the viewport fills the widget. Its width is then exactly the width passed
    // in, such as 800, which the column arithmetic in the tests relies on.
    m_view->setFrameShape(QFrame::NoFrame);
    m_view->OnInitialUpdate();
    // The spy is added after OnInitialUpdate, so it records only hints that arrive once the view
    // is set up.
    m_doc->AddView(&m_spy);
    m_view->resize(in_width, in_height);
    m_view->show();
    // Tests grab painted pixels, so the window must be exposed and painted before any check.
    QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
    // A move to where the pointer already is sends nothing: start each test off the grid.
    QTest::mouseMove(m_view->viewport(), QPoint(1, 1));
    // The two points differ, so at least the second produces a real move event. This leaves hover
    // off every thumbnail and handle, in the top-left margin.
    QTest::mouseMove(m_view->viewport(), QPoint(2, 2));
}

void TestThumbVw::makeFolder(const QString &in_name, int in_count)
{
    const QString folder = m_dir.filePath(in_name);
    QVERIFY(QDir().mkpath(folder));
    for (int i = 0; i < in_count; ++i)
        QVERIFY(writePhoto(folder + QStringLiteral("/p%1.jpg").arg(i, 3, 10, QLatin1Char('0'))));
}

void TestThumbVw::load(const QString &in_folder)
{
    // The spy is attached before LoadFolder, so a finish signal emitted early is still counted.
    // QTRY_COMPARE spins the event loop until the load ends or the timeout passes.
    QSignalSpy finished(m_doc.get(), &Document::loadFinished);
    m_view->LoadFolder(m_dir.filePath(in_folder));
    QTRY_COMPARE(finished.count(), 1);
}

QPoint TestThumbVw::center(int in_index) const
{
    // Item rects are in content coordinates. Subtracting the scroll position turns them into
    // viewport coordinates for mouse events.
    return m_view->GetItem(in_index)->GetRect().center() - m_view->GetScrollPosition();
}

QRgb TestThumbVw::pixel(const QPoint &in_viewportPoint)
{
    // The whole viewport is rendered each time, so the value reflects the latest paint, including
    // any repaint queued by an earlier event.
    return m_view->viewport()->grab().toImage().pixel(in_viewportPoint);
}

Hue TestThumbVw::hueAt(int in_index, double in_x, double in_y)
{
    const DynGridItem *item = m_view->GetItem(in_index);
    const QSize size = item->GetImage()->GetDisplaySize();
    // This assumes the picture is drawn from the top-left of the padded cell, at its display size.
    const QPoint inner = item->GetRect().marginsRemoved(item->GetPadding()).topLeft();
    // Example: with a 64x48 display size, fractions 0.2 and 0.2 land 12 by 9 pixels into the
    // picture. That is inside the red quadrant until a turn moves it.
    const QPoint at = inner + QPoint(int(size.width() * in_x), int(size.height() * in_y))
        - m_view->GetScrollPosition();
    return hueOf(pixel(at));
}

PVRImage *TestThumbVw::imageAt(int in_index) const
{
    // Items return the image through its base type; every item in these tests holds a PVRImage.
    return static_cast<PVRImage *>(m_view->GetItem(in_index)->GetImage());
}

QStringList TestThumbVw::queueingLines() const
{
    QStringList lines;
    for (const QString &line : m_doc->GetLogLines()) {
        // The match is on a substring, so the "Auto - Queueing" lines logged by Auto Rotate are
        // included too.
        if (line.contains(QLatin1String("Queueing")))
            lines.append(line);
    }
    return lines;
}

void TestThumbVw::angleFromMouseFlags_data()
{
    // Flags are carried as int because QFETCH needs a registered type; they are cast back to
    // Qt::MouseButtons in the test.
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("angle");

    QTest::newRow("left") << int(Qt::LeftButton) << -90;
    QTest::newRow("right") << int(Qt::RightButton) << 90;
    QTest::newRow("middle") << int(Qt::MiddleButton) << 180;
    // Any pair of buttons counts as a half turn, the same as the middle button alone.
    QTest::newRow("left and right") << int(Qt::LeftButton | Qt::RightButton) << 180;
    QTest::newRow("left and middle") << int(Qt::LeftButton | Qt::MiddleButton) << 180;
    QTest::newRow("none") << int(Qt::NoButton) << 0;
    // A button outside left, right and middle turns nothing.
    QTest::newRow("back button") << int(Qt::BackButton) << 0;
}

void TestThumbVw::angleFromMouseFlags()
{
    QFETCH(int, buttons);
    QFETCH(int, angle);
    QCOMPARE(PVRThumbVw::AngleFromMouseFlags(Qt::MouseButtons(buttons)), angle);
}

void TestThumbVw::thumbSizeToPixels_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pixels");
    QTest::newRow("small") << 0 << 64;
    QTest::newRow("medium") << 1 << 128;
    QTest::newRow("large") << 2 << 256;
    // Only sizes 0 to 2 map to pixels, each double the one before; any other value gives 0.
    QTest::newRow("other") << 3 << 0;
    QTest::newRow("negative") << -1 << 0;
}

void TestThumbVw::thumbSizeToPixels()
{
    QFETCH(int, size);
    QFETCH(int, pixels);
    QCOMPARE(PVRThumbVw::ThumbSizeToPixels(size), pixels);
}

void TestThumbVw::twoLeftPressesTurnUpsideDown()
{
    makeFolder(QStringLiteral("a"), 3);
    makeView();
    load(QStringLiteral("a"));
    QCOMPARE(m_view->GetItemCount(), 3);
    QCOMPARE(hueAt(1, 0.2, 0.2), Hue::Red);
    QCOMPARE(hueAt(1, 0.8, 0.8), Hue::White);

    // Two presses on the same image add their turns: -90 plus -90 is a half turn.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, center(1));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, center(1));
    // Each log line gives the image's accumulated turn rather than the step, which is why the
    // second line reads 180 and not -90.
    QCOMPARE(queueingLines(),
        (QStringList { QStringLiteral("Queueing image 'p001.jpg' for -90 degree rotation"),
            QStringLiteral("Queueing image 'p001.jpg' for 180 degree rotation") }));
    QCOMPARE(imageAt(1)->GetPendingRotation(), 180);
    // After a half turn each corner shows the opposite quadrant: white moves to the top-left, blue
    // to the top-right, red to the bottom-right.
    QCOMPARE(hueAt(1, 0.2, 0.2), Hue::White);
    QCOMPARE(hueAt(1, 0.8, 0.2), Hue::Blue);
    QCOMPARE(hueAt(1, 0.8, 0.8), Hue::Red);
    QCOMPARE(hueAt(0, 0.2, 0.2), Hue::Red);
    // Both presses leave one task for the image, not one per press, and item 0 stays untouched.
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->GetImage(0), imageAt(1));
}

void TestThumbVw::oppositePressesDropTheTask()
{
    makeFolder(QStringLiteral("a"), 2);
    makeView();
    load(QStringLiteral("a"));
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, center(0));
    QCOMPARE(m_model->rowCount(), 1);
    // A -90 turn is counter-clockwise, so the green top-right quadrant moves to the top-left.
    QCOMPARE(hueAt(0, 0.2, 0.2), Hue::Green);
    QTest::mouseClick(m_view->viewport(), Qt::RightButton, {}, center(0));
    // The right press brings the total back to 0. The log says so, the task row is removed, and
    // the thumbnail is painted as the original.
    QCOMPARE(
        queueingLines().last(), QStringLiteral("Queueing image 'p000.jpg' for 0 degree rotation"));
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(hueAt(0, 0.2, 0.2), Hue::Red);
    QCOMPARE(hueAt(0, 0.8, 0.8), Hue::White);
}

void TestThumbVw::fourRightPresses()
{
    makeFolder(QStringLiteral("a"), 1);
    makeView();
    load(QStringLiteral("a"));
    QList<int> pending;
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(m_view->viewport(), Qt::RightButton, {}, center(0));
        pending.append(imageAt(0)->GetPendingRotation());
    }
    // Totals are kept in the range -90 to 180: 90, 180, then 270 reported as -90, then 360 back to
    // 0.
    QCOMPARE(pending, (QList<int> { 90, 180, -90, 0 }));
    // Every press logs a line, including the one that returns the total to 0.
    QCOMPARE(queueingLines().size(), 4);
    QVERIFY(queueingLines().last().endsWith(QLatin1String("for 0 degree rotation")));
    QCOMPARE(hueAt(0, 0.2, 0.2), Hue::Red);
}

void TestThumbVw::pressesWithButtonsAndKeys_data()
{
    QTest::addColumn<int>("held"); // a button held down before the press, or 0
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("pending");

    QTest::newRow("middle") << 0 << int(Qt::MiddleButton) << 0 << 180;
    QTest::newRow("left with right held") << int(Qt::RightButton) << int(Qt::LeftButton) << 0
                                          << -90; // 90 from the held press, then 180
    // Shift and Ctrl do not change the turn; only the buttons decide it.
    QTest::newRow("shift left") << 0 << int(Qt::LeftButton) << int(Qt::ShiftModifier) << -90;
    QTest::newRow("ctrl right") << 0 << int(Qt::RightButton) << int(Qt::ControlModifier) << 90;
}

void TestThumbVw::pressesWithButtonsAndKeys()
{
    QFETCH(int, held);
    QFETCH(int, button);
    QFETCH(int, modifiers);
    QFETCH(int, pending);

    makeFolder(QStringLiteral("a"), 1);
    makeView();
    load(QStringLiteral("a"));
    QWidget *viewport = m_view->viewport();
    const auto keys = Qt::KeyboardModifiers(modifiers);
    // The held button is pressed first, so the second press arrives with both buttons down.
    // AngleFromMouseFlags then reads this as a half turn.
    if (held)
        QTest::mousePress(viewport, Qt::MouseButton(held), {}, center(0));
    QTest::mousePress(viewport, Qt::MouseButton(button), keys, center(0));
    // Releases turn nothing: after both buttons go up, the pending turn still equals the sum of
    // the two presses.
    QTest::mouseRelease(viewport, Qt::MouseButton(button), keys, center(0));
    if (held)
        QTest::mouseRelease(viewport, Qt::MouseButton(held), {}, center(0));
    QCOMPARE(imageAt(0)->GetPendingRotation(), pending);
    if (held)
        QVERIFY(queueingLines().last().endsWith(QLatin1String("for -90 degree rotation")));
}

void TestThumbVw::pressBesideThumbnails()
{
    makeFolder(QStringLiteral("a"), 10);
    makeView();
    load(QStringLiteral("a"));
    // The cell rect is used directly as a viewport point. This holds only because ten items in
    // 800x600 need no scrolling.
    const QRect cell = m_view->GetItem(0)->GetRect();
    // The spacing between two cells, the top margin, and the margin right of the handles.
    const QList<QPoint> points { cell.topRight() + QPoint(3, 10), QPoint(100, 20),
        QPoint(m_view->GetLayout().GetTotalWidth() - 10, 60) };
    for (const QPoint &point : points) {
        // Each point is hovered before the press, as a real pointer would be, so a press is judged
        // with hover already updated.
        QTest::mouseMove(m_view->viewport(), point);
        QTest::mouseClick(m_view->viewport(), Qt::RightButton, {}, point);
    }
    QCOMPARE(queueingLines(), QStringList {});
    QCOMPARE(m_model->rowCount(), 0);
}

void TestThumbVw::handleOfPartialLastRow()
{
    makeFolder(QStringLiteral("a"), 10);
    makeView();
    load(QStringLiteral("a"));
    // (800 - 80 + 5) / 85 = 8 columns: the last row holds items 8 and 9.
    QCOMPARE(m_view->GetLayout().GetColumns(), 8);
    // The left press sets item 9 to -90 before the row press.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, center(9));
    const QRect row = m_view->GetRowRect(1);
    // The right handle of row 1 is 10 pixels past the row rect's right edge, at the row's vertical
    // centre.
    const QPoint rightHandle(row.left() + row.width() + 10, row.center().y());
    QTest::mouseMove(m_view->viewport(), rightHandle);
    QTest::mouseClick(m_view->viewport(), Qt::RightButton, {}, rightHandle);
    // A row press queues its items in order. p008 gets 90. p009 gets -90 plus 90, which is 0, so
    // its task is dropped and only p008's remains.
    QCOMPARE(queueingLines(),
        (QStringList { QStringLiteral("Queueing image 'p009.jpg' for -90 degree rotation"),
            QStringLiteral("Queueing image 'p008.jpg' for 90 degree rotation"),
            QStringLiteral("Queueing image 'p009.jpg' for 0 degree rotation") }));
    QCOMPARE(m_model->rowCount(), 1);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(imageAt(i)->GetPendingRotation(), 0);

    // The left handle of the first row queues that whole row.
    const QPoint leftHandle(m_view->GetRowRect(0).left() - 10, center(0).y());
    QTest::mouseMove(m_view->viewport(), leftHandle);
    // A middle press on row 0's handle gives each of its eight items a half turn. Together with
    // p008's task, that makes nine rows.
    QTest::mouseClick(m_view->viewport(), Qt::MiddleButton, {}, leftHandle);
    QCOMPARE(m_model->rowCount(), 9);
    QCOMPARE(imageAt(7)->GetPendingRotation(), 180);
}

void TestThumbVw::failedTurnInARowPress()
{
    makeView();
    LWBitmap bitmap;
    bitmap.pixels = quadrants(8, 6);
    // Images added straight to the document reach the view without any folder load. The 8x6 bitmap
    // keeps these items cheap.
    m_doc->AddImage(new PVRImage(LWImage("/photos/a.jpg", bitmap)));
    m_doc->AddImage(new UnturnableImage("/photos/b.jpg"));
    m_doc->AddImage(new PVRImage(LWImage("/photos/c.jpg", bitmap)));
    QCOMPARE(m_view->GetItemCount(), 3);

    // The failed image keeps its pending rotation and gets no task; the row goes on.
    const QPoint handle(m_view->GetRowRect(0).left() - 10, center(0).y());
    QTest::mouseMove(m_view->viewport(), handle);
    // b's Rotate throws partway through the row. a and c are still queued, so the exception is
    // handled per image.
    QTest::mouseClick(m_view->viewport(), Qt::RightButton, {}, handle);
    QCOMPARE(queueingLines(),
        (QStringList { QStringLiteral("Queueing image 'a.jpg' for 90 degree rotation"),
            QStringLiteral("Queueing image 'c.jpg' for 90 degree rotation") }));
    // b's pending turn stays 0, and it adds no task row.
    QCOMPARE(imageAt(1)->GetPendingRotation(), 0);
    QCOMPARE(m_model->rowCount(), 2);
    // The document lock was released: another thread gets it.
    bool taken = false;
    // The lock is probed from a separate thread, because a lock still held by this thread cannot
    // be tested reliably from this same thread.
    std::thread other([&] {
        taken = m_doc->GetLock().try_lock();
        if (taken)
            m_doc->GetLock().unlock();
    });
    other.join();
    QVERIFY(taken);
    // A single press on the unturnable image queues nothing either; the log keeps its two lines.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, center(1));
    QCOMPARE(queueingLines().size(), 2);
}

void TestThumbVw::hoverThumbnailAndHandles()
{
    makeFolder(QStringLiteral("a"), 10);
    makeView();
    load(QStringLiteral("a"));
    QWidget *viewport = m_view->viewport();
    QTest::mouseMove(viewport, center(2));
    // Over a thumbnail, only that item is highlighted.
    QCOMPARE(m_view->GetHighlighted(), QList<int> { 2 });

    // Over the left handle of row 1: its two items are framed, the handle is pale yellow.
    const QRect row = m_view->GetRowRect(1);
    const QPoint handle(row.left() - 10, row.center().y());
    QTest::mouseMove(viewport, handle);
    // Row 1 holds only items 8 and 9, so its handle highlights just those two.
    QCOMPARE(m_view->GetHighlighted(), (QList<int> { 8, 9 }));
    QImage shot = viewport->grab().toImage();
    QCOMPARE(shot.pixel(handle), kHot);
    // Twenty pixels left of the row is the black outline around the left handle, ten pixels beyond
    // the handle's centre.
    QCOMPARE(shot.pixel(row.left() - 20, row.center().y()), kBlack); // the outline
    QCOMPARE(shot.pixel(row.left() + row.width() + 10, row.center().y()), kGrey); // right one
    // A red pixel at the cell corner of item 9 is the highlight frame; the picture itself starts
    // inside the padding.
    QCOMPARE(shot.pixel(m_view->GetItem(9)->GetRect().topLeft()), qRgb(255, 0, 0));
    // Within the same handle nothing changes; it stays hot through a full repaint.
    QTest::mouseMove(viewport, handle + QPoint(3, 3));
    // A forced full repaint shows that the hot handle comes from the stored hover state, not only
    // from the last partial update.
    m_view->viewport()->repaint();
    QCOMPARE(pixel(handle), kHot);

    // Onto a thumbnail: that one alone, the handle grey again.
    QTest::mouseMove(viewport, center(9));
    QCOMPARE(m_view->GetHighlighted(), QList<int> { 9 });
    // Moving from a handle onto a thumbnail clears the row highlight and redraws the handle grey.
    QCOMPARE(pixel(handle), kGrey);

    // Into the spacing: nothing is highlighted; a row highlight goes too.
    const QPoint spacing = m_view->GetItem(0)->GetRect().bottomLeft() + QPoint(10, 3);
    QTest::mouseMove(viewport, spacing);
    QCOMPARE(m_view->GetHighlighted(), QList<int> {});
    QTest::mouseMove(viewport, handle);
    QCOMPARE(m_view->GetHighlighted(), (QList<int> { 8, 9 }));
    QTest::mouseMove(viewport, spacing);
    QCOMPARE(m_view->GetHighlighted(), QList<int> {});
    QCOMPARE(pixel(handle), kGrey);
}

void TestThumbVw::resizeRebuildsHandles()
{
    makeFolder(QStringLiteral("a"), 10);
    makeView();
    load(QStringLiteral("a"));
    const QPoint handle(m_view->GetRowRect(0).left() - 10, center(0).y());
    QTest::mouseMove(m_view->viewport(), handle);
    // At 800 pixels row 0 holds eight items, and all of them are highlighted.
    QCOMPARE(m_view->GetHighlighted().size(), 8);

    // Two columns: (240 - 80 + 5) / 85 = 1... widen to 255 for (255 - 75) / 85 = 2.
    m_view->resize(255, 600);
    // QTRY is used because the layout is rebuilt when the resize event is handled, which may come
    // after resize returns.
    QTRY_COMPARE(m_view->GetLayout().GetColumns(), 2);
    // The hovered row is forgotten: its handle is drawn grey, not hot.
    QCOMPARE(pixel(handle), kGrey);
    // Ten items in two columns make five rows; row 4 holds items 8 and 9.
    const QRect lastRow = m_view->GetRowRect(4);
    const QPoint lastHandle(lastRow.left() + lastRow.width() + 10, lastRow.center().y());
    QTest::mouseMove(m_view->viewport(), lastHandle);
    QCOMPARE(m_view->GetHighlighted(), (QList<int> { 8, 9 }));
    QCOMPARE(pixel(lastHandle), kHot);
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, lastHandle);
    QCOMPARE(m_model->rowCount(), 2);

    // With one column every thumbnail has its own pair.
    m_view->resize(160, 600);
    // (160 - 75) / 85 gives 1 column, so each row is a single item with its own handles.
    QTRY_COMPARE(m_view->GetLayout().GetColumns(), 1);
    const QPoint fourth(m_view->GetRowRect(3).left() - 10, center(3).y());
    QTest::mouseMove(m_view->viewport(), fourth);
    QCOMPARE(m_view->GetHighlighted(), QList<int> { 3 });
}

void TestThumbVw::wheelThenPressBesideGrid()
{
    makeFolder(QStringLiteral("a"), 40);
    // At 200 pixels tall, forty items in five rows of 85 cannot fit, so the view scrolls.
    makeView(800, 200);
    load(QStringLiteral("a"));
    QScrollBar *bar = m_view->verticalScrollBar();
    // One step of the scroll bar is a cell of 80 plus the spacing of 5.
    QCOMPARE(bar->singleStep(), 85);
    QWidget *viewport = m_view->viewport();
    const QPoint handle(m_view->GetRowRect(0).left() - 10, center(0).y());
    QTest::mouseMove(viewport, handle);
    QCOMPARE(m_view->GetHighlighted().first(), 0);

    // One notch down under a still pointer: the handle under it belongs to another row now, and
    // the highlight follows at once.
    QWheelEvent wheel(handle, viewport->mapToGlobal(handle), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    QVERIFY(bar->value() > 0);
    // HitTest takes content coordinates, so the scroll value is added to the pointer's y. Dividing
    // the item index by the column count gives the row; for example, index 10 over 8 columns is
    // row 1.
    const int row = m_view->GetLayout().HitTest(QPoint(
                        m_view->GetItem(0)->GetRect().center().x(), handle.y() + bar->value()))
        / m_view->GetLayout().GetColumns();
    QVERIFY(row > 0);
    const int first = m_view->GetLayout().GetRowStart(row);
    QCOMPARE(m_view->GetHighlighted().first(), first);
    // The press goes to the row now under the pointer, not the one hovered before the wheel. All
    // eight of its items are queued, starting with that row's first item, and item 0 keeps no
    // turn.
    QTest::mouseClick(viewport, Qt::RightButton, {}, handle);
    QCOMPARE(m_model->rowCount(), 8);
    QCOMPARE(m_model->GetImage(0), imageAt(first));
    QCOMPARE(imageAt(0)->GetPendingRotation(), 0);
}

void TestThumbVw::tooltipAndTaskRepaint()
{
    makeFolder(QStringLiteral("a"), 2);
    makeView();
    load(QStringLiteral("a"));
    // A ToolTip help event sent to the viewport at item 1's centre should show that item's file
    // name.
    QHelpEvent help(QEvent::ToolTip, center(1), m_view->viewport()->mapToGlobal(center(1)));
    QCoreApplication::sendEvent(m_view->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QStringLiteral("p001.jpg"));

    // A failed task turned the thumbnail back on the worker's side: the cell shows it once the
    // task is reported finished.
    QTest::mouseClick(m_view->viewport(), Qt::RightButton, {}, center(0));
    // A 90 turn is clockwise, so the blue bottom-left quadrant moves to the top-left.
    QCOMPARE(hueAt(0, 0.2, 0.2), Hue::Blue);
    {
        // The image is changed under the document lock, the way the comment above describes the
        // worker's side.
        const Document::Locker lock = m_doc->LockDoc();
        imageAt(0)->Rotate(-90);
        imageAt(0)->ClearPendingRotation();
    }
    // The path identifies which cell to refresh. The test expects the repaint to follow from this
    // call alone.
    m_view->OnTaskFinished(QString::fromStdString(imageAt(0)->GetPath()), QString());
    // QTRY is used because the repaint is delivered through the event loop.
    QTRY_COMPARE(hueAt(0, 0.2, 0.2), Hue::Red);
}

void TestThumbVw::sourceChangeDuringLoad()
{
    makeFolder(QStringLiteral("a"), 5);
    makeFolder(QStringLiteral("b"), 3);
    // Renamed to b.jpg so that b's first item is clearly identifiable after the switch.
    QFile::rename(
        m_dir.filePath(QStringLiteral("b/p000.jpg")), m_dir.filePath(QStringLiteral("b/b.jpg")));
    makeView();
    QSignalSpy finished(m_doc.get(), &Document::loadFinished);
    QSignalSpy stopped(m_doc.get(), &Document::loadStopped);
    QList<int> itemsSeen;
    bool twoLoads = false;
    int emptiedAtOnce = -1;
    // If loadStarted arrives while the document still reports a load, the second load began before
    // the first one ended.
    connect(m_doc.get(), &Document::loadStarted, this, [&] {
        if (m_doc->IsLoading())
            twoLoads = true;
    });
    m_doc->SetLoadStepHook([&] {
        // Each thumbnail is in the grid the moment it arrives.
        itemsSeen.append(m_view->GetItemCount());
        // On the second step of a, Auto Rotate must already be off. The new load is requested from
        // inside the running one.
        if (itemsSeen.size() == 2) {
            QVERIFY(!m_view->IsAutoRotateEnabled());
            m_view->LoadFolder(m_dir.filePath(QStringLiteral("b")));
            emptiedAtOnce = m_view->GetItemCount();
        }
    });
    m_view->LoadFolder(m_dir.filePath(QStringLiteral("a")));
    // The grid is emptied as soon as the new folder is requested, before any of b arrives.
    QCOMPARE(emptiedAtOnce, 0);
    QTRY_COMPARE(finished.count(), 1);
    // The load of a is reported as stopped, and only b's load as finished.
    QCOMPARE(stopped.count(), 1);
    QVERIFY(!twoLoads);
    // Two thumbnails of a, then the three of b: the third of a never arrived.
    QCOMPARE(itemsSeen, (QList<int> { 1, 2, 1, 2, 3 }));
    QCOMPARE(m_view->GetItemCount(), 3);
    QCOMPARE(QString::fromStdString(imageAt(0)->GetFileName()), QStringLiteral("b.jpg"));
    // The root path follows the folder that actually finished loading.
    QCOMPARE(m_doc->GetConfig().RootPath, m_dir.filePath(QStringLiteral("b")));
    QVERIFY(m_view->IsAutoRotateEnabled());
}

void TestThumbVw::exitDuringLoad_data()
{
    QTest::addColumn<bool>("reloadPending");
    QTest::newRow("exit") << false;
    QTest::newRow("exit with a reload pending") << true;
}

void TestThumbVw::exitDuringLoad()
{
    QFETCH(bool, reloadPending);

    makeFolder(QStringLiteral("a"), 5);
    makeFolder(QStringLiteral("b"), 3);
    makeView();
    QSignalSpy close(m_view.get(), &PVRThumbVw::closeRequested);
    m_doc->SetLoadStepHook([&] {
        // The exit happens once, after the first thumbnail of the first load.
        if (m_spy.count(DocHint::ImageAdded) != 1)
            return;
        if (reloadPending)
            m_view->LoadFolder(m_dir.filePath(QStringLiteral("b")));
        // The exit only asks for the close; closeRequested must wait until the running load has
        // stopped.
        m_view->OnExit();
        QCOMPARE(close.count(), 0);
    });
    m_view->LoadFolder(m_dir.filePath(QStringLiteral("a")));
    QTRY_COMPARE(close.count(), 1);
    // The exit won: the reload never ran, and nothing else follows.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // Only the first load ever emptied the grid, so the reload of b never started.
    QCOMPARE(m_spy.count(DocHint::ContentsEmptied), 1);
    QCOMPARE(close.count(), 1);
    QVERIFY(!m_doc->IsLoading());

    // The person declined the close: a later load stopped with Escape does not close.
    m_prompt.m_yesNoAnswers = { true };
    m_doc->SetLoadStepHook([&] { m_view->OnEscape(); });
    QSignalSpy stopped(m_doc.get(), &Document::loadStopped);
    m_view->LoadFolder(m_dir.filePath(QStringLiteral("a")));
    QTRY_COMPARE(stopped.count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(close.count(), 1);
    // Exit while idle closes at once.
    m_view->OnExit();
    QCOMPARE(close.count(), 2);
}

void TestThumbVw::escapeDuringLoad_data()
{
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("items");
    // With a no, all five items load; with a yes, the two already added remain.
    QTest::newRow("no: the load goes on") << false << 5;
    QTest::newRow("yes: the load stops") << true << 2;
}

void TestThumbVw::escapeDuringLoad()
{
    QFETCH(bool, answer);
    QFETCH(int, items);

    makeFolder(QStringLiteral("a"), 5);
    makeView();
    // Escape while nothing loads asks nothing.
    QTest::keyClick(m_view.get(), Qt::Key_Escape);
    // No question is asked when nothing is loading.
    QCOMPARE(m_prompt.m_questions.size(), 0);

    m_prompt.m_yesNoAnswers = { answer };
    m_doc->SetLoadStepHook([&] {
        // Escape is sent after the second thumbnail arrives.
        if (m_spy.count(DocHint::ImageAdded) == 2)
            QTest::keyClick(m_view.get(), Qt::Key_Escape);
    });
    QSignalSpy finished(m_doc.get(), &Document::loadFinished);
    QSignalSpy stopped(m_doc.get(), &Document::loadStopped);
    m_view->LoadFolder(m_dir.filePath(QStringLiteral("a")));
    QTRY_COMPARE(finished.count() + stopped.count(), 1);
    // Exactly one question is asked per Escape during a load, whichever answer comes back.
    QCOMPARE(m_prompt.m_questions,
        QStringList { QStringLiteral("You have chosen to terminate loading of the current "
                                     "path.\n\nDo you wish to terminate loading of the current "
                                     "path?") });
    QCOMPARE(stopped.count(), answer ? 1 : 0);
    QCOMPARE(m_view->GetItemCount(), items);
    // Keyboard focus returns to the view after the prompt.
    QVERIFY(m_view->hasFocus());
}

void TestThumbVw::refreshDuringLoadDoesNothing()
{
    makeFolder(QStringLiteral("a"), 4);
    makeView();
    m_doc->SetLoadStepHook([&] {
        // The refresh comes in while the load is still running after its first thumbnail.
        if (m_spy.count(DocHint::ImageAdded) == 1)
            m_view->OnRefresh();
    });
    load(QStringLiteral("a"));
    QCoreApplication::processEvents();
    // One ContentsEmptied means the refresh during the load started no second load.
    QCOMPARE(m_spy.count(DocHint::ContentsEmptied), 1);
    QCOMPARE(m_view->GetItemCount(), 4);

    // Idle, Refresh loads the folder again.
    m_doc->SetLoadStepHook({});
    QSignalSpy finished(m_doc.get(), &Document::loadFinished);
    m_view->OnRefresh();
    QTRY_COMPARE(finished.count(), 1);
    // Refresh reloads from the same folder and empties the grid first.
    QCOMPARE(m_spy.count(DocHint::ContentsEmptied), 2);
    QCOMPARE(m_view->GetItemCount(), 4);
}

void TestThumbVw::sizeChangeReloads()
{
    makeFolder(QStringLiteral("a"), 4);
    makeView();
    load(QStringLiteral("a"));
    // At size 0 the box is 64 pixels, giving a cell of 64 plus two paddings of 8, which is 80.
    QCOMPARE(m_view->GetItem(0)->GetRect().size(), QSize(80, 80));
    QCOMPARE(imageAt(0)->GetDisplaySize().width(), 64);

    // During a load: the running load stops and the new size loads.
    QSignalSpy finished(m_doc.get(), &Document::loadFinished);
    QSignalSpy stopped(m_doc.get(), &Document::loadStopped);
    // Six ImageAdded hints means the first load's four plus two from the refresh. The new load
    // then pushes the count past 6, so the hook fires only once.
    m_doc->SetLoadStepHook([&] {
        if (m_spy.count(DocHint::ImageAdded) == 6)
            m_view->OnThumbSizeChanged(1);
    });
    m_view->OnRefresh();
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(m_doc->GetConfig().ThumbSize, 1);
    QCOMPARE(m_view->GetItemCount(), 4);
    // A 128-pixel box gives a 144 cell.
    QCOMPARE(m_view->GetItem(3)->GetRect().size(), QSize(144, 144));
    QCOMPARE(imageAt(3)->GetDisplaySize().width(), 128);
    // x is the 40-pixel margin plus one 144 cell plus the 5-pixel spacing, which is 189; y is the
    // 40-pixel top margin.
    QCOMPARE(m_view->GetItem(1)->GetRect().topLeft(), QPoint(189, 40));
}

void TestThumbVw::autoRotateExample()
{
    const QString folder = m_dir.filePath(QStringLiteral("auto"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(writePhoto(folder + QStringLiteral("/1-six.jpg"), 6));
    QVERIFY(writePhoto(folder + QStringLiteral("/2-one.jpg"), 1));
    QVERIFY(writePhoto(folder + QStringLiteral("/3-none.jpg"), 0));
    QVERIFY(writePhoto(folder + QStringLiteral("/4-eight.jpg"), 8));
    // This file has the same orientation as 1-six, but is made read-only below; its pending turn
    // must stay 0.
    QVERIFY(writePhoto(folder + QStringLiteral("/5-readonly.jpg"), 6));
    QVERIFY(QFile::setPermissions(
        folder + QStringLiteral("/5-readonly.jpg"), QFile::ReadOwner | QFile::ReadGroup));
    makeView();
    QSignalSpy enabled(m_view.get(), &PVRThumbVw::autoRotateEnabledChanged);
    load(QStringLiteral("auto"));
    // Auto Rotate is switched off when the load starts and back on when it ends, giving two
    // signals.
    QCOMPARE(enabled.count(), 2);
    QVERIFY(m_view->IsAutoRotateEnabled());
    QCOMPARE(m_view->GetItemCount(), 5);
    QCOMPARE(QString::fromStdString(imageAt(3)->GetFileName()), QStringLiteral("4-eight.jpg"));
    // The left press gives 4-eight a -90 turn before Auto Rotate runs. Exif 8 calls for a 90
    // counter-clockwise turn, and the test expects it counted as pending, not queued again.
    QTest::mouseClick(m_view->viewport(), Qt::LeftButton, {}, center(3));

    m_view->OnAutoRotate();
    AutoRotateCounts expected;
    expected.considered = 5;
    expected.rotated = 1;
    expected.correct = 1;
    expected.pending = 1;
    expected.noInformation = 1;
    // One summary message is shown, built from the same counts. Exif 6 on 1-six is the one image
    // rotated.
    QCOMPARE(m_prompt.m_messages, QStringList { AutoRotateSummary(expected) });
    const QStringList log = m_doc->GetLogLines();
    QVERIFY(
        log.contains(QStringLiteral("Auto - Queueing image '1-six.jpg' for 90 degree rotation")));
    QVERIFY(log.contains(QStringLiteral("Auto - Image '2-one.jpg' already properly oriented")));
    QVERIFY(log.contains(QStringLiteral("Auto - No orientation information for '3-none.jpg'")));
    QCOMPARE(imageAt(0)->GetPendingRotation(), 90);
    QCOMPARE(imageAt(4)->GetPendingRotation(), 0);
    // The turned cell is repainted: red went to the top-right.
    QTRY_COMPARE(hueAt(0, 0.8, 0.2), Hue::Red);
    // The two tasks belong to 4-eight, from the press, and 1-six, from Auto Rotate.
    QCOMPARE(m_model->rowCount(), 2);

    // Again: nothing is queued twice.
    m_view->OnAutoRotate();
    QCOMPARE(m_prompt.m_messages.size(), 2);
    // The second run considers the same five images but rotates none, so 1-six keeps its single
    // 90.
    QVERIFY(
        m_prompt.m_messages.last().startsWith(QLatin1String("5\timages considered\n0\trotated")));
    QCOMPARE(imageAt(0)->GetPendingRotation(), 90);
    QCOMPARE(m_model->rowCount(), 2);
}

void TestThumbVw::autoRotateEmptyGridShowsNothing()
{
    makeView();
    // With no load running, Auto Rotate is enabled even when the grid is empty; it then shows no
    // summary.
    QVERIFY(m_view->IsAutoRotateEnabled());
    m_view->OnAutoRotate();
    QCOMPARE(m_prompt.m_messages, QStringList {});
}

void TestThumbVw::autoRotateDisabledWhileLoading_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("folder") << QStringLiteral("a");
    // A single file path goes through the same load path as a folder.
    QTest::newRow("single file") << QStringLiteral("a/p001.jpg");
}

void TestThumbVw::autoRotateDisabledWhileLoading()
{
    QFETCH(QString, path);

    makeFolder(QStringLiteral("a"), 3);
    makeView();
    QSignalSpy enabled(m_view.get(), &PVRThumbVw::autoRotateEnabledChanged);
    QList<bool> duringLoad;
    m_doc->SetLoadStepHook([&] { duringLoad.append(m_view->IsAutoRotateEnabled()); });
    // Opened by the document itself (a dropped path), not through the view.
    QSignalSpy finished(m_doc.get(), &Document::loadFinished);
    // The load is started on the document rather than through the view, so the view must follow
    // the document's load signals to switch Auto Rotate off.
    m_doc->OpenFolder(m_dir.filePath(path));
    QTRY_COMPARE(finished.count(), 1);
    QVERIFY(!duringLoad.isEmpty());
    // Auto Rotate is off at every load step.
    QVERIFY(!duringLoad.contains(true));
    QCOMPARE(enabled.count(), 2);
    // The first signal turns it off and the second turns it back on.
    QCOMPARE(enabled.at(0).at(0).toBool(), false);
    QCOMPARE(enabled.at(1).at(0).toBool(), true);
    QVERIFY(m_view->IsAutoRotateEnabled());
}

QTEST_MAIN(TestThumbVw)
#include "tst_thumbvw.moc"
