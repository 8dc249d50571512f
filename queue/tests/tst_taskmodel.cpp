// The task list's rows without the worker: output names, the abandon, hints it ignores.
#include "document.h"
#include "pvrimg.h"
#include "queuefixture.h"
#include "rotatethread.h"
#include "taskmodel.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace queuetest;

// Drives a PVRTaskModel through a Document and its rotation queue without starting the worker
// thread, and checks what the rows show after turns made with the shared press and addImage
// helpers. Rows follow the order in which images are first turned. A row leaves when its image's
// net turn returns to zero. The queue emits idle when its last row leaves, and also when it is
// abandoned while it still has rows. Signals raised under the document lock must wait for the
// outermost release, and the last test installs a static violation handler that it must reset
// before it returns.
class TestTaskModel : public QObject
{
    Q_OBJECT

private slots:
    void outputNames_data();
    void outputNames();
    void neverWritesOverAnotherOriginal();
    void abandonDropsRowsKeepsTitle();
    void otherHintsChangeNothing();
    void headings();
    void idleWhenTheLastRowLeaves();
    void signalsWaitForTheLockRelease();
    void stopWorkerUnderTheLockIsReported();
};

namespace {
// Holds the names that RecordViolation receives; the handler is a free function that gets only the
// name, so the list lives at namespace scope and is cleared before each use.
QStringList g_violations;
void RecordViolation(const char *in_what)
{
    g_violations.append(QString::fromLatin1(in_what));
}
} // namespace

void TestTaskModel::outputNames_data()
{
    QTest::addColumn<bool>("inplace");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QStringList>("outputs");
    // Each row pairs sources in press order with the output names expected for the same rows; they
    // are compared index by index, so both lists must have the same length.
    QTest::newRow("in place") << true << QStringLiteral("/d")
                              << QStringList { "/a/x.jpg", "/b/x.jpg" }
                              << QStringList { "/a/x.jpg", "/b/x.jpg" };
    // Only the base names clash, so the second and third IMG_0001.JPG get " (2)" and " (3)" before
    // the extension, while y.jpg keeps its name.
    QTest::newRow("same names numbered")
        << false << QStringLiteral("/d")
        << QStringList { "/a/IMG_0001.JPG", "/b/IMG_0001.JPG", "/c/IMG_0001.JPG", "/a/y.jpg" }
        << QStringList { "/d/IMG_0001.JPG", "/d/IMG_0001 (2).JPG", "/d/IMG_0001 (3).JPG",
               "/d/y.jpg" };
    // With /a as the destination, /a/x.jpg is itself a source, so its name stays reserved for it
    // even though /a/sub/x.jpg was turned first and must take "x (2).jpg".
    QTest::newRow("destination holds a later source")
        << false << QStringLiteral("/a") << QStringList { "/a/sub/x.jpg", "/a/x.jpg" }
        << QStringList { "/a/x.jpg", "/a/x (2).jpg" };
    // The other press order gives the same names: the earlier row is the original itself and keeps
    // x.jpg.
    QTest::newRow("destination holds an earlier source")
        << false << QStringLiteral("/a") << QStringList { "/a/x.jpg", "/a/sub/x.jpg" }
        << QStringList { "/a/x.jpg", "/a/x (2).jpg" };
    QTest::newRow("trailing slash") << false << QStringLiteral("/d/") << QStringList { "/a/x.jpg" }
                                    << QStringList { "/d/x.jpg" };
    // ".jpg" counts as a name without an extension, so its second copy becomes ".jpg (2)" rather
    // than " (2).jpg".
    QTest::newRow("no extension") << false << QStringLiteral("/d")
                                  << QStringList { "/a/pic", "/b/pic", "/c/.jpg", "/e/.jpg" }
                                  << QStringList { "/d/pic", "/d/pic (2)", "/d/.jpg",
                                         "/d/.jpg (2)" };
    QTest::newRow("path without a folder")
        << false << QStringLiteral("/d") << QStringList { "x.jpg" } << QStringList { "/d/x.jpg" };
    // An empty destination gives an empty Output column rather than a bare file name.
    QTest::newRow("no destination")
        << false << QString() << QStringList { "/a/x.jpg" } << QStringList { QString() };
}

void TestTaskModel::outputNames()
{
    QFETCH(bool, inplace);
    QFETCH(QString, dest);
    QFETCH(QStringList, sources);
    QFETCH(QStringList, outputs);
    Document doc;
    PVRConfig config = doc.GetConfig();
    config.Inplace = inplace ? 1 : 0;
    config.DestPath = dest;
    doc.SetConfig(config);
    PVRTaskModel model(doc);
    // Each 90 degree press queues its image, so each source gives exactly one row.
    for (const QString &source : sources)
        press(doc, addImage(doc, source), 90);
    QCOMPARE(model.rowCount(), sources.size());
    for (int row = 0; row < sources.size(); ++row) {
        QCOMPARE(model.GetText(row, TaskColumn::Source), sources[row]);
        QCOMPARE(model.GetText(row, TaskColumn::Output), outputs[row]);
    }
}

// The destination lies inside the folder being turned: a photo there that is not the row's own
// file is another image's original and keeps its name to itself.
void TestTaskModel::neverWritesOverAnotherOriginal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    QVERIFY(QDir(root).mkpath(QStringLiteral("sub")));
    for (const QString &name : { QStringLiteral("x.jpg"), QStringLiteral("sub/x.jpg") }) {
        QFile file(root + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("photo");
    }
    Document doc;
    PVRConfig config = doc.GetConfig();
    config.Inplace = 0;
    config.RootPath = root;
    config.DestPath = root;
    doc.SetConfig(config);
    PVRTaskModel model(doc);
    // The image inside sub is queued first, so the numbered name it gets shows that the root's
    // x.jpg is reserved whatever the press order.
    press(doc, addImage(doc, root + QStringLiteral("/sub/x.jpg")), 90);
    press(doc, addImage(doc, root + QStringLiteral("/x.jpg")), 90);
    QCOMPARE(model.GetText(0, TaskColumn::Output), root + QStringLiteral("/x (2).jpg"));
    // The image's own file is still written in place of itself.
    QCOMPARE(model.GetText(1, TaskColumn::Output), root + QStringLiteral("/x.jpg"));
}

void TestTaskModel::abandonDropsRowsKeepsTitle()
{
    Document doc;
    PVRTaskModel model(doc);
    PVRImage *a = addImage(doc, QStringLiteral("/a/x.jpg"));
    PVRImage *b = addImage(doc, QStringLiteral("/a/y.jpg"));
    press(doc, a, 90);
    press(doc, b, -90);
    // The title counts the pending items, which is two after two presses.
    QCOMPARE(doc.GetTitle(), QStringLiteral("2 items pending"));
    QCOMPARE(model.GetText(1, TaskColumn::Rotation), QStringLiteral("-90"));
    // Abandon empties the rows but leaves the title alone, and the images keep their pending
    // turns, which is why a's next 90 degree press shows 180.
    doc.Queue().Abandon();
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(doc.GetTitle(), QStringLiteral("2 items pending"));
    // A later turn of an image makes a row again.
    press(doc, a, 90);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.GetText(0, TaskColumn::Rotation), QStringLiteral("180"));
}

void TestTaskModel::otherHintsChangeNothing()
{
    Document doc;
    PVRTaskModel model(doc);
    PVRImage *a = addImage(doc, QStringLiteral("/a/x.jpg"));
    press(doc, a, 90);
    // Neither hint is a rotation change, and the second names an image that is already listed, so
    // neither may add, drop or reset a row.
    doc.Notify(nullptr, DocHint::ContentsEmptied, nullptr);
    doc.Notify(nullptr, DocHint::ImageAdded, a);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.GetText(0, TaskColumn::Status), QStringLiteral("Pending..."));
}

void TestTaskModel::headings()
{
    Document doc;
    PVRTaskModel model(doc);
    QCOMPARE(model.columnCount(), 4);
    const QStringList expected { "Status", "Source", "Output", "Rotation" };
    for (int column = 0; column < 4; ++column) {
        // The vertical bits are masked out, so only the horizontal part must be left alignment.
        QCOMPARE(model.headerData(column, Qt::Horizontal).toString(), expected[column]);
        QCOMPARE(
            model.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>()
                & Qt::AlignHorizontal_Mask,
            Qt::AlignLeft);
    }
}

void TestTaskModel::idleWhenTheLastRowLeaves()
{
    Document doc;
    PVRTaskModel model(doc);
    QSignalSpy idle(&doc.Queue(), &RotationQueue::idle);
    PVRImage *a = addImage(doc, QStringLiteral("/a/x.jpg"));
    PVRImage *b = addImage(doc, QStringLiteral("/a/y.jpg"));
    press(doc, a, 90);
    press(doc, b, 90);
    // a's net turn is back at zero and its row leaves, but b is still queued, so idle must not
    // fire yet.
    press(doc, a, -90);
    QCOMPARE(idle.count(), 0);
    // b's turn cancels as well, the last row leaves and idle fires exactly once.
    press(doc, b, -90);
    QCOMPARE(idle.count(), 1);
    QVERIFY(doc.Queue().IsIdle());
    QCOMPARE(model.rowCount(), 0);
    press(doc, a, 180);
    QVERIFY(!doc.Queue().IsIdle());
    // Abandoning a queue that still has rows also emits idle, which brings the count to two.
    doc.Queue().Abandon();
    QCOMPARE(idle.count(), 2);
}

// What Auto Rotate does: turns and hint 102 under the lock. No slot runs until the outermost
// release; then the views hear of every row, and the title, at once.
void TestTaskModel::signalsWaitForTheLockRelease()
{
    Document doc;
    PVRTaskModel model(doc);
    PVRImage *a = addImage(doc, QStringLiteral("/a/x.jpg"));
    PVRImage *b = addImage(doc, QStringLiteral("/a/y.jpg"));
    PVRImage *c = addImage(doc, QStringLiteral("/a/z.jpg"));
    // c already has a row before the spies are attached, so they count only what happens under the
    // lock.
    press(doc, c, 90);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy idle(&doc.Queue(), &RotationQueue::idle);
    QSignalSpy title(&doc, &Document::titleChanged);
    // Counts slot calls made while this thread still holds the lock; any such call means a signal
    // got out before the release.
    int slotsUnderLock = 0;
    const auto countIfLocked = [&] {
        if (doc.GetLock().IsHeldByCurrentThread())
            ++slotsUnderLock;
    };
    connect(&model, &QAbstractItemModel::rowsInserted, this, countIfLocked);
    connect(&model, &QAbstractItemModel::dataChanged, this, countIfLocked);
    connect(&doc, &Document::titleChanged, this, countIfLocked);
    {
        const Document::Locker outer = doc.LockDoc();
        press(doc, a, 90);
        {
            const Document::Locker inner = doc.LockDoc();
            press(doc, b, 180);
            // Inside the nested lock a reaches 180, b is added, and c's -90 cancels its earlier
            // 90, so c's row must go.
            press(doc, a, 90);
            press(doc, c, -90);
        }
        // The inner release emitted nothing either, because the outer Locker still holds the lock,
        // and the model still shows only c's row.
        QCOMPARE(inserted.size() + removed.size() + changed.size() + title.size(), 0);
        QCOMPARE(model.rowCount(), 1);
    }
    QCOMPARE(slotsUnderLock, 0);
    // The net effect arrives at the release: one removal for c and a single insertion signal for
    // the two new rows, with a at 180 in row 0 and b in row 1.
    QCOMPARE(removed.size(), 1);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(model.GetText(0, TaskColumn::Rotation), QStringLiteral("180"));
    QCOMPARE(model.GetImage(1), b);
    QCOMPARE(title.size(), 1);
    QCOMPARE(title.at(0).at(0).toString(), QStringLiteral("2 items pending"));
    // a and b stay queued after c leaves, so no idle is expected.
    QCOMPARE(idle.size(), 0);
}

void TestTaskModel::stopWorkerUnderTheLockIsReported()
{
    // Cleared before the handler is installed, so entries from an earlier run are not counted.
    g_violations.clear();
    PVRDocLock::SetViolationHandler(&RecordViolation);
    Document doc;
    RotateWorker worker(doc);
    QVERIFY(worker.Start());
    {
        const Document::Locker lock = doc.LockDoc();
        // Stopping the worker while this thread holds the document lock is reported by name
        // through the handler.
        worker.Stop();
    }
    // This Stop runs without the lock and must add nothing, because the expected list holds
    // exactly one name.
    worker.Stop();
    // Reset before the comparison, so a failing QCOMPARE, which returns early, cannot leave
    // RecordViolation installed.
    PVRDocLock::SetViolationHandler(nullptr);
    QCOMPARE(g_violations, (QStringList { "RotateWorker::Stop" }));
}

QTEST_GUILESS_MAIN(TestTaskModel)
#include "tst_taskmodel.moc"
