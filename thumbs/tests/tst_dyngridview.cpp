// Tests of DynGridView: painting (background, pictures, outlines, highlights), hover, presses,
// new rows, layout on resize, scrolling, and that a paint draws only what is exposed.
#include "dyngriditem.h"
#include "dyngridview.h"
#include "lwimg.h"
#include "lwpacked.h"

#include <QPainter>
#include <QScrollBar>
#include <QtTest>
#include <memory>
#include <vector>

namespace {

const QRgb kGrey = qRgb(100, 100, 100);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kRed = qRgb(255, 0, 0);

// A picture of one colour that counts how often it is drawn.
class CountedImage : public LWImage
{
public:
    CountedImage(QSize in_size, QColor in_color)
        : LWImage("/photos/x.jpg", Bitmap(in_size, in_color))
    { }
    void Display(QPainter *in_dc, int in_x, int in_y) override
    {
        ++displays;
        LWImage::Display(in_dc, in_x, in_y);
    }
    int displays = 0;

private:
    static LWBitmap Bitmap(QSize in_size, QColor in_color)
    {
        LWBitmap bitmap;
        bitmap.pixels = QImage(in_size, QImage::Format_RGB888);
        bitmap.pixels.fill(in_color);
        return bitmap;
    }
};

struct Event
{
    DynGridItem *item;
    QPoint point;
    Qt::MouseButtons buttons;
};

// The grid with its virtual operations recorded.
class RecordingGrid : public DynGridView
{
public:
    void OnItemClick(
        DynGridItem *in_item, const QPoint &in_point, Qt::MouseButtons in_buttons) override
    {
        clicks.append({ in_item, in_point, in_buttons });
    }
    void OnItemMouseMove(
        DynGridItem *in_item, const QPoint &in_point, Qt::MouseButtons in_buttons) override
    {
        moves.append({ in_item, in_point, in_buttons });
    }
    void OnNewRow(int in_row, const QRect &in_rowRect) override
    {
        rows.append(in_row);
        rowRects.append(in_rowRect);
    }
    QList<Event> clicks;
    QList<Event> moves;
    QList<int> rows;
    QList<QRect> rowRects;
};

} // namespace

class TestDynGridView : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void paintsCellsExactly();
    void newRowsAndRelayout_data();
    void newRowsAndRelayout();
    void paddingsReachItemsWhenAdded();
    void hoverHighlighting();
    void hoverOff();
    void pressReportsItemOrNone();
    void scrollSteps();
    void hoverFollowsScroll();
    void paintDrawsOnlyExposedItems();
    void scrollingRedrawsEvictedPictures();

private:
    // A grid of count items, 16 by 12 pictures in cells of 20 by 20 with spacing 4 and margins 10,
    // in a viewport of in_width by in_height.
    void makeGrid(int in_count, int in_width = 200, int in_height = 150);
    QPoint cellCenter(int in_index) const;
    QImage grabViewport() { return m_grid->viewport()->grab().toImage(); }

    std::unique_ptr<RecordingGrid> m_grid;
    std::vector<std::unique_ptr<CountedImage>> m_images;
};

void TestDynGridView::init()
{
    m_grid = std::make_unique<RecordingGrid>();
}

void TestDynGridView::cleanup()
{
    m_grid.reset();
    m_images.clear();
}

void TestDynGridView::makeGrid(int in_count, int in_width, int in_height)
{
    m_grid->setFrameShape(QFrame::NoFrame);
    m_grid->SetHoverHighlight(true);
    m_grid->SetMargins(10, 10, 10, 10);
    m_grid->SetSpacing(4, 4);
    m_grid->SetPaddings(2, 3, 2, 5);
    m_grid->SetCellSize(16, 12);
    m_grid->resize(in_width, in_height);
    m_grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_grid.get()));
    // A move to where the pointer already is sends nothing: start every test in the margin.
    QTest::mouseMove(m_grid->viewport(), QPoint(1, 1));
    QTest::mouseMove(m_grid->viewport(), QPoint(2, 2));
    m_grid->moves.clear();
    for (int i = 0; i < in_count; ++i) {
        m_images.push_back(std::make_unique<CountedImage>(
            QSize(16, 12), QColor::fromHsv((i * 37) % 360, 200, 230)));
        QCOMPARE(m_grid->AddItem(m_images.back().get()), i);
    }
}

QPoint TestDynGridView::cellCenter(int in_index) const
{
    return m_grid->GetItem(in_index)->GetRect().center() - m_grid->GetScrollPosition();
}

void TestDynGridView::paintsCellsExactly()
{
    makeGrid(3);
    // Cells are 20 by 20: item 1 covers x 34..53, y 10..29; its picture starts at (36, 13).
    const QRect cell = m_grid->GetItem(1)->GetRect();
    QCOMPARE(cell, QRect(34, 10, 20, 20));
    const QImage shot = grabViewport();
    const QRgb picture = m_images[1]->GetBitmap().pixels.pixel(0, 0);

    QCOMPARE(shot.pixel(33, 15), kGrey); // spacing left of the cell
    QCOMPARE(shot.pixel(34, 15), kBlack); // left outline
    QCOMPARE(shot.pixel(53, 15), kBlack); // right outline: the cell's last column
    QCOMPARE(shot.pixel(54, 15), kGrey); // one beyond is the spacing again
    QCOMPARE(shot.pixel(40, 10), kBlack); // top outline
    QCOMPARE(shot.pixel(40, 29), kBlack); // bottom outline
    QCOMPARE(shot.pixel(40, 30), kGrey);
    QCOMPARE(shot.pixel(36, 13), picture); // the picture at the inner box's top-left
    QCOMPARE(shot.pixel(51, 24), picture); // ... at its own size, 16 by 12
    QCOMPARE(shot.pixel(35, 13), kGrey); // left padding
    QCOMPARE(shot.pixel(40, 26), kGrey); // below the picture: the bottom padding
    QCOMPARE(shot.pixel(150, 100), kGrey); // beyond the items

    // A highlighted item is framed in red over exactly the same pixels.
    QTest::mouseMove(m_grid->viewport(), cellCenter(1));
    QCOMPARE(m_grid->GetHighlighted(), QList<int> { 1 });
    const QImage lit = grabViewport();
    QCOMPARE(lit.pixel(34, 15), kRed);
    QCOMPARE(lit.pixel(53, 29), kRed);
    QCOMPARE(lit.pixel(54, 15), kGrey);
    QCOMPARE(lit.pixel(40, 30), kGrey);
    QCOMPARE(lit.pixel(10, 15), kBlack); // item 0 keeps its black outline
}

void TestDynGridView::newRowsAndRelayout_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("rowItems");

    // (width - 20 + 4) / 24 columns.
    QTest::newRow("four columns") << 112 << QList<int> { 0, 4, 8 };
    QTest::newRow("one column") << 40 << QList<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 };
}

void TestDynGridView::newRowsAndRelayout()
{
    QFETCH(int, width);
    QFETCH(QList<int>, rowItems);

    makeGrid(10, width, 400);
    QList<int> expectedRows;
    QList<QRect> expectedRects;
    for (int i = 0; i < rowItems.size(); ++i) {
        expectedRows.append(i + 1);
        expectedRects.append(m_grid->GetLayout().GetRowRect(i));
    }
    QCOMPARE(m_grid->rows, expectedRows);
    QCOMPARE(m_grid->rowRects, expectedRects);
    for (int i = 0; i < rowItems.size(); ++i)
        QCOMPARE(m_grid->GetItem(rowItems[i])->GetRect().topLeft(), QPoint(10, 10 + i * 24));

    // A resize moves every item to the cell of its index for the new column count.
    m_grid->resize(300, 400);
    QTRY_COMPARE(m_grid->GetLayout().GetColumns(), 11);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(m_grid->GetItem(i)->GetRect(), m_grid->GetLayout().GetCellRect(i));
    QCOMPARE(m_grid->GetItem(9)->GetRect().topLeft(), QPoint(10 + 9 * 24, 10));
}

void TestDynGridView::paddingsReachItemsWhenAdded()
{
    makeGrid(1);
    m_grid->SetPaddings(0, 0, 0, 0);
    CountedImage image(QSize(16, 12), Qt::white);
    m_grid->AddItem(&image);
    QCOMPARE(m_grid->GetItem(0)->GetPadding(), QMargins(2, 3, 2, 5));
    QCOMPARE(m_grid->GetItem(1)->GetPadding(), QMargins(0, 0, 0, 0));
    // The cell size keeps the old paddings until the next SetCellSize.
    QCOMPARE(m_grid->GetItem(1)->GetRect().size(), QSize(20, 20));
    m_grid->SetCellSize(16, 12);
    QCOMPARE(m_grid->GetItem(1)->GetRect().size(), QSize(16, 12));
    m_grid->RemoveAllItems();
    QCOMPARE(m_grid->GetItemCount(), 0);
}

void TestDynGridView::hoverHighlighting()
{
    makeGrid(10, 112, 400);
    QWidget *viewport = m_grid->viewport();

    QTest::mouseMove(viewport, cellCenter(1));
    QCOMPARE(m_grid->GetHighlighted(), QList<int> { 1 });
    QCOMPARE(m_grid->moves.last().item, m_grid->GetItem(1));
    QCOMPARE(m_grid->moves.last().point, m_grid->GetItem(1)->GetRect().center());

    // Within the same item nothing changes; onto the next one the highlight moves.
    QTest::mouseMove(viewport, cellCenter(1) + QPoint(2, 2));
    QCOMPARE(m_grid->GetHighlighted(), QList<int> { 1 });
    QTest::mouseMove(viewport, cellCenter(2));
    QCOMPARE(m_grid->GetHighlighted(), QList<int> { 2 });

    // Off every item a single highlight is cleared, but not a set of several.
    const QPoint spacing = m_grid->GetItem(2)->GetRect().topRight() + QPoint(2, 3);
    QTest::mouseMove(viewport, spacing);
    QCOMPARE(m_grid->GetHighlighted(), QList<int> {});
    QCOMPARE(m_grid->moves.last().item, nullptr);
    m_grid->HighlightItems({ 4, 5, 6 });
    QTest::mouseMove(viewport, spacing + QPoint(0, 1));
    QCOMPARE(m_grid->GetHighlighted(), (QList<int> { 4, 5, 6 }));
    QVERIFY(m_grid->IsHighlighted(5));
    QVERIFY(!m_grid->IsHighlighted(7));
    // Onto an item: that item alone.
    QTest::mouseMove(viewport, cellCenter(5));
    QCOMPARE(m_grid->GetHighlighted(), QList<int> { 5 });

    // The pointer leaving the grid counts as a move off every item.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(viewport, &leave);
    QCOMPARE(m_grid->GetHighlighted(), QList<int> {});
    QCOMPARE(m_grid->moves.last().item, nullptr);

    m_grid->HighlightItems({ 1 });
    m_grid->RemoveAllItems();
    QCOMPARE(m_grid->GetHighlighted(), QList<int> {});
}

void TestDynGridView::hoverOff()
{
    makeGrid(3);
    m_grid->SetHoverHighlight(false);
    QTest::mouseMove(m_grid->viewport(), cellCenter(1));
    QCOMPARE(m_grid->GetHighlighted(), QList<int> {});
    QCOMPARE(m_grid->moves.size(), 1);
    QCOMPARE(grabViewport().pixel(34, 15), kBlack);
}

void TestDynGridView::pressReportsItemOrNone()
{
    makeGrid(40, 112, 100);
    QWidget *viewport = m_grid->viewport();
    QTest::mousePress(viewport, Qt::RightButton, {}, cellCenter(3));
    QTest::mouseRelease(viewport, Qt::RightButton, {}, cellCenter(3));
    QCOMPARE(m_grid->clicks.size(), 1);
    QCOMPARE(m_grid->clicks[0].item, m_grid->GetItem(3));
    QCOMPARE(m_grid->clicks[0].buttons, Qt::MouseButtons(Qt::RightButton));

    // Spacing and the right edge of a cell hit nothing.
    const QPoint edge = m_grid->GetItem(0)->GetRect().topLeft() + QPoint(20, 5);
    QTest::mousePress(viewport, Qt::MiddleButton, {}, edge);
    QTest::mouseRelease(viewport, Qt::MiddleButton, {}, edge);
    QCOMPARE(m_grid->clicks.size(), 2);
    QCOMPARE(m_grid->clicks[1].item, nullptr);
    QCOMPARE(m_grid->clicks[1].point, QPoint(30, 15));

    // Points reach the view in document coordinates.
    m_grid->verticalScrollBar()->setValue(48);
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(15, 15));
    QCOMPARE(m_grid->clicks.last().point, QPoint(15, 63));
    QCOMPARE(m_grid->clicks.last().item, m_grid->GetItem(2 * m_grid->GetLayout().GetColumns()));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(15, 15));
}

void TestDynGridView::scrollSteps()
{
    makeGrid(40, 112, 100);
    // Ten rows of 24 pixels: 10 + 240 - 4 + 10 = 256 high.
    QScrollBar *bar = m_grid->verticalScrollBar();
    QCOMPARE(m_grid->GetLayout().GetTotalHeight(), 256);
    QCOMPARE(bar->singleStep(), 24);
    QCOMPARE(bar->pageStep(), m_grid->viewport()->height());
    QCOMPARE(bar->maximum(), 256 - m_grid->viewport()->height());
    QCOMPARE(m_grid->horizontalScrollBar()->isVisible(), false);

    // One wheel notch scrolls whole rows, as many as the desktop's lines per notch.
    const QPoint at = cellCenter(0);
    QWheelEvent wheel(at, m_grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
        Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(m_grid->viewport(), &wheel);
    const int lines = QApplication::wheelScrollLines();
    QCOMPARE(bar->value(), std::min(bar->maximum(), lines * 24));
}

void TestDynGridView::hoverFollowsScroll()
{
    makeGrid(40, 112, 100);
    QTest::mouseMove(m_grid->viewport(), cellCenter(1));
    QCOMPARE(m_grid->GetHighlighted(), QList<int> { 1 });
    // The pointer stays; the rows move under it.
    // Two rows down, the pointer is over the item two rows below the first.
    const int below = 1 + 2 * m_grid->GetLayout().GetColumns();
    m_grid->verticalScrollBar()->setValue(48);
    QCOMPARE(m_grid->GetHighlighted(), QList<int> { below });
    QCOMPARE(m_grid->moves.last().item, m_grid->GetItem(below));
    m_grid->verticalScrollBar()->setValue(50);
    QCOMPARE(m_grid->GetHighlighted(), QList<int> { below });
}

void TestDynGridView::paintDrawsOnlyExposedItems()
{
    makeGrid(2000, 112, 100);
    for (auto &image : m_images)
        image->displays = 0;
    m_grid->verticalScrollBar()->setValue(24 * 300);
    grabViewport();
    int drawn = 0;
    for (const auto &image : m_images)
        drawn += image->displays;
    // A viewport 100 high shows at most five rows.
    QVERIFY2(drawn > 0 && drawn <= 5 * m_grid->GetLayout().GetColumns(),
        qPrintable(QString::number(drawn)));
    QVERIFY(m_images[300 * m_grid->GetLayout().GetColumns()]->displays > 0);
    QCOMPARE(m_images[0]->displays, 0);
}

// The cache of decoded pictures holds fewer than a screen: scrolling away and back decodes the
// cells again, and every cell, turned ones too, shows its own picture.
void TestDynGridView::scrollingRedrawsEvictedPictures()
{
    makeGrid(400, 112, 100);
    LWThumbCache &cache = LWThumbCache::Instance();
    const size_t before = cache.Capacity();
    const auto restore = qScopeGuard([&] { cache.SetCapacity(before); });
    cache.SetCapacity(3 * size_t(QImage(16, 12, QImage::Format_RGB32).sizeInBytes()));
    // Every third image turned right: its 16 by 12 picture is drawn 12 wide and 16 high.
    for (size_t i = 0; i < m_images.size(); i += 3)
        m_images[i]->Rotate(90);
    QScrollBar *bar = m_grid->verticalScrollBar();
    for (const int value : { 0, 24 * 40, bar->maximum(), 24 * 40, 0 }) {
        bar->setValue(value);
        const QImage shot = grabViewport();
        const QPoint scroll = m_grid->GetScrollPosition();
        int checked = 0;
        for (size_t i = 0; i < m_images.size(); ++i) {
            const QRect inner = m_grid->GetItem(int(i))
                                    ->GetRect()
                                    .marginsRemoved(m_grid->GetItem(int(i))->GetPadding())
                                    .translated(-scroll);
            const QSize shown = m_images[i]->GetDisplaySize();
            const QRect picture(inner.topLeft(), shown);
            if (!shot.rect().contains(picture))
                continue;
            QCOMPARE(shown, i % 3 == 0 ? QSize(12, 16) : QSize(16, 12));
            const QRgb colour = QColor::fromHsv((int(i) * 37) % 360, 200, 230).rgb();
            QCOMPARE(shot.pixel(picture.topLeft()), colour);
            QCOMPARE(shot.pixel(picture.topRight()), colour);
            // Just right of the picture the background shows, so the turned width is the drawn one.
            QCOMPARE(shot.pixel(picture.topRight() + QPoint(1, 0)), kGrey);
            ++checked;
        }
        QVERIFY(checked >= 6);
        QVERIFY(cache.GetStats().bytes <= cache.Capacity());
    }
}

QTEST_MAIN(TestDynGridView)
#include "tst_dyngridview.moc"
