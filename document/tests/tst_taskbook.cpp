// Tests of PVRTaskBook: sequences of queue, cancel, requeue, reload, finish and abandon steps and
// the output names, running tasks and pins they leave.
#include "lwimg.h"
#include "pvrimg.h"
#include "taskbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <vector>

namespace {

// Runs the steps of one sequence on a book, in a temporary folder that stands for "/": a path
// such as "D/x.jpg" names a file in it. Each step is "verb arguments", optionally followed by
// "=> expected":
//   file P              creates the file P (a photo from before the run)
//   row I SRC => OUT    image I gets a row reading SRC; its output must be OUT ("-": none)
//   drop I              drops image I's row (its turns cancelled out)
//   take => I           a worker takes the next row; the image it took ("none": nothing)
//   start I             the worker takes I's rotation; its row leaves the list
//   write I             I's task wrote its output (a new file) and ends
//   fail I              I's task ends without writing
//   abandon             the queue is abandoned: every row goes, running tasks are abandoned
//   live I => yes|no    whether I's running task may still be worked
//   reload I            image I is made anew (a reload), the old object freed
//   find P => I|none    FindQueued(P); every image with a row is queued
class Sequence
{
public:
    explicit Sequence(const QString &in_root)
        : m_root(in_root)
    { }

    QString Run(const QString &in_step)
    {
        const QStringList parts = in_step.split(QStringLiteral(" => "));
        const QStringList words = parts.at(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString verb = words.value(0);
        const QString name = words.value(1);
        if (verb == QLatin1String("file"))
            return MakeFile(Path(name)) ? QString() : QStringLiteral("cannot write");
        if (verb == QLatin1String("row")) {
            PVRImage *image = Image(name);
            const PVRTaskBook::Id id = m_book.AddRow(image, Path(words.value(2)), 90, m_rule);
            m_book.Enqueue(image);
            const QString output = m_book.Rows().at(m_book.RowOfId(id)).output;
            return output.isEmpty() ? QStringLiteral("-") : Relative(output);
        }
        if (verb == QLatin1String("drop")) {
            m_book.RemoveRow(m_book.FindRow(Image(name)));
            return {};
        }
        if (verb == QLatin1String("take")) {
            const std::optional<PVRTaskBook::Task> task = m_book.TakeNext();
            return task ? NameOf(task->image) : QStringLiteral("none");
        }
        if (verb == QLatin1String("start")) {
            const PVRTaskBook::Task *task = m_book.RunningTaskOf(Image(name));
            if (!task)
                return QStringLiteral("not running");
            const PVRTaskBook::Id id = task->id;
            m_book.MarkAngleTaken(id, 90);
            m_book.RemoveRow(m_book.RowOfId(id));
            return {};
        }
        if (verb == QLatin1String("write") || verb == QLatin1String("fail")) {
            PVRImage *image = Image(name);
            const PVRTaskBook::Task *task = m_book.RunningTaskOf(image);
            if (!task)
                return QStringLiteral("not running");
            const bool written = verb == QLatin1String("write");
            // A turn writes a new file in place of the old one: a new inode.
            if (written && !MakeFile(task->output))
                return QStringLiteral("cannot write");
            m_book.EndTask(task->id, written);
            if (m_book.FindRow(image) < 0)
                m_book.Dequeue(image);
            return {};
        }
        if (verb == QLatin1String("abandon")) {
            m_book.ClearRows();
            m_book.AbandonTasks();
            m_book.TakeQueue();
            return {};
        }
        if (verb == QLatin1String("live")) {
            const PVRTaskBook::Task *task = m_book.RunningTaskOf(Image(name));
            return task && m_book.TaskIsLive(task->id) ? QStringLiteral("yes")
                                                       : QStringLiteral("no");
        }
        if (verb == QLatin1String("reload")) {
            m_images.remove(name);
            Image(name);
            return {};
        }
        if (verb == QLatin1String("find")) {
            PVRImage *found = m_book.FindQueued(Path(name).toStdString());
            return found ? NameOf(found) : QStringLiteral("none");
        }
        return QStringLiteral("unknown step");
    }

    PVRTaskBook::OutputRule m_rule;

    QString Path(const QString &in_relative) const
    {
        return m_root + QLatin1Char('/') + in_relative;
    }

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

    PVRImage *Image(const QString &in_name)
    {
        auto &slot = m_images[in_name];
        if (!slot) {
            // The old object of a reload stays alive, as the document keeps a queued image.
            m_all.push_back(std::make_unique<PVRImage>(LWImage(std::string(), LWBitmap {})));
            slot = m_all.back().get();
        }
        return slot;
    }

    QString NameOf(const PVRImage *in_image) const
    {
        for (auto it = m_images.cbegin(); it != m_images.cend(); ++it) {
            if (it.value() == in_image)
                return it.key();
        }
        return QStringLiteral("old");
    }

    QString m_root;
    PVRTaskBook m_book;
    QHash<QString, PVRImage *> m_images;
    std::vector<std::unique_ptr<PVRImage>> m_all;
};

} // namespace

class TestTaskBook : public QObject
{
    Q_OBJECT

private slots:
    void sequences_data();
    void destinationThatIsTheSourceUnderAnotherName_data();
    void destinationThatIsTheSourceUnderAnotherName();
    void sequences();
    void findQueuedByRunningOutput();
    void pinsDeferDisposal();
};

void TestTaskBook::sequences_data()
{
    QTest::addColumn<bool>("inplace");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("hasDest");

    QTest::newRow("in place writes the source")
        << true << QStringList { "row a A/x.jpg => A/x.jpg", "row b B/x.jpg => B/x.jpg" } << true;
    QTest::newRow("live rows number the same name")
        << false
        << QStringList { "row a A/x.jpg => D/x.jpg", "row b B/x.jpg => D/x (2).jpg",
               "row c C/x.jpg => D/x (3).jpg", "row d A/y => D/y", "row e B/y => D/y (2)" }
        << true;
    QTest::newRow("a cancelled row frees its name")
        << false << QStringList { "row a A/x.jpg => D/x.jpg", "drop a", "row b B/x.jpg => D/x.jpg" }
        << true;
    QTest::newRow("the same photo turned again replaces its own output")
        << false
        << QStringList { "file A/x.jpg", "row a A/x.jpg => D/x.jpg", "take => a", "start a",
               "write a", "reload a", "row a A/x.jpg => D/x.jpg" }
        << true;
    QTest::newRow("another folder's photo of the same name is numbered")
        << false
        << QStringList { "file A/x.jpg", "file B/x.jpg", "row a A/x.jpg => D/x.jpg", "take => a",
               "start a", "write a", "row b B/x.jpg => D/x (2).jpg", "drop b",
               "row b B/x.jpg => D/x (2).jpg" }
        << true;
    QTest::newRow("a running task claims its output")
        << false
        << QStringList { "file A/x.jpg", "row a A/x.jpg => D/x.jpg", "take => a", "start a",
               "row b B/x.jpg => D/x (2).jpg" }
        << true;
    QTest::newRow("a failed task leaves its name free")
        << false
        << QStringList { "file A/x.jpg", "row a A/x.jpg => D/x.jpg", "take => a", "start a",
               "fail a", "row b B/x.jpg => D/x.jpg" }
        << true;
    QTest::newRow("a file from before the run is replaced")
        << false << QStringList { "file D/x.jpg", "row a A/x.jpg => D/x.jpg" } << true;
    QTest::newRow("an image turned again while its task runs writes the same output")
        << false
        << QStringList { "file A/x.jpg", "row a A/x.jpg => D/x.jpg", "take => a", "start a",
               "row a D/x.jpg => D/x.jpg", "take => none", "write a", "take => a" }
        << true;
    QTest::newRow("an abandoned task claims its output until it ends")
        << false
        << QStringList { "file A/x.jpg", "row a A/x.jpg => D/x.jpg", "take => a", "live a => yes",
               "abandon", "live a => no", "row b B/x.jpg => D/x (2).jpg", "abandon", "fail a",
               "row c B/x.jpg => D/x.jpg" }
        << true;
    QTest::newRow("a dropped row's task is not worked")
        << false
        << QStringList { "row a A/x.jpg => D/x.jpg", "take => a", "drop a", "live a => no",
               "fail a", "take => none" }
        << true;
    QTest::newRow("several tasks run, one per image")
        << false
        << QStringList { "row a A/x.jpg => D/x.jpg", "row b A/y.jpg => D/y.jpg", "take => a",
               "take => b", "take => none", "start a", "row a D/x.jpg => D/x.jpg", "take => none",
               "write a", "take => a" }
        << true;
    QTest::newRow("no destination gives no output")
        << false << QStringList { "row a A/x.jpg => -" } << false;
}

void TestTaskBook::sequences()
{
    QFETCH(bool, inplace);
    QFETCH(QStringList, steps);
    QFETCH(bool, hasDest);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Sequence sequence(dir.path());
    sequence.m_rule.inplace = inplace;
    if (hasDest)
        sequence.m_rule.destFolder = sequence.Path(QStringLiteral("D"));
    for (const QString &step : steps) {
        const qsizetype arrow = step.indexOf(QStringLiteral(" => "));
        const QString expected = arrow < 0 ? QString() : step.mid(arrow + 4);
        const QString result = sequence.Run(step);
        if (result != expected)
            QFAIL(qPrintable(QStringLiteral("%1: got '%2'").arg(step, result)));
    }
}

void TestTaskBook::destinationThatIsTheSourceUnderAnotherName_data()
{
    QTest::addColumn<QString>("alias"); // how the destination names the source folder R
    QTest::newRow("a link") << "link";
    QTest::newRow("a path through ..") << "R/sub/..";
    QTest::newRow("./") << "R/./";
    QTest::newRow("a bind mount") << "bind";
}

// With --recursive a photo of R/sub turned into R under another name must not replace R's own
// photo of the same name: folders are compared by device and inode, not by their path text.
void TestTaskBook::destinationThatIsTheSourceUnderAnotherName()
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
    PVRTaskBook book;
    PVRImage image(LWImage(root.filePath(QStringLiteral("R/sub/x.jpg")).toStdString(), {}));
    PVRTaskBook::OutputRule rule;
    rule.inplace = false;
    rule.destFolder = dest;
    rule.rootFolder = root.filePath(QStringLiteral("R"));
    const QString output
        = book.OutputFor(&image, root.filePath(QStringLiteral("R/sub/x.jpg")), rule);
    QCOMPARE(QFileInfo(output).fileName(), QStringLiteral("x (2).jpg"));
}

// A reload while an image's task runs: the source file is found anew, the output names the
// running image.
void TestTaskBook::findQueuedByRunningOutput()
{
    PVRTaskBook book;
    PVRImage image(LWImage("/a/x.jpg", LWBitmap {}));
    PVRTaskBook::OutputRule rule;
    rule.inplace = false;
    rule.destFolder = QStringLiteral("/d");
    book.Enqueue(&image);
    book.AddRow(&image, QStringLiteral("/a/x.jpg"), 90, rule);
    QCOMPARE(book.FindQueued("/a/x.jpg"), &image);
    const std::optional<PVRTaskBook::Task> task = book.TakeNext();
    QVERIFY(task);
    QCOMPARE(book.FindQueued("/a/x.jpg"), &image);
    book.MarkAngleTaken(task->id, 90);
    QCOMPARE(book.FindQueued("/a/x.jpg"), nullptr);
    QCOMPARE(book.FindQueued("/d/x.jpg"), &image);
    bool deleteNow = true;
    QVERIFY(book.EndTask(task->id, false, &deleteNow));
    QVERIFY(!deleteNow);
    QCOMPARE(book.FindQueued("/a/x.jpg"), &image);
    QVERIFY(!book.EndTask(task->id, false));
}

void TestTaskBook::pinsDeferDisposal()
{
    PVRTaskBook book;
    PVRImage image(LWImage("/a/x.jpg", LWBitmap {}));
    QVERIFY(book.Dispose(&image));
    book.Pin(&image);
    book.Pin(&image);
    QVERIFY(!book.Dispose(&image));
    QVERIFY(!book.Dispose(&image));
    QVERIFY(!book.Unpin(&image));
    QVERIFY(book.IsPinned(&image));
    QVERIFY(book.Unpin(&image));
    QVERIFY(!book.IsPinned(&image));
    QVERIFY(!book.Unpin(&image));
    // A task pins its image; the disposal waits for its end.
    book.AddRow(&image, QStringLiteral("/a/x.jpg"), 90, {});
    const std::optional<PVRTaskBook::Task> task = book.TakeNext();
    QVERIFY(task);
    QVERIFY(!book.Dispose(&image));
    bool deleteNow = false;
    book.EndTask(task->id, false, &deleteNow);
    QVERIFY(deleteNow);
    QVERIFY(book.TakeDisposals().isEmpty());
}

QTEST_GUILESS_MAIN(TestTaskBook)
#include "tst_taskbook.moc"
