// Tests of LWLinkedList: index rules, order, ownership of element copies, and a model check.
#include "lnklst.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>
#include <memory>
#include <vector>

namespace {

// Counts live copies, so the tests see which copies the list makes and frees.
struct Tracked
{
    // Shared by every Tracked object. The test that counts copies resets it to 0 first, so objects
    // made elsewhere do not skew its numbers.
    static inline int live = 0;

    Tracked() { ++live; }
    explicit Tracked(int in_value)
        : value(in_value)
    {
        ++live;
    }
    Tracked(const Tracked &other)
        : value(other.value)
    {
        ++live;
    }
    // Assignment leaves live unchanged because it creates no new object. Only the constructors and
    // the destructor move the count.
    Tracked &operator=(const Tracked &) = default;
    ~Tracked() { --live; }

    int value = 0;
};

// A record held by value, shaped like the row-handle pairs the thumbnail view keeps.
struct HandlePair
{
    int row = 0;
    void *left = nullptr;
    void *right = nullptr;
    long long stamp = 0;
};

// Reads the list front to back through GetAt. Any in-range read that fails returns an empty
// vector, which then shows up as a mismatch in the caller's QCOMPARE. The exception is an empty
// list, where both sides are empty anyway.
std::vector<int> contents(const LWLinkedList<int> &list)
{
    std::vector<int> values;
    for (int i = 0; i < list.GetCount(); ++i) {
        int value = -1;
        if (!list.GetAt(i, value))
            return {};
        values.push_back(value);
    }
    return values;
}

} // namespace

class TestLnkLst : public QObject
{
    Q_OBJECT

private slots:
    void insertIndexRange_data();
    void insertIndexRange();
    void outOfRangeChangesNothing_data();
    void outOfRangeChangesNothing();
    void insertAndRemoveKeepOrder();
    void ownsCopiesNotPointees();
    void recordReadBackFieldByField();
    void agreesWithModel();
};

// Insert accepts indices 0 through the count inclusive, where the count means append. The rows
// probe both edges, one step past each, and the two int extremes.
void TestLnkLst::insertIndexRange_data()
{
    QTest::addColumn<int>("initialCount");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("empty, 0") << 0 << 0 << true;
    QTest::newRow("empty, 1") << 0 << 1 << false;
    QTest::newRow("empty, -1") << 0 << -1 << false;
    QTest::newRow("three, front") << 3 << 0 << true;
    QTest::newRow("three, middle") << 3 << 2 << true;
    QTest::newRow("three, append") << 3 << 3 << true;
    QTest::newRow("three, past end") << 3 << 4 << false;
    QTest::newRow("three, INT_MIN") << 3 << std::numeric_limits<int>::min() << false;
    QTest::newRow("three, INT_MAX") << 3 << std::numeric_limits<int>::max() << false;
}

void TestLnkLst::insertIndexRange()
{
    QFETCH(int, initialCount);
    QFETCH(int, index);
    QFETCH(bool, accepted);

    LWLinkedList<int> list;
    std::vector<int> expected;
    // Builds the starting list by appending at GetCount, with a parallel vector holding the
    // expected contents. For example, initialCount 3 gives {10, 11, 12}.
    for (int i = 0; i < initialCount; ++i) {
        QVERIFY(list.Insert(list.GetCount(), 10 + i));
        expected.push_back(10 + i);
    }

    QCOMPARE(list.Insert(index, 99), accepted);
    // Only an accepted insert changes the expectation. For example, "three, middle" turns {10, 11,
    // 12} into {10, 11, 99, 12}.
    if (accepted)
        expected.insert(expected.begin() + index, 99);
    QCOMPARE(list.GetCount(), int(expected.size()));
    QCOMPARE(contents(list), expected);
}

// Unlike Insert, GetAt and Remove refuse an index equal to the count. On an empty list even index
// 0 is out of range.
void TestLnkLst::outOfRangeChangesNothing_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("index");

    QTest::newRow("empty, 0") << 0 << 0;
    QTest::newRow("empty, -1") << 0 << -1;
    QTest::newRow("two, count") << 2 << 2;
    QTest::newRow("two, count + 1") << 2 << 3;
    QTest::newRow("two, -1") << 2 << -1;
    QTest::newRow("two, INT_MIN") << 2 << std::numeric_limits<int>::min();
}

void TestLnkLst::outOfRangeChangesNothing()
{
    QFETCH(int, count);
    QFETCH(int, index);

    LWLinkedList<int> list;
    for (int i = 0; i < count; ++i)
        QVERIFY(list.Insert(i, i + 1));
    const std::vector<int> before = contents(list);

    // A sentinel: a refused GetAt must leave its output argument as it was.
    int out = 12345;
    QVERIFY(!list.GetAt(index, out));
    QCOMPARE(out, 12345);
    QVERIFY(!list.Remove(index));
    QCOMPARE(list.GetCount(), count);
    QCOMPARE(contents(list), before);
}

void TestLnkLst::insertAndRemoveKeepOrder()
{
    LWLinkedList<int> list;
    for (int value : { 1, 2, 3 })
        QVERIFY(list.Insert(list.GetCount(), value));
    QVERIFY(list.Insert(1, 4));
    QCOMPARE(contents(list), (std::vector<int> { 1, 4, 2, 3 }));
    QVERIFY(list.Remove(0));
    QCOMPARE(contents(list), (std::vector<int> { 4, 2, 3 }));
    QVERIFY(list.Remove(list.GetCount() - 1));
    QCOMPARE(contents(list), (std::vector<int> { 4, 2 }));
    QVERIFY(list.Insert(0, 7));
    QCOMPARE(contents(list), (std::vector<int> { 7, 4, 2 }));

    // Removing at index 0 until nothing remains takes the head off repeatedly. Afterwards index 0
    // must be refused.
    while (list.GetCount() > 0)
        QVERIFY(list.Remove(0));
    QCOMPARE(list.GetCount(), 0);
    int out = -1;
    QVERIFY(!list.GetAt(0, out));
}

void TestLnkLst::ownsCopiesNotPointees()
{
    // Reset because live is static and keeps whatever earlier Tracked objects left in it.
    Tracked::live = 0;
    {
        const Tracked original(5);
        LWLinkedList<Tracked> values;
        QVERIFY(values.Insert(0, original));
        QVERIFY(values.Insert(1, original));
        // One original plus one copy per Insert, so the list stores copies of what it is given.
        QCOMPARE(Tracked::live, 3);
        QVERIFY(values.Remove(0));
        // Remove destroys its stored copy at once, not later.
        QCOMPARE(Tracked::live, 2);
        Tracked out;
        QVERIFY(values.GetAt(0, out));
        QCOMPARE(out.value, 5);
    }
    // The destructor freed the remaining copy.
    QCOMPARE(Tracked::live, 0);

    {
        // The vector owns the objects and outlives the list. So the count shows whether the list
        // deleted anything its pointers point to.
        std::vector<std::unique_ptr<Tracked>> owned;
        {
            LWLinkedList<Tracked *> pointers;
            for (int i = 0; i < 3; ++i) {
                owned.push_back(std::make_unique<Tracked>(i));
                QVERIFY(pointers.Insert(pointers.GetCount(), owned.back().get()));
            }
            // Removing the middle pointer must leave the first one at index 0.
            QVERIFY(pointers.Remove(1));
            Tracked *first = nullptr;
            QVERIFY(pointers.GetAt(0, first));
            QCOMPARE(first, owned[0].get());
        }
        // Neither Remove nor the destructor touched the objects pointed to.
        QCOMPARE(Tracked::live, 3);
        // The values are intact, so nothing wrote through the stored pointers either.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(owned[i]->value, i);
    }
    QCOMPARE(Tracked::live, 0);
}

void TestLnkLst::recordReadBackFieldByField()
{
    int anchorLeft = 0;
    int anchorRight = 0;
    // Distinct non-null pointers and a stamp wider than 32 bits. A field dropped, swapped or
    // truncated on the way in or out would show.
    const HandlePair given { 17, &anchorLeft, &anchorRight, 0x1234'5678'9abcLL };

    LWLinkedList<HandlePair> pairs;
    QVERIFY(pairs.Insert(0, HandlePair {}));
    QVERIFY(pairs.Insert(1, given));
    // Inserting at the front pushes given from index 1 to index 2, which is where it is read back.
    QVERIFY(pairs.Insert(0, HandlePair { 3, nullptr, nullptr, 1 }));

    HandlePair read;
    QVERIFY(pairs.GetAt(2, read));
    QCOMPARE(read.row, given.row);
    QCOMPARE(read.left, given.left);
    QCOMPARE(read.right, given.right);
    QCOMPARE(read.stamp, given.stamp);
}

void TestLnkLst::agreesWithModel()
{
    // Random inserts, removes and reads, valid and not, checked against a vector after each step.
    QRandomGenerator random(20261212);
    LWLinkedList<int> list;
    std::vector<int> model;

    for (int step = 0; step < 20000; ++step) {
        const int count = int(model.size());
        // bounded(-2, count + 3) excludes its upper bound, giving -2 through count + 2. With count
        // 0 that is -2..2, so two negative indices, the count itself and two past it all come up.
        const int index = random.bounded(-2, count + 3);
        const int value = step;
        // Inserts come twice as often as removes, so the list grows into the thousands.
        switch (random.bounded(5)) {
        case 0:
        case 1: {
            // Insert's valid range includes the count, which means append.
            const bool valid = index >= 0 && index <= count;
            QCOMPARE(list.Insert(index, value), valid);
            if (valid)
                model.insert(model.begin() + index, value);
            break;
        }
        case 2: {
            // Remove and GetAt stop one short of the count.
            const bool valid = index >= 0 && index < count;
            QCOMPARE(list.Remove(index), valid);
            if (valid)
                model.erase(model.begin() + index);
            break;
        }
        default: {
            const bool valid = index >= 0 && index < count;
            int out = -7;
            QCOMPARE(list.GetAt(index, out), valid);
            // A refused read must leave out at its sentinel -7.
            QCOMPARE(out, valid ? model[size_t(index)] : -7);
            break;
        }
        }
        // The count is checked after every step, so a divergence fails at the step that caused it.
        QCOMPARE(list.GetCount(), int(model.size()));
    }
    // A final element-by-element comparison checks the order as well as the count.
    QCOMPARE(contents(list), model);
}

QTEST_GUILESS_MAIN(TestLnkLst)
#include "tst_lnklst.moc"
