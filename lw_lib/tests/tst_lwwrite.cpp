// Tests that a turn writes only where it should: links under the owner-match rule, a file swapped
// or changed between the read and the replacement, files of other users, and the hostile inputs
// refused before the library sees them (zero quantization steps, segment floods, memory claims).
#include "lwtemp.h"
#include "lwthumb.h"
#include "lwxform.h"
#include "testjpeg.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace testjpeg;

namespace {

// User and group id that the child in asNobody switches to before it runs its function.
constexpr uid_t kNobody = 65534;
// Result meaning the function never ran as that user, or the file was unreadable to it;
// filesOfOtherUsers skips on it, and it matches none of the results the tests expect.
constexpr int kNoWayIn = 1000;

QByteArray encoded(const QString &in_path)
{
    return QFile::encodeName(in_path);
}

// JPEG of a synthetic picture at quality 88 in 4:2:0, with an Exif segment after the start marker;
// with default options its Orientation reads back as 6, as fileUnlikeItsRecordedIdentity checks.
QByteArray photo(int in_width, int in_height, int in_seed, const ExifOptions &in_exif = {})
{
    return insertSegmentsAfterSoi(
        encodeJpeg(syntheticImage(in_width, in_height, in_seed), 88, TJSAMP_420),
        { exifSegment(in_exif) });
}

QStringList folderEntries(const QString &in_folder)
{
    return QDir(in_folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Reference turn by the jpegtran tool, used to compare decoded results: code 4 maps to 90, 8 to
// 180 and any other code to 270; "-perfect" makes the tool fail rather than trim edges, and "-copy
// all" keeps every marker. Returns an empty array when the tool is not on the path.
QByteArray jpegtran(const QByteArray &in_jpeg, int in_code)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
    if (tool.isEmpty())
        return {};
    QProcess process;
    const QString angle = in_code == 4 ? "90" : in_code == 8 ? "180" : "270";
    process.start(tool, { "-perfect", "-copy", "all", "-rotate", angle });
    process.write(in_jpeg);
    process.closeWriteChannel();
    // Waits at most a minute; what is read afterwards is whatever the tool had written by then.
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

// Turns in_source into in_dest by code without asking for the kind of turn, and returns
// LWTransformJpegFile's result, with its reason text when out_pReason is given.
int turn(const QString &in_source, const QString &in_dest, int in_code,
    std::string *out_pReason = nullptr)
{
    return LWTransformJpegFile(
        in_source.toStdString(), in_dest.toStdString(), in_code, nullptr, out_pReason);
}

// Runs in_fn in a child process as user nobody; its result comes back through a pipe. kNoWayIn
// when the child could not become nobody.
int asNobody(const std::function<int()> &in_fn)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return kNoWayIn;
    // After fork, both processes hold both ends of the pipe.
    const pid_t child = ::fork();
    if (child == 0) {
        int result = kNoWayIn;
        // setgid comes first because once the uid is no longer root the process may no longer
        // change its group; the child leaves with _exit, so no exit handlers or destructors copied
        // from the parent run in it.
        if (::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)
            result = in_fn();
        (void)!::write(channel[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(channel[1]);
    int result = kNoWayIn;
    // The parent's write end was closed first, so a child that dies before writing ends the read
    // at end of file; that short read counts as kNoWayIn.
    if (::read(channel[0], &result, sizeof result) != sizeof result)
        result = kNoWayIn;
    ::close(channel[0]);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by waitpid before the result is returned.
    return result;
}

// The first quantization table's last step set to 0: libjpeg decodes it, an encoder divides by it.
QByteArray withZeroQuantStep(QByteArray in_jpeg)
{
    // Finds the first table marker; an input without one gives an empty array, which the caller's
    // isEmpty check rejects.
    const qsizetype dqt = in_jpeg.indexOf(QByteArray("\xFF\xDB", 2));
    if (dqt < 0)
        return {};
    // Offset 4 skips the two-byte marker and the two-byte length, 1 skips the byte for precision
    // and table number, and 63 more lands on the last of the 64 steps, assuming 8-bit steps.
    in_jpeg[dqt + 4 + 1 + 63] = 0;
    return in_jpeg;
}

// Inserts in_count copies of a four-byte segment right after the file's first two bytes, the start
// marker, so the picture data that follows stays whole; 5000 copies go past the limit named in the
// refusal, and 4000 do not.
QByteArray segmentFlood(const QByteArray &in_jpeg, int in_count)
{
    QByteArray flood;
    for (int i = 0; i < in_count; ++i)
        flood.append("\xFF\xFE\x00\x02", 4);
    return in_jpeg.left(2) + flood + in_jpeg.mid(2);
}

// An arithmetic-coded frame header claiming 30000 x 30000 pixels in three full-size components,
// with a few bytes of scan: a file of a few hundred bytes.
QByteArray hugeArithmeticClaim()
{
    QByteArray jpeg("\xFF\xD8", 2);
    jpeg.append("\xFF\xC9\x00\x11\x08\x75\x30\x75\x30\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19);
    jpeg.append("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 14);
    // 180 zero bytes of scan and the end marker bring the file to 2 + 19 + 14 + 180 + 2 = 217
    // bytes.
    jpeg.append(QByteArray(180, '\x00'));
    jpeg.append("\xFF\xD9", 2);
    return jpeg;
}

} // namespace

// Each test turns or loads real files in temporary folders, then checks the return code, the
// reason text and what is left on disk.
class TestLwWrite : public QObject
{
    Q_OBJECT

private slots:
    // Every test starts with no stage hook and with both budgets at 0, which memoryBudgets shows
    // brings back the defaults.
    void init()
    {
        LWSetTurnHook({});
        LWSetMemoryBudgets(0, 0);
    }
    // cleanup repeats the reset, so a hook or budget set by a test, even one stopped by a failed
    // check, is gone before the next test runs.
    void cleanup() { init(); }

    void plantedLinks_data();
    void plantedLinks();
    void fileSwappedOrChangedBeforeTheReplacement_data();
    void fileSwappedOrChangedBeforeTheReplacement();
    void twoTurnsOfOneFileAtOnceTurnItOnce();
    void fileUnlikeItsRecordedIdentity_data();
    void fileUnlikeItsRecordedIdentity();
    void filesOfOtherUsers_data();
    void filesOfOtherUsers();
    void newOutputTakesItsSourcesMode();
    void zeroQuantizationSteps_data();
    void zeroQuantizationSteps();
    void segmentFloodIsRefusedUpFront();
    void memoryBudgets();
    void foreignFileIsRefusedOnItsFirstBytes();
};

void TestLwWrite::plantedLinks_data()
{
    QTest::addColumn<int>("linkOwner"); // uid of the planted link
    QTest::addColumn<int>("targetOwner"); // uid of the file in the closed folder
    QTest::addColumn<bool>("inDestination"); // the link is the output's name, not the source
    QTest::addColumn<int>("expected");
    // A link in the shared folder owned by uid 1234 and pointing at root's file is refused; a link
    // whose owner matches its target's owner is followed; as the output name a link is replaced
    // rather than followed, so that row succeeds.
    QTest::newRow("another user's link to root's file") << 1234 << 0 << false << -577;
    QTest::newRow("another user's link to his own file") << 1234 << 1234 << false << 1;
    QTest::newRow("own link to a photo elsewhere") << 0 << 0 << false << 1;
    QTest::newRow("another user's link as the output name") << 1234 << 0 << true << 1;
}

void TestLwWrite::plantedLinks()
{
    QFETCH(int, linkOwner);
    QFETCH(int, targetOwner);
    QFETCH(bool, inDestination);
    QFETCH(int, expected);
    // chown and lchown to other uids need root, so the whole table is skipped without it.
    if (::geteuid() != 0)
        QSKIP("planting another user's link needs root");
    // A folder others can write to, and a root-only folder with a photo the link points to.
    QTemporaryDir shared;
    QTemporaryDir closed;
    QTemporaryDir dest;
    // 01777 makes the shared folder writable by all with the sticky bit set, and the closed folder
    // is for root only.
    QCOMPARE(::chmod(encoded(shared.path()).constData(), 01777), 0);
    QCOMPARE(::chmod(encoded(closed.path()).constData(), 0700), 0);
    const QString target = closed.filePath("target.jpg");
    const QByteArray targetBytes = photo(64, 48, 1);
    QVERIFY(writeFile(target, targetBytes));
    // The target's owner decides whether it matches the link's owner.
    QCOMPARE(::chown(encoded(target).constData(), uid_t(targetOwner), gid_t(targetOwner)), 0);
    const QString link = (inDestination ? dest : shared).filePath("a.jpg");
    QCOMPARE(::symlink(encoded(target).constData(), encoded(link).constData()), 0);
    // lchown changes the link itself, not the file it points to.
    QCOMPARE(::lchown(encoded(link).constData(), uid_t(linkOwner), gid_t(linkOwner)), 0);
    // When the link is the output, the source is a separate photo in the shared folder; otherwise
    // the source path is the link itself.
    const QString source = shared.filePath(inDestination ? "photo.jpg" : "a.jpg");
    const QByteArray sourceBytes = inDestination ? photo(64, 48, 2) : targetBytes;
    if (inDestination)
        QVERIFY(writeFile(source, sourceBytes));

    std::string reason;
    // Code 4 is the quarter turn that jpegtran makes as 90.
    QCOMPARE(turn(source, link, 4, &reason), expected);
    if (expected != 1) {
        // On refusal, the target's bytes and the link must both be as they were.
        QVERIFY2(QString::fromStdString(reason).contains("link of another user"), reason.c_str());
        QCOMPARE(readFile(target), targetBytes);
        QVERIFY(QFileInfo(link).isSymLink());
    } else if (inDestination) {
        // The link itself is replaced by the turned photo; what it pointed to stays as it was.
        QCOMPARE(readFile(target), targetBytes);
        QVERIFY(!QFileInfo(link).isSymLink());
        // Compared after decoding, so only the pixels must agree with jpegtran's turn of the
        // source.
        QCOMPARE(decode(readFile(link)), decode(jpegtran(sourceBytes, 4)));
    } else {
        QVERIFY(QFileInfo(link).isSymLink());
        // A turn through an accepted link writes the target, and the link stays a link.
        QCOMPARE(decode(readFile(target)), decode(jpegtran(targetBytes, 4)));
    }
    // The closed folder gains no leftover file from the write next to the target.
    QCOMPARE(folderEntries(closed.path()), QStringList { "target.jpg" });
}

void TestLwWrite::fileSwappedOrChangedBeforeTheReplacement_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("reason");
    // Each row names what the hook does at the Replacing stage, the expected code and a fragment
    // of the reason: a new file under the photo's name, link or not, gives -5, as does the photo
    // changed in place, and a file appearing under a separate output name gives -580.
    QTest::newRow("photo swapped for a link") << "link" << -5 << "replaced by another file";
    QTest::newRow("photo swapped for another file") << "file" << -5 << "replaced by another file";
    QTest::newRow("photo rewritten by another program")
        << "rewrite" << -5 << "changed while it was being turned";
    QTest::newRow("output name taken meanwhile") << "taken" << -580 << "taken";
}

void TestLwWrite::fileSwappedOrChangedBeforeTheReplacement()
{
    QFETCH(QString, what);
    QFETCH(int, expected);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString path = dir.filePath("a.jpg");
    const QString victim = elsewhere.filePath("victim.txt");
    const QByteArray original = photo(64, 48, 3);
    QVERIFY(writeFile(path, original));
    QVERIFY(writeFile(victim, "not a photo"));
    // Only the "taken" row writes to a separate output; the others turn the photo in place.
    const QString output = what == "taken" ? dir.filePath("new.jpg") : path;
    QByteArray swappedIn;
    // Forced at the one moment that matters: after the read and the write of the output, just
    // before it replaces its target.
    LWSetTurnHook([&](LWTurnStage in_stage, const std::string &) {
        if (in_stage != LWTurnStage::Replacing)
            return;
        // The swapped-in file is made in the same folder, so rename moves it over the name in one
        // step.
        const QString aside = dir.filePath("aside");
        if (what == "link") {
            QCOMPARE(::symlink(encoded(victim).constData(), encoded(aside).constData()), 0);
            // rename puts the link under the photo's name without touching victim.txt.
            QCOMPARE(::rename(encoded(aside).constData(), encoded(path).constData()), 0);
        } else if (what == "file" || what == "taken") {
            swappedIn = "another file";
            QVERIFY(writeFile(aside, swappedIn));
            QCOMPARE(::rename(encoded(aside).constData(), encoded(output).constData()), 0);
        } else {
            // Appending keeps the same file, so the change shows in its content and size, not in
            // which file it is.
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write("more");
            swappedIn = original + "more";
        }
    });
    std::string why;
    QCOMPARE(turn(path, output, 4, &why), expected);
    QVERIFY2(QString::fromStdString(why).contains(reason), why.c_str());
    // The file the planted link points to must never receive the turned photo.
    QCOMPARE(readFile(victim), QByteArray("not a photo"));
    // Whatever the hook left under the name stays there; the turned photo is not written over it.
    if (what == "link")
        QVERIFY(QFileInfo(path).isSymLink());
    else
        QCOMPARE(readFile(output), swappedIn);
    const QStringList expectedEntries
        = what == "taken" ? QStringList { "a.jpg", "new.jpg" } : QStringList { "a.jpg" };
    // No temporary file is left in the folder.
    QCOMPARE(folderEntries(dir.path()), expectedEntries);
}

// Two runs decided the same turn from the same scan: the second waits for the first's lock and
// then finds another file under the name, so the photo is turned once.
void TestLwWrite::twoTurnsOfOneFileAtOnceTurnItOnce()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    const QByteArray original = photo(64, 48, 10);
    QVERIFY(writeFile(path, original));
    std::mutex mutex;
    std::condition_variable changed;
    // firstHolds and secondOpened are guarded by mutex, and each change is signalled through
    // changed.
    bool firstHolds = false;
    bool secondOpened = false;
    // The first turn is held just before its replacement until the second has opened the file;
    // the second then waits for the first's lock.
    LWSetTurnHook([&](LWTurnStage in_stage, const std::string &) {
        std::unique_lock lock(mutex);
        // The !firstHolds test lets only the first run's Replacing stage block, so the second run
        // never waits on itself when it gets there.
        if (in_stage == LWTurnStage::Replacing && !firstHolds) {
            firstHolds = true;
            changed.notify_all();
            // wait releases the mutex, so the second run's hook can take it and set secondOpened.
            changed.wait(lock, [&] { return secondOpened; });
        } else if (in_stage == LWTurnStage::SourceOpened && firstHolds) {
            secondOpened = true;
            changed.notify_all();
        }
    });
    int first = 0;
    std::thread firstRun([&] { first = turn(path, path, 4); });
    {
        std::unique_lock lock(mutex);
        // The second run starts only once the first has read the photo and is held, so both have
        // read the same original.
        changed.wait(lock, [&] { return firstHolds; });
    }
    std::string reason;
    int second = 0;
    // The second run gets the same code and text as a turn of a file changed after its identity
    // was recorded.
    std::thread secondRun([&] { second = turn(path, path, 4, &reason); });
    firstRun.join();
    secondRun.join();
    QCOMPARE(first, 1);
    QCOMPARE(second, -7);
    QCOMPARE(QString::fromStdString(reason), QStringLiteral("it changed since it was read"));
    // The photo ends one quarter turn from the original, not two.
    QCOMPARE(decode(readFile(path)), decode(jpegtran(original, 4)));
    QCOMPARE(folderEntries(dir.path()), QStringList { "a.jpg" });
}

void TestLwWrite::fileUnlikeItsRecordedIdentity_data()
{
    QTest::addColumn<QString>("change"); // what happens to the file after its identity is read
    QTest::addColumn<int>("expected");
    QTest::newRow("nothing") << "none" << 1;
    // Same size and times but a different Orientation; -7 here shows that the check looks past
    // size and modification time.
    QTest::newRow("its tag rewritten, size and time kept") << "orientation" << -7;
    QTest::newRow("replaced by another file") << "replaced" << -7;
    QTest::newRow("appended to") << "appended" << -7;
}

// The angle was decided from the recorded Orientation: a file that no longer has it, or is no
// longer the file that was read, is not turned; a turned one is described for the next turn.
void TestLwWrite::fileUnlikeItsRecordedIdentity()
{
    QFETCH(QString, change);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    const QByteArray original = photo(64, 48, 12);
    QVERIFY(writeFile(path, original));
    LWFileIdentity recorded;
    // Reads the identity, including the Orientation that the turn's angle was decided from.
    QVERIFY(LWReadFileIdentity(path.toStdString(), &recorded));
    QCOMPARE(recorded.orientation, 6);

    struct stat before = {};
    QCOMPARE(::stat(encoded(path).constData(), &before), 0);
    if (change == "orientation") {
        ExifOptions upright;
        upright.orientation = 1;
        const QByteArray rewritten = photo(64, 48, 12, upright);
        // The rewritten file must keep the original's size, or the row would not test what it
        // claims.
        QCOMPARE(rewritten.size(), original.size());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(rewritten), rewritten.size());
        file.close();
        // Puts back the access and modification times taken before the write, so both match the
        // recorded ones.
        const struct timespec times[2] = { before.st_atim, before.st_mtim };
        QCOMPARE(::utimensat(AT_FDCWD, encoded(path).constData(), times, 0), 0);
    } else if (change == "replaced") {
        QVERIFY(writeFile(path + ".new", original));
        // A file with the same bytes is renamed over the name: equal content, but a different
        // file.
        QCOMPARE(::rename(encoded(path + ".new").constData(), encoded(path).constData()), 0);
    } else if (change == "appended") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write("x", 1), 1);
    }
    // Read after the change, so a refused turn can be shown to leave the file exactly as it found
    // it.
    const QByteArray turnedFrom = readFile(path);

    std::string reason;
    LWFileIdentity written;
    // The last two arguments pass the identity the turn was decided from and receive the identity
    // of the file it writes.
    QCOMPARE(LWTransformJpegFile(
                 path.toStdString(), path.toStdString(), 4, nullptr, &reason, &recorded, &written),
        expected);
    if (expected != 1) {
        QCOMPARE(QString::fromStdString(reason), QStringLiteral("it changed since it was read"));
        QCOMPARE(readFile(path), turnedFrom);
        // A refused turn leaves written invalid.
        QVERIFY(!written.IsValid());
        return;
    }
    QCOMPARE(decode(readFile(path)), decode(jpegtran(original, 4)));
    LWFileIdentity now;
    QVERIFY(LWReadFileIdentity(path.toStdString(), &now));
    // After the quarter turn the Orientation reads 1.
    QCOMPARE(now.orientation, 1);
    // The identity handed back equals a fresh read of the written file.
    QVERIFY(written == now);
    // The next turn starts from what this one wrote.
    QCOMPARE(LWTransformJpegFile(
                 path.toStdString(), path.toStdString(), 4, nullptr, nullptr, &written, nullptr),
        1);
    // With written passed as the recorded identity, the second quarter turn goes ahead, and the
    // file matches jpegtran's half turn, code 8, of the original.
    QCOMPARE(decode(readFile(path)), decode(jpegtran(original, 8)));
}

void TestLwWrite::filesOfOtherUsers_data()
{
    QTest::addColumn<int>("fileOwner"); // of the file turned in place, in a folder all may write
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("expected");
    QTest::newRow("root's file, writable for all") << 0 << 0666 << -577;
    QTest::newRow("root's file, writable for root only") << 0 << 0644 << -805;
    // In a folder writable by all without the sticky bit, run as nobody: root's file writable by
    // all gives -577, root's file that nobody can only read gives -805, and nobody's own file is
    // turned.
    QTest::newRow("the runner's own file") << int(kNobody) << 0644 << 1;
}

void TestLwWrite::filesOfOtherUsers()
{
    QFETCH(int, fileOwner);
    QFETCH(int, fileMode);
    QFETCH(int, expected);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    QTemporaryDir dir;
    // 0777 lets nobody create files in the folder and rename them in it.
    QCOMPARE(::chmod(encoded(dir.path()).constData(), 0777), 0);
    const QString path = dir.filePath("a.jpg");
    const QByteArray original = photo(64, 48, 4);
    QVERIFY(writeFile(path, original));
    QCOMPARE(::chown(encoded(path).constData(), uid_t(fileOwner), gid_t(fileOwner)), 0);
    QCOMPARE(::chmod(encoded(path).constData(), mode_t(fileMode)), 0);
    const std::string file = path.toStdString();
    const int result = asNobody([&] {
        // The access check runs as nobody; if nobody cannot read the file, the result is kNoWayIn
        // and the test is skipped.
        return ::access(file.c_str(), R_OK) == 0 ? LWTransformJpegFile(file, file, 4, nullptr)
                                                 : kNoWayIn;
    });
    if (result == kNoWayIn)
        QSKIP("the temporary folder's parent is closed to other users");
    QCOMPARE(result, expected);
    struct stat st
    {
    };
    QCOMPARE(::stat(encoded(path).constData(), &st), 0);
    // The owner stays the same in every row, whether or not the file was turned.
    QCOMPARE(int(st.st_uid), fileOwner);
    if (expected == 1)
        QCOMPARE(decode(readFile(path)), decode(jpegtran(original, 4)));
    else
        QCOMPARE(readFile(path), original);
    // Neither a refusal nor a turn leaves a temporary file next to the photo.
    QCOMPARE(folderEntries(dir.path()), QStringList { "a.jpg" });
}

void TestLwWrite::newOutputTakesItsSourcesMode()
{
    QTemporaryDir dir;
    QTemporaryDir dest;
    const QString source = dir.filePath("a.jpg");
    const QString output = dest.filePath("a.jpg");
    QVERIFY(writeFile(source, photo(64, 48, 5)));
    // The output name already holds a file, which is then given mode 0666.
    QVERIFY(writeFile(output, "an earlier output"));
    QCOMPARE(::chmod(encoded(source).constData(), 0640), 0);
    QCOMPARE(::chmod(encoded(output).constData(), 0666), 0);
    // Code 8 is a half turn.
    QCOMPARE(turn(source, output, 8), 1);
    // Qt's permission flags take one hex digit each for owner, user, group and other, so masking
    // with 0x7777 compares just those: the output gets 0640 from the source, not the 0666 of the
    // file it replaced.
    QCOMPARE(int(QFileInfo(output).permissions() & 0x7777),
        int(QFileInfo(source).permissions() & 0x7777));
}

void TestLwWrite::zeroQuantizationSteps_data()
{
    QTest::addColumn<bool>("inThumbnail");
    QTest::newRow("main picture") << false;
    QTest::newRow("Exif thumbnail") << true;
}

void TestLwWrite::zeroQuantizationSteps()
{
    QFETCH(bool, inThumbnail);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    // 100 x 75 in 4:2:0 allows no perfect quarter turn: the re-encoder runs on it.
    const QByteArray odd = withZeroQuantStep(encodeJpeg(syntheticImage(100, 75, 6), 85));
    // The altered file must still decode, or the test would only cover a broken JPEG.
    QVERIFY(!odd.isEmpty() && !decode(odd).isNull());
    ExifOptions exif;
    if (inThumbnail)
        exif.thumbnail = odd;
    // In the thumbnail row the main picture is 64 x 48 and the altered JPEG sits in the Exif
    // thumbnail; in the other row the altered JPEG is the main picture.
    const QByteArray file = inThumbnail
        ? insertSegmentsAfterSoi(encodeJpeg(syntheticImage(64, 48, 7)), { exifSegment(exif) })
        : insertSegmentsAfterSoi(odd, { exifSegment(exif) });
    QVERIFY(writeFile(path, file));
    // kind starts as Lossless, so a Reencoded in the main-picture row can only come from the call.
    LWTurnKind kind = LWTurnKind::Lossless;
    QCOMPARE(LWTransformJpegFile(path.toStdString(), path.toStdString(), 4, &kind), 1);
    QCOMPARE(kind, inThumbnail ? LWTurnKind::Lossless : LWTurnKind::Reencoded);
    const QImage turned = decode(readFile(path));
    // The quarter turn swaps width and height: 64 x 48 becomes 48 x 64, and 100 x 75 becomes 75 x
    // 100.
    QCOMPARE(turned.size(), inThumbnail ? QSize(48, 64) : QSize(75, 100));
}

void TestLwWrite::segmentFloodIsRefusedUpFront()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    const QByteArray flood = segmentFlood(photo(64, 48, 8), 5000);
    QVERIFY(writeFile(path, flood));
    std::string reason;
    // 5000 inserted segments plus the photo's own go past 4096, so the turn is refused with -9.
    QCOMPARE(turn(path, path, 4, &reason), -9);
    QVERIFY2(QString::fromStdString(reason).contains("4096 marker segments"), reason.c_str());
    // Resaving, and loading a thumbnail with the stored one ignored or preferred, give the same
    // -9.
    QCOMPARE(LWResaveJpegFile(path.toStdString(), path.toStdString()), -9);
    for (const auto stored : { LWStoredThumbnail::Ignore, LWStoredThumbnail::Prefer }) {
        LWBitmap bitmap;
        QCOMPARE(
            LWLoadFileThumbnail(path.toStdString(), { QSize(64, 64), 0, stored }, &bitmap), -9);
    }
    // The refusals leave the file byte for byte as it was.
    QCOMPARE(readFile(path), flood);
    // Just below the limit the photo is an ordinary one.
    QVERIFY(writeFile(path, segmentFlood(photo(64, 48, 8), 4000)));
    QCOMPARE(turn(path, path, 4), 1);
}

void TestLwWrite::memoryBudgets()
{
    QTemporaryDir dir;
    const QString huge = dir.filePath("huge.jpg");
    QVERIFY(writeFile(huge, hugeArithmeticClaim()));
    std::string reason;
    // A file of 217 bytes whose frame claims more memory than the budget allows is refused with
    // -1, and the reason names the megabytes allowed.
    QCOMPARE(turn(huge, huge, 4, &reason), -1);
    QVERIFY2(QString::fromStdString(reason).contains("MB allowed"), reason.c_str());
    QCOMPARE(readFile(huge), hugeArithmeticClaim());

    // Budgets set small refuse an ordinary photo, turn and thumbnail alike; the defaults take it.
    const QString path = dir.filePath("a.jpg");
    const QByteArray original = photo(256, 192, 9);
    QVERIFY(writeFile(path, original));
    // Budgets of 4096 refuse a 256 x 192 photo with -1, both for the turn and for the thumbnail
    // load.
    LWSetMemoryBudgets(4096, 4096);
    QCOMPARE(turn(path, path, 4), -1);
    LWBitmap bitmap;
    const LWThumbnailSettings settings { QSize(128, 128), 0, LWStoredThumbnail::Ignore };
    QCOMPARE(LWLoadFileThumbnail(path.toStdString(), settings, &bitmap), -1);
    QCOMPARE(readFile(path), original);
    // Zero brings back the defaults, under which the same file loads and turns.
    LWSetMemoryBudgets(0, 0);
    QCOMPARE(LWLoadFileThumbnail(path.toStdString(), settings, &bitmap), 1);
    QCOMPARE(turn(path, path, 4), 1);
}

void TestLwWrite::foreignFileIsRefusedOnItsFirstBytes()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    // Larger than the loader's limit for a whole file: refused on its first bytes, not for size.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("GIF89a");
    // qint64(2) << 30 is 2147483648 bytes, 2 GiB, of which only the first six bytes were written.
    QVERIFY(file.resize(qint64(2) << 30));
    file.close();
    LWBitmap bitmap;
    const LWThumbnailSettings settings { QSize(64, 64), 0, LWStoredThumbnail::Prefer };
    // The loader gives -9, the same code as for the segment flood.
    QCOMPARE(LWLoadFileThumbnail(path.toStdString(), settings, &bitmap), -9);
}

QTEST_GUILESS_MAIN(TestLwWrite)
#include "tst_lwwrite.moc"
