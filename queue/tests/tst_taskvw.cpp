// The task list's widget: report mode, fixed and resized column widths.
#include "document.h"
#include "taskmodel.h"
#include "taskvw.h"

#include <QHeaderView>
#include <QTest>

// Checks how the task list widget sizes its columns: PathColumnWidth maps a widget width to the
// width of each path column, and a shown PVRTaskVw must give both path columns that width while
// the first and last columns keep a fixed 75 pixels. Resizing the widget must recompute the path
// columns.
class TestTaskVw : public QObject
{
    Q_OBJECT

private slots:
    void pathColumnWidth_data();
    void pathColumnWidth();
    void columnsFollowTheWidth();
};

void TestTaskVw::pathColumnWidth_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("column");
    // The expected widths are two fifths of the widget width rounded to the nearest pixel: 805
    // gives 322, 1024 gives 409.6 and so 410, and 9 gives 3.6 and so 4.
    QTest::newRow("800") << 800 << 320;
    QTest::newRow("805") << 805 << 322;
    QTest::newRow("1024") << 1024 << 410;
    QTest::newRow("9") << 9 << 4;
}

void TestTaskVw::pathColumnWidth()
{
    QFETCH(int, width);
    QFETCH(int, column);
    QCOMPARE(PVRTaskVw::PathColumnWidth(width), column);
}

void TestTaskVw::columnsFollowTheWidth()
{
    Document doc;
    PVRTaskModel model(doc);
    PVRTaskVw view(&model);
    view.resize(1024, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QHeaderView *header = view.header();
    QCOMPARE(header->sectionSize(0), 75);
    QCOMPARE(header->sectionSize(1), 410);
    QCOMPARE(header->sectionSize(2), 410);
    QCOMPARE(header->sectionSize(3), 75);
    view.resize(800, 200);
    // QTRY_COMPARE polls with the event loop running, since the new width may reach the header
    // only after pending events are processed.
    QTRY_COMPARE(header->sectionSize(1), 320);
    QCOMPARE(header->sectionSize(2), 320);
    QCOMPARE(header->sectionSize(0), 75);
    QCOMPARE(header->sectionResizeMode(0), QHeaderView::Fixed);
    QCOMPARE(header->sectionResizeMode(3), QHeaderView::Fixed);
}

QTEST_MAIN(TestTaskVw)
#include "tst_taskvw.moc"
