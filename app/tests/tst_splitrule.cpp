// The four-fifths rule of the split and its first-height exception.
#include "splitrule.h"

#include <QTest>

using Sizes = QList<int>; // per size event: the client height, then 1 when the panes exist
using Results = QList<int>; // per size event: the top height, or -1 when the split stays

class TestSplitRule : public QObject
{
    Q_OBJECT

private slots:
    void followsSizeEvents_data();
    void followsSizeEvents();
};

void TestSplitRule::followsSizeEvents_data()
{
    QTest::addColumn<Sizes>("events");
    QTest::addColumn<Results>("tops");
    // Four fifths, cut toward zero: 1000 gives 800, 600 gives 480 and 701 gives 560 (from 560.8).
    QTest::newRow("every new height gets four fifths")
        << Sizes { 1000, 1, 600, 1, 701, 1 } << Results { 800, 480, 560 };
    // Once a split has been made, coming back to the first height seen (1000) gives nothing, while
    // 900 still gives 720.
    QTest::newRow("back to the first height leaves the rows")
        << Sizes { 1000, 1, 600, 1, 1000, 1, 900, 1, 1000, 1 } << Results { 800, 480, -1, 720, -1 };
    QTest::newRow("the first event applies although its height is the first")
        << Sizes { 500, 1, 500, 1 } << Results { 400, -1 };
    // Events without panes give nothing, yet 700 is still kept as the first height: the first
    // event with panes applies at 700 (560), and the later 700 gives nothing.
    QTest::newRow("panes not ready: nothing, the first height is still taken")
        << Sizes { 700, 0, 900, 0, 700, 1, 800, 1, 700, 1 } << Results { -1, -1, 560, 640, -1 };
    // 9 gives 7 (from 7.2), 1 gives 0 (from 0.8), and a zero height still gives a result of 0 and
    // 0, not -1.
    QTest::newRow("cut toward zero") << Sizes { 9, 1, 1, 1, 0, 1 } << Results { 7, 0, 0 };
}

void TestSplitRule::followsSizeEvents()
{
    QFETCH(Sizes, events);
    QFETCH(Results, tops);
    SplitRule rule;
    // Events hold two entries per expected result, so the loop is counted by tops.
    for (int i = 0; i < tops.size(); ++i) {
        const int height = events[2 * i];
        const std::optional<SplitHeights> result = rule.OnSize(height, events[2 * i + 1] != 0);
        if (tops[i] < 0) {
            QVERIFY2(!result, qPrintable(QStringLiteral("event %1").arg(i)));
            continue;
        }
        QVERIFY2(result, qPrintable(QStringLiteral("event %1").arg(i)));
        QCOMPARE(result->top, tops[i]);
        // The bottom is what remains, so top plus bottom always equals the height passed in.
        QCOMPARE(result->bottom, height - tops[i]);
    }
}

QTEST_APPLESS_MAIN(TestSplitRule)
#include "tst_splitrule.moc"
