// Tests of Turn: angles, transform codes, Orientation values, inverses and sums.
#include "lwturn.h"

#include <QTest>

// Data-driven checks of Turn: how angles are normalised, their codes and inverses, sums of turns,
// and reading an Orientation value.
class TestTurn : public QObject
{
    Q_OBJECT

private slots:
    void degreesAndCodes_data();
    void degreesAndCodes();
    void sums_data();
    void sums();
    void orientations_data();
    void orientations();
};

void TestTurn::degreesAndCodes_data()
{
    QTest::addColumn<int>("degrees");
    QTest::addColumn<int>("normal");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("back");
    // Each row gives the input angle, the normalised angle, the code and the inverse's angle;
    // normalised angles are -90, 0, 90 or 180, so 270 and -450 become -90 and -180 becomes 180.
    QTest::newRow("90") << 90 << 90 << 4 << -90;
    QTest::newRow("180") << 180 << 180 << 8 << 180;
    QTest::newRow("-90") << -90 << -90 << 12 << 90;
    QTest::newRow("270") << 270 << -90 << 12 << 90;
    QTest::newRow("-180") << -180 << 180 << 8 << 180;
    QTest::newRow("450") << 450 << 90 << 4 << -90;
    QTest::newRow("-450") << -450 << -90 << 12 << 90;
    QTest::newRow("360") << 360 << 0 << 0 << 0;
    QTest::newRow("0") << 0 << 0 << 0 << 0;
    // An angle that is not a multiple of 90 normalises to no turn: 45 gives angle 0 and code 0.
    QTest::newRow("45") << 45 << 0 << 0 << 0;
}

void TestTurn::degreesAndCodes()
{
    QFETCH(int, degrees);
    QFETCH(int, normal);
    QFETCH(int, code);
    QFETCH(int, back);
    const Turn turn = Turn::FromDegrees(degrees);
    QCOMPARE(turn.Degrees(), normal);
    QCOMPARE(turn.Code(), code);
    QCOMPARE(turn.Inverse().Degrees(), back);
    QCOMPARE(turn.IsNone(), normal == 0);
    // ClockwiseDegrees maps the normalised angle into 0..359, so -90 gives (-90 + 360) % 360 =
    // 270.
    QCOMPARE(turn.ClockwiseDegrees(), (normal + 360) % 360);
    QVERIFY((turn + turn.Inverse()).IsNone());
    // Code 0 is left out here because orientations checks separately that FromCode(0) gives the
    // default Turn.
    if (code != 0)
        QCOMPARE(Turn::FromCode(code), turn);
}

void TestTurn::sums_data()
{
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("sum");
    QTest::newRow("90+90") << 90 << 90 << 180;
    // 90 + 180 = 270, which normalises to -90.
    QTest::newRow("90+180") << 90 << 180 << -90;
    QTest::newRow("-90+-90") << -90 << -90 << 180;
    QTest::newRow("90+-90") << 90 << -90 << 0;
    QTest::newRow("180+180") << 180 << 180 << 0;
    QTest::newRow("-90+180") << -90 << 180 << 90;
}

void TestTurn::sums()
{
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, sum);
    QCOMPARE((Turn::FromDegrees(a) + Turn::FromDegrees(b)).Degrees(), sum);
    // The operands are swapped to show that the sum does not depend on their order.
    QCOMPARE((Turn::FromDegrees(b) + Turn::FromDegrees(a)).Degrees(), sum);
}

void TestTurn::orientations_data()
{
    QTest::addColumn<uint>("orientation");
    QTest::addColumn<int>("degrees");
    // Indexed by Orientation value 0 to 9: only 3, 6 and 8 give a turn, of 180, 90 and -90; every
    // other value, including 0 and 9, gives none.
    const int expected[] = { 0, 0, 0, 180, 0, 0, 90, 0, -90, 0 };
    for (uint value = 0; value <= 9; ++value)
        QTest::addRow("%u", value) << value << expected[value];
    // A value far outside the table also gives no turn.
    QTest::newRow("65535") << 65535u << 0;
}

void TestTurn::orientations()
{
    QFETCH(uint, orientation);
    QFETCH(int, degrees);
    QCOMPARE(Turn::FromOrientation(orientation).Degrees(), degrees);
    // These two checks are the same in every row: code 0 and the unused code 5 both give the
    // default Turn.
    QCOMPARE(Turn::FromCode(0), Turn());
    QCOMPARE(Turn::FromCode(5), Turn());
}

QTEST_GUILESS_MAIN(TestTurn)
#include "tst_lwturn.moc"
