// Tests of the Auto Rotate decision: the orientation table, the counters, the log lines, hint 102
// and the summary text.
#include "autorotate.h"
#include "document.h"
#include "lwimg.h"
#include "pvrimg.h"
#include "testjpeg.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>

namespace {

// Records the sender, hint and image of each notification, and probes from a second thread whether
// the document lock is held at that moment.
class StubView : public DocView
{
public:
    explicit StubView(Document *in_doc)
        : m_pDoc(in_doc)
    { }
    void OnUpdate(DocView *in_sender, DocHint in_hint, PVRImage *in_image) override
    {
        senders.append(in_sender);
        hints.append(in_hint);
        images.append(in_image);
        // The decision holds the document lock through the notification: another thread must
        // not get it now.
        std::atomic<bool> taken { false };
        // The probe runs on its own thread because a tryLock from the notifying thread could
        // succeed on a lock that thread already holds, which would prove nothing.
        std::thread other([&] {
            if (m_pDoc->GetLock().tryLock()) {
                taken = true;
                m_pDoc->GetLock().unlock();
            }
        });
        // Joined before taken is read; the lambda captures locals by reference, so the thread must
        // end before they go out of scope.
        other.join();
        // True means the other thread could not get the lock, so the notifier was holding it.
        lockedDuringNotify.append(!taken);
    }

    QList<DocView *> senders;
    QList<DocHint> hints;
    QList<PVRImage *> images;
    QList<bool> lockedDuringNotify;

private:
    Document *m_pDoc;
};

// orientation: 1..8 or any value, -1 for Exif without the tag, 0 for no Exif at all.
QByteArray jpegWithOrientation(int in_orientation, bool in_bigEndian = false)
{
    // A 16 by 8 JPEG with no Exif; orientation 0 returns it unchanged.
    const QByteArray plain = testjpeg::encodeJpeg(testjpeg::syntheticImage(16, 8));
    if (in_orientation == 0)
        return plain;
    testjpeg::ExifOptions options;
    options.orientation = in_orientation;
    options.bigEndian = in_bigEndian;
    // The Exif segment goes straight after the start-of-image marker; bigEndian sets the byte
    // order of its TIFF data, which the decision rows cover for 6 and 8.
    return testjpeg::insertSegmentsAfterSoi(plain, { testjpeg::exifSegment(options) });
}

// An image as the document holds it, with a small non-square thumbnail so turns show.
PVRImage *addImage(Document &in_doc, const QString &in_path)
{
    LWBitmap bitmap;
    // 8 by 4 so that a quarter turn shows as a display size of 4 by 8, as decision() checks.
    bitmap.pixels = QImage(8, 4, QImage::Format_RGB888);
    bitmap.pixels.fill(Qt::gray);
    auto *image = new PVRImage(LWImage(in_path.toStdString(), bitmap));
    // AddImage notifies the views already added, which is why decision() clears the other view's
    // record afterwards and the sender keeps exactly one hint.
    in_doc.AddImage(image);
    return image;
}

} // namespace

class TestAutoRotate : public QObject
{
    Q_OBJECT

private slots:
    void angleTable_data();
    void angleTable();
    void decision_data();
    void decision();
    void fiveImageGrid();
    void secondRunQueuesNothingTwice();
    void cancelledTurnsCountAsUntouched();
    void imageBeingTurnedCountsAsPending();
    void emptyGrid();
    void folderLoadedWithoutPictures();

private:
    // Shared by every test function; each test writes its own file name, and decision() rewrites
    // p.jpg for every data row.
    QTemporaryDir m_dir;
};

void TestAutoRotate::angleTable_data()
{
    QTest::addColumn<uint>("orientation");
    QTest::addColumn<int>("angle");
    // Indexed by orientation: 3 gives 180, 6 gives 90, 8 gives -90, and every other value from 0
    // to 9 gives 0, mirrored ones included.
    const int angles[] = { 0, 0, 0, 180, 0, 0, 90, 0, -90, 0 };
    for (uint value = 0; value <= 9; ++value)
        QTest::addRow("%u", value) << value << angles[value];
    // The whole 32-bit field is compared: bytes beyond the SHORT make it no known value.
    QTest::newRow("6 with padding bytes") << 0x00010006u << 0;
    // All bits set is no known orientation, so the angle is 0.
    QTest::newRow("large") << 0xFFFFFFFFu << 0;
}

void TestAutoRotate::angleTable()
{
    QFETCH(uint, orientation);
    QFETCH(int, angle);
    QCOMPARE(AutoRotateAngle(orientation), angle);
}

void TestAutoRotate::decision_data()
{
    QTest::addColumn<int>("orientation");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("logLine");
    // %1 takes the queued angle, e.g. queued.arg(-90) reads "... for -90 degree rotation".
    const QString queued = QStringLiteral("Auto - Queueing image 'p.jpg' for %1 degree rotation");
    const QString correct = QStringLiteral("Auto - Image 'p.jpg' already properly oriented");
    const QString none = QStringLiteral("Auto - No orientation information for 'p.jpg'");
    const int q = int(AutoRotateOutcome::Queued);
    const int c = int(AutoRotateOutcome::Correct);
    const int n = int(AutoRotateOutcome::NoInformation);
    QTest::newRow("3") << 3 << false << q << 180 << queued.arg(180);
    QTest::newRow("6") << 6 << false << q << 90 << queued.arg(90);
    QTest::newRow("8") << 8 << false << q << -90 << queued.arg(-90);
    QTest::newRow("6 big-endian") << 6 << true << q << 90 << queued.arg(90);
    QTest::newRow("8 big-endian") << 8 << true << q << -90 << queued.arg(-90);
    QTest::newRow("1") << 1 << false << c << 0 << correct;
    QTest::newRow("2 mirrored") << 2 << false << c << 0 << correct;
    QTest::newRow("4 mirrored") << 4 << false << c << 0 << correct;
    QTest::newRow("5 mirrored") << 5 << false << c << 0 << correct;
    QTest::newRow("7 mirrored") << 7 << false << c << 0 << correct;
    // 9 is outside 1..8, but the tag is present, so it counts as Correct and not as NoInformation.
    QTest::newRow("9 unknown") << 9 << false << c << 0 << correct;
    // Exif without the tag and no Exif at all give the same outcome and log line.
    QTest::newRow("exif without tag") << -1 << false << n << 0 << none;
    QTest::newRow("no exif") << 0 << false << n << 0 << none;
}

void TestAutoRotate::decision()
{
    QFETCH(int, orientation);
    QFETCH(bool, bigEndian);
    QFETCH(int, outcome);
    QFETCH(int, pending);
    QFETCH(QString, logLine);
    const QString path = m_dir.filePath(QStringLiteral("p.jpg"));
    QVERIFY(testjpeg::writeFile(path, jpegWithOrientation(orientation, bigEndian)));
    const QByteArray before = testjpeg::readFile(path);

    Document doc;
    // Two views: one passed as the sender, one to show that the notification reaches the views
    // other than the sender.
    StubView sender(&doc), other(&doc);
    doc.AddView(&sender);
    doc.AddView(&other);
    PVRImage *image = addImage(doc, path);
    // Drops the hint and lock record left by AddImage, so only what the decision sends remains.
    other.hints.clear();
    other.lockedDuringNotify.clear();
    QList<AutoRotateOutcome> outcomes;
    // The callback runs once for this single image; a failing QCOMPARE inside it leaves only the
    // lambda, but the failure is still recorded.
    const AutoRotateCounts counts
        = AutoRotate(doc, { image }, &sender, [&](PVRImage *decided, AutoRotateOutcome result) {
              QCOMPARE(decided, image);
              outcomes.append(result);
          });

    QCOMPARE(outcomes, QList<AutoRotateOutcome> { AutoRotateOutcome(outcome) });
    QCOMPARE(counts.considered, 1);
    // The pending column is the expected angle, while counts.pending counts images skipped for an
    // earlier turn, which a fresh image never has.
    QCOMPARE(counts.rotated, pending != 0 ? 1 : 0);
    QCOMPARE(counts.correct, outcome == int(AutoRotateOutcome::Correct) ? 1 : 0);
    QCOMPARE(counts.noInformation, outcome == int(AutoRotateOutcome::NoInformation) ? 1 : 0);
    QCOMPARE(counts.pending, 0);
    QCOMPARE(image->GetPendingRotation(), pending);
    // ±90 swaps the 8 by 4 thumbnail to 4 by 8; 180 and 0 keep it 8 by 4.
    QCOMPARE(image->GetDisplaySize(), pending == 90 || pending == -90 ? QSize(4, 8) : QSize(8, 4));
    QCOMPARE(doc.GetLogLines(), QStringList { logLine });
    // Only a queued turn notifies, from the given sender, to the other views, under the lock.
    QCOMPARE(sender.hints.size(), 1); // hint 101 from AddImage only
    if (pending != 0) {
        QCOMPARE(other.hints, QList<DocHint> { DocHint::RotationChanged });
        QCOMPARE(other.senders.last(), &sender);
        QCOMPARE(other.lockedDuringNotify, QList<bool> { true });
        // One queued operation for the one queued turn.
        QCOMPARE(doc.GetQueuedCount(), 1);
    } else {
        QVERIFY(other.hints.isEmpty());
        QCOMPARE(doc.GetQueuedCount(), 0);
    }
    // Deciding reads the file; it never writes it.
    QCOMPARE(testjpeg::readFile(path), before);
}

void TestAutoRotate::fiveImageGrid()
{
    const QStringList names { "one.jpg", "two.jpg", "three.jpg", "four.jpg", "five.jpg" };
    // Expected, in order: 6 queues 90, 1 is correct, 0 has no information, 8 is skipped because
    // the user's turn is pending, and 6 is skipped because the file is read-only.
    const int orientations[] = { 6, 1, 0, 8, 6 };
    Document doc;
    StubView view(&doc);
    doc.AddView(&view);
    QList<PVRImage *> images;
    for (int i = 0; i < names.size(); ++i) {
        const QString path = m_dir.filePath(names.at(i));
        QVERIFY(testjpeg::writeFile(path, jpegWithOrientation(orientations[i])));
        images.append(addImage(doc, path));
    }
    {
        // The user already turned the fourth left once.
        const Document::Locker lock = doc.LockDoc();
        // Rotate is called under the document lock; pending becomes -90, and the decision must
        // leave it at -90 rather than add its own -90.
        images.at(3)->Rotate(-90);
    }
    // Sent after the lock is released, with no sender, so every view hears of the user's turn.
    doc.Notify(nullptr, DocHint::RotationChanged, images.at(3));
    // Without the owner's write bit a file is skipped, also when running as root.
    const QString readOnly = m_dir.filePath(names.at(4));
    // Owner and group read only: the owner's write bit is off.
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup));

    QList<AutoRotateOutcome> outcomes;
    const AutoRotateCounts counts = AutoRotate(doc, images, nullptr,
        [&](PVRImage *, AutoRotateOutcome result) { outcomes.append(result); });
    // Restored directly after the run, before any check can end the function early, so the
    // temporary directory can still be cleaned up.
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner));

    QCOMPARE(outcomes,
        (QList<AutoRotateOutcome> { AutoRotateOutcome::Queued, AutoRotateOutcome::Correct,
            AutoRotateOutcome::NoInformation, AutoRotateOutcome::Pending,
            AutoRotateOutcome::NotWritable }));
    // Five considered but the four counters below add up to four: the read-only file counts in
    // none of them.
    QCOMPARE(counts.considered, 5);
    QCOMPARE(counts.rotated, 1);
    QCOMPARE(counts.correct, 1);
    QCOMPARE(counts.pending, 1);
    QCOMPARE(counts.noInformation, 1);
    QCOMPARE(images.at(0)->GetPendingRotation(), 90);
    QCOMPARE(images.at(3)->GetPendingRotation(), -90);
    QCOMPARE(images.at(4)->GetPendingRotation(), 0);
    // Only Queued, Correct and NoInformation write a log line; the pending and the read-only image
    // write none.
    QCOMPARE(doc.GetLogLines(),
        (QStringList { QStringLiteral("Auto - Queueing image 'one.jpg' for 90 degree rotation"),
            QStringLiteral("Auto - Image 'two.jpg' already properly oriented"),
            QStringLiteral("Auto - No orientation information for 'three.jpg'") }));
    // One line per counter as count, tab, label, joined by newlines with none at the end; the
    // read-only image has no line.
    QCOMPARE(AutoRotateSummary(counts),
        QStringLiteral("5\timages considered\n1\trotated based on camera orientation "
                       "information\n1\thad orientation information indicating correct "
                       "orientation\n1\twere skipped due to pending operation\n1\twere "
                       "skipped due to lack of orientation information"));
    // Two queued operations: the automatic turn of one.jpg and the user's earlier turn of
    // four.jpg.
    QCOMPARE(doc.GetQueuedCount(), 2);
}

void TestAutoRotate::secondRunQueuesNothingTwice()
{
    const QString path = m_dir.filePath(QStringLiteral("twice.jpg"));
    QVERIFY(testjpeg::writeFile(path, jpegWithOrientation(3)));
    Document doc;
    StubView view(&doc);
    doc.AddView(&view);
    PVRImage *image = addImage(doc, path);
    // The first run queues 180 for tag 3; the second sees that pending turn.
    const AutoRotateCounts first = AutoRotate(doc, { image }, nullptr);
    const AutoRotateCounts second = AutoRotate(doc, { image }, nullptr);
    QCOMPARE(first.rotated, 1);
    QCOMPARE(second.rotated, 0);
    QCOMPARE(second.pending, 1);
    // Still 180, not 360: the second run added nothing.
    QCOMPARE(image->GetPendingRotation(), 180);
    // Only the first run's queueing line; a pending skip logs nothing.
    QCOMPARE(doc.GetLogLines().size(), 1);
    QCOMPARE(doc.GetQueuedCount(), 1);
}

void TestAutoRotate::cancelledTurnsCountAsUntouched()
{
    const QString path = m_dir.filePath(QStringLiteral("back.jpg"));
    QVERIFY(testjpeg::writeFile(path, jpegWithOrientation(8)));
    Document doc;
    PVRImage *image = addImage(doc, path);
    {
        const Document::Locker lock = doc.LockDoc();
        // +90 then -90 sums to a pending rotation of 0, so the image counts as untouched.
        image->Rotate(90);
        image->Rotate(-90);
    }
    const AutoRotateCounts counts = AutoRotate(doc, { image }, nullptr);
    QCOMPARE(counts.rotated, 1);
    QCOMPARE(counts.pending, 0);
    // Tag 8 queues -90 as for a fresh image.
    QCOMPARE(image->GetPendingRotation(), -90);
}

void TestAutoRotate::imageBeingTurnedCountsAsPending()
{
    // The worker has taken the image's rotation (pending is 0 again) but its file still carries
    // the old tag: deciding by the tag now would queue the same turn a second time.
    const QString path = m_dir.filePath(QStringLiteral("busy.jpg"));
    QVERIFY(testjpeg::writeFile(path, jpegWithOrientation(6)));
    Document doc;
    StubView view(&doc);
    doc.AddView(&view);
    PVRImage *image = addImage(doc, path);
    view.hints.clear();
    // Pinning makes the image count as being turned although its pending rotation is 0.
    doc.PinImage(image);
    QList<AutoRotateOutcome> outcomes;
    const AutoRotateCounts busy = AutoRotate(doc, { image }, nullptr,
        [&](PVRImage *, AutoRotateOutcome result) { outcomes.append(result); });
    QCOMPARE(outcomes, QList<AutoRotateOutcome> { AutoRotateOutcome::Pending });
    QCOMPARE(busy.pending, 1);
    QCOMPARE(busy.rotated, 0);
    QCOMPARE(image->GetPendingRotation(), 0);
    // A skip sends no notification and writes no log line.
    QVERIFY(view.hints.isEmpty());
    QVERIFY(doc.GetLogLines().isEmpty());

    // Once the task has finished, the tag decides again.
    doc.UnpinImage(image);
    // Unpinned, tag 6 queues 90 as usual.
    const AutoRotateCounts after = AutoRotate(doc, { image }, nullptr);
    QCOMPARE(after.rotated, 1);
    QCOMPARE(image->GetPendingRotation(), 90);
}

void TestAutoRotate::emptyGrid()
{
    Document doc;
    // No images: every counter stays 0 and nothing is logged.
    const AutoRotateCounts counts = AutoRotate(doc, {}, nullptr);
    QCOMPARE(counts.considered, 0);
    QCOMPARE(counts.rotated + counts.correct + counts.pending + counts.noInformation, 0);
    QVERIFY(doc.GetLogLines().isEmpty());
}

void TestAutoRotate::folderLoadedWithoutPictures()
{
    // The batch mode's path: a folder listed with a thumbnail edge of 0, decided in load order.
    const QString folder = m_dir.filePath(QStringLiteral("listed"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(testjpeg::writeFile(folder + QStringLiteral("/a.jpg"), jpegWithOrientation(6)));
    QVERIFY(testjpeg::writeFile(folder + QStringLiteral("/b.jpg"), jpegWithOrientation(1)));
    QVERIFY(testjpeg::writeFile(folder + QStringLiteral("/c.jpeg"), jpegWithOrientation(8)));
    Document doc;
    PVRConfig config = doc.GetConfig();
    config.ThumbSize = 3;
    doc.SetConfig(config);
    QVERIFY(doc.OpenFolder(folder));
    const QList<PVRImage *> images = doc.GetImages();
    QCOMPARE(images.size(), 3);
    // No thumbnail pixels were loaded; the decision reads the orientation from each file.
    for (PVRImage *image : images)
        QVERIFY(image->GetBitmap().pixels.isNull());

    // Images are in load order a.jpg, b.jpg, c.jpeg: 6 queues 90, 1 is correct, 8 queues -90.
    const AutoRotateCounts counts = AutoRotate(doc, images, nullptr);
    QCOMPARE(counts.considered, 3);
    QCOMPARE(counts.rotated, 2);
    QCOMPARE(counts.correct, 1);
    QCOMPARE(images.at(0)->GetPendingRotation(), 90);
    QCOMPARE(images.at(2)->GetPendingRotation(), -90);
    QCOMPARE(doc.GetQueuedCount(), 2);
}

// QTEST_MAIN creates an application object for the Document and its views.
QTEST_MAIN(TestAutoRotate)
#include "tst_autorotate.moc"
