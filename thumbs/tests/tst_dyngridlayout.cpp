// Tests of the grid geometry and the row handles: columns, cells, rows, sizes, hit tests and the
// rows a repaint has to draw.
#include "dyngridlayout.h"
#include "rowhandles.h"

#include <QtTest>

namespace {

// The thumbnail view's usual geometry: margins 40, spacing 5, a 128-pixel box with paddings 8.
DynGridLayout mediumLayout(int in_width, int in_count)
{
    // Each cell is 128 + 8 + 8 = 144 pixels, and a column or row takes 144 + 5 = 149.
    DynGridLayout layout;
    layout.SetItemCount(in_count);
    layout.SetClientSize(in_width, 600);
    layout.SetMargins(40, 40, 40, 40);
    layout.SetSpacing(5, 5);
    // Paddings come before SetCellSize because they enter the cell size only at the next
    // SetCellSize.
    layout.SetPaddings(8, 8, 8, 8);
    layout.SetCellSize(128, 128);
    return layout;
}

// Half-open edges as the tests state them: left, top, right, bottom.
QList<int> edges(const QRect &in_rect)
{
    // QRect::right() is left + width - 1; this gives the exclusive edge instead, e.g. a cell at 40
    // of width 144 yields 40 and 184.
    return { in_rect.left(), in_rect.top(), in_rect.left() + in_rect.width(),
        in_rect.top() + in_rect.height() };
}

} // namespace

class TestDynGridLayout : public QObject
{
    Q_OBJECT

private slots:
    void columnsRowsAndHeight_data();
    void columnsRowsAndHeight();
    void cellAndRowRects_data();
    void cellAndRowRects();
    void paddingsReachTheNextCellSizeOnly();
    void hitTest_data();
    void hitTest();
    void hitTestMatchesScan_data();
    void hitTestMatchesScan();
    void itemsMeeting_data();
    void itemsMeeting();
    void rowHandles();
    void rowHandleHitTest_data();
    void rowHandleHitTest();
};

void TestDynGridLayout::columnsRowsAndHeight_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("totalWidth");

    // (800 - 40 - 40 + 5) / 149 = 4; ten items: rows of 4, 4, 2; 338 + 144 + 40.
    QTest::newRow("800 wide, ten items") << 800 << 10 << 4 << 3 << 522 << 671;
    // Two rows: 40 + 149 + 144 + 40 = 373 high.
    QTest::newRow("800 wide, eight items") << 800 << 8 << 4 << 2 << 373 << 671;
    // A quotient of 0 still gives one column while there are items.
    QTest::newRow("223 wide") << 223 << 3 << 1 << 3 << 522 << 224;
    // Negative before truncation: one column too.
    QTest::newRow("0 wide") << 0 << 2 << 1 << 2 << 373 << 224;
    // The column count still follows the width, but with no rows the height is the 40 of one
    // margin.
    QTest::newRow("empty grid") << 800 << 0 << 4 << 0 << 40 << 671;
    // (100 - 80 + 5) / 149 = 0 and, with no items, no minimum of one column applies; the width 40
    // + 40 - 5 = 75 still subtracts one spacing.
    QTest::newRow("empty and narrow") << 100 << 0 << 0 << 0 << 40 << 75;
    // One row: 40 + 144 + 40 = 224 high, with four columns all the same.
    QTest::newRow("one item") << 800 << 1 << 4 << 1 << 224 << 671;
}

void TestDynGridLayout::columnsRowsAndHeight()
{
    QFETCH(int, width);
    QFETCH(int, count);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(int, height);
    QFETCH(int, totalWidth);

    const DynGridLayout layout = mediumLayout(width, count);
    QCOMPARE(layout.GetColumns(), columns);
    QCOMPARE(layout.GetRows(), rows);
    QCOMPARE(layout.GetTotalHeight(), height);
    QCOMPARE(layout.GetTotalWidth(), totalWidth);
}

void TestDynGridLayout::cellAndRowRects_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("index");
    QTest::addColumn<QList<int>>("cell");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("rowStart");
    QTest::addColumn<QList<int>>("rowRect");

    // Row 0 spans the four columns: 40 + 4 × 144 + 3 × 5 = 631.
    QTest::newRow("item 0") << 800 << 0 << QList<int> { 40, 40, 184, 184 } << 0 << 0
                            << QList<int> { 40, 40, 631, 184 };
    // Item 5 is row 1, column 1: 40 + 149 = 189 to 333 both ways; row 1 starts at index 4.
    QTest::newRow("item 5, row 1") << 800 << 5 << QList<int> { 189, 189, 333, 333 } << 1 << 4
                                   << QList<int> { 40, 189, 631, 333 };
    // The partial last row still reaches the right edge of the fourth column.
    QTest::newRow("item 9, partial last row") << 800 << 9 << QList<int> { 189, 338, 333, 482 } << 2
                                              << 8 << QList<int> { 40, 338, 631, 482 };
    // With one column at 223 wide, item 2 is row 2 on its own, and the row rectangle equals its
    // cell.
    QTest::newRow("one column") << 223 << 2 << QList<int> { 40, 338, 184, 482 } << 2 << 2
                                << QList<int> { 40, 338, 184, 482 };
}

void TestDynGridLayout::cellAndRowRects()
{
    QFETCH(int, width);
    QFETCH(int, index);
    QFETCH(QList<int>, cell);
    QFETCH(int, row);
    QFETCH(int, rowStart);
    QFETCH(QList<int>, rowRect);

    // Ten items for every row, so item 9 lies in a third row holding two items.
    const DynGridLayout layout = mediumLayout(width, 10);
    QCOMPARE(edges(layout.GetCellRect(index)), cell);
    QCOMPARE(layout.GetRowStart(row), rowStart);
    QCOMPARE(edges(layout.GetRowRect(row)), rowRect);
}

void TestDynGridLayout::paddingsReachTheNextCellSizeOnly()
{
    DynGridLayout layout;
    layout.SetCellSize(128, 96);
    QCOMPARE(layout.GetCellSize(), QSize(128, 96));
    // Setting paddings leaves the current cell size as it is.
    layout.SetPaddings(8, 4, 2, 6);
    QCOMPARE(layout.GetCellSize(), QSize(128, 96));
    layout.SetCellSize(128, 96);
    // 128 + 8 + 2 = 138 wide, 96 + 4 + 6 = 106 high.
    QCOMPARE(layout.GetCellSize(), QSize(138, 106));
    // The paddings set earlier stay in force for later cell sizes.
    layout.SetCellSize(64, 64);
    QCOMPARE(layout.GetCellSize(), QSize(74, 74));
    QCOMPARE(layout.GetPaddings(), QMargins(8, 4, 2, 6));
}

void TestDynGridLayout::hitTest_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("index");

    QTest::newRow("first cell's corner") << QPoint(40, 40) << 0;
    QTest::newRow("item 5") << QPoint(250, 250) << 5;
    // Item 5 spans 189..333 half-open, so 332 is its last pixel.
    QTest::newRow("item 5's last pixel") << QPoint(332, 332) << 5;
    QTest::newRow("right edge is outside") << QPoint(333, 250) << -1;
    QTest::newRow("bottom edge is outside") << QPoint(250, 333) << -1;
    // x 186 lies in the spacing 184..189 between columns 0 and 1.
    QTest::newRow("horizontal spacing") << QPoint(186, 100) << -1;
    QTest::newRow("vertical spacing") << QPoint(100, 186) << -1;
    QTest::newRow("left margin") << QPoint(39, 100) << -1;
    QTest::newRow("top margin") << QPoint(100, 39) << -1;
    QTest::newRow("above and left") << QPoint(-500, -500) << -1;
    // Row 2, column 2 would be item 10, past the ten items.
    QTest::newRow("empty cell of the last row") << QPoint(400, 400) << -1;
    // Row 2 ends at 482.
    QTest::newRow("below the last row") << QPoint(100, 500) << -1;
    // The fourth column ends at 631.
    QTest::newRow("right of the last column") << QPoint(700, 100) << -1;
}

void TestDynGridLayout::hitTest()
{
    QFETCH(QPoint, point);
    QFETCH(int, index);
    QCOMPARE(mediumLayout(800, 10).HitTest(point), index);
}

void TestDynGridLayout::hitTestMatchesScan_data()
{
    QTest::addColumn<int>("horizontal");
    QTest::addColumn<int>("vertical");

    QTest::newRow("spacing 5") << 5 << 5;
    QTest::newRow("no spacing") << 0 << 0;
    // Overlapping cells: the first cell in index order answers.
    QTest::newRow("negative spacing") << -10 << -3;
}

void TestDynGridLayout::hitTestMatchesScan()
{
    QFETCH(int, horizontal);
    QFETCH(int, vertical);

    DynGridLayout layout;
    layout.SetItemCount(23);
    layout.SetClientSize(300, 200);
    layout.SetMargins(7, 3, 7, 3);
    layout.SetSpacing(horizontal, vertical);
    layout.SetCellSize(30, 20);
    // The reference answer: a scan in index order over a band 5 pixels wider than the grid on
    // every side.
    for (int y = -5; y < layout.GetTotalHeight() + 5; ++y) {
        for (int x = -5; x < 310; ++x) {
            int expected = -1;
            // The scan stops at the first containing cell, so where cells overlap the lowest index
            // answers.
            for (int i = 0; i < layout.GetItemCount() && expected < 0; ++i) {
                if (layout.GetCellRect(i).contains(QPoint(x, y)))
                    expected = i;
            }
            // HitTest is called again only to build the failure message.
            if (layout.HitTest(QPoint(x, y)) != expected)
                QFAIL(qPrintable(QStringLiteral("(%1, %2): %3, expected %4")
                                     .arg(x)
                                     .arg(y)
                                     .arg(layout.HitTest(QPoint(x, y)))
                                     .arg(expected)));
        }
    }
}

void TestDynGridLayout::itemsMeeting_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    QTest::newRow("whole grid") << QRect(0, 0, 800, 600) << 0 << 10;
    // 0..40 is the margin above row 0, so no items.
    QTest::newRow("top margin only") << QRect(0, 0, 800, 40) << 0 << 0;
    QTest::newRow("first pixel row of row 0") << QRect(0, 40, 800, 1) << 0 << 4;
    QTest::newRow("last pixel row of row 0") << QRect(0, 183, 800, 1) << 0 << 4;
    // 184..189 is the spacing between rows 0 and 1.
    QTest::newRow("spacing between rows 0 and 1") << QRect(0, 184, 800, 5) << 0 << 0;
    // y 300..350 meets row 1 (189..333) and row 2 (338..482), giving items 4..10, although x 0..10
    // lies in the left margin: the range goes by whole rows.
    QTest::newRow("rows 1 and 2") << QRect(0, 300, 10, 50) << 4 << 10;
    QTest::newRow("below the grid") << QRect(0, 500, 800, 100) << 0 << 0;
    // An empty rectangle meets nothing.
    QTest::newRow("empty rectangle") << QRect(0, 100, 0, 0) << 0 << 0;
}

void TestDynGridLayout::itemsMeeting()
{
    QFETCH(QRect, rect);
    QFETCH(int, first);
    QFETCH(int, last);

    const DynGridLayout::Range range = mediumLayout(800, 10).ItemsMeeting(rect);
    // Only the length is compared when the expected range is empty, since an empty range may start
    // anywhere.
    QCOMPARE(range.last - range.first, last - first);
    if (last > first) {
        QCOMPARE(range.first, first);
        QCOMPARE(range.last, last);
    }
}

void TestDynGridLayout::rowHandles()
{
    const DynGridLayout layout = mediumLayout(800, 10);
    RowHandleList handles;
    for (int row = 0; row < layout.GetRows(); ++row)
        handles.Append(layout.GetRowRect(row));
    QCOMPARE(handles.GetCount(), 3);
    // Row 1 spans 40..631: the handles are the 20-pixel strips just outside it.
    const RowHandlePair pair = handles.GetAt(1);
    // Left strip 40 - 20 = 20 up to the row's left edge, right strip 631 up to 651, both as high
    // as row 1.
    QCOMPARE(edges(pair.left.rect), (QList<int> { 20, 189, 40, 333 }));
    QCOMPARE(edges(pair.right.rect), (QList<int> { 631, 189, 651, 333 }));
    QVERIFY(!pair.left.hot && !pair.right.hot);

    // y 300..350 meets rows 1 and 2, so the range is [1, 3).
    const RowHandleList::Range range = handles.RowsMeeting(QRect(0, 300, 800, 50));
    QCOMPARE(range.first, 1);
    QCOMPARE(range.last, 3);
    // The top margin meets no row, so the range is empty.
    QCOMPARE(handles.RowsMeeting(QRect(0, 0, 800, 40)).last
            - handles.RowsMeeting(QRect(0, 0, 800, 40)).first,
        0);
    handles.Clear();
    QCOMPARE(handles.GetCount(), 0);
    // A null out_side is accepted, and an empty list hits nothing.
    QCOMPARE(handles.HitTest(QPoint(30, 250), nullptr), -1);
}

void TestDynGridLayout::rowHandleHitTest_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("side");

    const int none = int(RowHandleList::Side::None);
    const int left = int(RowHandleList::Side::Left);
    const int right = int(RowHandleList::Side::Right);
    // The left strip of row 0 starts at x 20 and the row at y 40.
    QTest::newRow("left handle of row 0") << QPoint(20, 40) << 0 << left;
    // The last pixel of row 1's right strip, 631..651 by 189..333.
    QTest::newRow("right handle of row 1") << QPoint(650, 332) << 1 << right;
    // The partial last row spans the full width, so its right strip is at 631..651 too.
    QTest::newRow("right handle of the partial row") << QPoint(640, 400) << 2 << right;
    QTest::newRow("right of the right handle") << QPoint(651, 100) << -1 << none;
    QTest::newRow("left of the left handle") << QPoint(19, 100) << -1 << none;
    // y 186 lies between rows 0 and 1, outside every strip.
    QTest::newRow("handle strip, spacing between rows") << QPoint(30, 186) << -1 << none;
    // The row's own area is not a handle.
    QTest::newRow("inside the row") << QPoint(100, 100) << -1 << none;
    // y 482 is row 2's exclusive bottom.
    QTest::newRow("below the last row") << QPoint(30, 482) << -1 << none;
}

void TestDynGridLayout::rowHandleHitTest()
{
    QFETCH(QPoint, point);
    QFETCH(int, row);
    QFETCH(int, side);

    const DynGridLayout layout = mediumLayout(800, 10);
    RowHandleList handles;
    for (int r = 0; r < layout.GetRows(); ++r)
        handles.Append(layout.GetRowRect(r));
    // Set to Left first so a miss must actively set None.
    RowHandleList::Side found = RowHandleList::Side::Left;
    QCOMPARE(handles.HitTest(point, &found), row);
    QCOMPARE(int(found), side);
}

// Pure geometry: no application object is needed.
QTEST_APPLESS_MAIN(TestDynGridLayout)
#include "tst_dyngridlayout.moc"
