// The batch mode's JSON report through the program itself: one object per file in the text
// report's order, the counts, the exit status and the signal, on folders made here.
#include "batch.h"
#include "queuefixture.h"
#include "testjpeg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace queuetest;

namespace {

// Result of one run of the program. status stays -1 unless the run ends normally; out and err hold
// the whole of standard output and standard error.
struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Creates or replaces a file from a name given as raw bytes. The name goes to open() unchanged and
// never passes through a QString, so a name that is not valid UTF-8 is created as it stands.
// Returns true only when open succeeds, one write call takes every byte, and close succeeds.
bool writeRaw(const QByteArray &in_path, const QByteArray &in_bytes)
{
    const int fd = ::open(in_path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written
        = ::write(fd, in_bytes.constData(), size_t(in_bytes.size())) == in_bytes.size();
    // close runs even after a short write, so the descriptor is always released; either failure
    // gives false.
    return ::close(fd) == 0 && written;
}

// Makes the photos of a setup under in_root; the same setup gives the same files anywhere.
bool makePhotos(const QString &in_root, const QString &in_setup)
{
    const QDir root(in_root);
    // Writes a 64x48 JPEG named in_name under the root, with the given orientation tag and pixel
    // seed.
    const auto photo = [&](const char *in_name, int in_orientation, int in_seed) {
        return writeJpeg(
            root.filePath(QString::fromLatin1(in_name)), in_orientation, in_seed, 64, 48);
    };
    // Ten files, matching "files":10 in the summaries below. Each stands for one expected action.
    // ro.jpg loses every write bit after it is written, which gives the "not writable" skip.
    if (in_setup == "each action") {
        // A complete tagged JPEG, kept only to be cut: cut.jpg keeps its first two thirds. For
        // example, 3000 bytes become 2000. Its tag still asks for 90, so the record shows angle 90
        // and "failed".
        const QByteArray whole = makeJpeg(64, 48, 6, 99);
        return photo("o1.jpg", 1, 1) && photo("o3.jpg", 3, 2) && photo("o6.jpg", 6, 3)
            && photo("o8.jpg", 8, 4) && photo("o2.jpg", 2, 5) && photo("none.jpg", 0, 6)
            && photo("ro.jpg", 6, 7)
            && QFile::setPermissions(root.filePath(QStringLiteral("ro.jpg")),
                QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther)
            // Its tag asks for 90; its data ends early.
            && testjpeg::writeFile(
                root.filePath(QStringLiteral("cut.jpg")), whole.left(whole.size() * 2 / 3))
            // 40x24 in 4:2:0: only the colour is off its block grid. 61x45: no lossless turn.
            && testjpeg::writeFile(
                root.filePath(QStringLiteral("colour.jpg")), makeJpeg(40, 24, 6, 8, 2))
            && testjpeg::writeFile(
                root.filePath(QStringLiteral("whole.jpg")), makeJpeg(61, 45, 6, 9));
    }
    // A single photo that needs a 90-degree turn, used for the --dest row.
    if (in_setup == "one")
        return photo("o6.jpg", 6, 3);
    // One good photo, and one whose name holds a byte that is not valid UTF-8. The second name is
    // built from the encoded root bytes so that writeRaw can create it.
    if (in_setup == "not UTF-8")
        return photo("good.jpg", 6, 3)
            && writeRaw(QFile::encodeName(in_root) + "/bad\xff.jpg", makeJpeg(64, 48, 6, 4));
    // A holds two photos that need no turn; B holds one tagged 6. The interrupted rows rely on B
    // never being reached.
    if (in_setup == "two folders")
        return root.mkpath(QStringLiteral("A")) && root.mkpath(QStringLiteral("B"))
            && photo("A/o1.jpg", 1, 1) && photo("A/none.jpg", 0, 2) && photo("B/o6.jpg", 6, 3);
    // An unknown setup fails the QVERIFY rather than running on an empty folder.
    return false;
}

// Gives an empty object when the line is not JSON or not a JSON object, so callers detect a bad
// line with isEmpty().
QJsonObject parse(const QByteArray &in_line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(in_line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {};
    return document.object();
}

// The bytes of a record's file name.
QByteArray nameBytes(const QJsonObject &in_record)
{
    // path_bytes holds the base64 of the raw name and is present only for names that are not
    // UTF-8; otherwise the name is the UTF-8 of "path".
    if (in_record.contains(QStringLiteral("path_bytes")))
        return QByteArray::fromBase64(
            in_record.value(QStringLiteral("path_bytes")).toString().toLatin1());
    return in_record.value(QStringLiteral("path")).toString().toUtf8();
}

} // namespace

class TestBatchJson : public QObject
{
    Q_OBJECT

private slots:
    void jsonReport_data();
    void jsonReport();
    void commandLine_data();
    void commandLine();

private:
    // in_signal: sent once the first PATH is scanned and before any of its turns starts.
    void pivora(const QStringList &in_arguments, int in_signal, Run &out_run);

    // Every run gets this folder as HOME, with its "config" subfolder as XDG_CONFIG_HOME, in place
    // of the user's own.
    QTemporaryDir m_home;
};

// Runs the program and fills out_run. With a signal, the variable names a hold file: the test
// waits up to 60 s for "<hold>.scanned", signals the process, then creates the hold file. A
// QVERIFY failure here returns only from this method, so callers check QTest::currentTestFailed().
void TestBatchJson::pivora(const QStringList &in_arguments, int in_signal, Run &out_run)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(
        QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    // Keeps the run free of the caller's display session and platform choice.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const QString hold = m_home.filePath(QStringLiteral("go"));
    // Stale files from an earlier run are removed first, so a leftover ".scanned" cannot satisfy
    // the wait too early.
    QFile::remove(hold);
    QFile::remove(hold + QStringLiteral(".scanned"));
    if (in_signal != 0)
        environment.insert(QStringLiteral("PIVORA_BATCH_HOLD_AFTER_SCAN"), hold);
    QProcess process;
    process.setProcessEnvironment(environment);
    // The spy exists before start, so a finish before the wait is still caught.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(QStringLiteral(PIVORA_EXE), in_arguments);
    QVERIFY(process.waitForStarted());
    if (in_signal != 0) {
        // The signal is sent before the hold file exists, so it lands after the scan and before
        // any turn. Creating the file afterwards lets the run go on and report the interruption.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(hold + QStringLiteral(".scanned")), 60000);
        ::kill(static_cast<pid_t>(process.processId()), in_signal);
        testjpeg::writeFile(hold, QByteArray());
    }
    QVERIFY(finished.wait(60000));
    // The signal must be caught and turned into an exit code, not end the process. The expected
    // code is 128+signal: SIGINT 2 gives 130, SIGTERM 15 gives 143.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    out_run.status = process.exitCode();
    out_run.out = process.readAllStandardOutput();
    out_run.err = process.readAllStandardError();
}

void TestBatchJson::jsonReport_data()
{
    QTest::addColumn<QString>("setup");
    // Each '@' at the start of an argument becomes the folder path plus '/'.
    QTest::addColumn<QStringList>("arguments"); // @ is the photo folder, @out the destination
    QTest::addColumn<int>("signal");
    // One object per file, in order, with paths relative to the photo folder; a reason ending in
    // '*' is a prefix.
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<QString>("summary");

    // Builds one expected JSON line. A null kind, reason or dest becomes JSON null, and notes is
    // inserted as raw JSON. Values are not escaped, so none may hold a quote or backslash. For
    // example, record("o6.jpg","turned",90,"lossless",nullptr) gives
    // {"path":"o6.jpg","action":"turned","angle":90,"kind":"lossless","reason":null,"notes":[],"dest":null}.
    const auto record = [](const char *in_path, const char *in_action, int in_angle,
                            const char *in_kind, const char *in_reason, const char *in_notes = "[]",
                            const char *in_dest = nullptr) {
        const auto text = [](const char *in_text) {
            return in_text ? QStringLiteral("\"%1\"").arg(QLatin1String(in_text))
                           : QStringLiteral("null");
        };
        return QStringLiteral(
            R"({"path":"%1","action":"%2","angle":%3,"kind":%4,"reason":%5,"notes":%6,"dest":%7})")
            .arg(QString::fromUtf8(in_path), QLatin1String(in_action))
            .arg(in_angle)
            .arg(text(in_kind), text(in_reason), QLatin1String(in_notes), text(in_dest));
    };

    // The decisions come first, in the order of the files, then the turns as they are done.
    QTest::newRow("each action")
        << "each action" << QStringList { "@" } << 0
        << QStringList {
               record("none.jpg", "no-orientation", 0, nullptr, nullptr),
               record("o1.jpg", "upright", 0, nullptr, nullptr),
               record("o2.jpg", "upright", 0, nullptr, nullptr),
               record("ro.jpg", "skipped", 0, nullptr, "not writable"),
               record("colour.jpg", "re-encoded", 90, "luma-kept", nullptr,
                   R"(["colour re-encoded"])"),
               record("cut.jpg", "failed", 90, nullptr, "Unable to rotate '*"),
               record("o3.jpg", "turned", 180, "lossless", nullptr),
               record("o6.jpg", "turned", 90, "lossless", nullptr),
               record("o8.jpg", "turned", -90, "lossless", nullptr),
               record("whole.jpg", "re-encoded", 90, "re-encoded",
                   "its size 61x45 allows no lossless turn"),
           }
        << R"({"summary":{"files":10,"turned":3,"re-encoded":2,"upright":2,"no-orientation":1,)"
           R"("skipped":1,"failed":1},"exit":1,"interrupted":null})";
    // Nothing is written, so records follow plain name order. Every tagged file that is not
    // skipped shows "turned" with a null kind: colour, cut, o3, o6, o8 and whole, six in all. With
    // no failure, exit is 0.
    QTest::newRow("dry run")
        << "each action" << QStringList { "--dry-run", "@" } << 0
        << QStringList {
               record("colour.jpg", "turned", 90, nullptr, nullptr),
               record("cut.jpg", "turned", 90, nullptr, nullptr),
               record("none.jpg", "no-orientation", 0, nullptr, nullptr),
               record("o1.jpg", "upright", 0, nullptr, nullptr),
               record("o2.jpg", "upright", 0, nullptr, nullptr),
               record("o3.jpg", "turned", 180, nullptr, nullptr),
               record("o6.jpg", "turned", 90, nullptr, nullptr),
               record("o8.jpg", "turned", -90, nullptr, nullptr),
               record("ro.jpg", "skipped", 0, nullptr, "not writable"),
               record("whole.jpg", "turned", 90, nullptr, nullptr),
           }
        << R"({"summary":{"files":10,"turned":6,"re-encoded":0,"upright":2,"no-orientation":1,)"
           R"("skipped":1,"failed":0},"exit":0,"interrupted":null})";
    // "@out" becomes "<photos>/out", the folder jsonReport creates; dest gives the written file
    // under it.
    QTest::newRow("into a folder")
        << "one" << QStringList { "--dest", "@out", "@" } << 0
        << QStringList { record("o6.jpg", "turned", 90, "lossless", nullptr, "[]", "@out/o6.jpg") }
        << R"({"summary":{"files":1,"turned":1,"re-encoded":0,"upright":0,"no-orientation":0,)"
           R"("skipped":0,"failed":0},"exit":0,"interrupted":null})";
    // A skip alone leaves exit 0 here, while the "each action" row, with one failure, expects 1.
    QTest::newRow("a name that is not UTF-8")
        << "not UTF-8" << QStringList { "@" } << 0
        << QStringList {
               record("bad\xef\xbf\xbd.jpg", "skipped", 0, nullptr, "its name is not valid UTF-8"),
               record("good.jpg", "turned", 90, "lossless", nullptr),
           }
        << R"({"summary":{"files":2,"turned":1,"re-encoded":0,"upright":0,"no-orientation":0,)"
           R"("skipped":1,"failed":0},"exit":0,"interrupted":null})";
    // The signal comes after the first folder is decided: the second is never reached.
    for (const int signal : { SIGINT, SIGTERM }) {
        // The counts cover only A's two files; exit is 128+signal and "interrupted" names the
        // signal.
        QTest::addRow("interrupted by %s", signal == SIGINT ? "SIGINT" : "SIGTERM")
            << "two folders" << QStringList { "@/A", "@/B" } << signal
            << QStringList {
                   record("A/none.jpg", "no-orientation", 0, nullptr, nullptr),
                   record("A/o1.jpg", "upright", 0, nullptr, nullptr),
               }
            << QStringLiteral(R"({"summary":{"files":2,"turned":0,"re-encoded":0,"upright":1,)"
                              R"("no-orientation":1,"skipped":0,"failed":0},"exit":%1,)"
                              R"("interrupted":"%2"})")
                   .arg(128 + signal)
                   .arg(QLatin1String(signal == SIGINT ? "SIGINT" : "SIGTERM"));
    }
}

void TestBatchJson::jsonReport()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, arguments);
    QFETCH(int, signal);
    QFETCH(QStringList, records);
    QFETCH(QString, summary);
    // Every record must carry "dry_run" equal to this.
    const bool dryRun = arguments.contains(QStringLiteral("--dry-run"));

    // The same photos twice: one run prints text, the other JSON.
    QTemporaryDir textPhotos;
    // Runs change their photos, so the text run and the JSON run each get their own untouched
    // copy.
    QTemporaryDir jsonPhotos;
    QVERIFY(textPhotos.isValid() && jsonPhotos.isValid());
    // A name Qt cannot remove is removed by the shell.
    const auto removeAll = qScopeGuard([&] {
        // The guard is declared after both folders, so it is destroyed first: rm runs before
        // QTemporaryDir's own removal.
        QProcess::execute(QStringLiteral("rm"), { "-rf", textPhotos.path(), jsonPhotos.path() });
    });
    // Puts the mode options before the row's arguments and expands '@'. "@" becomes "<root>/",
    // "@/A" becomes "<root>//A", and "@out" becomes "<root>/out".
    const auto run = [&](const QTemporaryDir &in_photos, bool in_json, Run &out_run) {
        const QString root = in_photos.path();
        QStringList list
            = in_json ? QStringList { "--auto-rotate", "--json" } : QStringList { "--auto-rotate" };
        for (const QString &argument : arguments) {
            list << (argument.startsWith(QLatin1Char('@'))
                    ? QString(argument).replace(0, 1, root + QLatin1Char('/'))
                    : argument);
        }
        // Both runs get the same signal, so both stop at the same point.
        pivora(list, signal, out_run);
    };
    for (const QTemporaryDir *photos : { &textPhotos, &jsonPhotos }) {
        QVERIFY(makePhotos(photos->path(), setup));
        QVERIFY(QDir(photos->path()).mkpath(QStringLiteral("out")));
    }
    Run text;
    Run json;
    run(textPhotos, false, text);
    run(jsonPhotos, true, json);
    // Stops here when pivora failed, since its QVERIFY returned only from pivora.
    if (QTest::currentTestFailed())
        return;

    // Every reported name must begin with these bytes.
    const QByteArray jsonRoot = QFile::encodeName(jsonPhotos.path()) + '/';
    QList<QByteArray> lines = json.out.split('\n');
    // The output ends with '\n', so splitting leaves an empty last element. At least the summary
    // line must come before it.
    QVERIFY2(lines.size() >= 2 && lines.takeLast().isEmpty(), json.out.constData());
    const QJsonObject last = parse(lines.takeLast());
    // QJsonObject equality ignores key order, but every key and value of the summary must match.
    QCOMPARE(last, parse(summary.toUtf8()));
    QCOMPARE(json.status, last.value(QStringLiteral("exit")).toInt());
    // What remains must be one record per expected file.
    QCOMPARE(lines.size(), records.size());
    for (qsizetype i = 0; i < records.size(); ++i) {
        QJsonObject actual = parse(lines[i]);
        QVERIFY2(!actual.isEmpty(), lines[i].constData());
        QJsonObject expected = parse(records[i].toUtf8());
        QVERIFY2(!expected.isEmpty(), qPrintable(records[i]));
        const QByteArray name = nameBytes(actual);
        QVERIFY2(name.startsWith(jsonRoot), name.constData());
        // Only a name that is not UTF-8 carries its bytes.
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString decoded = decoder.decode(name);
        // hasError is true exactly when the name bytes are not UTF-8, and path_bytes must appear
        // then and only then.
        QCOMPARE(actual.contains(QStringLiteral("path_bytes")), decoder.hasError());
        // Removed so that the whole-object comparison below can pass; expected records never hold
        // it.
        actual.remove(QStringLiteral("path_bytes"));
        expected.insert(QStringLiteral("path"),
            QString::fromUtf8(jsonRoot) + expected.value(QStringLiteral("path")).toString());
        expected.insert(QStringLiteral("dry_run"), dryRun);
        // A null dest reads as an empty string, which never starts with '@', so it stays null.
        const QString dest = expected.value(QStringLiteral("dest")).toString();
        if (dest.startsWith(QLatin1Char('@')))
            expected.insert(
                QStringLiteral("dest"), QString(dest).replace(0, 1, jsonPhotos.path() + '/'));
        const QString reason = expected.value(QStringLiteral("reason")).toString();
        // A trailing '*' checks only the prefix. "Unable to rotate '*" checks that the reason
        // starts with "Unable to rotate '", then copies the actual reason so equality ignores the
        // rest.
        if (reason.endsWith(QLatin1Char('*'))) {
            QVERIFY2(
                actual.value(QStringLiteral("reason")).toString().startsWith(reason.chopped(1)),
                lines[i].constData());
            expected.insert(QStringLiteral("reason"), actual.value(QStringLiteral("reason")));
        }
        // Whole-object equality also fails on any extra field in the output.
        QVERIFY2(actual == expected,
            (lines[i] + "\n" + QJsonDocument(expected).toJson(QJsonDocument::Compact)).constData());
    }

    // The text report names the same files in the same order, with the same status and the same
    // standard error.
    const QByteArray textRoot = QFile::encodeName(textPhotos.path()) + '/';
    QList<QByteArray> textLines = text.out.split('\n');
    QVERIFY(textLines.size() >= 2 && textLines.takeLast().isEmpty());
    // Drops the counts line; the text report is assumed to end with it.
    textLines.removeLast(); // the counts
    QCOMPARE(textLines.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray name = nameBytes(parse(lines[i]));
        // Swaps the JSON folder prefix for the text folder's, then expects the shell-quoted name
        // followed by ": ".
        name.replace(0, jsonRoot.size(), textRoot);
        QVERIFY2(textLines[i].startsWith(ShellQuotedName(name) + ": "),
            (textLines[i] + " / " + lines[i]).constData());
    }
    QCOMPARE(text.status, json.status);
    // Standard error must be the same in both modes once the folder paths are swapped.
    QCOMPARE(QByteArray(json.err).replace(jsonRoot, textRoot), text.err);
    // B was never reached, so its photo keeps tag 6.
    if (signal != 0)
        QCOMPARE(orientationOf(jsonPhotos.filePath(QStringLiteral("B/o6.jpg"))), 6u);
}

// A row passes when the status matches and the outputs contain the given text. An empty string is
// contained in any output, so "" checks nothing.
void TestBatchJson::commandLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("help names --json") << QStringList { "--help" } << 0 << "--json"
                                       << "";
    QTest::newRow("--json without mode") << QStringList { "--json", "@" } << 2 << ""
                                         << "--json need --auto-rotate";
    // A usage error under --json is still reported as text on standard error, with status 2.
    QTest::newRow("usage error stays text")
        << QStringList { "--auto-rotate", "--json", "--jobs", "0", "@" } << 2 << ""
        << "--jobs takes a number";
}

void TestBatchJson::commandLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir photos;
    QVERIFY(photos.isValid());
    // Every '@' is replaced by the folder path; unlike jsonReport, no '/' is added.
    arguments.replaceInStrings(QStringLiteral("@"), photos.path());
    Run run;
    pivora(arguments, 0, run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.status, status);
    QVERIFY2(run.out.contains(out.toUtf8()), run.out.constData());
    QVERIFY2(run.err.contains(err.toUtf8()), run.err.constData());
}

// The runner needs no GUI; QSignalSpy::wait and QTRY_VERIFY_WITH_TIMEOUT still get the event loop
// they spin.
QTEST_GUILESS_MAIN(TestBatchJson)
#include "tst_batchjson.moc"
