// Where the help is found and when the desktop's opener is trusted with the .chm.
#include "apphelp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// Writes in_contents to in_path after making any missing parent folders, then adds the owner's
// execute bit so the same helper can make a runnable script for opener(). A failed QVERIFY here
// only returns from touch itself.
void touch(const QString &in_path, const QByteArray &in_contents = "x")
{
    QDir().mkpath(QFileInfo(in_path).absolutePath());
    QFile file(in_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(in_contents);
    file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}
} // namespace

class TestAppHelp : public QObject
{
    Q_OBJECT

private slots:
    void findsHelpBesideProgramThenInstall();
    void opener_data();
    void opener();
};

void TestAppHelp::findsHelpBesideProgramThenInstall()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // bin and share mirror an install prefix. The lookup is expected to try prefix/bin first, then
    // prefix/share/pivora/help, which it derives from bin alone.
    const QString bin = root.filePath(QStringLiteral("prefix/bin"));
    const QString share = root.filePath(QStringLiteral("prefix/share/pivora/help"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    QDir().mkpath(bin);
    QDir().mkpath(elsewhere);
    const QString name = QStringLiteral("pivora.chm");

    // A file of that name in the current folder is never taken.
    touch(QDir(elsewhere).filePath(name));
    // The current folder is switched to one holding a pivora.chm, so that file would be found if
    // the current folder were searched. previous is restored before the last checks.
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere));
    // With nothing beside the program and nothing in share, the lookup gives an empty string.
    QCOMPARE(FindHelpFile(bin, name), QString());

    touch(QDir(share).filePath(name));
    QCOMPARE(FindHelpFile(bin, name), QDir(share).filePath(name));
    // Beside the program wins over the install's share folder.
    touch(QDir(bin).filePath(name));
    QCOMPARE(FindHelpFile(bin, name), QDir(bin).filePath(name));
    QVERIFY(QDir::setCurrent(previous));

    // An empty program folder finds nothing.
    QCOMPARE(FindHelpFile(QString(), name), QString());
    // HelpFolders gives the search order as absolute paths, bin first, then share.
    QCOMPARE(
        HelpFolders(bin), QStringList({ QDir(bin).absolutePath(), QDir(share).absolutePath() }));
}

void TestAppHelp::opener_data()
{
    // Each row gives the body of a fake xdg-mime script and whether HelpOpenerRegistered should
    // take its answer as a registered opener.
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("registered");
    // Only output naming a .desktop entry counts as registered. Empty output with status 0, a
    // failing status with text on stderr, and output without a .desktop name all count as
    // unregistered.
    QTest::newRow("a desktop entry") << QByteArray("#!/bin/sh\necho xchm.desktop\n") << true;
    QTest::newRow("nothing registered") << QByteArray("#!/bin/sh\nexit 0\n") << false;
    QTest::newRow("the query fails") << QByteArray("#!/bin/sh\necho oops >&2\nexit 4\n") << false;
    QTest::newRow("no entry name") << QByteArray("#!/bin/sh\necho 'no default'\n") << false;
}

void TestAppHelp::opener()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, registered);
    QTemporaryDir dir;
    // The fake tool sits in a temporary folder and is passed by its path, so the system's own
    // xdg-mime is never run.
    const QString tool = dir.filePath(QStringLiteral("xdg-mime"));
    touch(tool, script);
    QCOMPARE(HelpOpenerRegistered(tool), registered);
    // A tool path that does not exist also gives false.
    QVERIFY(!HelpOpenerRegistered(dir.filePath(QStringLiteral("missing-tool"))));
}

// QTEST_GUILESS_MAIN builds a QCoreApplication, so these checks need no display.
QTEST_GUILESS_MAIN(TestAppHelp)
#include "tst_apphelp.moc"
