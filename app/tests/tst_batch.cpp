// The batch mode through the program itself: decisions, turns, lines, counts and exit statuses on
// a folder made here.
#include "queuefixture.h"
#include "testjpeg.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace queuetest;

namespace {

// The outcome of one run of the program. status stays -1, and out and err stay empty, when the
// process did not finish within the timeout or did not exit normally.
struct Run
{
    int status = -1;
    QString out;
    QString err;
};

} // namespace

class TestBatch : public QObject
{
    Q_OBJECT

private slots:
    // init and cleanup run around every test row, so each row gets a fresh home and a fresh photo
    // folder.
    void init();
    void cleanup();
    void turnsTheFolder_data();
    void turnsTheFolder();
    void reencodedTurnsAreCounted_data();
    void reencodedTurnsAreCounted();
    void commandLine_data();
    void commandLine();
    void fileReachedTwice_data();
    void fileReachedTwice();
    void honestLinesAndStatuses_data();
    void honestLinesAndStatuses();
    void reportThatCannotBeWrittenFails();
    void staleTemporariesOfTheDestinationAreSwept();
    void overlappingRunsTurnEachPhotoOnce();
    void jobsPrintTheSameReport_data();
    void jobsPrintTheSameReport();

private:
    // Builds the child's environment: it has no display, and its home and configuration folder lie
    // inside m_home.
    QProcessEnvironment environment() const;
    // in_stdout: a file for the report instead of a pipe; in_asNobody: run as user nobody.
    Run pivora(
        const QStringList &in_arguments, const QString &in_stdout = {}, bool in_asNobody = false);
    // Fills m_photos with photos of known orientation and records their bytes in m_original.
    void makeFolder();
    QString file(const QString &in_name) const { return m_photos->filePath(in_name); }

    // m_home serves as the child's HOME and XDG_CONFIG_HOME. m_photos holds the photos the program
    // works on.
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<QTemporaryDir> m_photos;
    // The bytes of each file makeFolder wrote, keyed by its name relative to m_photos. The tests
    // use them to check that files not turned keep their exact bytes.
    QHash<QString, QByteArray> m_original;
};

void TestBatch::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    m_photos = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid() && m_photos->isValid());
}

void TestBatch::cleanup()
{
    // makeFolder leaves ro.jpg readable only. Owner read and write are put back before the folders
    // are dropped. For rows that never made ro.jpg, the call simply finds no file.
    QFile::setPermissions(file(QStringLiteral("ro.jpg")), QFile::ReadOwner | QFile::WriteOwner);
    // Resetting the pointers deletes the QTemporaryDir objects, which remove their folders.
    m_photos.reset();
    m_home.reset();
    m_original.clear();
}

Run TestBatch::pivora(const QStringList &in_arguments, const QString &in_stdout, bool in_asNobody)
{
    QProcess process;
    // With in_stdout set, the child's standard output goes to that file and run.out stays empty.
    // reportThatCannotBeWrittenFails passes /dev/full this way.
    if (!in_stdout.isEmpty())
        process.setStandardOutputFile(in_stdout);
    if (in_asNobody)
        process.setChildProcessModifier([] {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(90);
        });
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral(PIVORA_EXE), in_arguments);
    Run run;
    // Each run gets sixty seconds. A timeout or an abnormal exit returns the default Run, whose
    // status of -1 matches no expected status.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    // Both channels are read only after the process has ended; QProcess buffers them until then.
    run.status = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QProcessEnvironment TestBatch::environment() const
{
    // Starts from the test's own environment so PATH and library paths carry over. HOME and
    // XDG_CONFIG_HOME then point into m_home, so anything the program writes there can be checked,
    // as turnsTheFolder does.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home->path());
    environment.insert(
        QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
    // DISPLAY and QT_QPA_PLATFORM are removed so the child finds no display; the "window without a
    // display" row depends on this.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

void TestBatch::makeFolder()
{
    // Each name is paired with the orientation written into it, with 0 for none. The checks treat
    // 1 and 2 as already upright and 3, 6 and 8 as turns of 180, 90 and -90. ro.jpg asks for a
    // turn but cannot be written, and sub/s6.jpg is reached only with --recursive.
    const QList<QPair<QString, int>> photos
        = { { "o1.jpg", 1 }, { "o3.jpg", 3 }, { "o6.jpg", 6 }, { "o8.jpg", 8 }, { "o2.jpg", 2 },
              { "none.jpg", 0 }, { "ro.jpg", 6 }, { "x6.jpeg", 6 }, { "sub/s6.jpg", 6 } };
    QVERIFY(QDir(m_photos->path()).mkpath(QStringLiteral("sub")));
    // seed goes up by one for each file, so no two photos share content.
    int seed = 0;
    for (const auto &[name, orientation] : photos)
        QVERIFY(writeJpeg(file(name), orientation, ++seed, 64, 48));
    // A file cut short after its Exif segment: its tag asks for 90, its data ends early.
    const QByteArray whole = makeJpeg(64, 48, 6, 99);
    QVERIFY(testjpeg::writeFile(file(QStringLiteral("cut.jpg")), whole.left(whole.size() * 2 / 3)));
    // With every write bit gone, ro.jpg is reported as "skipped: not writable" instead of failing.
    QVERIFY(QFile::setPermissions(
        file(QStringLiteral("ro.jpg")), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // cut.jpg is recorded as well, so the later checks confirm that a failed turn leaves the
    // original bytes in place.
    for (const char *name : { "o1.jpg", "o3.jpg", "o6.jpg", "o8.jpg", "o2.jpg", "none.jpg",
             "ro.jpg", "x6.jpeg", "sub/s6.jpg", "cut.jpg" })
        m_original.insert(
            QString::fromLatin1(name), testjpeg::readFile(file(QString::fromLatin1(name))));
}

void TestBatch::turnsTheFolder_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("recursive");
    QTest::addColumn<bool>("intoFolder");
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("in place") << QStringList() << false << false << false;
    QTest::newRow("recursive") << QStringList { "--recursive" } << true << false << false;
    // @out is replaced in the test body by a folder under m_home.
    QTest::newRow("into a folder") << QStringList { "--dest", "@out" } << false << true << false;
    QTest::newRow("dry run") << QStringList { "--dry-run", "--recursive" } << true << false << true;
}

void TestBatch::turnsTheFolder()
{
    QFETCH(QStringList, options);
    QFETCH(bool, recursive);
    QFETCH(bool, intoFolder);
    QFETCH(bool, dryRun);
    makeFolder();
    const QString out = m_home->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    options.replaceInStrings(QStringLiteral("@out"), out);
    const QHash<QString, int> turns = { { "o3.jpg", 180 }, { "o6.jpg", 90 }, { "o8.jpg", -90 },
        { "x6.jpeg", 90 }, { "sub/s6.jpg", 90 } };
    QHash<QString, QImage> expected;
    for (auto it = turns.begin(); it != turns.end(); ++it)
        expected.insert(it.key(), perfectTurn(file(it.key()), it.value()));

    const Run run
        = pivora(QStringList { "--auto-rotate" } + options + QStringList { m_photos->path() });
    // Nine files sit at the top level, cut.jpg included, and recursion adds sub/s6.jpg for ten.
    // The photos that turn are o3, o6, o8 and x6.jpeg, plus s6 when recursive. cut.jpg also asks
    // for a turn but fails.
    const int files = recursive ? 10 : 9;
    const int toTurn = recursive ? 5 : 4;
    // A dry run counts cut.jpg among the photos it would turn, hence toTurn + 1, for example 5 + 1
    // = 6 when recursive. It exits 0 because nothing is written, so nothing fails.
    if (dryRun) {
        QCOMPARE(run.status, 0);
        QVERIFY2(
            run.out.endsWith(QStringLiteral("%1 files: %2 to turn, 2 already upright, 1 without "
                                            "orientation information, 1 skipped, 0 failed\n")
                                 .arg(files)
                                 .arg(toTurn + 1)),
            qPrintable(run.out));
        QVERIFY(run.out.contains(file("o8.jpg") + QStringLiteral(": would turn by -90 degrees\n")));
    } else {
        // Status 1 comes from cut.jpg alone; the other photos still turn. The counts add up to the
        // file count: 4 + 2 + 1 + 1 + 1 = 9.
        QCOMPARE(run.status, 1);
        QVERIFY2(run.out.endsWith(QStringLiteral("%1 files: %2 turned, 0 re-encoded, 2 already "
                                                 "upright, 1 without orientation information, 1 "
                                                 "skipped, 1 failed\n")
                                      .arg(files)
                                      .arg(toTurn)),
            qPrintable(run.out));
        QVERIFY(run.out.contains(file("o1.jpg") + QStringLiteral(": already upright\n")));
        QVERIFY(run.out.contains(file("o2.jpg") + QStringLiteral(": already upright\n")));
        QVERIFY(
            run.out.contains(file("none.jpg") + QStringLiteral(": no orientation information\n")));
        QVERIFY(run.out.contains(file("ro.jpg") + QStringLiteral(": skipped: not writable\n")));
        // The failure shows both in the report line on stdout and as a message on stderr.
        QVERIFY(run.out.contains(file("cut.jpg") + QStringLiteral(": failed: Unable to rotate '")));
        QVERIFY(run.err.contains(QStringLiteral("Unable to rotate '%1'.").arg(file("cut.jpg"))));
        // With --dest, the report line names the path of the turned copy.
        const QString into = intoFolder ? QStringLiteral(" into %1/o6.jpg").arg(out) : QString();
        QVERIFY2(run.out.contains(file("o6.jpg") + QStringLiteral(": turned by 90 degrees") + into
                     + QLatin1Char('\n')),
            qPrintable(run.out));
    }

    // Every original is checked. Files that were not turned keep their bytes, and so do turned
    // sources in destination mode. Turned output must decode to the expected picture with its
    // orientation set to 1.
    for (auto it = m_original.begin(); it != m_original.end(); ++it) {
        const QString name = it.key();
        // Files under sub/ count as turned only in a recursive run, and nothing counts as turned
        // on a dry run.
        const bool turned
            = !dryRun && turns.contains(name) && (recursive || !name.startsWith("sub/"));
        if (!turned || intoFolder) {
            QVERIFY2(testjpeg::readFile(file(name)) == it.value(), qPrintable(name));
        }
        if (!turned)
            continue;
        const QString written = intoFolder ? out + QLatin1Char('/') + name : file(name);
        QVERIFY2(decodeFile(written) == expected.value(name), qPrintable(name));
        QCOMPARE(orientationOf(written), 1u);
    }
    // Only the four top-level turns land in the destination. Upright, skipped and failed files put
    // nothing there.
    if (intoFolder) {
        QDir outDir(out);
        QCOMPARE(outDir.entryList(QDir::Files, QDir::Name),
            QStringList({ "o3.jpg", "o6.jpg", "o8.jpg", "x6.jpeg" }));
    }
    // No temporary file from the writes may remain in the photo folder.
    QVERIFY(leftoverTemporaries(m_photos->path()).isEmpty());
    // The batch never writes the settings.
    QVERIFY(!QFileInfo::exists(m_home->filePath(QStringLiteral("config/Lumenwright"))));
}

void TestBatch::reencodedTurnsAreCounted_data()
{
    QTest::addColumn<bool>("intoFolder");
    QTest::newRow("in place") << false;
    QTest::newRow("into a folder") << true;
}

// A turn that re-encodes the colour only and one that re-encodes the whole picture each get their
// own line, and both count as re-encoded, not as turned.
void TestBatch::reencodedTurnsAreCounted()
{
    QFETCH(bool, intoFolder);
    const QString out = m_home->filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    // 40x24 in 4:2:0: 8 rows off the MCU grid, on the luma's block grid. 61x45: off both.
    QVERIFY(testjpeg::writeFile(file(QStringLiteral("colour.jpg")), makeJpeg(40, 24, 6, 1, 2)));
    QVERIFY(testjpeg::writeFile(file(QStringLiteral("whole.jpg")), makeJpeg(61, 45, 6, 2)));
    // plain.jpg at 64x48 turns without re-encoding and serves as the baseline next to the two
    // re-encoded files.
    QVERIFY(writeJpeg(file(QStringLiteral("plain.jpg")), 6, 3, 64, 48));
    QStringList arguments { "--auto-rotate" };
    if (intoFolder)
        arguments << "--dest" << out;
    const Run run = pivora(arguments << m_photos->path());
    // All three turn, so the run ends with status 0 even though two of them were re-encoded.
    QCOMPARE(run.status, 0);
    // Builds the expected report line for one file. " into DEST/name" is added only in destination
    // mode, and every call here passes an empty in_tail.
    const auto line = [&](const QString &in_name, const QString &in_what, const QString &in_tail) {
        const QString into
            = intoFolder ? QStringLiteral(" into %1/%2").arg(out, in_name) : QString();
        return file(in_name) + QStringLiteral(": ") + in_what + into + in_tail + QLatin1Char('\n');
    };
    QVERIFY2(run.out.contains(line(QStringLiteral("colour.jpg"),
                 QStringLiteral("turned by 90 degrees (colour re-encoded)"), {})),
        qPrintable(run.out));
    QVERIFY2(run.out.contains(line(QStringLiteral("whole.jpg"),
                 QStringLiteral(
                     "turned by 90 degrees (re-encoded: its size 61x45 allows no lossless turn)"),
                 {})),
        qPrintable(run.out));
    QVERIFY2(run.out.contains(
                 line(QStringLiteral("plain.jpg"), QStringLiteral("turned by 90 degrees"), {})),
        qPrintable(run.out));
    // plain.jpg counts as the one turned file; the other two count as re-encoded.
    QVERIFY2(run.out.endsWith(QStringLiteral("3 files: 1 turned, 2 re-encoded, 0 already upright, "
                                             "0 without orientation information, 0 skipped, 0 "
                                             "failed\n")),
        qPrintable(run.out));
    // A 90-degree turn swaps width and height: 40x24 becomes 24x40, 61x45 becomes 45x61 and 64x48
    // becomes 48x64.
    for (const auto &[name, size] : { qMakePair(QStringLiteral("colour.jpg"), QSize(24, 40)),
             qMakePair(QStringLiteral("whole.jpg"), QSize(45, 61)),
             qMakePair(QStringLiteral("plain.jpg"), QSize(48, 64)) }) {
        const QString written = intoFolder ? out + QLatin1Char('/') + name : file(name);
        QCOMPARE(decodeFile(written).size(), size);
        QCOMPARE(orientationOf(written), 1u);
    }
    QVERIFY(leftoverTemporaries(m_photos->path()).isEmpty());
}

void TestBatch::commandLine_data()
{
    // Each row gives the arguments with an @photos placeholder, the expected status, and text that
    // must appear in stdout and in stderr. An empty text always matches, because contains of an
    // empty string is true.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("help") << QStringList { "--help" } << 0 << "--auto-rotate"
                          << "";
    QTest::newRow("-h") << QStringList { "-h" } << 0 << "Usage: pivora"
                        << "";
    QTest::newRow("version") << QStringList { "--version" } << 0 << "pivora 1.0.54\n"
                             << "";
    // Status 2 marks a command line that is refused: no path, an unknown option, a flag without
    // --auto-rotate, a missing destination or a bad --jobs value.
    QTest::newRow("no path") << QStringList { "--auto-rotate" } << 2 << ""
                             << "needs at least one PATH";
    QTest::newRow("unknown option") << QStringList { "--bogus" } << 2 << ""
                                    << "bogus";
    QTest::newRow("flag without mode") << QStringList { "--recursive", "@photos" } << 2 << ""
                                       << "need --auto-rotate";
    QTest::newRow("missing destination")
        << QStringList { "--auto-rotate", "--dest", "@photos/nowhere", "@photos" } << 2 << ""
        << "nowhere";
    // Without --auto-rotate the program wants a window. With the display removed it ends with
    // status 1 and says it has no display.
    QTest::newRow("window without a display") << QStringList { "@photos" } << 1 << ""
                                              << "no display";
    QTest::newRow("one file") << QStringList { "--auto-rotate", "@photos/o8.jpg" } << 0
                              << "o8.jpg: turned by -90 degrees\n1 files: 1 turned"
                              << "";
    // A missing PATH still produces a summary of 0 files, exits 1 and names the path on stderr.
    QTest::newRow("missing path") << QStringList { "--auto-rotate", "@photos/nothing.jpg" } << 1
                                  << "0 files"
                                  << "nothing.jpg";
    QTest::newRow("help names --jobs") << QStringList { "--help" } << 0 << "--jobs <N>"
                                       << "";
    QTest::newRow("one file, four jobs")
        << QStringList { "--auto-rotate", "--jobs", "4", "@photos/o8.jpg" } << 0
        << "o8.jpg: turned by -90 degrees\n1 files: 1 turned"
        << "";
    const QString badJobs = QStringLiteral("--jobs takes a number from 1 to 64, not '%1'");
    // Each value outside 1 to 64, or not a whole number, is refused with the same message quoting
    // it. The empty string is included, so an empty value counts as a bad value, not a missing
    // one.
    for (const char *value : { "0", "-1", "65", "two", "1.5", "" }) {
        QTest::addRow("--jobs '%s'", value) << QStringList { "--auto-rotate", "--jobs", value,
            "@photos" } << 2 << "" << badJobs.arg(QString::fromLatin1(value));
    }
    // When --jobs comes last there is no value at all, which gives a different message.
    QTest::newRow("--jobs without a value") << QStringList { "--auto-rotate", "--jobs" } << 2 << ""
                                            << "Missing value after '--jobs'";
    QTest::newRow("--jobs without mode") << QStringList { "--jobs", "2", "@photos" } << 2 << ""
                                         << "need --auto-rotate";
}

void TestBatch::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // makeFolder runs for every row so that @photos/o8.jpg exists, even in rows that never reach
    // the files.
    makeFolder();
    arguments.replaceInStrings(QStringLiteral("@photos"), m_photos->path());
    const Run run = pivora(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(run.out.contains(out), qPrintable(run.out));
    QVERIFY2(run.err.contains(err), qPrintable(run.err));
}

// A file given twice, or reached through overlapping PATHs, is turned once; two photos of one
// name from two folders get two names in the destination.
void TestBatch::fileReachedTwice_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("turned"); // the photos turned, in "PATH=>written" form
    // Paths on both sides of "=>" are relative to the photo folder. The @ names are replaced with
    // absolute paths in the test body.
    QTest::newRow("a folder twice in place")
        << QStringList { "@A", "@A" } << QStringList { "A/x.jpg=>A/x.jpg" };
    QTest::newRow("a file and its folder")
        << QStringList { "@A/x.jpg", "@A" } << QStringList { "A/x.jpg=>A/x.jpg" };
    QTest::newRow("overlapping recursive paths") << QStringList { "--recursive", "@A", "@A/sub",
        "@A" } << QStringList { "A/x.jpg=>A/x.jpg", "A/sub/y.jpg=>A/sub/y.jpg" };
    QTest::newRow("a folder twice into a destination")
        << QStringList { "--dest", "@out", "@A", "@A" } << QStringList { "A/x.jpg=>out/x.jpg" };
    // A second file named x.jpg for the same destination gets " (2)" before its extension.
    QTest::newRow("one name from two folders") << QStringList { "--dest", "@out", "@A",
        "@B" } << QStringList { "A/x.jpg=>out/x.jpg", "B/x.jpg=>out/x (2).jpg" };
    // The numbers follow the order of the files, however many turns run at once.
    for (const char *jobs : { "1", "4" }) {
        // With four jobs the large C/x.jpg finishes last, yet it still takes the plain name. The
        // numbers follow the files in the order C/x.jpg, C/d/x.jpg, C/e/x.jpg.
        QTest::addRow("one name from three folders of one PATH, %s jobs", jobs)
            << QStringList { "--recursive", "--jobs", jobs, "--dest", "@out", "@C" }
            << QStringList { "C/x.jpg=>out/x.jpg", "C/d/x.jpg=>out/x (2).jpg",
                   "C/e/x.jpg=>out/x (3).jpg" };
    }
}

void TestBatch::fileReachedTwice()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, turned);
    const QDir root(m_photos->path());
    QVERIFY(root.mkpath(QStringLiteral("A/sub")) && root.mkpath(QStringLiteral("B"))
        && root.mkpath(QStringLiteral("C/d")) && root.mkpath(QStringLiteral("C/e"))
        && root.mkpath(QStringLiteral("out")));
    QHash<QString, QImage> expected;
    int seed = 0;
    // C/x.jpg is the largest, so with several jobs the others end first.
    for (const char *name :
        { "A/x.jpg", "A/sub/y.jpg", "B/x.jpg", "C/x.jpg", "C/d/x.jpg", "C/e/x.jpg" }) {
        const QString path = root.filePath(QString::fromLatin1(name));
        // A scale of 16 makes C/x.jpg 1024x768, against 64x48 for the others.
        const int scale = qstrcmp(name, "C/x.jpg") == 0 ? 16 : 1;
        QVERIFY(writeJpeg(path, 6, ++seed, 64 * scale, 48 * scale));
        // The expected picture is taken from the untouched file before the run.
        expected.insert(QString::fromLatin1(name), perfectTurn(path, 90));
    }
    // Arguments starting with @ become absolute paths under the photo folder; options pass through
    // unchanged.
    for (QString &argument : arguments) {
        if (argument.startsWith(QLatin1Char('@')))
            argument = root.filePath(argument.mid(1));
    }
    const Run run = pivora(QStringList { "--auto-rotate" } + arguments);
    QCOMPARE(run.status, 0);
    // The summary counts distinct files only, so a photo reached through two PATHs counts once.
    QVERIFY2(run.out.endsWith(QStringLiteral("%1 files: %1 turned, 0 re-encoded, 0 already "
                                             "upright, 0 without orientation information, 0 "
                                             "skipped, 0 failed\n")
                                  .arg(turned.size())),
        qPrintable(run.out));
    QStringList written;
    // lastLine enforces the report order. Each line must come after the one before and appear
    // exactly once, so a second turn of the same photo shows up as a count of 2.
    qsizetype lastLine = -1;
    for (const QString &pair : turned) {
        const QString source = pair.section(QStringLiteral("=>"), 0, 0);
        const QString output = pair.section(QStringLiteral("=>"), 1, 1);
        QVERIFY2(decodeFile(root.filePath(output)) == expected.value(source), qPrintable(pair));
        // Each line once, in the order of the files.
        const QString line = root.filePath(source) + QStringLiteral(": turned by 90 degrees")
            + (output != source ? QStringLiteral(" into ") + root.filePath(output) : QString())
            + QLatin1Char('\n');
        const qsizetype at = run.out.indexOf(line);
        QVERIFY2(at > lastLine && run.out.count(line) == 1, qPrintable(line + run.out));
        lastLine = at;
        if (output.startsWith(QLatin1String("out/")))
            written << output.mid(4);
    }
    // The destination must hold exactly the expected names and no extra numbered copies. entryList
    // sorts by name, so written is sorted to match.
    written.sort();
    QCOMPARE(
        QDir(root.filePath(QStringLiteral("out"))).entryList(QDir::Files, QDir::Name), written);
}

// Raw names: Qt cannot name a file whose name is not UTF-8.
bool writeRaw(const QByteArray &in_path, const QByteArray &in_data)
{
    // O_EXCL makes the open fail if the name already exists. The write counts as done only when
    // one call writes every byte.
    const int fd = ::open(in_path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, in_data.constData(), size_t(in_data.size())) == in_data.size();
    ::close(fd);
    return ok;
}

void TestBatch::honestLinesAndStatuses_data()
{
    // setup chooses what is built before the run, path is the PATH given, and line is text that
    // must appear in stdout; stderr is shown only when the check fails.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("path"); // relative to the photo folder, or absolute
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    // A FIFO and /dev/zero are neither folders nor regular files, so both count as failures and
    // the run ends with status 1.
    QTest::newRow("a FIFO as PATH")
        << "fifo"
        << "f.jpg" << 1 << "f.jpg: failed: not a folder or a regular file";
    QTest::newRow("a device as PATH")
        << ""
        << "/dev/zero" << 1 << "/dev/zero: failed: not a folder or a regular file";
    // Names appear in the report with escapes: the raw 0xff byte as \xff, newline as \n and escape
    // as \e. The backslashes are doubled here for C++. A name that is not UTF-8 is only skipped,
    // so the status stays 0.
    QTest::newRow("a name that is not UTF-8")
        << "notUtf8"
        << "clean" << 0 << "bad\\xff.jpg': skipped: its name is not valid UTF-8";
    QTest::newRow("control characters in a name")
        << "control"
        << "clean" << 0 << "a\\nb\\e.jpg': turned by 90 degrees";
    // Twenty-five folders of 200 characters make a path of over 5000 bytes, beyond Linux's
    // PATH_MAX of 4096.
    QTest::newRow("a path longer than the system allows")
        << "deep"
        << "clean" << 1 << "failed: its path is longer than the system allows";
    // The folder with mode 0 is unreadable only for an ordinary user, since root reads it anyway;
    // this row therefore runs the program as nobody.
    QTest::newRow("an unreadable folder, as nobody")
        << "closed"
        << "clean/closed" << 1 << "failed: the folder could not be read";
}

void TestBatch::honestLinesAndStatuses()
{
    QFETCH(QString, setup);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QString, line);
    // Paths are kept as bytes because some names made here are not valid UTF-8.
    const QByteArray root = QFile::encodeName(m_photos->path());
    const QByteArray clean = root + "/clean";
    QCOMPARE(::mkdir(clean.constData(), 0755), 0);
    const QByteArray photo = makeJpeg(64, 48, 6, 7);
    // Names Qt cannot remove, and a tree too deep for a path, are removed by the shell.
    const auto removeAll = qScopeGuard([&] {
        ::chmod((clean + "/closed").constData(), 0700);
        QProcess::execute(QStringLiteral("rm"), { "-rf", QString::fromLocal8Bit(clean) });
    });
    bool asNobody = false;
    if (setup == "fifo") {
        // f.jpg goes in the photo root, not in clean, because the row's path is taken relative to
        // m_photos.
        QCOMPARE(::mkfifo((root + "/f.jpg").constData(), 0644), 0);
    } else if (setup == "notUtf8") {
        QVERIFY(writeRaw(clean + "/bad\xff.jpg", photo));
    } else if (setup == "control") {
        QVERIFY(writeRaw(clean + "/a\nb\x1b.jpg", photo));
    } else if (setup == "deep") {
        // Each folder is made relative to the one before, so no call sees the whole path.
        int folder = ::open(clean.constData(), O_RDONLY | O_DIRECTORY);
        const QByteArray name(200, 'd');
        // The loop stops early if openat fails and folder turns negative; the QVERIFY after it
        // then fails the row.
        for (int depth = 0; depth < 25 && folder >= 0; ++depth) {
            QCOMPARE(::mkdirat(folder, name.constData(), 0755), 0);
            const int inner = ::openat(folder, name.constData(), O_RDONLY | O_DIRECTORY);
            ::close(folder);
            folder = inner;
        }
        QVERIFY(folder >= 0);
        const int fd = ::openat(folder, "deep.jpg", O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, photo.constData(), size_t(photo.size())), ssize_t(photo.size()));
        ::close(fd);
        ::close(folder);
    } else if (setup == "closed") {
        // Acting as nobody needs root, so other users skip this row.
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        QCOMPARE(::mkdir((clean + "/closed").constData(), 0), 0);
        // Opening the photo root and the home folder lets nobody reach clean and write into its
        // HOME.
        QCOMPARE(::chmod(root.constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_home->path()).constData(), 0777), 0);
        asNobody = true;
    }
    // /dev/zero is absolute and passed as it is; every other path is relative to the photo folder.
    const QString target = path.startsWith('/') ? path : m_photos->filePath(path);
    const Run run = pivora({ "--auto-rotate", "--recursive", target }, {}, asNobody);
    // Status 90 is the child modifier's sign that setgid or setuid failed.
    if (asNobody && run.status == 90)
        QSKIP("user nobody cannot run the program here");
    QVERIFY2(run.out.contains(line), qPrintable(run.out + run.err));
    QCOMPARE(run.status, status);
}

void TestBatch::reportThatCannotBeWrittenFails()
{
    makeFolder();
    // Writes to /dev/full fail for lack of space, so the report cannot be written. The run must
    // then end with status 1 and say so on stderr.
    const Run run
        = pivora({ "--auto-rotate", file(QStringLiteral("o8.jpg")) }, QStringLiteral("/dev/full"));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("could not be written")), qPrintable(run.err));
}

void TestBatch::staleTemporariesOfTheDestinationAreSwept()
{
    makeFolder();
    const QDir root(m_photos->path());
    QVERIFY(root.mkpath(QStringLiteral("out")));
    // boot_id names the current boot. The stale name is built from a process id, this boot's id
    // without dashes and a number.
    QFile bootFile(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    QVERIFY(bootFile.open(QIODevice::ReadOnly));
    const QString boot = QString::fromLatin1(bootFile.readAll().trimmed()).remove(QLatin1Char('-'));
    // A writer that no longer runs: no process has this id.
    const QString stale = root.filePath(QStringLiteral("out/.pivora-999999999-%1-0.tmp").arg(boot));
    QVERIFY(testjpeg::writeFile(stale, "left by a killed run"));
    // Writing into out is what brings out's stale temporaries into reach; afterwards the stale
    // file must be gone.
    const Run run = pivora({ "--auto-rotate", "--dest", root.filePath(QStringLiteral("out")),
        file(QStringLiteral("o8.jpg")) });
    QCOMPARE(run.status, 0);
    QVERIFY(!QFile::exists(stale));
}

// A second run turns the folder while the first is held between its scan and its turns: the
// first finds every photo changed since it read its tag and skips it, so none is turned twice.
void TestBatch::overlappingRunsTurnEachPhotoOnce()
{
    makeFolder();
    const QHash<QString, int> turns
        = { { "o3.jpg", 180 }, { "o6.jpg", 90 }, { "o8.jpg", -90 }, { "x6.jpeg", 90 } };
    QHash<QString, QImage> expected;
    for (auto it = turns.begin(); it != turns.end(); ++it)
        expected.insert(it.key(), perfectTurn(file(it.key()), it.value()));

    // The hand-shake file. With PIVORA_BATCH_HOLD_AFTER_SCAN set, the test expects the first run
    // to create hold plus ".scanned" after its scan and then wait until hold exists.
    const QString hold = m_home->filePath(QStringLiteral("go"));
    QProcess first;
    QProcessEnvironment held = environment();
    held.insert(QStringLiteral("PIVORA_BATCH_HOLD_AFTER_SCAN"), hold);
    first.setProcessEnvironment(held);
    first.start(QStringLiteral(PIVORA_EXE), { "--auto-rotate", m_photos->path() });
    // Whatever happens, the guard writes hold and waits, so a failed check never leaves the first
    // run blocked. On the normal path hold is written again below.
    const auto release = qScopeGuard([&] {
        testjpeg::writeFile(hold, QByteArray());
        first.waitForFinished(60000);
    });
    // QTRY_VERIFY_WITH_TIMEOUT polls for up to sixty seconds while the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(hold + QStringLiteral(".scanned")), 60000);

    // The second run finds the folder unchanged and does the full job: four turns, with cut.jpg
    // failing.
    const Run second = pivora({ "--auto-rotate", m_photos->path() });
    QVERIFY2(second.out.endsWith(QStringLiteral("9 files: 4 turned, 0 re-encoded, 2 already "
                                                "upright, 1 without orientation information, 1 "
                                                "skipped, 1 failed\n")),
        qPrintable(second.out));

    QVERIFY(testjpeg::writeFile(hold, QByteArray()));
    QVERIFY(first.waitForFinished(60000));
    const QString out = QString::fromUtf8(first.readAllStandardOutput());
    // The first run read its tags before the second run turned the photos, so it finds all four
    // changed and skips them. With ro.jpg that makes 5 skipped and 0 turned.
    for (auto it = turns.begin(); it != turns.end(); ++it)
        QVERIFY2(out.contains(
                     file(it.key()) + QStringLiteral(": skipped: it changed since it was read\n")),
            qPrintable(out));
    QVERIFY2(out.endsWith(QStringLiteral("9 files: 0 turned, 0 re-encoded, 2 already upright, 1 "
                                         "without orientation information, 5 skipped, 1 failed\n")),
        qPrintable(out));

    // Each photo carries exactly one turn: the picture matches a single perfect turn and its
    // orientation is 1.
    for (auto it = turns.begin(); it != turns.end(); ++it) {
        QVERIFY2(decodeFile(file(it.key())) == expected.value(it.key()), qPrintable(it.key()));
        QCOMPARE(orientationOf(file(it.key())), 1u);
    }
    QVERIFY(leftoverTemporaries(m_photos->path()).isEmpty());
}

// The same folder turned with one job and with four prints the same report and leaves the same
// files: the large photo first in the folder ends last with four jobs, yet its line comes first.
void TestBatch::jobsPrintTheSameReport_data()
{
    QTest::addColumn<bool>("asNobody");
    QTest::newRow("as the owner") << false;
    // The program runs as nobody, who owns every file but one that only root may write.
    QTest::newRow("as nobody") << true;
}

void TestBatch::jobsPrintTheSameReport()
{
    QFETCH(bool, asNobody);
    if (asNobody && ::geteuid() != 0)
        QSKIP("needs root to act as another user");
    const QDir root(m_photos->path());
    // Takes a snapshot of every file under the photo folder, hidden ones included so leftover
    // temporaries would show, keyed by relative path.
    const auto files = [&] {
        QHash<QString, QByteArray> bytes;
        QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            bytes.insert(root.relativeFilePath(name), testjpeg::readFile(name));
        }
        return bytes;
    };
    QList<Run> runs;
    QList<QHash<QString, QByteArray>> written;
    // The folder is rebuilt from scratch before each run, with fixed seeds, so both runs start
    // from the same bytes.
    for (const char *jobs : { "1", "4" }) {
        // Owner write is restored across the tree before it is emptied.
        QProcess::execute(QStringLiteral("chmod"), { "-R", "u+w", root.path() });
        for (const QString &entry : root.entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            QVERIFY(QFileInfo(root.filePath(entry)).isDir()
                    ? QDir(root.filePath(entry)).removeRecursively()
                    : QFile::remove(root.filePath(entry)));
        // makeFolder inserts into m_original again, so it is cleared first.
        m_original.clear();
        makeFolder();
        // a-big.jpg sorts first in the folder and, at 1600x1200, takes the longest, so with four
        // jobs it ends after the smaller photos.
        QVERIFY(writeJpeg(file(QStringLiteral("a-big.jpg")), 6, 50, 1600, 1200));
        // No lossless turn for its size: re-encoded whole, or its colour only.
        QVERIFY(testjpeg::writeFile(file(QStringLiteral("re.jpg")), makeJpeg(61, 45, 6, 51)));
        QVERIFY(testjpeg::writeFile(
            file(QStringLiteral("sub/re420.jpg")), makeJpeg(72, 40, 8, 52, 2 /* TJSAMP_420 */)));
        // sub/cut2.jpg is a copy of the truncated cut.jpg and gives a second failure, hence " 2
        // failed" and two "Unable to rotate" messages.
        QVERIFY(testjpeg::writeFile(file(QStringLiteral("sub/cut2.jpg")),
            testjpeg::readFile(file(QStringLiteral("cut.jpg")))));
        // theirs.jpg asks for a 180-degree turn. As nobody it belongs to root and is expected to
        // be skipped.
        QVERIFY(writeJpeg(file(QStringLiteral("theirs.jpg")), 3, 53));
        if (asNobody) {
            // As nobody, the whole tree goes to nobody's user and group, theirs.jpg goes back to
            // root, and home is opened so the program can use it.
            QCOMPARE(
                QProcess::execute(QStringLiteral("chown"), { "-R", "65534:65534", root.path() }),
                0);
            QCOMPARE(
                ::chown(QFile::encodeName(file(QStringLiteral("theirs.jpg"))).constData(), 0, 0),
                0);
            QCOMPARE(::chmod(QFile::encodeName(m_home->path()).constData(), 0777), 0);
        }
        runs << pivora(
            { "--auto-rotate", "--recursive", "--jobs", jobs, root.path() }, {}, asNobody);
        if (asNobody && runs.last().status == 90)
            QSKIP("user nobody cannot run the program here");
        written << files();
    }
    // The two failures give status 1.
    QCOMPARE(runs[0].status, 1);
    // The decisions come first, then the turns in the order of the files.
    const qsizetype big = runs[0].out.indexOf(file(QStringLiteral("a-big.jpg")) + ": turned by 90");
    QVERIFY2(big > runs[0].out.indexOf(file(QStringLiteral("ro.jpg")) + ": skipped"),
        qPrintable(runs[0].out));
    QVERIFY2(big < runs[0].out.indexOf(file(QStringLiteral("o3.jpg")) + ": turned"),
        qPrintable(runs[0].out));
    QVERIFY2(runs[0].out.contains(
                 file(QStringLiteral("re.jpg")) + ": turned by 90 degrees (re-encoded: "),
        qPrintable(runs[0].out));
    QVERIFY2(runs[0].out.contains(file(QStringLiteral("sub/cut2.jpg")) + ": failed: "),
        qPrintable(runs[0].out));
    QVERIFY2(runs[0].out.endsWith(QStringLiteral(" 2 failed\n")), qPrintable(runs[0].out));
    QCOMPARE(runs[0].err.count(QStringLiteral("Unable to rotate")), 2);
    if (asNobody)
        QVERIFY2(runs[0].out.contains(file(QStringLiteral("theirs.jpg")) + ": skipped"),
            qPrintable(runs[0].out));
    // Both runs must agree on status, stdout, stderr and the bytes of every file left in the
    // folder.
    QCOMPARE(runs[1].status, runs[0].status);
    QCOMPARE(runs[1].out, runs[0].out);
    QCOMPARE(runs[1].err, runs[0].err);
    QCOMPARE(written[1].size(), written[0].size());
    for (auto it = written[0].begin(); it != written[0].end(); ++it)
        QVERIFY2(written[1].value(it.key()) == it.value(), qPrintable(it.key()));
    QVERIFY(leftoverTemporaries(root.path()).isEmpty());
}

// QTEST_GUILESS_MAIN builds a QCoreApplication; the program under test runs as a separate process.
QTEST_GUILESS_MAIN(TestBatch)
#include "tst_batch.moc"
