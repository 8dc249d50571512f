// Tests of RotationQueue as a state machine, without threads or widgets: sequences of presses,
// takes, cancels, reloads with adoption, failures, abandons and closes, and the rows, pending
// turns, output names and deletions they leave.
#include "document.h"
#include "lwimg.h"
#include "pvrimg.h"
#include "pvrprompt.h"
#include "rotationqueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// An image that says when it is deleted.
class TrackedImage : public PVRImage
{
public:
    TrackedImage(const QString &in_path, const QString &in_name, QStringList *inout_deleted)
        : PVRImage(LWImage(in_path.toStdString(), LWBitmap {}))
        , m_name(in_name)
        , m_deleted(inout_deleted)
    { }
    ~TrackedImage() override { m_deleted->append(m_name); }

private:
    QString m_name;
    QStringList *m_deleted;
};

// Runs the steps of one sequence on a document and its queue, in a temporary folder that stands
// for "/": a path such as "A/x.jpg" names a file in it. Each step is "verb arguments", optionally
// followed by "=> expected":
//   file P              creates the file P
//   image I P           a new image I of the file P joins the image list
//   press I ANGLE       turns I's thumbnail by ANGLE and sends hint 102 (a press in the grid)
//   turn I ANGLE        the first half of a press: the thumbnail turns, the hint is still to come
//   hint I              the second half: hint 102 for I
//   take => I ANGLE     a worker takes the next row and starts it: its image and the angle it
//                       took ("none": nothing)
//   write I             I's running task wrote its output (a new file) and ends
//   fail I              I's running task ends without writing
//   cancel I => yes|no  cancels I's row; "task" instead of I names I's running task's row
//   abandon             the person drops the queue (the close question answered Yes)
//   clear               the image list is emptied, as a reload or a close does
//   adopt I => yes|no   a reload finds I's file among the queued images and shows I again
//   rows => ...         the rows as "I:ROTATION" ("*" after a taken one); "-" for none
//   out I => P          the output of I's row ("-": none)
//   pending I => ANGLE  I's pending rotation
//   shown I => yes|no   whether the task list shows I (its m_bQueued)
//   queued => N         the document's queue count
//   find P => I|none    FindQueued(P)
//   idle => yes|no      no row and no running task
//   deleted => I...     the images deleted so far, in order ("-": none)
class Sequence
{
public:
    explicit Sequence(const QString &in_root)
        : m_root(in_root)
    {
        m_doc.SetPrompt(&m_prompt);
    }
    ~Sequence()
    {
        // The finishing steps posted by Finish run before the document goes.
        QCoreApplication::sendPostedEvents(&m_doc.Queue(), QEvent::MetaCall);
        m_doc.SetPrompt(nullptr);
    }

    Document &Doc() { return m_doc; }
    QString Path(const QString &in_relative) const
    {
        return m_root + QLatin1Char('/') + in_relative;
    }

    QString Run(const QString &in_step)
    {
        const QStringList parts = in_step.split(QStringLiteral(" => "));
        const QStringList words = parts.at(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString verb = words.value(0);
        const QString name = words.value(1);
        RotationQueue &queue = m_doc.Queue();
        if (verb == QLatin1String("file"))
            return MakeFile(Path(name)) ? QString() : QStringLiteral("cannot write");
        if (verb == QLatin1String("image")) {
            auto *image = new TrackedImage(Path(words.value(2)), name, &m_deleted);
            m_images.insert(name, image);
            m_doc.AddImage(image);
            return {};
        }
        if (verb == QLatin1String("press") || verb == QLatin1String("turn")) {
            PVRImage *image = m_images.value(name);
            {
                const Document::Locker lock = m_doc.LockDoc();
                image->Rotate(words.value(2).toInt());
            }
            if (verb == QLatin1String("press"))
                m_doc.Notify(nullptr, DocHint::RotationChanged, image);
            return {};
        }
        if (verb == QLatin1String("hint")) {
            m_doc.Notify(nullptr, DocHint::RotationChanged, m_images.value(name));
            return {};
        }
        if (verb == QLatin1String("take")) {
            QHash<RotationQueue::Id, PVRImage *> images;
            for (const RotationQueue::Row &row : queue.Rows())
                images.insert(row.id, row.image);
            std::optional<TaskTake> take = queue.Take(8);
            if (!take)
                return QStringLiteral("none");
            queue.Started(&*take);
            m_tasks.insert(images.value(take->id), *take);
            return NameOf(images.value(take->id)) + QLatin1Char(' ') + QString::number(take->angle);
        }
        if (verb == QLatin1String("write") || verb == QLatin1String("fail")) {
            const auto task = m_tasks.find(m_images.value(name));
            if (task == m_tasks.end())
                return QStringLiteral("not running");
            TaskReport report;
            report.id = task->id;
            report.angle = task->angle;
            report.source = task->source;
            report.output = task->output;
            if (verb == QLatin1String("write")) {
                report.kind = TaskReport::Kind::Rotated;
                // A turn writes a new file in place of the old one: a new inode.
                if (!MakeFile(task->output))
                    return QStringLiteral("cannot write");
            } else {
                report.kind = TaskReport::Kind::Failed;
            }
            m_tasks.erase(task);
            queue.Finish(report);
            QCoreApplication::sendPostedEvents(&queue, QEvent::MetaCall);
            return {};
        }
        if (verb == QLatin1String("cancel")) {
            RotationQueue::Id id = 0;
            if (name == QLatin1String("task")) {
                const auto task = m_tasks.find(m_images.value(words.value(2)));
                id = task == m_tasks.end() ? 0 : task->id;
            } else {
                for (const RotationQueue::Row &row : queue.Rows()) {
                    if (row.image == m_images.value(name))
                        id = row.id;
                }
            }
            return queue.Cancel(id) ? QStringLiteral("yes") : QStringLiteral("no");
        }
        if (verb == QLatin1String("abandon")) {
            m_prompt.m_yesNoAnswers.push_back(true);
            return m_doc.SaveModified() ? QString() : QStringLiteral("kept");
        }
        if (verb == QLatin1String("clear")) {
            m_doc.DeleteContents();
            return {};
        }
        if (verb == QLatin1String("adopt")) {
            PVRImage *image = m_images.value(name);
            PVRImage *found = m_doc.FindQueued(image->GetPath());
            if (found != image || !image->GetDetached())
                return QStringLiteral("no");
            {
                const Document::Locker lock = m_doc.LockDoc();
                image->SetDetached(false);
            }
            m_doc.AddImage(image);
            return QStringLiteral("yes");
        }
        if (verb == QLatin1String("rows")) {
            QStringList rows;
            for (const RotationQueue::Row &row : queue.Rows())
                rows << NameOf(row.image) + QLatin1Char(':') + QString::number(row.rotation)
                        + (row.taken ? QStringLiteral("*") : QString());
            return rows.isEmpty() ? QStringLiteral("-") : rows.join(QLatin1Char(' '));
        }
        if (verb == QLatin1String("out")) {
            for (const RotationQueue::Row &row : queue.Rows()) {
                if (row.image == m_images.value(name))
                    return row.output.isEmpty() ? QStringLiteral("-") : Relative(row.output);
            }
            return QStringLiteral("no row");
        }
        if (verb == QLatin1String("pending")) {
            const Document::Locker lock = m_doc.LockDoc();
            return QString::number(m_images.value(name)->GetPendingRotation());
        }
        if (verb == QLatin1String("shown")) {
            const Document::Locker lock = m_doc.LockDoc();
            return m_images.value(name)->GetQueued() ? QStringLiteral("yes") : QStringLiteral("no");
        }
        if (verb == QLatin1String("queued"))
            return QString::number(m_doc.GetQueuedCount());
        if (verb == QLatin1String("find")) {
            PVRImage *found = m_doc.FindQueued(Path(name).toStdString());
            return found ? NameOf(found) : QStringLiteral("none");
        }
        if (verb == QLatin1String("idle"))
            return queue.IsIdle() ? QStringLiteral("yes") : QStringLiteral("no");
        if (verb == QLatin1String("deleted"))
            return m_deleted.isEmpty() ? QStringLiteral("-") : m_deleted.join(QLatin1Char(' '));
        return QStringLiteral("unknown step");
    }

    RotationQueue::OutputRule Rule() const { return m_doc.CurrentOutputRule(); }

private:
    QString Relative(const QString &in_path) const { return in_path.mid(m_root.size() + 1); }

    bool MakeFile(const QString &in_path)
    {
        QDir().mkpath(QFileInfo(in_path).absolutePath());
        // Written aside and renamed, as a turn does: the name gets a new inode.
        const QString aside = in_path + QStringLiteral(".new");
        QFile file(aside);
        if (!file.open(QIODevice::WriteOnly) || file.write("photo") != 5)
            return false;
        file.close();
        return std::rename(
                   QFile::encodeName(aside).constData(), QFile::encodeName(in_path).constData())
            == 0;
    }

    QString NameOf(const PVRImage *in_image) const
    {
        for (auto it = m_images.cbegin(); it != m_images.cend(); ++it) {
            if (it.value() == in_image)
                return it.key();
        }
        return QStringLiteral("?");
    }

    QString m_root;
    QStringList m_deleted; // before the document: its images are deleted while it goes
    PVRScriptedPrompt m_prompt;
    Document m_doc;
    QHash<QString, PVRImage *> m_images; // owned by the document
    QHash<PVRImage *, TaskTake> m_tasks;
};

} // namespace

class TestRotationQueue : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void sequences();
    void destinationThatIsTheSourceUnderAnotherName_data();
    void destinationThatIsTheSourceUnderAnotherName();
    void imagesOfTheQueueAreDeletedWithIt();
};

void TestRotationQueue::sequences_data()
{
    QTest::addColumn<bool>("inplace");
    QTest::addColumn<QStringList>("steps");

    // The life of a row.
    QTest::newRow("turns add up in one row")
        << true
        << QStringList { "image a A/x.jpg", "press a 90", "press a 90", "rows => a:180",
               "pending a => 180", "shown a => yes", "queued => 1", "idle => no" };
    QTest::newRow("turns that cancel out leave the queue")
        << true
        << QStringList { "image a A/x.jpg", "image b A/y.jpg", "press a 90", "press b 90",
               "press a -90", "rows => b:90", "pending a => 0", "shown a => no", "queued => 1",
               "press b -90", "idle => yes", "queued => 0" };
    QTest::newRow("a row turned again keeps its place")
        << true
        << QStringList { "image a A/x.jpg", "image b A/y.jpg", "press a 90", "press b 90",
               "press a 180", "rows => a:-90 b:90" };
    QTest::newRow("a take leaves the row and takes the turn")
        << true
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "press a 90", "take => a 90",
               "rows => -", "pending a => 0", "idle => no", "find A/x.jpg => a", "write a",
               "shown a => no", "queued => 0", "idle => yes", "deleted => -" };
    QTest::newRow("a turn queued while the task runs waits for it")
        << true
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "press a 90", "take => a 90",
               "press a 180", "rows => a:180", "take => none", "write a", "rows => a:180",
               "shown a => yes", "take => a 180", "write a", "queued => 0" };
    // The worker ends its task on its own thread, so it can end between a press's turn and the
    // hint that queues it: the turn must survive until the hint gives it a row.
    QTest::newRow("a task that ends between a press and its hint keeps the press")
        << true
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "press a 90", "take => a 90",
               "turn a 90", "write a", "pending a => 90", "queued => 1", "hint a", "rows => a:90",
               "shown a => yes", "take => a 90", "write a", "queued => 0", "idle => yes",
               "deleted => -" };
    QTest::newRow("turns cancelled while the task runs: it finishes the image")
        << true
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "press a 90", "take => a 90",
               "press a 90", "press a -90", "rows => -", "shown a => yes", "queued => 1", "write a",
               "shown a => no", "queued => 0" };
    QTest::newRow("a failed task turns the thumbnail back and drops the turn queued meanwhile")
        << true
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "press a 90", "take => a 90",
               "press a 90", "fail a", "rows => -", "pending a => 0", "shown a => no",
               "queued => 0" };
    QTest::newRow("several tasks run, one per image")
        << true
        << QStringList { "image a A/x.jpg", "image b A/y.jpg", "press a 90", "press b -90",
               "take => a 90", "press a 90", "take => b -90", "take => none", "file A/x.jpg",
               "write a", "take => a 90" };
    QTest::newRow("cancel drops a pending row, never a running task")
        << true
        << QStringList { "image a A/x.jpg", "image b A/y.jpg", "press a 90", "press b 180",
               "take => a 90", "cancel task a => no", "cancel b => yes", "rows => -",
               "pending b => 0", "shown b => no", "cancel b => no", "queued => 1", "fail a",
               "idle => yes" };

    // Reloads and closes: who deletes what, and when.
    QTest::newRow("a reload adopts a queued image and deletes the others")
        << true
        << QStringList { "image a A/x.jpg", "image b A/y.jpg", "press a 90", "clear",
               "deleted => b", "find A/x.jpg => a", "adopt a => yes", "rows => a:90",
               "image c A/y.jpg", "find A/y.jpg => none" };
    QTest::newRow("a detached image goes when its turns cancel out")
        << true
        << QStringList { "image a A/x.jpg", "press a 90", "clear", "deleted => -",
               "cancel a => yes", "deleted => a", "queued => 0" };
    QTest::newRow("a detached image lives until its running task ends")
        << true
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "press a 90", "take => a 90", "clear",
               "deleted => -", "find A/x.jpg => a", "write a", "deleted => a",
               "find A/x.jpg => none" };
    QTest::newRow("a reload during the task adopts the image by the output it writes")
        << false
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "press a 90", "take => a 90", "clear",
               "find A/x.jpg => none", "find D/x.jpg => a", "adopt a => no", "write a",
               "deleted => a" };
    QTest::newRow("abandon keeps the running task's image until it ends")
        << true
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "image b A/y.jpg", "press a 90",
               "press b 90", "take => a 90", "clear", "abandon", "rows => -", "queued => 0",
               "deleted => b", "take => none", "write a", "deleted => b a", "idle => yes" };
    QTest::newRow("close with the queue dropped deletes every image")
        << true
        << QStringList { "image a A/x.jpg", "image b A/y.jpg", "press a 90", "abandon",
               "shown a => no", "clear", "deleted => a b", "idle => yes" };

    // Output names into a destination D.
    QTest::newRow("live rows number the same name")
        << false
        << QStringList { "image a A/x.jpg", "image b B/x.jpg", "image c C/x.jpg", "press a 90",
               "press b 90", "press c 90", "out a => D/x.jpg", "out b => D/x (2).jpg",
               "out c => D/x (3).jpg" };
    QTest::newRow("a cancelled row frees its name")
        << false
        << QStringList { "image a A/x.jpg", "image b B/x.jpg", "press a 90", "press a -90",
               "press b 90", "out b => D/x.jpg" };
    QTest::newRow("a running task claims its output, a failed one frees it")
        << false
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "image b B/x.jpg", "image c C/x.jpg",
               "press a 90", "take => a 90", "press b 90", "out b => D/x (2).jpg", "fail a",
               "press c 90", "out c => D/x.jpg" };
    QTest::newRow("the same photo turned again replaces its own output")
        << false
        << QStringList { "file A/x.jpg", "image a A/x.jpg", "image b B/x.jpg", "press a 90",
               "take => a 90", "write a", "press a 90", "out a => D/x.jpg", "press b 90",
               "out b => D/x (2).jpg" };
}

void TestRotationQueue::sequences()
{
    QFETCH(bool, inplace);
    QFETCH(QStringList, steps);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        Sequence sequence(dir.path());
        PVRConfig config = sequence.Doc().GetConfig();
        config.Inplace = inplace ? 1 : 0;
        config.DestPath = sequence.Path(QStringLiteral("D"));
        sequence.Doc().SetConfig(config);
        for (const QString &step : steps) {
            const qsizetype arrow = step.indexOf(QStringLiteral(" => "));
            const QString expected = arrow < 0 ? QString() : step.mid(arrow + 4);
            const QString result = sequence.Run(step);
            if (result != expected)
                QFAIL(qPrintable(QStringLiteral("%1: got '%2'").arg(step, result)));
        }
    }
}

void TestRotationQueue::destinationThatIsTheSourceUnderAnotherName_data()
{
    QTest::addColumn<QString>("alias"); // how the destination names the source folder R
    QTest::newRow("a link") << "link";
    QTest::newRow("a path through ..") << "R/sub/..";
    QTest::newRow("./") << "R/./";
    QTest::newRow("a bind mount") << "bind";
}

// With --recursive a photo of R/sub turned into R under another name must not replace R's own
// photo of the same name: folders are compared by device and inode, not by their path text.
void TestRotationQueue::destinationThatIsTheSourceUnderAnotherName()
{
    QFETCH(QString, alias);
    QTemporaryDir dir;
    const QDir root(dir.path());
    QVERIFY(root.mkpath(QStringLiteral("R/sub")) && root.mkpath(QStringLiteral("M")));
    for (const char *name : { "R/x.jpg", "R/sub/x.jpg" }) {
        QFile file(root.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QString dest = root.filePath(alias);
    if (alias == QLatin1String("link")) {
        dest = root.filePath(QStringLiteral("L"));
        QVERIFY(QFile::link(root.filePath(QStringLiteral("R")), dest));
    } else if (alias == QLatin1String("bind")) {
        dest = root.filePath(QStringLiteral("M"));
        if (QProcess::execute(QStringLiteral("mount"),
                { QStringLiteral("--bind"), root.filePath(QStringLiteral("R")), dest })
            != 0)
            QSKIP("bind mounts are not permitted here");
    }
    const auto unmount = qScopeGuard([&] {
        if (alias == QLatin1String("bind"))
            QProcess::execute(QStringLiteral("umount"), { dest });
    });
    Document doc;
    PVRImage image(LWImage(root.filePath(QStringLiteral("R/sub/x.jpg")).toStdString(), {}));
    RotationQueue::OutputRule rule;
    rule.inplace = false;
    rule.destFolder = dest;
    rule.rootFolder = root.filePath(QStringLiteral("R"));
    const QString output
        = doc.Queue().OutputFor(&image, root.filePath(QStringLiteral("R/sub/x.jpg")), rule);
    QCOMPARE(QFileInfo(output).fileName(), QStringLiteral("x (2).jpg"));
}

// Whatever the queue still holds when the document goes is deleted with it, exactly once.
void TestRotationQueue::imagesOfTheQueueAreDeletedWithIt()
{
    QStringList deleted;
    {
        Document doc;
        auto *shown = new TrackedImage(QStringLiteral("/a/x.jpg"), QStringLiteral("x"), &deleted);
        auto *running = new TrackedImage(QStringLiteral("/a/y.jpg"), QStringLiteral("y"), &deleted);
        doc.AddImage(shown);
        doc.AddImage(running);
        for (PVRImage *image :
            { static_cast<PVRImage *>(shown), static_cast<PVRImage *>(running) }) {
            {
                const Document::Locker lock = doc.LockDoc();
                image->Rotate(90);
            }
            doc.Notify(nullptr, DocHint::RotationChanged, image);
        }
        QVERIFY(doc.Queue().Take(1));
        doc.DeleteContents();
        QVERIFY(deleted.isEmpty());
    }
    deleted.sort();
    QCOMPARE(deleted, (QStringList { "x", "y" }));
}

QTEST_GUILESS_MAIN(TestRotationQueue)
#include "tst_rotationqueue.moc"
