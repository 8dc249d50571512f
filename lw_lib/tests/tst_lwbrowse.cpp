// Tests of the folder browse: what is listed, in which order, and how it ends.
#include "lwbrowse.h"
#include "lwtemp.h"
#include "testjpeg.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// One callback call as recorded: the path relative to the browsed root, the status passed, the
// centre pixel of the thumbnail, and the refusal text. The colour is an invalid QColor when no
// pixels came.
struct Delivery
{
    QString path; // relative to the browsed folder
    int status;
    QColor centre;
    QString reason; // of a file the walk refused
};

struct Collector
{
    QString root;
    std::vector<Delivery> got;
    // For example, 3 makes the third call return 0. The default -1 never matches, since got holds
    // at least one entry by the time it is compared.
    int stopAt = -1; // 1-based call that answers 0
};

// The callback handed to LWBrowseFolder. Each test picture is one flat colour, so sampling the
// centre pixel tells which file a thumbnail was made from. It answers 1 to go on and 0 at the
// stopAt-th call.
int collect(const std::shared_ptr<const LWPackedPixels> &in_pixels, const std::string &in_path,
    int in_status, const char *in_reason, void *in_data)
{
    auto *collector = static_cast<Collector *>(in_data);
    // Null pixels give a null QImage and so an invalid centre colour. The damaged-file tests check
    // for exactly that.
    const QImage pixels = in_pixels ? in_pixels->Unpack() : QImage();
    const QColor centre
        = pixels.isNull() ? QColor() : pixels.pixelColor(pixels.width() / 2, pixels.height() / 2);
    collector->got.push_back(
        { QDir(collector->root).relativeFilePath(QString::fromStdString(in_path)), in_status,
            centre, in_reason ? QString::fromUtf8(in_reason) : QString() });
    // got.size() already counts this call, because the push_back came first.
    return int(collector->got.size()) == collector->stopAt ? 0 : 1;
}

QStringList paths(const Collector &in_collector)
{
    QStringList list;
    for (const Delivery &delivery : in_collector.got)
        list << delivery.path;
    return list;
}

// A JPEG filled with one colour. The colour survives compression closely enough to identify the
// file.
QByteArray smallJpeg(QColor in_color = Qt::red, int in_width = 24, int in_height = 16)
{
    QImage image(in_width, in_height, QImage::Format_RGB888);
    image.fill(in_color);
    return testjpeg::encodeJpeg(image);
}

const LWThumbnailSettings kSettings { QSize(16, 16), 0, LWStoredThumbnail::Prefer };
} // namespace

class TestLWBrowse : public QObject
{
    Q_OBJECT

private:
    // Recreated in init before every test function, so each test walks its own empty folder.
    // Replacing the pointer deletes the previous folder.
    std::unique_ptr<QTemporaryDir> m_tmp;

    QString path(const QString &in_relative) const { return m_tmp->filePath(in_relative); }

    // Makes the parent folders first, so nested names such as "sub1/b.jpg" can be written. A
    // failed QVERIFY here returns only from this helper.
    void write(const QString &in_relative, const QByteArray &in_content = smallJpeg())
    {
        QVERIFY(QDir(m_tmp->path()).mkpath(QFileInfo(path(in_relative)).path()));
        QVERIFY(testjpeg::writeFile(path(in_relative), in_content));
    }

    // The target is stored as given, so a relative target resolves from the link's own folder. For
    // example, "sub/loop" with ".." leads back to the root.
    void link(const QString &in_target, const QString &in_relative)
    {
        QCOMPARE(::symlink(QFile::encodeName(in_target).constData(),
                     QFile::encodeName(path(in_relative)).constData()),
            0);
    }

    // Runs one browse of the temporary folder and returns what the callback collected. The
    // browse's own result comes back through out_result.
    Collector browse(
        const QString &in_pattern, bool in_subfolders, int *out_result, int in_stopAt = -1)
    {
        Collector collector;
        collector.root = m_tmp->path();
        collector.stopAt = in_stopAt;
        *out_result = LWBrowseFolder(m_tmp->path().toStdString(), in_pattern.toStdString(),
            kSettings, in_subfolders, collect, &collector);
        return collector;
    }

private slots:
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
    }

    void patternAndOrderIgnoreCase_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("expected");
        // The order ignores case, so "A.JPG" comes before "a2.jpg" and "b.jpg", and "Ü.jpg" comes
        // after all ASCII names. "d.jpeg" and "x.png" do not match "*.jpg".
        QTest::newRow("*.jpg") << "*.jpg"
                               << QStringList { "A.JPG", "a2.jpg", "b.jpg", "c.Jpg", "Ü.jpg" };
        QTest::newRow("*.JPG") << "*.JPG"
                               << QStringList { "A.JPG", "a2.jpg", "b.jpg", "c.Jpg", "Ü.jpg" };
        QTest::newRow("*.jpeg") << "*.jpeg" << QStringList { "d.jpeg" };
        // Matching ignores case too, so "a*" also takes "A.JPG".
        QTest::newRow("a*") << "a*" << QStringList { "A.JPG", "a2.jpg" };
        QTest::newRow("no match is no error") << "*.gif" << QStringList {};
    }

    void patternAndOrderIgnoreCase()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, expected);
        for (const char *name : { "b.jpg", "c.Jpg", "A.JPG", "a2.jpg", "d.jpeg", "x.png", "Ü.jpg" })
            write(QString::fromUtf8(name));
        // A folder whose name matches the pattern must still not be delivered.
        QVERIFY(QDir(m_tmp->path()).mkdir("folder.jpg")); // folders are never files
        int result = 0;
        const Collector collector = browse(pattern, false, &result);
        QCOMPARE(result, 1);
        QCOMPARE(paths(collector), expected);
        for (const Delivery &delivery : collector.got)
            QCOMPARE(delivery.status, 1);
    }

    void subfoldersFollowTheFolderFiles()
    {
        for (const char *name : { "z.jpg", "a.jpg", "sub1/b.jpg", "Sub0/a.jpg", "Sub0/deeper/c.jpg",
                 "Sub0/x.jpg", "empty/none.txt" })
            write(name);
        int result = 0;
        // In each folder the files come before the subfolders, and both are sorted ignoring case.
        // So "Sub0" precedes "sub1", and Sub0's own files come before "deeper/c.jpg". The folder
        // without pictures adds nothing.
        QCOMPARE(paths(browse("*.jpg", true, &result)),
            QStringList({ "a.jpg", "z.jpg", "Sub0/a.jpg", "Sub0/x.jpg", "Sub0/deeper/c.jpg",
                "sub1/b.jpg" }));
        QCOMPARE(result, 1);
        // Without subfolders only the root's own files are listed.
        QCOMPARE(paths(browse("*.jpg", false, &result)), QStringList({ "a.jpg", "z.jpg" }));
    }

    void linksListEachFileOnceAndEndCycles()
    {
        write("a.jpg");
        write("sub/b.jpg");
        write("sub/c.jpg");
        link("a.jpg", "link-to-a.jpg"); // met after a.jpg: not listed again
        link("sub/b.jpg", "0link.jpg"); // met before sub/b.jpg: listed under this name
        link("..", "sub/loop"); // a cycle back to the root
        link(".", "sub/self");
        link("sub", "sub-again"); // a second name of a folder
        link("nowhere.jpg", "dangling.jpg");
        int result = 0;
        // "0link.jpg" sorts first and reaches sub/b.jpg, so that file is not listed again under
        // its own name. "link-to-a.jpg" comes after a.jpg and is dropped. loop, self and sub-again
        // reach folders already walked. The dangling link is not listed.
        QCOMPARE(paths(browse("*.jpg", true, &result)),
            QStringList({ "0link.jpg", "a.jpg", "sub/c.jpg" }));
        QCOMPARE(result, 1);
    }

    void onlyRegularFilesAndDamagedOnesReport()
    {
        write("good.jpg", smallJpeg(Qt::green));
        // An empty file, text and half a JPEG are each still delivered, with a negative status and
        // no pixels.
        write("zero.jpg", QByteArray());
        write("text.jpg", "no picture");
        const QByteArray jpeg = testjpeg::encodeJpeg(testjpeg::syntheticImage(64, 64));
        write("truncated.jpg", jpeg.left(jpeg.size() / 2));
        // A FIFO and a link to it are not regular files, so neither may appear in the list.
        QCOMPARE(::mkfifo(QFile::encodeName(path("fifo.jpg")).constData(), 0600), 0);
        link("fifo.jpg", "link-to-fifo.jpg");
        int result = 0;
        const Collector collector = browse("*.jpg", false, &result);
        QCOMPARE(result, 1);
        QCOMPARE(
            paths(collector), QStringList({ "good.jpg", "text.jpg", "truncated.jpg", "zero.jpg" }));
        QCOMPARE(collector.got[0].status, 1);
        // A tolerance of 8 levels allows for JPEG colour loss.
        QVERIFY(qAbs(collector.got[0].centre.green() - 255) < 8);
        for (size_t i = 1; i < collector.got.size(); ++i) {
            QVERIFY2(collector.got[i].status < 0, qPrintable(collector.got[i].path));
            QVERIFY(!collector.got[i].centre.isValid());
        }
    }

    void namesThatAreNotUtf8AreSkipped()
    {
        write("ok.jpg");
        const QByteArray root = QFile::encodeName(m_tmp->path());
        // The bytes 0xff and 0xfe never occur in UTF-8, and a lone 0xc3 starts a sequence that is
        // never finished.
        const QByteArray badFile = root + "/bad\xff\xfe.jpg";
        const QByteArray badFolder = root + "/dir\xc3";
        const QByteArray inner = badFolder + "/inner.jpg";
        // Qt cannot name these, so neither can QTemporaryDir remove them.
        const auto cleanup = qScopeGuard([&] {
            ::unlink(badFile.constData());
            ::unlink(inner.constData());
            ::rmdir(badFolder.constData());
        });
        QCOMPARE(::mkdir(badFolder.constData(), 0700), 0);
        const QByteArray jpeg = smallJpeg();
        // Written with open and write, because QFile works through QString names and cannot
        // express these bytes.
        for (const QByteArray &raw : { badFile, inner }) {
            const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, jpeg.constData(), size_t(jpeg.size())), ssize_t(jpeg.size()));
            ::close(fd);
        }
        // Refused with a reason rather than left out: the user learns why they were not turned.
        int result = 0;
        const Collector collector = browse("*.jpg", true, &result);
        QCOMPARE(result, 1);
        // Three deliveries: two refusals, which sort before "ok.jpg", and the good file last.
        QCOMPARE(collector.got.size(), size_t(3));
        QCOMPARE(collector.got[2].path, QStringLiteral("ok.jpg"));
        QCOMPARE(collector.got[2].status, 1);
        for (int i : { 0, 1 }) {
            QCOMPARE(collector.got[i].status, -8);
            QCOMPARE(collector.got[i].reason, QStringLiteral("its name is not valid UTF-8"));
        }
    }

    // A link is followed when its owner is the runner or the owner of what it points to; the
    // others are refused with a line, links to folders included.
    void plantedLinksAreRefused()
    {
        // Giving a link to another uid with lchown needs root.
        if (::geteuid() != 0)
            QSKIP("planting another user's link needs root");
        write("a.jpg");
        QTemporaryDir closed;
        const QString secret = closed.filePath("secret.jpg");
        QVERIFY(testjpeg::writeFile(secret, smallJpeg()));
        QVERIFY(QDir().mkpath(closed.filePath("photos")));
        QVERIFY(testjpeg::writeFile(closed.filePath("photos/p.jpg"), smallJpeg()));
        const auto plant = [&](const QString &in_target, const QString &in_name, uid_t in_owner) {
            const QByteArray name = QFile::encodeName(path(in_name));
            QCOMPARE(::symlink(QFile::encodeName(in_target).constData(), name.constData()), 0);
            QCOMPARE(::lchown(name.constData(), in_owner, in_owner), 0);
        };
        // Owner 1234 is neither the runner (root) nor the owner of the target, which this root
        // test wrote, so the link is refused. own.jpg belongs to uid 0, the runner, and is
        // followed.
        plant(secret, "planted.jpg", 1234);
        plant(closed.filePath("photos"), "planted-folder", 1234);
        plant(secret, "own.jpg", 0);
        int result = 0;
        const Collector collector = browse("*.jpg", true, &result);
        QCOMPARE(result, 1);
        // The planted folder link is listed as a refused entry despite the "*.jpg" pattern, and
        // photos/p.jpg behind it is never reached. "planted-folder" sorts before "planted.jpg"
        // because '-' precedes '.'.
        QCOMPARE(
            paths(collector), QStringList({ "a.jpg", "own.jpg", "planted-folder", "planted.jpg" }));
        QCOMPARE(collector.got[1].status, 1);
        for (int i : { 2, 3 }) {
            QCOMPARE(collector.got[i].status, -577);
            QVERIFY(collector.got[i].reason.contains(QStringLiteral("link of another user")));
        }
    }

    void ourTemporaryFilesAreIgnored()
    {
        write("a.jpg");
        // Skipped even under the pattern "*". A dot name that is not a temporary file is still
        // listed.
        write(QString::fromStdString(LWTempFileName())); // a turn under way, or a crashed one
        write(".hidden.jpg");
        int result = 0;
        QCOMPARE(paths(browse("*", false, &result)), QStringList({ ".hidden.jpg", "a.jpg" }));
        QCOMPARE(result, 1);
    }

    // Root reads every folder, so the walk runs in a child that has given up root.
    void unreadableFoldersAreReportedOrNotFound()
    {
        write("a.jpg");
        write("closed/b.jpg");
        write("open/c.jpg");
        // The root gets 0755 so the child, no longer root, can still enter it. "closed" gets 0 so
        // it can be neither read nor entered.
        QCOMPARE(::chmod(QFile::encodeName(m_tmp->path()).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(path("closed")).constData(), 0), 0);
        // Gives the owner access back, so QTemporaryDir can delete the folder.
        const auto reopen
            = qScopeGuard([&] { ::chmod(QFile::encodeName(path("closed")).constData(), 0700); });
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        // In the child a failed QCOMPARE would report in the wrong process, so the outcome travels
        // as the exit code. Exit 90 means giving up root failed, and 0 means both checks held.
        if (child == 0) {
            // Switches to a uid other than root; setgid must come first, because after setuid the
            // process may no longer change its group.
            if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(90);
            Collector collector;
            collector.root = m_tmp->path();
            const LWThumbnailSettings listOnly {};
            const int whole = LWBrowseFolder(
                m_tmp->path().toStdString(), "*.jpg", listOnly, true, collect, &collector);
            // The walk as a whole still succeeds. The unreadable folder is delivered in its sorted
            // place with status -14, and open/c.jpg is still reached.
            const bool skipped = whole == 1
                && paths(collector) == QStringList({ "a.jpg", "closed", "open/c.jpg" })
                && collector.got[1].status == -14;
            // Asked for as the root itself, the unreadable folder gives -10, the same answer a
            // missing folder gets.
            const int asked = LWBrowseFolder(
                path("closed").toStdString(), "*.jpg", listOnly, true, collect, &collector);
            ::_exit(skipped && asked == -10 ? 0 : 1);
        }
        int status = 0;
        // Waits for the child; a normal exit with status 0 is the only pass.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void missingFolderIsNotFound()
    {
        write("file.jpg");
        // A missing path, a regular file and an empty string each give -10 without a single
        // callback.
        for (const QString &folder : { path("nowhere"), path("file.jpg"), QString() }) {
            Collector collector;
            QCOMPARE(
                LWBrowseFolder(folder.toStdString(), "*.jpg", kSettings, true, collect, &collector),
                -10);
            QVERIFY(collector.got.empty());
        }
        // A trailing separator names the same folder.
        Collector collector;
        collector.root = m_tmp->path();
        QCOMPARE(LWBrowseFolder(m_tmp->path().toStdString() + "/", "*.jpg", kSettings, true,
                     collect, &collector),
            1);
        QCOMPARE(paths(collector), QStringList({ "file.jpg" }));
    }

    // Decodes finish out of order on the pool; delivery must still follow the walk, each
    // thumbnail with its own file.
    void deliversInOrderEachWithItsOwnThumbnail()
    {
        constexpr int count = 24;
        for (int i = 0; i < count; ++i) {
            // Alternate large and tiny pictures so later files often finish first.
            const int side = i % 2 ? 16 : 800;
            // Two-digit names f00 to f23, so the name order matches i.
            write(QString("f%1.jpg").arg(i, 2, 10, QChar('0')),
                smallJpeg(QColor(i * 10, 255 - i * 10, 128), side, side));
        }
        int result = 0;
        const Collector collector = browse("*.jpg", false, &result);
        QCOMPARE(result, 1);
        QCOMPARE(int(collector.got.size()), count);
        for (int i = 0; i < count; ++i) {
            const Delivery &delivery = collector.got[size_t(i)];
            QCOMPARE(delivery.path, QString("f%1.jpg").arg(i, 2, 10, QChar('0')));
            QCOMPARE(delivery.status, 1);
            // Red is i * 10, so neighbouring files differ by 10. A tolerance of 6 absorbs JPEG
            // loss but would catch a thumbnail handed to the wrong file.
            QVERIFY2(qAbs(delivery.centre.red() - i * 10) <= 6, qPrintable(delivery.path));
        }
    }

    void aFalseCallbackEndsTheBrowse()
    {
        for (int i = 0; i < 12; ++i)
            write(QString("g%1.jpg").arg(i, 2, 10, QChar('0')));
        // Starts at 1, so a 0 afterwards proves the browse reported the stop.
        int result = 1;
        const Collector collector = browse("*.jpg", false, &result, 3);
        QCOMPARE(result, 0);
        // The browse delivers nothing after the callback that answered 0.
        QCOMPARE(paths(collector), QStringList({ "g00.jpg", "g01.jpg", "g02.jpg" }));
    }
};

QTEST_MAIN(TestLWBrowse)
#include "tst_lwbrowse.moc"
