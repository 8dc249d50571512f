// The program started on a path: a single JPEG is shown alone with its folder as the source, and
// a folder is scanned exactly once, after the window is shown.
#include "queuefixture.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the program on in_path until its first load has finished; its debug output.
QString runUntilLoaded(const QString &in_path, const QTemporaryDir &in_dir)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(
        QStringLiteral("XDG_CONFIG_HOME"), in_dir.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
        QStringLiteral("pivora.mainwnd.debug=true;pivora.document.debug=true"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(PIVORA_EXE), { in_path });
    if (!program.waitForStarted(10000))
        return {};
    QString output;
    for (int i = 0; i < 600 && !output.contains(QStringLiteral("load finished")); ++i) {
        program.waitForReadyRead(100);
        output += QString::fromLocal8Bit(program.readAll());
        if (program.state() == QProcess::NotRunning)
            break;
    }
    program.kill();
    program.waitForFinished(10000);
    return output;
}

} // namespace

class TestPvrStart : public QObject
{
    Q_OBJECT

private slots:
    void singleJpegShownAlone();
    void folderScannedOnceAfterShow();
};

void TestPvrStart::singleJpegShownAlone()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("photos"));
    QDir().mkpath(folder);
    for (const char *name : { "a.jpg", "b.jpg", "c.jpeg" })
        QVERIFY(queuetest::writeJpeg(folder + QLatin1Char('/') + QLatin1String(name), 1));
    const QString output = runUntilLoaded(folder + QStringLiteral("/b.jpg"), dir);
    QVERIFY2(output.contains(QStringLiteral("load finished: 1 images, source '%1'").arg(folder)),
        qPrintable(output));
}

void TestPvrStart::folderScannedOnceAfterShow()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("photos"));
    QDir().mkpath(folder);
    for (const char *name : { "a.jpg", "b.jpg", "c.jpeg" })
        QVERIFY(queuetest::writeJpeg(folder + QLatin1Char('/') + QLatin1String(name), 1));
    const QString output = runUntilLoaded(folder, dir);
    QVERIFY2(output.contains(QStringLiteral("load finished: 3 images")), qPrintable(output));
    // An open during start-up that did not return at once would scan before the window is shown.
    QCOMPARE(output.count(QStringLiteral("OnOpenDocument(")), 1);
    const qsizetype shown = output.indexOf(QStringLiteral("window shown"));
    QVERIFY(shown >= 0);
    QVERIFY(shown < output.indexOf(QStringLiteral("OnOpenDocument(")));
}

QTEST_GUILESS_MAIN(TestPvrStart)
#include "tst_pvrstart.moc"
