// Stress: 200 small photos queued with turns while presses, cancels and reloads keep coming from
// the user-interface thread, with one worker thread and with several; every file must end
// untouched or exactly turned by its presses.
#include "document.h"
#include "pvrimg.h"
#include "pvrprompt.h"
#include "queuefixture.h"
#include "rotatethread.h"
#include "taskmodel.h"
#include "testjpeg.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace queuetest;

namespace {

int normalize(int in_angle)
{
    // Folds any sum of presses into 0, 90, 180 or -90. Example: 90 + 180 = 270 gives -90, and -90
    // + -90 = -180 gives 180. This is the form perfectTurn is given.
    const int angle = ((in_angle % 360) + 360) % 360;
    return angle == 270 ? -90 : angle;
}

} // namespace

class TestQueueStress : public QObject
{
    Q_OBJECT

private slots:
    void pressesAndReloadsWhileTheWorkerRuns_data();
    void pressesAndReloadsWhileTheWorkerRuns();
};

void TestQueueStress::pressesAndReloadsWhileTheWorkerRuns_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("three threads") << 3;
}

void TestQueueStress::pressesAndReloadsWhileTheWorkerRuns()
{
    QFETCH(int, threads);
    constexpr int kFiles = 200;
    QTemporaryDir folder;
    QTemporaryDir originals;
    QVERIFY(folder.isValid() && originals.isValid());
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("f%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        // Each photo gets its own seed, Orientation 6 and a 32×32 size. The originals stay in a
        // separate folder from which the expected results are computed.
        QVERIFY(writeJpeg(originals.filePath(name), 6, i, 32, 32));
        QVERIFY(QFile::copy(originals.filePath(name), folder.filePath(name)));
    }

    Document doc;
    PVRScriptedPrompt prompt;
    doc.SetPrompt(&prompt);
    PVRConfig config = doc.GetConfig();
    config.Inplace = 1;
    config.ThumbSize = 0;
    doc.SetConfig(config);
    // The model is built before the worker starts and before the folder opens, so it records every
    // row change from the first press.
    PVRTaskModel model(doc);
    RotateWorker worker(doc);
    QVERIFY(doc.OpenFolder(folder.path()));
    QCOMPARE(doc.GetImageCount(), kFiles);

    QSignalSpy finished(&doc.Queue(), &RotationQueue::taskFinished);
    QVERIFY(worker.Start(threads));
    // A fixed seed makes the sequence of presses and reloads the same on every run.
    QRandomGenerator random(20261212);
    QHash<QString, int> totals;
    int pressesWhileProcessing = 0;
    int reloadsWhileQueued = 0;
    const int angles[] = { 90, -90, 180 };
    for (int step = 0; step < 900; ++step) {
        // Every fourth step waits up to two seconds for a task to finish while the queue is busy,
        // so the worker keeps up with the presses.
        if (step % 4 == 0 && !doc.Queue().IsIdle())
            finished.wait(2000);
        QCoreApplication::processEvents();
        // About 2% of steps reopen the folder while tasks may be queued or running. A reopen
        // already loading is skipped.
        if (random.bounded(100) < 2 && !doc.IsLoading()) {
            if (model.rowCount() > 0)
                ++reloadsWhileQueued;
            QVERIFY(doc.OpenFolder(folder.path()));
            QCOMPARE(doc.GetImageCount(), kFiles);
            continue;
        }
        PVRImage *target = nullptr;
        // Half the time the press goes to the image whose turn is running, to mix presses with the
        // worker's write of that same file.
        if (model.rowCount() > 0
            && model.GetText(0, TaskColumn::Status) == QStringLiteral("Processing...")
            && random.bounded(2) == 0) {
            target = model.GetImage(0);
            ++pressesWhileProcessing;
        } else {
            const QList<PVRImage *> images = doc.GetImages();
            target = images.at(random.bounded(static_cast<int>(images.size())));
        }
        const int angle = angles[random.bounded(3)];
        // The path is read before the press, and totals are keyed by it. In place, the path stays
        // the same after each turn.
        const QString path = pathOf(doc, target);
        press(doc, target, angle);
        totals[path] = normalize(totals.value(path) + angle);
    }
    // The queue may hold many tasks after 900 steps, hence the two-minute wait before the worker
    // is stopped.
    QTRY_VERIFY_WITH_TIMEOUT(doc.Queue().IsIdle(), 120000);
    worker.Stop();

    qInfo("presses while processing: %d, reloads while queued: %d", pressesWhileProcessing,
        reloadsWhileQueued);
    QVERIFY(pressesWhileProcessing > 0);
    QVERIFY(reloadsWhileQueued > 0);
    QVERIFY(prompt.m_errors.isEmpty());
    QCOMPARE(doc.GetQueuedCount(), 0);
    int turned = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QStringLiteral("f%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        const int total = totals.value(folder.filePath(name));
        // The expected picture is the original turned by the net angle. A net 0 gives the
        // original's own pixels.
        const QImage expected = perfectTurn(originals.filePath(name), total);
        QVERIFY2(!expected.isNull(), qPrintable(name));
        QVERIFY2(decodeFile(folder.filePath(name)) == expected, qPrintable(name));
        const uint32_t orientation = orientationOf(folder.filePath(name));
        if (total != 0) {
            ++turned;
            QCOMPARE(orientation, 1u);
        } else {
            // A net-zero file may have been left untouched, keeping Orientation 6. It may also
            // have been written by turns that cancel out, leaving 1.
            QVERIFY(orientation == 1u || orientation == 6u);
        }
    }
    QVERIFY(turned > 0);
    QVERIFY(leftoverTemporaries(folder.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestQueueStress)
#include "tst_queuestress.moc"
