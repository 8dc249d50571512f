// The control bar's row: only the folder labels grow, 10-pixel ends, 5-pixel gaps, no negative
// widths.
#include "barlayout.h"

#include <QTest>

namespace {
// Present rectangles: fixed widths B 20, S 90, P 50, K 60, A 70; the labels' widths are ignored.
BarRects Current()
{
    BarRects rects;
    const int widths[kBarSlotCount]
        = { 999, 20, 90, 7, 33 /* the dest "..." follows B */, 50, 60, 70 };
    for (int i = 0; i < kBarSlotCount; ++i)
        rects[size_t(i)] = QRect(0, 3 + i, widths[i], 20 + i);
    return rects;
}
} // namespace

class TestBarLayout : public QObject
{
    Q_OBJECT

private slots:
    void placesRowForWidth_data();
    void placesRowForWidth();
};

void TestBarLayout::placesRowForWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("label");
    // Fixed: S + 2B + P + K + A = 90 + 40 + 50 + 60 + 70 = 310, plus 10 + 10 + 7 * 5 = 55.
    QTest::newRow("800") << 800 << (800 - 365) / 2;
    QTest::newRow("1200") << 1200 << (1200 - 365) / 2;
    QTest::newRow("odd rest cut toward zero") << 366 << 0;
    QTest::newRow("exactly the fixed part") << 365 << 0;
    QTest::newRow("too narrow: clamped at 0") << 300 << 0;
    QTest::newRow("zero width") << 0 << 0;
}

void TestBarLayout::placesRowForWidth()
{
    QFETCH(int, width);
    QFETCH(int, label);
    const BarRects current = Current();
    const BarRects placed = LayoutControlBar(width, current);

    const int expectedWidths[kBarSlotCount] = { label, 20, 90, label, 20, 50, 60, 70 };
    int x = kBarEndMargin;
    for (int i = 0; i < kBarSlotCount; ++i) {
        const QRect &rect = placed[size_t(i)];
        QCOMPARE(rect.left(), x);
        QCOMPARE(rect.width(), expectedWidths[i]);
        // Vertical position and height stay.
        QCOMPARE(rect.top(), current[size_t(i)].top());
        QCOMPARE(rect.height(), current[size_t(i)].height());
        x = rect.left() + rect.width() + kBarGap;
    }
    // With room for the row, it ends 10 pixels (or 11, for an odd rest) before the right edge.
    if ((width - 365) / 2 > 0) {
        const int end = placed[kBarSlotCount - 1].left() + placed[kBarSlotCount - 1].width();
        QCOMPARE(width - end, kBarEndMargin + (width - 365) % 2);
    }
}

QTEST_APPLESS_MAIN(TestBarLayout)
#include "tst_barlayout.moc"
