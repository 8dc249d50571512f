// The batch mode turning a folder in place is killed with SIGKILL at random moments, with one turn
// at a time and with several: no photo is ever left damaged or half-turned, and a last run
// finishes the folder without leftovers. Interrupted with SIGINT, it reports every photo it
// turned.
#include "queuefixture.h"
#include "testjpeg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sys/types.h>

using namespace queuetest;

class TestBatchKill : public QObject
{
    Q_OBJECT

private slots:
    void killedRunsLeaveWholePhotos_data();
    void killedRunsLeaveWholePhotos();
    void interruptedRunsReportEveryTurn_data();
    void interruptedRunsReportEveryTurn();
};

void TestBatchKill::killedRunsLeaveWholePhotos_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::newRow("one job") << QStringLiteral("1");
    QTest::newRow("four jobs") << QStringLiteral("4");
}

void TestBatchKill::killedRunsLeaveWholePhotos()
{
    QFETCH(QString, jobs);
    constexpr int kFiles = 40;
    QTemporaryDir folder;
    QTemporaryDir home;
    QVERIFY(folder.isValid() && home.isValid());
    const int orientations[] = { 6, 3, 8 };
    const int angles[] = { 90, 180, -90 };
    QStringList names;
    QList<QByteArray> originals;
    QList<QImage> originalPixels;
    QList<QImage> turned;
    for (int i = 0; i < kFiles; ++i) {
        names << folder.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        QVERIFY(writeJpeg(names.last(), orientations[i % 3], i, 512, 384));
        originals << testjpeg::readFile(names.last());
        originalPixels << decodeFile(names.last());
        turned << perfectTurn(names.last(), angles[i % 3]);
        QVERIFY(!turned.last().isNull());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    QRandomGenerator random(54);
    int killedMidway = 0;
    for (int round = 0; round < 8; ++round) {
        QProcess batch;
        batch.setProcessEnvironment(environment);
        batch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QSignalSpy finished(&batch, &QProcess::finished);
        batch.start(QStringLiteral(PIVORA_EXE),
            { QStringLiteral("--auto-rotate"), QStringLiteral("--jobs"), jobs, folder.path() });
        QVERIFY(batch.waitForStarted());
        // The kill lands somewhere in the run: the delay grows with the rounds, so later rounds
        // reach files the earlier ones did not.
        const int delay = random.bounded(20 + round * 60);
        QTimer::singleShot(delay, &batch, [&batch] { batch.kill(); });
        QVERIFY(finished.wait(60000));
        if (batch.exitStatus() == QProcess::CrashExit)
            ++killedMidway;

        for (int i = 0; i < kFiles; ++i) {
            const QByteArray bytes = testjpeg::readFile(names[i]);
            if (bytes == originals[i])
                continue;
            const QImage pixels = testjpeg::decode(bytes);
            QVERIFY2(!pixels.isNull(), qPrintable(names[i]));
            QVERIFY2(pixels == turned[i], qPrintable(names[i]));
            QCOMPARE(orientationOf(names[i]), 1u);
        }
    }
    QVERIFY(killedMidway > 0);

    QProcess last;
    last.setProcessEnvironment(environment);
    last.start(QStringLiteral(PIVORA_EXE),
        { QStringLiteral("--auto-rotate"), QStringLiteral("--jobs"), jobs, folder.path() });
    QVERIFY(last.waitForFinished(60000));
    QCOMPARE(last.exitStatus(), QProcess::NormalExit);
    QCOMPARE(last.exitCode(), 0);
    for (int i = 0; i < kFiles; ++i) {
        QVERIFY2(decodeFile(names[i]) == turned[i], qPrintable(names[i]));
        QCOMPARE(orientationOf(names[i]), 1u);
    }
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                 .size(),
        kFiles);
}

void TestBatchKill::interruptedRunsReportEveryTurn_data()
{
    killedRunsLeaveWholePhotos_data();
}

// Ctrl-C at a random moment: the turns under way finish, and every photo that was turned has its
// line, however many turns ran at once; the counts follow and the status tells of the signal.
void TestBatchKill::interruptedRunsReportEveryTurn()
{
    QFETCH(QString, jobs);
    constexpr int kFiles = 40;
    QTemporaryDir folder;
    QTemporaryDir home;
    QVERIFY(folder.isValid() && home.isValid());
    QStringList names;
    QList<QByteArray> originals;
    QList<QImage> turned;
    for (int i = 0; i < kFiles; ++i) {
        names << folder.filePath(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        // Every fifth photo is larger, so turns end out of order.
        const int scale = i % 5 == 0 ? 3 : 1;
        QVERIFY(writeJpeg(names.last(), 6, i, 320 * scale, 240 * scale));
        originals << testjpeg::readFile(names.last());
        turned << perfectTurn(names.last(), 90);
        QVERIFY(!turned.last().isNull());
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    QRandomGenerator random(55);
    int interruptedMidway = 0;
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < kFiles; ++i)
            QVERIFY(testjpeg::writeFile(names[i], originals[i]));
        QProcess batch;
        batch.setProcessEnvironment(environment);
        QSignalSpy finished(&batch, &QProcess::finished);
        batch.start(QStringLiteral(PIVORA_EXE),
            { QStringLiteral("--auto-rotate"), QStringLiteral("--jobs"), jobs, folder.path() });
        QVERIFY(batch.waitForStarted());
        const qint64 pid = batch.processId();
        const int delay = random.bounded(20 + round * 60);
        QTimer::singleShot(delay, &batch, [pid] { ::kill(static_cast<pid_t>(pid), SIGINT); });
        QVERIFY(finished.wait(60000));
        const QString out = QString::fromUtf8(batch.readAllStandardOutput());
        const QString err = QString::fromUtf8(batch.readAllStandardError());

        int changed = 0;
        for (int i = 0; i < kFiles; ++i) {
            const QByteArray bytes = testjpeg::readFile(names[i]);
            const bool reported
                = out.contains(names[i] + QStringLiteral(": turned by 90 degrees\n"));
            if (bytes == originals[i]) {
                QVERIFY2(!reported, qPrintable(names[i]));
                continue;
            }
            ++changed;
            QVERIFY2(testjpeg::decode(bytes) == turned[i], qPrintable(names[i]));
            QVERIFY2(reported, qPrintable(names[i] + QStringLiteral(" unreported:\n") + out));
        }
        QVERIFY2(leftoverTemporaries(folder.path()).isEmpty(), qPrintable(folder.path()));
        const QString counts
            = QStringLiteral("%1 files: %1 turned, 0 re-encoded, 0 already upright, "
                             "0 without orientation information, 0 skipped, 0 "
                             "failed\n")
                  .arg(changed);
        if (batch.exitStatus() == QProcess::CrashExit) {
            // The signal came before the program could catch it, when nothing was turned yet, or
            // once the whole report was out.
            QVERIFY2(changed == 0 || (changed == kFiles && out.endsWith(counts)), qPrintable(out));
            continue;
        }
        QVERIFY2(out.endsWith(counts), qPrintable(out));
        if (batch.exitCode() == 0) {
            QCOMPARE(changed, kFiles);
            continue;
        }
        QCOMPARE(batch.exitCode(), 128 + SIGINT);
        QVERIFY2(err.contains(QStringLiteral("pivora: interrupted")), qPrintable(err));
        if (changed > 0 && changed < kFiles)
            ++interruptedMidway;
    }
    QVERIFY(interruptedMidway > 0);
}

QTEST_GUILESS_MAIN(TestBatchKill)
#include "tst_batchkill.moc"
