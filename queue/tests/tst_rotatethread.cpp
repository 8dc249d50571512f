// The task list and the rotation worker driven without a window: a document with its queue, the
// model over it, the worker, the scripted person interface, photos made at test time.
#include "autorotate.h"
#include "document.h"
#include "lwcodes.h"
#include "lwerr.h"
#include "lwturn.h"
#include "lwxform.h"
#include "pvrimg.h"
#include "pvrprompt.h"
#include "queuefixture.h"
#include "rotatethread.h"
#include "taskmodel.h"
#include "testjpeg.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <thread>
#include <turbojpeg.h>

using namespace queuetest;

namespace {

// Takes the document lock inside every error box: a box shown while the worker held the lock
// would hang here.
class LockingPrompt : public PVRScriptedPrompt
{
public:
    void ShowError(const QString &in_text) override
    {
        // Reading the queued count inside the box takes the document lock. If the worker held the
        // lock while showing the box, this call would block and the test would hang.
        if (m_doc)
            m_lockedQueueCount = m_doc->GetQueuedCount();
        PVRScriptedPrompt::ShowError(in_text);
    }
    Document *m_doc = nullptr;
    int m_lockedQueueCount = -1;
};

// Lets one photo's turn start only once another photo's turn is at its hook, and tells when that
// photo's turn came back.
class OrderingToolkit : public ScriptedToolkit
{
public:
    LWTurnResult TurnFile(const LWTurnRequest &in_request) override
    {
        // Only the plain turn of m_later waits. Its re-save requests pass straight through.
        const bool later = !in_request.resaveFirst && in_request.source == m_later;
        if (later)
            WaitFor([this] { return m_earlierHeld; });
        // The later photo's turn runs only once the earlier turn has called EarlierHeld, and the
        // earlier turn stays inside the library until this call returns.
        LWTurnResult result = ScriptedToolkit::TurnFile(in_request);
        if (later) {
            {
                const std::lock_guard lock(m_mutex);
                ++m_laterReturned;
            }
            // Notified after the mutex is released, to wake the earlier turn blocked in
            // EarlierHeld.
            m_changed.notify_all();
        }
        return result;
    }
    // On the earlier photo's worker thread, inside its turn.
    void EarlierHeld()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_earlierHeld = true;
        }
        m_changed.notify_all();
        // Holds the earlier turn inside the library until the later turn has returned at least
        // once, so the two overlap.
        WaitFor([this] { return m_laterReturned > 0; });
    }

    std::string m_later;

private:
    // Gives up after a while, so that a fault fails the test instead of hanging it.
    template <typename Ready> void WaitFor(Ready in_ready)
    {
        std::unique_lock lock(m_mutex);
        // wait_for returns after 20 seconds even if the predicate is still false. A broken
        // ordering then shows as a failed check rather than a hang.
        m_changed.wait_for(lock, std::chrono::seconds(20), in_ready);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_earlierHeld = false;
    int m_laterReturned = 0;
};

} // namespace

class TestRotateThread : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void turnsQueuedFile_data();
    void turnsQueuedFile();
    void twoTurnsMakeOneRow();
    void cancelledTurnsDropTheRow();
    void titleCountsRows();
    void readOnlyFileIsTurnedBack();
    void minus16ResavesAside_data();
    void minus16ResavesAside();
    void minus16FailingResave();
    void photoChangedDuringTheTurnIsNotReplaced();
    void photoChangedSinceItsThumbnailIsTurnedBack();
    void sizeWithoutLosslessTurnIsReencoded_data();
    void sizeWithoutLosslessTurnIsReencoded();
    void missingDestinationFails();
    void sameNamesGetNumberedOutputs();
    void outputNameTakenMeanwhileGetsTheNextNumber();
    void cancelAndRequeueUnderTheLock();
    void reopenAdoptsQueuedImages();
    void reopenWhileTurning_data();
    void reopenWhileTurning();
    void stopLeavesRowsAlone();
    void stopDuringATaskFinishesIt();
    void traceLines();
    void abandonWhileTurning();
    void autoRotateWhileTurning();
    void severalThreadsTurnAtOnce();
    void turnRefusedForMemoryBesideAnotherRunsAlone();

private:
    // A document with the given In-place and destination, the model over it, the worker not yet
    // started.
    void makeQueue(bool in_inplace, const QString &in_dest = QString());
    QString path(const QString &in_name) const { return m_dir->filePath(in_name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Document> m_doc;
    LockingPrompt m_prompt;
    std::unique_ptr<ScriptedToolkit> m_toolkit;
    std::unique_ptr<PVRTaskModel> m_model;
    std::unique_ptr<RotateWorker> m_worker;
};

void TestRotateThread::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Assigning a fresh prompt clears the errors, the document pointer and the locked count left
    // by the previous test.
    m_prompt = LockingPrompt();
    m_toolkit = std::make_unique<ScriptedToolkit>();
}

void TestRotateThread::cleanup()
{
    // The gate opens first, so a worker held inside a turn can finish and be joined when it is
    // reset.
    m_toolkit->openGate();
    // The worker goes before the model, and both before the document they reference. The toolkit
    // goes last because the worker holds a raw pointer to it.
    m_worker.reset();
    m_model.reset();
    m_doc.reset();
    m_toolkit.reset();
    // A read-only fixture must not keep the folder from being removed.
    QFile::setPermissions(path(QStringLiteral("ro.jpg")), QFile::ReadOwner | QFile::WriteOwner);
    m_dir.reset();
}

void TestRotateThread::makeQueue(bool in_inplace, const QString &in_dest)
{
    m_doc = std::make_unique<Document>();
    m_doc->SetPrompt(&m_prompt);
    // The prompt gets the document so LockingPrompt can take its lock while an error box is shown.
    m_prompt.m_doc = m_doc.get();
    PVRConfig config = m_doc->GetConfig();
    config.Inplace = in_inplace ? 1 : 0;
    config.DestPath = in_dest;
    m_doc->SetConfig(config);
    // The model is made before the worker, so its snapshot precedes any task being taken.
    m_model = std::make_unique<PVRTaskModel>(*m_doc);
    m_worker = std::make_unique<RotateWorker>(*m_doc, m_toolkit.get());
}

void TestRotateThread::turnsQueuedFile_data()
{
    QTest::addColumn<bool>("inplace");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("angle");
    // Orientation -1 writes an Exif segment without an Orientation entry.
    QTest::newRow("in place, 6 turned 90") << true << 6 << 90;
    QTest::newRow("into a folder, 6 turned 90") << false << 6 << 90;
    QTest::newRow("in place, 8 turned -90") << true << 8 << -90;
    QTest::newRow("into a folder, 3 turned 180") << false << 3 << 180;
    QTest::newRow("in place, no Orientation entry") << true << -1 << 90;
}

void TestRotateThread::turnsQueuedFile()
{
    QFETCH(bool, inplace);
    QFETCH(int, orientation);
    QFETCH(int, angle);
    const QString source = path(QStringLiteral("a.jpg"));
    const QString dest = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(writeJpeg(source, orientation));
    const QByteArray sourceBytes = testjpeg::readFile(source);
    // The expected picture comes from the file before anything is queued. In place, the file is
    // overwritten later.
    const QImage expected = perfectTurn(source, angle);
    QVERIFY(!expected.isNull());

    makeQueue(inplace, dest);
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, angle);
    // In place the output is the source itself. Otherwise it is the destination folder plus the
    // source's file name.
    const QString output = inplace ? source : dest + QStringLiteral("/a.jpg");
    QCOMPARE(m_model->GetText(0, TaskColumn::Source), source);
    QCOMPARE(m_model->GetText(0, TaskColumn::Output), output);
    QCOMPARE(m_model->GetText(0, TaskColumn::Rotation), QString::number(angle));
    // The worker has not started yet, so the row is still Pending.
    QCOMPARE(m_model->GetText(0, TaskColumn::Status), QStringLiteral("Pending..."));

    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<TaskReport>().kind, TaskReport::Kind::Rotated);

    QCOMPARE(decodeFile(output), expected);
    // A written turn stores Orientation 1. A file that had no Orientation entry still has none,
    // read as 0.
    QCOMPARE(orientationOf(output), orientation == -1 ? 0u : 1u);
    if (!inplace)
        QCOMPARE(testjpeg::readFile(source), sourceBytes);
    QCOMPARE(m_model->rowCount(), 0);
    // The image follows its output, so into a folder its path moves to the destination copy.
    QCOMPARE(pathOf(*m_doc, image), output);
    QCOMPARE(pendingOf(*m_doc, image), 0);
    QVERIFY(!queuedOf(*m_doc, image));
    QCOMPARE(m_doc->GetQueuedCount(), 0);
    QCOMPARE(m_doc->GetLogLines().last(), QStringLiteral("Successfully rotated 'a.jpg'"));
    QCOMPARE(m_doc->GetTitle(), QStringLiteral("0 items pending"));
    QVERIFY(m_prompt.m_errors.isEmpty());
    QVERIFY(leftoverTemporaries(m_dir->path()).isEmpty());
}

void TestRotateThread::twoTurnsMakeOneRow()
{
    const QString source = path(QStringLiteral("a.jpg"));
    QVERIFY(writeJpeg(source, 1));
    const QImage expected = perfectTurn(source, 180);
    makeQueue(true);
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    // The second press on a queued image changes its row in place rather than adding one, and the
    // rotation shown becomes 180.
    press(*m_doc, image, 90);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->GetText(0, TaskColumn::Rotation), QStringLiteral("180"));
    QCOMPARE(m_doc->GetTitle(), QStringLiteral("1 items pending"));

    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    // The merged row is turned with a single library call of 180.
    QCOMPARE(m_toolkit->rotateCalls().size(), 1);
    QCOMPARE(decodeFile(source), expected);
}

void TestRotateThread::cancelledTurnsDropTheRow()
{
    const QString first = path(QStringLiteral("a.jpg"));
    const QString second = path(QStringLiteral("b.jpg"));
    QVERIFY(writeJpeg(first, 6));
    QVERIFY(writeJpeg(second, 6, 1));
    const QByteArray firstBytes = testjpeg::readFile(first);
    makeQueue(true);
    PVRImage *a = addImage(*m_doc, first);
    PVRImage *b = addImage(*m_doc, second);
    press(*m_doc, a, 90);
    press(*m_doc, b, 90);
    // The -90 cancels a's pending 90. Its row is dropped and a is no longer queued, leaving only
    // b.
    press(*m_doc, a, -90);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->GetImage(0), b);
    QVERIFY(!queuedOf(*m_doc, a));
    QCOMPARE(m_doc->GetTitle(), QStringLiteral("1 items pending"));
    QCOMPARE(m_doc->GetQueuedCount(), 1);

    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    // a's file keeps its bytes, and no log line mentions it.
    QCOMPARE(testjpeg::readFile(first), firstBytes);
    const QStringList log = m_doc->GetLogLines();
    for (const QString &line : log)
        QVERIFY2(!line.contains(QStringLiteral("'a.jpg'")), qPrintable(line));
    QVERIFY(log.contains(QStringLiteral("Successfully rotated 'b.jpg'")));
}

void TestRotateThread::titleCountsRows()
{
    makeQueue(true);
    QList<PVRImage *> images;
    for (int i = 0; i < 3; ++i) {
        const QString file = path(QStringLiteral("%1.jpg").arg(i));
        QVERIFY(writeJpeg(file, 6, i));
        images << addImage(*m_doc, file);
        press(*m_doc, images.last(), 90);
    }
    QCOMPARE(m_doc->GetTitle(), QStringLiteral("3 items pending"));
    QSignalSpy titles(m_doc.get(), &Document::titleChanged);
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    // While the first file is being written its row is gone, but it is still pending.
    m_toolkit->closeGate();
    QVERIFY(m_worker->Start());
    // One turn at the gate means the first task has been taken. Its row then leaves the model,
    // though the title still counts it.
    QTRY_COMPARE_WITH_TIMEOUT(m_toolkit->waitingAtGate(), 1, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 2, 60000);
    QCOMPARE(m_doc->GetTitle(), QStringLiteral("3 items pending"));
    m_toolkit->openGate();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 60000);
    QStringList seen;
    for (const QList<QVariant> &args : titles)
        seen << args.at(0).toString();
    // The same title may be emitted more than once, so duplicates are dropped. The order of the
    // first appearances is then checked.
    seen.removeDuplicates();
    QCOMPARE(seen,
        QStringList({ QStringLiteral("2 items pending"), QStringLiteral("1 items pending"),
            QStringLiteral("0 items pending") }));
}

void TestRotateThread::readOnlyFileIsTurnedBack()
{
    const QString readOnly = path(QStringLiteral("ro.jpg"));
    const QString writable = path(QStringLiteral("rw.jpg"));
    QVERIFY(writeJpeg(readOnly, 6));
    QVERIFY(writeJpeg(writable, 6, 1));
    // No write permission for anyone, so the in-place turn of ro.jpg cannot replace the file.
    QVERIFY(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ReadGroup));
    const QByteArray readOnlyBytes = testjpeg::readFile(readOnly);
    const QImage expected = perfectTurn(writable, 90);
    makeQueue(true);
    PVRImage *ro = addImage(*m_doc, readOnly);
    PVRImage *rw = addImage(*m_doc, writable);
    // The thumbnail is captured before the press, and the press turns it at once. The failure must
    // turn it back.
    const QImage thumbnail = ro->GetBitmap().pixels;
    press(*m_doc, ro, 90);
    press(*m_doc, rw, 90);
    QVERIFY(ro->GetBitmap().pixels != thumbnail);

    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    QCOMPARE(m_prompt.m_errors,
        QStringList({ QStringLiteral("File or folder is read-only. Please select a different "
                                     "output folder or modify the read-only attribute.") }));
    QCOMPARE(finished.at(0).at(0).value<TaskReport>().kind, TaskReport::Kind::Failed);
    // A count of 0 or more shows GetQueuedCount returned inside the error box, so the worker did
    // not hold the document lock while the box was up.
    QVERIFY(m_prompt.m_lockedQueueCount >= 0);
    QCOMPARE(ro->GetBitmap().pixels, thumbnail);
    QCOMPARE(pendingOf(*m_doc, ro), 0);
    QVERIFY(!queuedOf(*m_doc, ro));
    QCOMPARE(pathOf(*m_doc, ro), readOnly);
    QCOMPARE(testjpeg::readFile(readOnly), readOnlyBytes);
    QVERIFY(m_doc->GetLogLines().contains(QStringLiteral("Failed to rotate 'ro.jpg'")));
    QVERIFY(!m_doc->GetLogLines().contains(QStringLiteral("Successfully rotated 'ro.jpg'")));
    QCOMPARE(decodeFile(writable), expected);
    QCOMPARE(m_model->rowCount(), 0);
}

void TestRotateThread::minus16ResavesAside_data()
{
    QTest::addColumn<bool>("inplace");
    QTest::newRow("in place") << true;
    QTest::newRow("into a folder") << false;
}

void TestRotateThread::minus16ResavesAside()
{
    QFETCH(bool, inplace);
    const QString source = path(QStringLiteral("a.jpg"));
    const QString dest = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));
    // A 64×48 photo, whose size allows a lossless quarter turn, so only the scripted -16 forces
    // the re-save.
    QVERIFY(writeJpeg(source, 6, 0, 64, 48));
    const QByteArray sourceBytes = testjpeg::readFile(source);
    const QImage original = decodeFile(source);
    makeQueue(inplace, dest);
    // The first turn answers -16, which leads the worker to a re-save request.
    m_toolkit->m_minus16 = 1;
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    // The output is read before the worker starts, because the row leaves the model once its task
    // is taken.
    const QString output = m_model->GetText(0, TaskColumn::Output);

    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QSignalSpy titles(m_doc.get(), &Document::titleChanged);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.count(), 1);
    // The re-save encodes the picture again, and says so.
    QCOMPARE(finished.at(0).at(0).value<TaskReport>().kind, TaskReport::Kind::Reencoded);
    QVERIFY(m_prompt.m_errors.isEmpty());

    // The re-save is turned from memory: no file but the output is written.
    const auto resaves = m_toolkit->resaveCalls();
    QCOMPARE(resaves.size(), 1);
    QCOMPARE(resaves.at(0).first, source);
    QCOMPARE(resaves.at(0).second, output);
    // One turn answered -16, then one re-save that turns from memory. No second plain turn
    // follows.
    QCOMPARE(m_toolkit->rotateCalls().size(), 1);

    // The re-save re-encodes, so the result is the turned picture within the re-save's loss.
    const QImage turned = decodeFile(output);
    // A quarter turn swaps width and height. The pixels are not compared, since the re-save
    // re-encodes them.
    QCOMPARE(turned.size(), original.size().transposed());
    QCOMPARE(orientationOf(output), 1u);
    if (!inplace)
        QCOMPARE(testjpeg::readFile(source), sourceBytes);
    QVERIFY(leftoverTemporaries(m_dir->path()).isEmpty());
    QCOMPARE(m_doc->GetLogLines().last(),
        QStringLiteral("Re-encoded 'a.jpg': %1").arg(QLatin1String(kLWResavedFirst)));
    QCOMPARE(m_model->rowCount(), 0);
}

void TestRotateThread::minus16FailingResave()
{
    const QString source = path(QStringLiteral("a.jpg"));
    QVERIFY(writeJpeg(source, 6));
    const QByteArray sourceBytes = testjpeg::readFile(source);
    makeQueue(true);
    m_toolkit->m_minus16 = 1;
    // The re-save after the -16 fails with -7. The error box must report that code, not the -16.
    m_toolkit->m_resaveResult = -7;
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    // ToolkitErrorText may return null. The expected text then falls back to "Unknown error".
    const QString description = ToolkitErrorText(-7) ? QString::fromUtf8(ToolkitErrorText(-7))
                                                     : QStringLiteral("Unknown error");
    QCOMPARE(m_prompt.m_errors,
        QStringList({ QStringLiteral("Unable to rotate '%1'.\n\nDescription: %2\nCode: -7")
                          .arg(source, description) }));
    QCOMPARE(testjpeg::readFile(source), sourceBytes);
    QCOMPARE(m_toolkit->rotateCalls().size(), 1);
    QCOMPARE(pendingOf(*m_doc, image), 0);
    QVERIFY(leftoverTemporaries(m_dir->path()).isEmpty());
}

void TestRotateThread::photoChangedDuringTheTurnIsNotReplaced()
{
    const QString source = path(QStringLiteral("a.jpg"));
    QVERIFY(writeJpeg(source, 6));
    makeQueue(true);
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    QByteArray changed;
    // Another program rewrites the photo after the worker read it, before the replacement.
    LWSetTurnHook([&](LWTurnStage in_stage, const std::string &) {
        if (in_stage != LWTurnStage::Replacing)
            return;
        QFile file(source);
        QVERIFY(file.open(QIODevice::Append));
        file.write("edited");
        file.close();
        changed = testjpeg::readFile(source);
    });
    // The guard clears the hook even when a check fails early, so it cannot leak into later tests.
    const auto unhook = qScopeGuard([] { LWSetTurnHook({}); });
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.at(0).at(0).value<TaskReport>().kind, TaskReport::Kind::Failed);
    QCOMPARE(m_prompt.m_errors.size(), 1);
    QVERIFY2(m_prompt.m_errors.at(0).endsWith(
                 QStringLiteral("\n\nReason: changed while it was being turned")),
        qPrintable(m_prompt.m_errors.at(0)));
    // The file keeps the other program's bytes, appended text included, and is not replaced by the
    // turn.
    QCOMPARE(testjpeg::readFile(source), changed);
    QCOMPARE(pendingOf(*m_doc, image), 0);
    QVERIFY(leftoverTemporaries(m_dir->path()).isEmpty());
}

// The thumbnail load records each photo as it was read. Another program turns one of them before
// the worker gets to it: that task fails and its thumbnail turns back. A turn queued while the
// other photo's first turn runs starts from that turn's output.
void TestRotateThread::photoChangedSinceItsThumbnailIsTurnedBack()
{
    const QString changed = path(QStringLiteral("a.jpg"));
    const QString kept = path(QStringLiteral("b.jpg"));
    QVERIFY(writeJpeg(changed, 6, 1));
    QVERIFY(writeJpeg(kept, 6, 2));
    const QImage expected = perfectTurn(kept, 180);
    makeQueue(true);
    // Opening the folder loads the thumbnails, which records each photo as it was read.
    QVERIFY(m_doc->OpenFolder(m_dir->path()));
    PVRImage *a = nullptr;
    PVRImage *b = nullptr;
    for (PVRImage *image : m_doc->GetImages())
        (pathOf(*m_doc, image) == changed ? a : b) = image;
    QVERIFY(a && b && a != b);
    const QImage thumbnail = a->GetBitmap().pixels;

    // Another program turns a.jpg upright: a new file under the same name.
    QVERIFY(writeJpeg(changed + QStringLiteral(".new"), 1, 3));
    // A rename puts a new upright file under a.jpg's name after its thumbnail was read.
    QCOMPARE(std::rename(QFile::encodeName(changed + QStringLiteral(".new")).constData(),
                 QFile::encodeName(changed).constData()),
        0);
    const QByteArray changedBytes = testjpeg::readFile(changed);

    m_toolkit->closeGate();
    // b is pressed first, so b's turn is the one the gate holds. a's task waits behind it.
    press(*m_doc, b, 90);
    press(*m_doc, a, 90);
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QTRY_COMPARE_WITH_TIMEOUT(m_toolkit->waitingAtGate(), 1, 20000);
    // This press on b queues a second 90 while b's first turn is held. It must start from that
    // turn's output, for a net 180.
    press(*m_doc, b, 90); // queued while b's first turn runs
    m_toolkit->openGate();
    // Three reports are expected: a's failure and b's two turns.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 20000);

    QList<TaskReport::Kind> ofA;
    QList<TaskReport::Kind> ofB;
    for (const QList<QVariant> &signal : finished) {
        const TaskReport report = signal.at(0).value<TaskReport>();
        (report.source == changed ? ofA : ofB).append(report.kind);
    }
    QCOMPARE(ofA, QList<TaskReport::Kind> { TaskReport::Kind::Failed });
    QCOMPARE(m_prompt.m_errors.size(), 1);
    QVERIFY2(m_prompt.m_errors.at(0).endsWith(
                 QStringLiteral("\n\nReason: it changed since it was read")),
        qPrintable(m_prompt.m_errors.at(0)));
    QCOMPARE(testjpeg::readFile(changed), changedBytes);
    QCOMPARE(a->GetBitmap().pixels, thumbnail);
    QCOMPARE(pendingOf(*m_doc, a), 0);
    QVERIFY(m_doc->GetLogLines().contains(QStringLiteral("Failed to rotate 'a.jpg'")));

    QCOMPARE(
        ofB, QList<TaskReport::Kind>({ TaskReport::Kind::Rotated, TaskReport::Kind::Rotated }));
    // b's two quarter turns must equal one perfect 180 of the original.
    QCOMPARE(decodeFile(kept), expected);
    QCOMPARE(orientationOf(kept), 1u);
    QVERIFY(leftoverTemporaries(m_dir->path()).isEmpty());
}

void TestRotateThread::sizeWithoutLosslessTurnIsReencoded_data()
{
    QTest::addColumn<QSize>("size");
    // The expected report kind is stored as an int for the data table and compared as an int
    // below.
    QTest::addColumn<int>("kind"); // a TaskReport::Kind
    QTest::addColumn<QString>("line");
    // 4:2:0 with a height that is no multiple of 16: no perfect quarter turn. A multiple of 8
    // keeps the luma's blocks whole, and only the colour is re-encoded.
    QTest::newRow("luma off its grid") << QSize(40, 36) << int(TaskReport::Kind::Reencoded)
                                       << "Re-encoded 'odd.jpg': its size 40x36 allows no "
                                          "lossless turn";
    QTest::newRow("colour off its grid")
        << QSize(40, 24) << int(TaskReport::Kind::ColourReencoded)
        << "Re-encoded 'odd.jpg': its size 40x24 allows no lossless turn of its colour";
}

void TestRotateThread::sizeWithoutLosslessTurnIsReencoded()
{
    QFETCH(QSize, size);
    QFETCH(int, kind);
    QFETCH(QString, line);
    const QString source = path(QStringLiteral("odd.jpg"));
    QVERIFY(testjpeg::writeFile(source, makeJpeg(size.width(), size.height(), 6, 0, TJSAMP_420)));
    // jpegtran's -perfect refusal confirms the size has no exact lossless quarter turn.
    QVERIFY(perfectTurn(source, 90).isNull());
    makeQueue(true);
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    const TaskReport report = finished.at(0).at(0).value<TaskReport>();
    QCOMPARE(int(report.kind), kind);
    // The report carries the pre-turn size, which also appears in the log line.
    QCOMPARE(report.size, size);
    QCOMPARE(decodeFile(source).size(), size.transposed());
    QCOMPARE(orientationOf(source), 1u);
    QCOMPARE(m_doc->GetLogLines().last(), line);
    // Counted as written: the task left the queue and the image took the turn.
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(pendingOf(*m_doc, image), 0);
    QVERIFY(!queuedOf(*m_doc, image));
}

void TestRotateThread::missingDestinationFails()
{
    const QString source = path(QStringLiteral("a.jpg"));
    QVERIFY(writeJpeg(source, 6));
    const QByteArray sourceBytes = testjpeg::readFile(source);
    // Not in place and no destination set: the task must fail before the toolkit is called.
    makeQueue(false, QString());
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    // With no destination, the row's Output column is empty.
    QCOMPARE(m_model->GetText(0, TaskColumn::Output), QString());
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    QCOMPARE(m_prompt.m_errors, QStringList({ QStringLiteral("No destination folder is set.") }));
    QVERIFY(m_toolkit->rotateCalls().isEmpty());
    QCOMPARE(testjpeg::readFile(source), sourceBytes);
    // Only a.jpg is left in the folder. No output or temporary file was created.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList({ QStringLiteral("a.jpg") }));
    QCOMPARE(m_doc->GetLogLines().last(), QStringLiteral("Failed to rotate 'a.jpg'"));
}

void TestRotateThread::sameNamesGetNumberedOutputs()
{
    const QString first = path(QStringLiteral("one/IMG_0001.JPG"));
    const QString second = path(QStringLiteral("two/IMG_0001.JPG"));
    const QString dest = path(QStringLiteral("out"));
    for (const QString &folder :
        { QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("out") })
        QVERIFY(QDir(m_dir->path()).mkpath(folder));
    QVERIFY(writeJpeg(first, 6, 1));
    QVERIFY(writeJpeg(second, 6, 2));
    const QImage firstTurned = perfectTurn(first, 90);
    const QImage secondTurned = perfectTurn(second, 90);
    makeQueue(false, dest);
    PVRImage *a = addImage(*m_doc, first);
    PVRImage *b = addImage(*m_doc, second);
    press(*m_doc, a, 90);
    press(*m_doc, b, 90);
    QCOMPARE(m_model->GetText(0, TaskColumn::Output), dest + QStringLiteral("/IMG_0001.JPG"));
    // The second source with the same name gets " (2)" before its extension, so the two outputs do
    // not collide.
    QCOMPARE(m_model->GetText(1, TaskColumn::Output), dest + QStringLiteral("/IMG_0001 (2).JPG"));
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
    QCOMPARE(decodeFile(dest + QStringLiteral("/IMG_0001.JPG")), firstTurned);
    QCOMPARE(decodeFile(dest + QStringLiteral("/IMG_0001 (2).JPG")), secondTurned);
    QVERIFY(
        m_doc->GetLogLines().contains(QStringLiteral("Successfully rotated 'IMG_0001 (2).JPG'")));

    // Turning the first again writes over its own output, not the second's.
    press(*m_doc, a, 90);
    // After its turn, a's path is its output. The new row's source and output are both
    // IMG_0001.JPG.
    QCOMPARE(m_model->GetText(0, TaskColumn::Source), dest + QStringLiteral("/IMG_0001.JPG"));
    QCOMPARE(m_model->GetText(0, TaskColumn::Output), dest + QStringLiteral("/IMG_0001.JPG"));
}

// Another run creates the output's name while the turn writes: that file stays, the turn takes
// the next number and the image follows it.
void TestRotateThread::outputNameTakenMeanwhileGetsTheNextNumber()
{
    const QString source = path(QStringLiteral("a.jpg"));
    const QString dest = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(writeJpeg(source, 6));
    const QImage expected = perfectTurn(source, 90);
    makeQueue(false, dest);
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    const QString taken = dest + QStringLiteral("/a.jpg");
    const QByteArray other("another run's file");
    // The file is created only while it is missing. This makes the hook act once even if the
    // Replacing stage comes again for the next name.
    LWSetTurnHook([&](LWTurnStage in_stage, const std::string &) {
        if (in_stage == LWTurnStage::Replacing && !QFileInfo::exists(taken))
            QVERIFY(testjpeg::writeFile(taken, other));
    });
    const auto unhook = qScopeGuard([] { LWSetTurnHook({}); });
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    const TaskReport report = finished.at(0).at(0).value<TaskReport>();
    const QString next = dest + QStringLiteral("/a (2).jpg");
    QCOMPARE(report.kind, TaskReport::Kind::Rotated);
    QCOMPARE(report.output, next);
    // The other run's file is left untouched under its name.
    QCOMPARE(testjpeg::readFile(taken), other);
    QCOMPARE(decodeFile(next), expected);
    QCOMPARE(pathOf(*m_doc, image), next);
    QVERIFY(m_prompt.m_errors.isEmpty());
    QVERIFY(leftoverTemporaries(m_dir->path()).isEmpty());
}

void TestRotateThread::cancelAndRequeueUnderTheLock()
{
    QStringList files;
    QList<QImage> expected;
    makeQueue(true);
    QList<PVRImage *> images;
    for (int i = 0; i < 3; ++i) {
        files << path(QStringLiteral("%1.jpg").arg(QChar('a' + i)));
        QVERIFY(writeJpeg(files.last(), 6, i));
        expected << perfectTurn(files.last(), 90);
        images << addImage(*m_doc, files.last());
        press(*m_doc, images.last(), 90);
    }
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    // The gate closes before the worker starts, so the first task taken is held inside its turn.
    m_toolkit->closeGate();
    {
        // Under the lock the worker takes nothing; the presses drop a's row and queue it again at
        // the end.
        const Document::Locker lock = m_doc->LockDoc();
        // Started while the test holds the document lock, so the worker cannot take a task until
        // the block ends.
        QVERIFY(m_worker->Start());
        press(*m_doc, images[0], -90);
        // The -90 cancels a's row. The 90 queues a again as a new row at the end of the queue.
        press(*m_doc, images[0], 90);
        const QList<RotationQueue::Row> rows = m_doc->Queue().Rows();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).image, images[1]);
        QCOMPARE(rows.at(1).image, images[2]);
        QCOMPARE(rows.at(2).image, images[0]);
        QVERIFY(!rows.at(0).taken);
        // The views hear of it once the lock is released.
        QCOMPARE(m_model->rowCount(), 3);
        QCOMPARE(m_model->GetImage(0), images[0]);
    }
    // Once the lock is released the model has applied the removal and re-insertion: b first, a
    // last.
    QCOMPARE(m_model->rowCount(), 3);
    QCOMPARE(m_model->GetImage(0), images[1]);
    QCOMPARE(m_model->GetImage(2), images[0]);
    // The worker has taken b, so b's row leaves the model and c comes first.
    QTRY_COMPARE_WITH_TIMEOUT(m_toolkit->waitingAtGate(), 1, 20000);
    QTRY_COMPARE(m_model->rowCount(), 2);
    QCOMPARE(m_model->GetImage(0), images[2]);
    QCOMPARE(m_model->GetImage(1), images[0]);
    // a's new row is not yet taken and so shows Pending.
    QCOMPARE(m_model->GetText(1, TaskColumn::Status), QStringLiteral("Pending..."));
    m_toolkit->openGate();
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 20000);
    for (const QList<QVariant> &args : finished)
        QCOMPARE(args.at(0).value<TaskReport>().kind, TaskReport::Kind::Rotated);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(decodeFile(files[i]), expected[i]);
    QCOMPARE(m_toolkit->rotateCalls().size(), 3);
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_doc->GetQueuedCount(), 0);
}

void TestRotateThread::reopenAdoptsQueuedImages()
{
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeJpeg(path(QStringLiteral("%1.jpg").arg(i)), 6, i));
    makeQueue(true);
    QVERIFY(m_doc->OpenFolder(m_dir->path()));
    QList<PVRImage *> images = m_doc->GetImages();
    QCOMPARE(images.size(), 4);
    press(*m_doc, images[1], 90);
    // Two of the four images are queued before the folder is reopened.
    press(*m_doc, images[3], 180);
    QVERIFY(m_doc->OpenFolder(m_dir->path()));
    const QList<PVRImage *> reopened = m_doc->GetImages();
    QCOMPARE(reopened.size(), 4);
    // A reopen keeps the queued images' objects at their places, with their pending turns and
    // rows.
    QCOMPARE(reopened[1], images[1]);
    QCOMPARE(reopened[3], images[3]);
    QCOMPARE(pendingOf(*m_doc, reopened[1]), 90);
    QCOMPARE(pendingOf(*m_doc, reopened[3]), 180);
    QCOMPARE(m_model->rowCount(), 2);
    QCOMPARE(m_model->GetImage(0), images[1]);
    QCOMPARE(m_model->GetImage(1), images[3]);
}

void TestRotateThread::reopenWhileTurning_data()
{
    QTest::addColumn<bool>("inplace");
    QTest::newRow("in place") << true;
    QTest::newRow("into a destination") << false;
}

void TestRotateThread::reopenWhileTurning()
{
    // The source folder is opened again while the worker turns one of its files. In place, the
    // image being turned is taken back; into a destination it will name the output once done, so
    // the source file gets an image of its own.
    QFETCH(bool, inplace);
    const QString folder = path(QStringLiteral("src"));
    const QString dest = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QDir().mkpath(dest));
    const QString source = folder + QStringLiteral("/a.jpg");
    QVERIFY(writeJpeg(source, 6));
    makeQueue(inplace, dest);
    QVERIFY(m_doc->OpenFolder(folder));
    PVRImage *turned = m_doc->GetImages().value(0);
    QVERIFY(turned);
    press(*m_doc, turned, 90);
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    m_toolkit->closeGate();
    QVERIFY(m_worker->Start());
    // The turn is held at the gate while the folder is reopened.
    QTRY_COMPARE(m_toolkit->waitingAtGate(), 1);
    QVERIFY(m_doc->OpenFolder(folder));
    const QList<PVRImage *> reopened = m_doc->GetImages();
    QCOMPARE(reopened.size(), 1);
    // In place, the reopened list holds the very image being turned. Into a destination it holds a
    // new image for the source.
    QCOMPARE(reopened[0] == turned, inplace);
    m_toolkit->openGate();
    QVERIFY(finished.wait(20000));
    QTRY_VERIFY(m_doc->Queue().IsIdle());
    QCOMPARE(m_doc->GetImages(), reopened);
    QCOMPARE(pathOf(*m_doc, reopened[0]), source);
    // Into a destination the source keeps Orientation 6. Only the copy in the destination is
    // turned.
    QCOMPARE(orientationOf(source), inplace ? 1u : 6u);
    QCOMPARE(m_doc->GetQueuedCount(), 0);
}

void TestRotateThread::stopLeavesRowsAlone()
{
    const QString source = path(QStringLiteral("a.jpg"));
    QVERIFY(writeJpeg(source, 6));
    const QByteArray bytes = testjpeg::readFile(source);
    makeQueue(true);
    QVERIFY(m_worker->Start());
    // A worker that was started and stopped must take no task queued afterwards.
    m_worker->Stop();
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    QCoreApplication::processEvents();
    // Pending events are delivered so that any row change the press caused has reached the model.
    QCoreApplication::processEvents();
    QCOMPARE(m_model->GetText(0, TaskColumn::Status), QStringLiteral("Pending..."));
    QCOMPARE(testjpeg::readFile(source), bytes);
}

void TestRotateThread::stopDuringATaskFinishesIt()
{
    const QString source = path(QStringLiteral("a.jpg"));
    QVERIFY(writeJpeg(source, 6));
    const QImage expected = perfectTurn(source, 90);
    makeQueue(true);
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    m_toolkit->closeGate();
    QVERIFY(m_worker->Start());
    QTRY_COMPARE(m_toolkit->waitingAtGate(), 1);
    // The gate opens once the stop has begun; the stop then waits for the task and runs its
    // finishing step before it returns.
    std::latch stopping(1);
    std::thread opener([&] {
        stopping.wait();
        m_toolkit->openGate();
    });
    stopping.count_down();
    m_worker->Stop();
    // Joined after Stop returns. By then the held task has finished and been logged.
    opener.join();
    QCOMPARE(decodeFile(source), expected);
    // Exactly one log line: the task finished once, and Stop added no other line.
    QCOMPARE(m_doc->GetLogLines(), QStringList({ QStringLiteral("Successfully rotated 'a.jpg'") }));
    QCOMPARE(m_model->rowCount(), 0);
    QVERIFY(m_doc->Queue().IsIdle());
    QVERIFY(!queuedOf(*m_doc, image));
    QCOMPARE(m_doc->GetQueuedCount(), 0);
}

void TestRotateThread::traceLines()
{
    // The queue's debug category is switched on so the worker's trace lines are emitted.
    QLoggingCategory::setFilterRules(QStringLiteral("pivora.queue.debug=true"));
    const QString source = path(QStringLiteral("a.jpg"));
    const QString dest = path(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dest));
    QVERIFY(writeJpeg(source, 6));
    makeQueue(false, dest);
    PVRImage *image = addImage(*m_doc, source);
    press(*m_doc, image, 90);
    // The output does not exist before the turn: its information cannot be read (ENOENT).
    QTest::ignoreMessage(QtDebugMsg, "Error getting file attributes: 2");
    // The line written when the worker thread exits normally, seen once Stop joins it.
    QTest::ignoreMessage(QtDebugMsg, "Exiting thread normally...");
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    QVERIFY(m_worker->Start());
    QVERIFY(finished.wait(20000));
    m_worker->Stop();
    // Empty rules restore the default filtering for later tests.
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(orientationOf(dest + QStringLiteral("/a.jpg")), 1u);
}

void TestRotateThread::abandonWhileTurning()
{
    const QString first = path(QStringLiteral("a.jpg"));
    const QString second = path(QStringLiteral("b.jpg"));
    QVERIFY(writeJpeg(first, 6));
    QVERIFY(writeJpeg(second, 6, 1));
    const QByteArray secondBytes = testjpeg::readFile(second);
    const QImage firstTurned = perfectTurn(first, 90);
    makeQueue(true);
    PVRImage *a = addImage(*m_doc, first);
    PVRImage *b = addImage(*m_doc, second);
    press(*m_doc, a, 90);
    press(*m_doc, b, 90);
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    m_toolkit->closeGate();
    QVERIFY(m_worker->Start());
    QTRY_COMPARE(m_toolkit->waitingAtGate(), 1);
    // The images leave the list (both detached, being queued), then the person drops the queue:
    // the image being turned must outlive its task, the other goes at once.
    m_doc->DeleteContents();
    m_prompt.m_yesNoAnswers = { true };
    QVERIFY(m_doc->SaveModified());
    // The queue is dropped while a's turn is still held: no rows, nothing counted as queued.
    QCOMPARE(m_model->rowCount(), 0);
    QCOMPARE(m_doc->GetQueuedCount(), 0);
    m_toolkit->openGate();
    QVERIFY(finished.wait(20000));
    // Only a's held turn finishes. b's task was dropped and never reaches the toolkit.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<TaskReport>().kind, TaskReport::Kind::Rotated);
    QVERIFY(m_doc->Queue().IsIdle());
    QCOMPARE(decodeFile(first), firstTurned);
    QCOMPARE(testjpeg::readFile(second), secondBytes);
    QCOMPARE(m_toolkit->rotateCalls().size(), 1);
}

void TestRotateThread::autoRotateWhileTurning()
{
    // Auto Rotate runs again while the worker turns the file it queued: the file still carries
    // Orientation 6 and the image has nothing pending, yet the turn must not be queued twice.
    const QString source = path(QStringLiteral("a.jpg"));
    QVERIFY(writeJpeg(source, 6));
    const QImage expected = perfectTurn(source, 90);
    makeQueue(true);
    PVRImage *image = addImage(*m_doc, source);
    // The photo carries Orientation 6, so Auto Rotate queues one turn.
    QCOMPARE(AutoRotate(*m_doc, { image }, nullptr).rotated, 1);
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    m_toolkit->closeGate();
    QVERIFY(m_worker->Start());
    QTRY_COMPARE(m_toolkit->waitingAtGate(), 1);
    const AutoRotateCounts during = AutoRotate(*m_doc, { image }, nullptr);
    QCOMPARE(during.rotated, 0);
    // A second Auto Rotate while the turn runs counts the image as pending rather than queuing it
    // again.
    QCOMPARE(during.pending, 1);
    // The task has been taken, so no row is left and the second Auto Rotate added none.
    QCOMPARE(m_model->rowCount(), 0);
    m_toolkit->openGate();
    QVERIFY(finished.wait(20000));
    QTRY_VERIFY(m_doc->Queue().IsIdle());
    QCOMPARE(decodeFile(source), expected);
    QCOMPARE(orientationOf(source), 1u);
    QCOMPARE(m_toolkit->rotateCalls().size(), 1);
    const AutoRotateCounts after = AutoRotate(*m_doc, { image }, nullptr);
    // Once the written file carries Orientation 1, Auto Rotate counts the image as correct and
    // queues nothing.
    QCOMPARE(after.correct, 1);
    QCOMPARE(m_model->rowCount(), 0);
}

// Three threads hold three turns at once; the fourth photo waits for a free thread, and a second
// turn of a photo whose first is running waits for that one and turns its output.
void TestRotateThread::severalThreadsTurnAtOnce()
{
    const QStringList names = { "a.jpg", "b.jpg", "c.jpg", "d.jpg" };
    QList<PVRImage *> images;
    QList<QImage> expected;
    makeQueue(true);
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY(writeJpeg(path(names[i]), 1, i, 64, 48));
        // Photo a is pressed again later, so its expected result is a 180. The others get a 90.
        expected << perfectTurn(path(names[i]), i == 0 ? 180 : 90);
        images << addImage(*m_doc, path(names[i]));
        press(*m_doc, images.last(), 90);
    }
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    m_toolkit->closeGate();
    QVERIFY(m_worker->Start(3));
    // Three threads each hold a turn at the gate, leaving only d's row in the model.
    QTRY_COMPARE(m_toolkit->waitingAtGate(), 3);
    QTRY_COMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->GetText(0, TaskColumn::Source), path(QStringLiteral("d.jpg")));
    QCOMPARE(m_model->GetText(0, TaskColumn::Status), QStringLiteral("Pending..."));
    // A second press of a, whose turn is running, adds a new row instead of changing a taken one.
    press(*m_doc, images[0], 90);
    QCOMPARE(m_model->rowCount(), 2);
    m_toolkit->openGate();
    // Five reports are expected: four first turns plus a's second, which waited for a's first
    // turn.
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 5, 20000);
    QTRY_VERIFY(m_doc->Queue().IsIdle());

    QSet<quint64> ids;
    for (const QList<QVariant> &signal : finished) {
        const TaskReport report = signal.at(0).value<TaskReport>();
        QCOMPARE(report.kind, TaskReport::Kind::Rotated);
        ids.insert(report.id);
    }
    // Five distinct task ids show that a's second turn was a task of its own.
    QCOMPARE(ids.size(), 5);
    for (int i = 0; i < names.size(); ++i) {
        QVERIFY2(decodeFile(path(names[i])) == expected[i], qPrintable(names[i]));
        QCOMPARE(orientationOf(path(names[i])), 1u);
        QCOMPARE(pendingOf(*m_doc, images[i]), 0);
    }
    QCOMPARE(m_toolkit->rotateCalls().size(), 5);
    QCOMPARE(m_doc->GetQueuedCount(), 0);
    QVERIFY(m_prompt.m_errors.isEmpty());
    QVERIFY(leftoverTemporaries(m_dir->path()).isEmpty());
    m_worker->Stop();
}

// Each running turn gets its share of the memory budget. A photo whose turn needs more than half
// of it is refused while another turn runs; it runs again alone, so two threads turn it as one
// would.
void TestRotateThread::turnRefusedForMemoryBesideAnotherRunsAlone()
{
    const QString small = path(QStringLiteral("a.jpg"));
    const QString big = path(QStringLiteral("b.jpg"));
    QVERIFY(writeJpeg(small, 6, 1));
    QVERIFY(writeJpeg(big, 6, 2, 1024, 768));
    const QImage expected = perfectTurn(big, 90);

    // What the big turn needs, from its refusal under a budget of one byte.
    const auto restore = qScopeGuard([] { LWSetMemoryBudgets(0, 0); });
    // A one-byte budget makes the library refuse the big turn and report what it needs.
    LWSetMemoryBudgets(0, 1);
    std::string reason;
    QCOMPARE(LWTransformJpegFile(big.toStdString(), path(QStringLiteral("probe.jpg")).toStdString(),
                 Turn::FromDegrees(90).Code(), nullptr, &reason, nullptr, nullptr),
        lwcode::kNoMemory);
    // The need is parsed from the refusal's text, in whole megabytes.
    const QRegularExpressionMatch need = QRegularExpression(QStringLiteral("needs about (\\d+) MB"))
                                             .match(QString::fromStdString(reason));
    QVERIFY2(need.hasMatch(), reason.c_str());
    const uint64_t needMiB = need.captured(1).toULongLong();
    // Rounded up to whole MB: half of one and a half times it is below the need when it is 5 or
    // more.
    QVERIFY(needMiB >= 5);
    // The budget is one and a half times the need. Example: a need of 10 gives 15 MiB. Half of it,
    // 7.5, is below the need, so the turn is refused beside another, but alone the whole 15
    // suffices.
    LWSetMemoryBudgets(0, needMiB * 3 / 2 * (uint64_t(1) << 20));

    auto toolkit = std::make_unique<OrderingToolkit>();
    OrderingToolkit *ordering = toolkit.get();
    ordering->m_later = big.toStdString();
    // The ordering toolkit replaces the default before makeQueue, so the worker is built with it.
    m_toolkit = std::move(toolkit);
    // The small photo's turn is held inside the library, where it counts as running, until the
    // big one's first attempt came back.
    LWSetTurnHook([&](LWTurnStage in_stage, const std::string &in_path) {
        // When the small photo's source is opened inside the library, its thread blocks there
        // until the big turn's first attempt has returned.
        if (in_stage == LWTurnStage::SourceOpened && in_path == small.toStdString())
            ordering->EarlierHeld();
    });
    const auto unhook = qScopeGuard([] { LWSetTurnHook({}); });

    makeQueue(true);
    PVRImage *first = addImage(*m_doc, small);
    PVRImage *second = addImage(*m_doc, big);
    press(*m_doc, first, 90);
    press(*m_doc, second, 90);
    QSignalSpy finished(&m_doc->Queue(), &RotationQueue::taskFinished);
    // Two threads, so the big turn starts while the small one is held inside the library.
    QVERIFY(m_worker->Start(2));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 30000);
    for (const QList<QVariant> &signal : finished) {
        const TaskReport report = signal.at(0).value<TaskReport>();
        QVERIFY2(report.kind == TaskReport::Kind::Rotated, qPrintable(report.error));
    }
    QVERIFY2(m_prompt.m_errors.isEmpty(), qPrintable(m_prompt.m_errors.join('\n')));
    QVERIFY(decodeFile(big) == expected);
    QCOMPARE(orientationOf(big), 1u);
    // The first attempt beside the small turn, the second alone.
    QCOMPARE(m_toolkit->rotateCalls().size(), 3);
    QVERIFY(leftoverTemporaries(m_dir->path()).isEmpty());
    m_worker->Stop();
}

QTEST_GUILESS_MAIN(TestRotateThread)
#include "tst_rotatethread.moc"
