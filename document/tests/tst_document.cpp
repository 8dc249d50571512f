// Tests of Document: hints, queue ownership, folders, the close question and folder opens.
#include "document.h"
#include "lwimg.h"
#include "pvrimg.h"
#include "pvrprompt.h"
#include "testjpeg.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

namespace {

// One OnUpdate call with all of its arguments, so tests can check the sender and image as well as
// the hint.
struct Call
{
    DocView *sender;
    DocHint hint;
    PVRImage *image;
};

class StubView : public DocView
{
public:
    void OnUpdate(DocView *in_sender, DocHint in_hint, PVRImage *in_image) override
    {
        // The call is recorded before onUpdate runs, so a callback that changes the document still
        // finds its own call in the list.
        calls.append({ in_sender, in_hint, in_image });
        if (onUpdate)
            onUpdate(in_hint, in_image);
    }
    QList<DocHint> hints() const
    {
        QList<DocHint> result;
        for (const Call &call : calls)
            result.append(call.hint);
        return result;
    }

    QList<Call> calls;
    // Optional callback that lets a test act from inside a notification, for example to cancel,
    // reopen or close.
    std::function<void(DocHint, PVRImage *)> onUpdate;
};

// Counts its own deletion, so ownership mistakes show as a wrong count (and double deletes under
// AddressSanitizer).
class TrackedImage : public PVRImage
{
public:
    // in_deleted must outlive the image; the counter is raised in the destructor.
    TrackedImage(const std::string &in_path, int *in_deleted)
        : PVRImage(LWImage(in_path, LWBitmap {}))
        , m_pDeleted(in_deleted)
    { }
    ~TrackedImage() override { ++*m_pDeleted; }

private:
    int *m_pDeleted;
};

// A QVERIFY failure here returns only from this helper, and the calling test goes on. The seed
// makes each written file differ.
void writeJpeg(const QString &in_path, int in_seed = 0)
{
    QVERIFY(testjpeg::writeFile(
        in_path, testjpeg::encodeJpeg(testjpeg::syntheticImage(32, 24, in_seed))));
}

// Keeps the order of the list it is given, so tests can check the load order.
QStringList fileNames(const QList<PVRImage *> &in_images)
{
    QStringList names;
    for (PVRImage *image : in_images)
        names.append(QString::fromStdString(image->GetFileName()));
    return names;
}

} // namespace

class TestDocument : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void notifyRoutesHints();
    void queueOwnership();
    void pinnedImageOutlivesDisposal();
    void sourceFolderFollowsInplace_data();
    void sourceFolderFollowsInplace();
    void browseDestFolder_data();
    void browseDestFolder();
    void closeQuestion_data();
    void closeQuestion();
    void newDocumentAsksForSource();
    void thumbEdge_data();
    void thumbEdge();
    void settingsReadAndWritten();

    void openFolderOrder();
    void openMissingFolder();
    void reopenAdoptsQueuedImages();
    void adoptedImageTakesTheNewThumbnail_data();
    void adoptedImageTakesTheNewThumbnail();
    void cancelEndsOpen_data();
    void cancelEndsOpen();
    void openDuringLoadIsDeferred();
    void closeDuringLoadIsDeferred();
    void openSingleImage();
    void singleImageOpenIsALoad_data();
    void singleImageOpenIsALoad();
    void loadStartedForEveryLoad();
    void loadStepHookRunsInsideTheLoad();
    void singleImageNames_data();
    void singleImageNames();
    void startingUpOpensNothing();

private:
    void makeFolder();

    // One temporary directory shared by every test of this object; makeFolder fills it again each
    // time it is called.
    QTemporaryDir m_dir;
    QString m_folder;
};

void TestDocument::init()
{
    QVERIFY(m_dir.isValid());
}

void TestDocument::makeFolder()
{
    m_folder = m_dir.path() + QStringLiteral("/photos");
    // mkpath also succeeds when the folder already exists from an earlier test.
    QDir().mkpath(m_folder);
    // Three for the first scan, two for the second; names chosen so that no scan order can
    // interleave the groups by accident.
    const QStringList names { "c.jpg", "a.jpg", "b.jpg", "e.jpeg", "d.jpeg" };
    int seed = 0;
    // Seeds 0 to 4, one per file.
    for (const QString &name : names)
        writeJpeg(m_folder + QLatin1Char('/') + name, seed++);
}

void TestDocument::notifyRoutesHints()
{
    Document doc;
    StubView first, second;
    doc.AddView(&first);
    doc.AddView(&second);
    int deleted = 0;
    auto *image = new TrackedImage("/x/a.jpg", &deleted);
    doc.AddImage(image);
    // Adding an image tells every view, with no sender to skip.
    QCOMPARE(first.hints(), QList<DocHint> { DocHint::ImageAdded });
    QCOMPARE(second.hints(), QList<DocHint> { DocHint::ImageAdded });

    // 102 enqueues once per object and skips the sender.
    {
        // The turn is made under the document lock, which is released before Notify.
        const Document::Locker lock = doc.LockDoc();
        image->Rotate(90);
    }
    doc.Notify(&first, DocHint::RotationChanged, image);
    doc.Notify(&first, DocHint::RotationChanged, image);
    // Two notifications for the same image queue it once. The sender "first" gets neither call;
    // "second" has 1 + 2 = 3 calls.
    QCOMPARE(doc.GetQueuedCount(), 1);
    QVERIFY(doc.IsModified());
    QCOMPARE(first.calls.size(), 1);
    QCOMPARE(second.calls.size(), 3);
    QCOMPARE(second.calls.last().sender, &first);
    QCOMPARE(second.calls.last().image, image);

    // 103 is the document's own: dequeued, passed to no view.
    doc.Notify(&second, DocHint::TaskLeft, image);
    QCOMPARE(doc.GetQueuedCount(), 0);
    QVERIFY(!doc.IsModified());
    QCOMPARE(first.calls.size(), 1);
    QCOMPARE(second.calls.size(), 3);

    // A queue hint without an image changes nothing and reaches no view.
    doc.Notify(nullptr, DocHint::RotationChanged, nullptr);
    doc.Notify(nullptr, DocHint::TaskLeft, nullptr);
    QCOMPARE(doc.GetQueuedCount(), 0);
    QCOMPARE(second.calls.size(), 3);

    doc.Notify(&second, DocHint::QueueAbandoned, nullptr);
    // The abandon hint skips its sender "second", so only "first" gets it.
    QCOMPARE(first.hints().last(), DocHint::QueueAbandoned);
    QCOMPARE(second.calls.size(), 3);

    // A view that leaves while handling a hint is not called afterwards.
    first.onUpdate = [&](DocHint, PVRImage *) { doc.RemoveView(&second); };
    doc.DeleteContents();
    QCOMPARE(first.hints().last(), DocHint::ContentsEmptied);
    QCOMPARE(second.calls.size(), 3);
    // Emptying the contents deletes the one unqueued image, and the removed view misses
    // ContentsEmptied.
    QCOMPARE(deleted, 1);
}

void TestDocument::queueOwnership()
{
    int deleted = 0;
    {
        Document doc;
        auto *shown = new TrackedImage("/x/shown.jpg", &deleted);
        auto *queued = new TrackedImage("/x/queued.jpg", &deleted);
        auto *finished = new TrackedImage("/x/finished.jpg", &deleted);
        doc.AddImage(shown);
        doc.AddImage(queued);
        doc.AddImage(finished);
        // Both images are queued the same way as in notifyRoutesHints: a turn under the lock, then
        // a notification.
        for (PVRImage *image : { queued, finished }) {
            {
                const Document::Locker lock = doc.LockDoc();
                image->Rotate(90);
            }
            doc.Notify(nullptr, DocHint::RotationChanged, image);
        }
        QCOMPARE(doc.FindQueued("/x/queued.jpg"), queued);
        // The match is exact, so a change of case finds nothing.
        QCOMPARE(doc.FindQueued("/x/QUEUED.jpg"), nullptr);

        // Emptying deletes what is only shown and detaches what the task list shows.
        doc.DeleteContents();
        QCOMPARE(deleted, 1);
        QCOMPARE(doc.GetImageCount(), 0);
        QVERIFY(queued->GetDetached());
        QVERIFY(finished->GetDetached());

        // The task that leaves the list deletes its detached image.
        doc.OnImageDone(finished);
        // Deleted so far: shown, then finished; queued remains in the queue.
        QCOMPARE(deleted, 2);
        QCOMPARE(doc.GetQueuedCount(), 1);

        // An image still in the list survives a release; a detached one does not.
        auto *kept = new TrackedImage("/x/kept.jpg", &deleted);
        doc.AddImage(kept);
        doc.Enqueue(kept);
        doc.ReleaseQueue();
        QCOMPARE(doc.GetQueuedCount(), 0);
        // The release deletes the detached image queued but keeps kept, which is still listed, so
        // the count is 3.
        QCOMPARE(deleted, 3);
        QCOMPARE(doc.GetImages(), QList<PVRImage *> { kept });
    }
    // Destroying the document deletes kept, the last of the four images.
    QCOMPARE(deleted, 4);
}

void TestDocument::pinnedImageOutlivesDisposal()
{
    int deleted = 0;
    Document doc;
    auto *image = new TrackedImage("/x/a.jpg", &deleted);
    doc.AddImage(image);
    image->SetQueued(true);
    doc.Enqueue(image);
    // Two pins: neither emptying the contents nor the task's end may delete the image while either
    // pin remains.
    doc.PinImage(image);
    doc.PinImage(image);
    doc.DeleteContents();
    doc.OnImageDone(image);
    QCOMPARE(deleted, 0);
    doc.UnpinImage(image);
    // The first unpin leaves one pin, so nothing is deleted yet.
    QCOMPARE(deleted, 0);
    doc.UnpinImage(image);
    QCOMPARE(deleted, 1);

    // An image not due for deletion is left alone by its unpin.
    auto *other = new TrackedImage("/x/b.jpg", &deleted);
    doc.AddImage(other);
    doc.PinImage(other);
    doc.UnpinImage(other);
    QCOMPARE(deleted, 1);
    QCOMPARE(doc.GetImages(), QList<PVRImage *> { other });
}

void TestDocument::sourceFolderFollowsInplace_data()
{
    QTest::addColumn<bool>("inplace");
    QTest::addColumn<QString>("expectedDest");
    // In place, the new source folder also becomes the destination. Otherwise "/out" stays.
    QTest::newRow("in place") << true << QStringLiteral("/photos/new");
    QTest::newRow("destination kept") << false << QStringLiteral("/out");
}

void TestDocument::sourceFolderFollowsInplace()
{
    QFETCH(bool, inplace);
    QFETCH(QString, expectedDest);
    Document doc;
    PVRConfig config = doc.GetConfig();
    config.Inplace = inplace ? 1 : 0;
    config.DestPath = QStringLiteral("/out");
    doc.SetConfig(config);
    QSignalSpy sourceSpy(&doc, &Document::sourceFolderChanged);
    QSignalSpy destSpy(&doc, &Document::destFolderChanged);

    doc.SetSourceFolder(QStringLiteral("/photos/new"));
    QCOMPARE(doc.GetConfig().RootPath, QStringLiteral("/photos/new"));
    QCOMPARE(doc.GetConfig().DestPath, expectedDest);
    QCOMPARE(sourceSpy.size(), 1);
    QCOMPARE(sourceSpy.at(0).at(0).toString(), QStringLiteral("/photos/new"));
    // The destination signal fires only when the destination actually changed.
    QCOMPARE(destSpy.size(), inplace ? 1 : 0);

    // Checking "In-place" always copies the source folder; clearing it keeps the destination.
    doc.SetInplace(true);
    QCOMPARE(doc.GetConfig().Inplace, 1);
    QCOMPARE(doc.GetConfig().DestPath, QStringLiteral("/photos/new"));
    doc.SetInplace(false);
    QCOMPARE(doc.GetConfig().Inplace, 0);
    QCOMPARE(doc.GetConfig().DestPath, QStringLiteral("/photos/new"));
}

void TestDocument::browseDestFolder_data()
{
    QTest::addColumn<bool>("inplace");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("expectedDest");
    // Three cases: a chosen folder, a cancel given as an empty answer that keeps "/start", and
    // in-place mode, which asks nothing.
    QTest::newRow("chosen") << false << QStringLiteral("/chosen") << true
                            << QStringLiteral("/chosen");
    QTest::newRow("cancelled") << false << QString() << true << QStringLiteral("/start");
    QTest::newRow("in place does nothing")
        << true << QStringLiteral("/chosen") << false << QStringLiteral("/start");
}

void TestDocument::browseDestFolder()
{
    QFETCH(bool, inplace);
    QFETCH(QString, answer);
    QFETCH(bool, asked);
    QFETCH(QString, expectedDest);
    Document doc;
    PVRScriptedPrompt prompt;
    prompt.m_browseAnswers.push_back(answer);
    doc.SetPrompt(&prompt);
    PVRConfig config = doc.GetConfig();
    config.Inplace = inplace ? 1 : 0;
    config.DestPath = QStringLiteral("/start");
    doc.SetConfig(config);

    doc.BrowseDestFolder();
    // The prompt starts at the current destination, and only when it is asked at all.
    QCOMPARE(
        prompt.m_browseStarts, asked ? QStringList { QStringLiteral("/start") } : QStringList {});
    QCOMPARE(doc.GetConfig().DestPath, expectedDest);
}

void TestDocument::closeQuestion_data()
{
    QTest::addColumn<bool>("queued");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<bool>("result");
    // With nothing queued, no question is asked and the close goes ahead.
    QTest::newRow("empty queue asks nothing") << false << false << true;
    QTest::newRow("no keeps everything") << true << false << false;
    QTest::newRow("yes drops the queue") << true << true << true;
}

void TestDocument::closeQuestion()
{
    QFETCH(bool, queued);
    QFETCH(bool, answer);
    QFETCH(bool, result);
    int deleted = 0;
    Document doc;
    PVRScriptedPrompt prompt;
    prompt.m_yesNoAnswers.push_back(answer);
    doc.SetPrompt(&prompt);
    StubView view;
    doc.AddView(&view);
    auto *shown = new TrackedImage("/x/a.jpg", &deleted);
    auto *detached = new TrackedImage("/x/b.jpg", &deleted);
    doc.AddImage(detached);
    doc.AddImage(shown);
    if (queued) {
        for (PVRImage *image : { detached, shown }) {
            image->SetQueued(true);
            doc.Enqueue(image);
        }
        // Emptying the list detaches both; the second image comes back like a reload's.
        doc.DeleteContents();
        shown->SetDetached(false);
        doc.AddImage(shown);
    }
    // Earlier hints are cleared, so only what SaveModified sends is checked.
    view.calls.clear();

    QCOMPARE(doc.SaveModified(), result);
    QCOMPARE(prompt.m_questions.size(), queued ? 1 : 0);
    if (queued)
        QCOMPARE(prompt.m_questions.at(0),
            QStringLiteral("There are still images in the rotation queue.\n\nAre you sure "
                           "that you wish to quit and lose all pending rotations?"));
    const bool dropped = queued && answer;
    QCOMPARE(
        view.hints(), dropped ? QList<DocHint> { DocHint::QueueAbandoned } : QList<DocHint> {});
    // "No" keeps both images queued. "Yes" empties the queue, deletes the detached image and keeps
    // the shown one.
    QCOMPARE(doc.GetQueuedCount(), queued && !answer ? 2 : 0);
    QCOMPARE(shown->GetQueued(), queued && !answer);
    QCOMPARE(deleted, dropped ? 1 : 0);
    if (queued && !answer)
        doc.ReleaseQueue();
    if (!queued)
        QCOMPARE(doc.GetImageCount(), 2);
}

void TestDocument::newDocumentAsksForSource()
{
    Document doc;
    PVRConfig config = doc.GetConfig();
    config.Inplace = 0;
    config.RootPath = QStringLiteral("/last/source");
    config.DestPath = QStringLiteral("/last/dest");
    doc.SetConfig(config);
    QSignalSpy sourceSpy(&doc, &Document::sourceFolderChanged);
    QSignalSpy destSpy(&doc, &Document::destFolderChanged);
    QSignalSpy browseSpy(&doc, &Document::sourceBrowseRequested);

    // A new document starts empty, and its title counts 0 pending items.
    QVERIFY(doc.OnNewDocument());
    QCOMPARE(doc.GetTitle(), QStringLiteral("0 items pending"));
    // The signals carry the remembered source and destination folders.
    QCOMPARE(sourceSpy.value(0).value(0).toString(), QStringLiteral("/last/source"));
    QCOMPARE(destSpy.value(0).value(0).toString(), QStringLiteral("/last/dest"));
    // Posted: the browse opens once the event loop runs, not inside the call.
    QCOMPARE(browseSpy.size(), 0);
    QVERIFY(browseSpy.wait(5000));
    QCOMPARE(doc.GetImageCount(), 0);
}

void TestDocument::thumbEdge_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("edge");
    QTest::newRow("small") << 0 << 64;
    // Sizes 0, 1 and 2 give edges of 64, 128 and 256; any other value, including a negative one,
    // gives 0.
    QTest::newRow("medium") << 1 << 128;
    QTest::newRow("large") << 2 << 256;
    QTest::newRow("unknown") << 3 << 0;
    QTest::newRow("negative") << -1 << 0;
}

void TestDocument::thumbEdge()
{
    QFETCH(int, size);
    QFETCH(int, edge);
    QCOMPARE(Document::ThumbEdge(size), edge);
}

void TestDocument::settingsReadAndWritten()
{
    const QString file = m_dir.path() + QStringLiteral("/settings.ini");
    {
        // Each QSettings lives in its own block, so its values are written to the file when the
        // block ends, before the next one reads them.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("RootPath"), QStringLiteral("/remembered"));
        settings.setValue(QStringLiteral("Inplace"), 0);
    }
    {
        QSettings settings(file, QSettings::IniFormat);
        Document doc(&settings);
        QCOMPARE(doc.GetConfig().RootPath, QStringLiteral("/remembered"));
        QCOMPARE(doc.GetConfig().Inplace, 0);
        // The new destination goes back through the same QSettings the document read from.
        doc.SetDestFolder(QStringLiteral("/chosen"));
    }
    QSettings settings(file, QSettings::IniFormat);
    QCOMPARE(settings.value(QStringLiteral("DestPath")).toString(), QStringLiteral("/chosen"));
    QCOMPARE(settings.value(QStringLiteral("RootPath")).toString(), QStringLiteral("/remembered"));
    // Filter was never written by the test, so the document itself must have written it.
    QVERIFY(settings.contains(QStringLiteral("Filter")));
}

void TestDocument::openFolderOrder()
{
    makeFolder();
    Document doc;
    StubView view;
    doc.AddView(&view);
    QSignalSpy finished(&doc, &Document::loadFinished);
    QSignalSpy stopped(&doc, &Document::loadStopped);
    doc.AddLogLine(QStringLiteral("earlier line"));

    QVERIFY(doc.OpenFolder(m_folder));
    // OpenFolder returns with all five images added and the load already over.
    QVERIFY(!doc.IsLoading());
    const QStringList names = fileNames(doc.GetImages());
    QCOMPARE(names.size(), 5);
    // The three ".jpg" files come before the two ".jpeg" files.
    QCOMPARE(QStringList(names.mid(0, 3)).filter(QStringLiteral(".jpeg")).size(), 0);
    QCOMPARE(QStringList(names.mid(3)).filter(QStringLiteral(".jpeg")).size(), 2);
    QCOMPARE(view.hints().first(), DocHint::ContentsEmptied);
    QCOMPARE(view.hints().count(DocHint::ImageAdded), 5);
    QCOMPARE(doc.GetConfig().RootPath, m_folder);
    // The log keeps the earlier line and adds one line for the open.
    QCOMPARE(doc.GetLogLines(),
        (QStringList {
            QStringLiteral("earlier line"), QStringLiteral("Opening folder ") + m_folder }));

    // loadFinished comes later, from the event loop, not from inside OpenFolder.
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(5000));
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    QCOMPARE(stopped.size(), 0);

    // Loading again keeps the log and makes every image anew.
    QVERIFY(doc.OpenFolder(m_folder));
    // The second open adds one more log line, for 3 in all.
    QCOMPARE(doc.GetLogLines().size(), 3);
    QCOMPARE(doc.GetImageCount(), 5);
}

void TestDocument::openMissingFolder()
{
    Document doc;
    QSignalSpy finished(&doc, &Document::loadFinished);
    // A folder that does not exist still opens, and it yields no images.
    QVERIFY(doc.OpenFolder(m_dir.path() + QStringLiteral("/missing")));
    QCOMPARE(doc.GetImageCount(), 0);
    QVERIFY(finished.wait(5000));
    // loadFinished is sent with true even though nothing was found.
    QCOMPARE(finished.at(0).at(0).toBool(), true);
}

void TestDocument::reopenAdoptsQueuedImages()
{
    makeFolder();
    Document doc;
    // Spelled differently from the reload below: the same folder must find the same files.
    QVERIFY(doc.OpenFolder(m_folder + QStringLiteral("/./")));
    QList<PVRImage *> before = doc.GetImages();
    QCOMPARE(before.size(), 5);
    // Index 1 is a ".jpg" and index 4 a ".jpeg", one image from each scan.
    PVRImage *first = before.at(1);
    PVRImage *second = before.at(4);
    const QSize turnedSize = [&] {
        const Document::Locker lock = doc.LockDoc();
        first->Rotate(90);
        second->Rotate(180);
        first->SetQueued(true);
        second->SetQueued(true);
        return first->GetDisplaySize();
    }();
    doc.Notify(nullptr, DocHint::RotationChanged, first);
    doc.Notify(nullptr, DocHint::RotationChanged, second);

    QVERIFY(doc.OpenFolder(m_folder));
    const QList<PVRImage *> after = doc.GetImages();
    QCOMPARE(after.size(), 5);
    // The same objects come back, each exactly once, and are not detached.
    QCOMPARE(after.count(first), 1);
    QCOMPARE(after.count(second), 1);
    QVERIFY(!first->GetDetached());
    QVERIFY(!second->GetDetached());
    QCOMPARE(first->GetPendingRotation(), 90);
    QCOMPARE(second->GetPendingRotation(), 180);
    QCOMPARE(first->GetDisplaySize(), turnedSize);
    // Both images keep their pending turns, their display size and their place in the queue.
    QCOMPARE(doc.GetQueuedCount(), 2);
    const QStringList names = fileNames(after);
    // Five distinct names mean no file was loaded twice beside its adopted image.
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 5);

    doc.ReleaseQueue();
}

void TestDocument::adoptedImageTakesTheNewThumbnail_data()
{
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("running"); // the running task's angle; 0: no task runs
    QTest::addColumn<bool>("replaced"); // the task's rename has happened before the reload
    QTest::addColumn<int>("shown"); // the turn the adopted thumbnail shows
    // Without a replaced file, the thumbnail shows running + pending, for example 90 + 180 = 270,
    // written as -90. With the file replaced, it shows only the pending turn.
    QTest::newRow("pending turn") << 90 << 0 << false << 90;
    QTest::newRow("running, file not yet replaced") << 0 << 90 << false << 90;
    QTest::newRow("running, file replaced") << 0 << 90 << true << 0;
    QTest::newRow("running and queued again") << 180 << 90 << false << -90;
    QTest::newRow("running and queued again, file replaced") << 180 << -90 << true << 180;
}

// A reload at another thumbnail size: a queued image shows the new size's thumbnail, turned as
// its file will be.
void TestDocument::adoptedImageTakesTheNewThumbnail()
{
    QFETCH(int, pending);
    QFETCH(int, running);
    QFETCH(bool, replaced);
    QFETCH(int, shown);
    makeFolder();
    const QString path = m_folder + QStringLiteral("/b.jpg");
    Document doc;
    PVRConfig config = doc.GetConfig();
    // The first load uses thumbnail size 0; the reload below uses size 2.
    config.ThumbSize = 0;
    doc.SetConfig(config);
    QVERIFY(doc.OpenFolder(m_folder));
    PVRImage *image = nullptr;
    for (PVRImage *candidate : doc.GetImages()) {
        if (candidate->GetPath() == path.toStdString())
            image = candidate;
    }
    QVERIFY(image);
    std::optional<TaskTake> task;
    if (running != 0) {
        {
            const Document::Locker lock = doc.LockDoc();
            image->Rotate(running);
        }
        doc.Notify(nullptr, DocHint::RotationChanged, image);
        // One task is taken and started. Its angle must equal the turn just queued.
        task = doc.Queue().Take(1);
        QVERIFY(task);
        doc.Queue().Started(&*task);
        QCOMPARE(task->angle, running);
    }
    {
        const Document::Locker lock = doc.LockDoc();
        // The image is queued again, with any further turn added on top of the one that is
        // running.
        image->SetQueued(true);
        if (pending != 0)
            image->Rotate(pending);
    }
    doc.Notify(nullptr, DocHint::RotationChanged, image);
    if (replaced) {
        // Copying and then renaming over the original replaces b.jpg with a new file of the same
        // content before the reload reads it.
        const QString aside = m_folder + QStringLiteral("/b.new");
        QVERIFY(QFile::copy(path, aside));
        QVERIFY(std::rename(qPrintable(aside), qPrintable(path)) == 0);
    }

    config.ThumbSize = 2;
    doc.SetConfig(config);
    QVERIFY(doc.OpenFolder(m_folder));
    QVERIFY(doc.GetImages().contains(image));

    // A separate document that opens only b.jpg at the new size gives the unturned thumbnail
    // expected, which is then turned by the shown angle.
    Document fresh;
    fresh.SetConfig(config);
    QVERIFY(fresh.OpenFolder(path));
    QCOMPARE(fresh.GetImageCount(), 1);
    LWImage expected(*fresh.GetImages().at(0));
    if (shown != 0)
        expected.Rotate(shown);
    QCOMPARE(image->GetDisplaySize(), expected.GetDisplaySize());
    QCOMPARE(image->GetBitmap().pixels, expected.GetBitmap().pixels);

    // The started task is finished with its id, and the queue is released before the document
    // goes.
    if (task) {
        TaskReport ended;
        ended.id = task->id;
        doc.Queue().Finish(ended);
    }
    doc.ReleaseQueue();
}

void TestDocument::cancelEndsOpen_data()
{
    QTest::addColumn<int>("cancelAt"); // the hint 101 count at which the view cancels
    QTest::addColumn<int>("expectedImages");
    // Cancelled at the first: the next thumbnail ends the load and no "*.jpeg" scan runs.
    QTest::newRow("first thumbnail") << 1 << 1;
    // Cancelled at the last: no thumbnail follows, yet the open still ends as stopped.
    QTest::newRow("last thumbnail") << 5 << 5;
}

void TestDocument::cancelEndsOpen()
{
    QFETCH(int, cancelAt);
    QFETCH(int, expectedImages);
    makeFolder();
    Document doc;
    StubView view;
    doc.AddView(&view);
    int added = 0;
    // The view cancels from inside the ImageAdded notification whose count is cancelAt.
    view.onUpdate = [&](DocHint hint, PVRImage *) {
        if (hint == DocHint::ImageAdded && ++added == cancelAt)
            doc.RequestCancel();
    };
    bool returned = false;
    bool loadingAtStop = true;
    bool returnedAtStop = false;
    // Records, at the moment loadStopped arrives, whether OpenFolder has returned and whether
    // loading is still reported.
    connect(&doc, &Document::loadStopped, this, [&] {
        loadingAtStop = doc.IsLoading();
        returnedAtStop = returned;
    });
    QSignalSpy stopped(&doc, &Document::loadStopped);
    QSignalSpy finished(&doc, &Document::loadFinished);

    doc.OpenFolder(m_folder);
    returned = true;
    QCOMPARE(doc.GetImageCount(), expectedImages);
    QVERIFY(fileNames(doc.GetImages()).filter(QStringLiteral(".jpeg")).isEmpty()
        || expectedImages == 5);
    QVERIFY(stopped.wait(5000));
    // The stop arrives only after OpenFolder has returned and the load has ended, and it takes the
    // place of loadFinished.
    QVERIFY(returnedAtStop);
    QVERIFY(!loadingAtStop);
    QCOMPARE(finished.size(), 0);

    // No cancel request outlives its load.
    view.onUpdate = nullptr;
    QVERIFY(doc.OpenFolder(m_folder));
    // The next open loads all five images and finishes normally. The stop count stays at 1.
    QCOMPARE(doc.GetImageCount(), 5);
    QVERIFY(finished.wait(5000));
    QCOMPARE(stopped.size(), 1);
}

void TestDocument::openDuringLoadIsDeferred()
{
    makeFolder();
    const QString other = m_dir.path() + QStringLiteral("/other");
    QDir().mkpath(other);
    writeJpeg(other + QStringLiteral("/z.jpg"));

    Document doc;
    StubView view;
    doc.AddView(&view);
    bool reopened = false;
    view.onUpdate = [&](DocHint hint, PVRImage *) {
        if (hint == DocHint::ImageAdded && !reopened) {
            reopened = true;
            // OnOpenDocument says yes from inside the running load. One image is there when it is
            // asked.
            QVERIFY(doc.OnOpenDocument(other));
            // Nothing was emptied under the running load.
            QCOMPARE(doc.GetImageCount(), 1);
        }
    };
    QSignalSpy stopped(&doc, &Document::loadStopped);
    QSignalSpy finished(&doc, &Document::loadFinished);
    doc.OpenFolder(m_folder);
    QVERIFY(stopped.wait(5000));
    // The first load stops; the deferred open then runs and finishes once, leaving only z.jpg with
    // other as the root.
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(fileNames(doc.GetImages()), QStringList { QStringLiteral("z.jpg") });
    QCOMPARE(doc.GetConfig().RootPath, other);
}

void TestDocument::closeDuringLoadIsDeferred()
{
    makeFolder();
    Document doc;
    StubView view;
    doc.AddView(&view);
    bool closeAnswer = true;
    view.onUpdate = [&](DocHint hint, PVRImage *) {
        // At the second image, OnCloseDocument is asked from inside the load.
        if (hint == DocHint::ImageAdded && doc.GetImageCount() == 2)
            closeAnswer = doc.OnCloseDocument();
    };
    QSignalSpy deferred(&doc, &Document::closeDeferred);
    doc.OpenFolder(m_folder);
    QVERIFY(!closeAnswer);
    // The close is refused, and the load ends with the two images it already had.
    QCOMPARE(doc.GetImageCount(), 2);
    QVERIFY(deferred.wait(5000));
    view.onUpdate = nullptr;
    // Once no load is running, the close is accepted and the contents are emptied.
    QVERIFY(doc.OnCloseDocument());
    QCOMPARE(doc.GetImageCount(), 0);
}

void TestDocument::openSingleImage()
{
    makeFolder();
    Document doc;
    QSignalSpy finished(&doc, &Document::loadFinished);
    const QString path = m_folder + QStringLiteral("/b.jpg");
    QVERIFY(doc.OpenFolder(path));
    QCOMPARE(fileNames(doc.GetImages()), QStringList { QStringLiteral("b.jpg") });
    // The root becomes the file's folder, and opening a single file writes no log line.
    QCOMPARE(doc.GetConfig().RootPath, m_folder);
    QVERIFY(doc.GetLogLines().isEmpty());
    QVERIFY(finished.wait(5000));

    // A file that is no JPEG is handed to the folder scans, which find nothing under it.
    const QString text = m_folder + QStringLiteral("/notes.txt");
    QVERIFY(testjpeg::writeFile(text, "not a picture"));
    doc.OpenFolder(text);
    QCOMPARE(doc.GetImageCount(), 0);
    // The text file's own path is logged as the folder being opened.
    QCOMPARE(doc.GetLogLines(), QStringList { QStringLiteral("Opening folder ") + text });
}

// Inside a single-file open (its hint 101), a close or another open waits for the open to end,
// as during a folder load.
void TestDocument::singleImageOpenIsALoad_data()
{
    QTest::addColumn<bool>("close");
    QTest::newRow("close") << true;
    QTest::newRow("open another folder") << false;
}

void TestDocument::singleImageOpenIsALoad()
{
    QFETCH(bool, close);
    makeFolder();
    const QString other = m_dir.path() + QStringLiteral("/other");
    QDir().mkpath(other);
    writeJpeg(other + QStringLiteral("/z.jpg"));

    Document doc;
    StubView view;
    doc.AddView(&view);
    bool answered = false;
    bool answer = true;
    view.onUpdate = [&](DocHint hint, PVRImage *) {
        if (hint != DocHint::ImageAdded || answered)
            return;
        answered = true;
        QVERIFY(doc.IsLoading());
        answer = close ? doc.OnCloseDocument() : doc.OnOpenDocument(other);
    };
    QSignalSpy deferred(&doc, &Document::closeDeferred);
    QSignalSpy stopped(&doc, &Document::loadStopped);
    QSignalSpy finished(&doc, &Document::loadFinished);
    QVERIFY(doc.OpenFolder(m_folder + QStringLiteral("/b.jpg")));
    QVERIFY(answered);
    // The close is refused, while the other open is accepted for later.
    QCOMPARE(answer, !close);
    QVERIFY(!doc.IsLoading());
    // OpenFolder returns with loading over and only b.jpg loaded.
    QCOMPARE(fileNames(doc.GetImages()), QStringList { QStringLiteral("b.jpg") });
    QVERIFY(stopped.wait(60000));
    if (close) {
        // A close asked during the load arrives as closeDeferred, and the load never reports
        // loadFinished.
        QTRY_COMPARE_WITH_TIMEOUT(deferred.size(), 1, 60000);
        QCOMPARE(finished.size(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QCOMPARE(deferred.size(), 0);
    // The deferred open replaces b.jpg with z.jpg and moves the root to other.
    QCOMPARE(fileNames(doc.GetImages()), QStringList { QStringLiteral("z.jpg") });
    QCOMPARE(doc.GetConfig().RootPath, other);
}

void TestDocument::loadStartedForEveryLoad()
{
    makeFolder();
    Document doc;
    StubView view;
    doc.AddView(&view);
    QSignalSpy started(&doc, &Document::loadStarted);
    QSignalSpy finished(&doc, &Document::loadFinished);
    QSignalSpy stopped(&doc, &Document::loadStopped);
    // Started before the old contents go.
    connect(&doc, &Document::loadStarted, this, [&] { QVERIFY(view.calls.isEmpty()); });
    doc.OpenFolder(m_folder);
    QCOMPARE(started.size(), 1);
    disconnect(&doc, &Document::loadStarted, this, nullptr);
    doc.OpenFolder(m_folder + QStringLiteral("/a.jpg"));
    // A single-file open also counts as a load.
    QCOMPARE(started.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 60000);

    // An open deferred during a load starts a load of its own once it runs.
    bool reopened = false;
    view.onUpdate = [&](DocHint hint, PVRImage *) {
        if (hint == DocHint::ImageAdded && !reopened) {
            reopened = true;
            doc.OnOpenDocument(m_folder);
        }
    };
    doc.OpenFolder(m_folder);
    QCOMPARE(started.size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 60000);
    // The interrupted third load stops. The deferred open then starts a fourth load, which is
    // counted as the third finished load.
    QCOMPARE(started.size(), 4);
    QCOMPARE(stopped.size(), 1);

    doc.SetStartingUp(true);
    doc.OpenFolder(m_folder);
    // While starting up, an open starts no load.
    QCOMPARE(started.size(), 4);
}

void TestDocument::loadStepHookRunsInsideTheLoad()
{
    makeFolder();
    Document doc;
    QList<int> counts;
    doc.SetLoadStepHook([&] {
        QVERIFY(doc.IsLoading());
        counts.append(doc.GetImageCount());
    });
    doc.OpenFolder(m_folder);
    // The hook runs once after each image is added, with the count so far, while the load is still
    // running.
    QCOMPARE(counts, (QList<int> { 1, 2, 3, 4, 5 }));
    counts.clear();
    doc.OpenFolder(m_folder + QStringLiteral("/e.jpeg"));
    QCOMPARE(counts, QList<int> { 1 });
    doc.SetLoadStepHook({});
    doc.OpenFolder(m_folder);
    // An empty hook is no longer called, so the counts stay as they were.
    QCOMPARE(counts, QList<int> { 1 });
}

void TestDocument::singleImageNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sibling"); // a file the name could be mistaken for
    QTest::addColumn<bool>("relative");
    // In each row the file must be opened exactly: a name with glob characters must not match
    // "a1x.jpg", and "B.jpg" must not match "b.jpg". A relative path must end up absolute.
    QTest::newRow("wildcard characters")
        << QStringLiteral("a[1]*.jpg") << QStringLiteral("a1x.jpg") << false;
    QTest::newRow("case twin") << QStringLiteral("B.jpg") << QStringLiteral("b.jpg") << false;
    QTest::newRow("relative path") << QStringLiteral("r.jpg") << QString() << true;
}

void TestDocument::singleImageNames()
{
    QFETCH(QString, name);
    QFETCH(QString, sibling);
    QFETCH(bool, relative);
    // Each row gets its own folder, so files from other rows cannot be matched.
    const QString folder = m_dir.path() + QStringLiteral("/single_") + QString::number(qHash(name));
    QVERIFY(QDir().mkpath(folder));
    writeJpeg(folder + QLatin1Char('/') + name);
    if (!sibling.isEmpty())
        writeJpeg(folder + QLatin1Char('/') + sibling);
    const QString current = QDir::currentPath();
    QString path = folder + QLatin1Char('/') + name;
    if (relative) {
        QVERIFY(QDir::setCurrent(folder));
        path = QStringLiteral("./") + name;
    }
    Document doc;
    const bool opened = doc.OpenFolder(path);
    // The working directory is restored before any check, so a failing check cannot leave it
    // changed.
    QDir::setCurrent(current);
    QVERIFY(opened);
    const QList<PVRImage *> images = doc.GetImages();
    QCOMPARE(images.size(), 1);
    // The stored path is the absolute one, even for the "./" form of the path.
    QCOMPARE(QString::fromStdString(images.at(0)->GetPath()), folder + QLatin1Char('/') + name);
    QCOMPARE(doc.GetConfig().RootPath, folder);
}

void TestDocument::startingUpOpensNothing()
{
    makeFolder();
    Document doc;
    StubView view;
    doc.AddView(&view);
    doc.SetStartingUp(true);
    QVERIFY(doc.OpenFolder(m_folder));
    // While starting up, OpenFolder returns true but sends no hint and writes no log line.
    QVERIFY(view.calls.isEmpty());
    QVERIFY(doc.GetLogLines().isEmpty());
    doc.SetStartingUp(false);
    QVERIFY(doc.OpenFolder(m_folder));
    QCOMPARE(doc.GetImageCount(), 5);
}

// QSignalSpy::wait and QTRY_COMPARE in these tests need the event loop of the application object
// this macro creates.
QTEST_MAIN(TestDocument)
#include "tst_document.moc"
