// Tests of LWImageFile: open modes, refusal of non-regular files, ownership and path parts.
#include "lwimgfl.h"

#include "testjpeg.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// Qt Test runs each private slot as a test, and a slot with a matching _data slot once for each
// row it adds. One instance serves the whole run, so every test shares m_dir and whatever earlier
// tests left in it; file names are therefore chosen per test or per row.
class TestLWImageFile : public QObject
{
    Q_OBJECT

private slots:
    // Called before every test and every data row; without the directory each path() below would
    // point nowhere, so the test stops here instead.
    void init();
    void openMissingFile_data();
    void openMissingFile();
    void openExistingFile_data();
    void openExistingFile();
    void invalidModeChangesNothing_data();
    void invalidModeChangesNothing();
    void secondOpenKeepsFirstStream();
    void failedOpenKeepsPath();
    void refusesNonRegularFiles_data();
    void refusesNonRegularFiles();
    void destructorFlushesAndCloses();
    void pathParts_data();
    void pathParts();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    // LWImageFile takes std::string paths; toStdString gives UTF-8, which the UTF-8 row of
    // pathParts relies on when comparing back through fromStdString.
    static std::string s(const QString &text) { return text.toStdString(); }

    QTemporaryDir m_dir;
};

void TestLWImageFile::init()
{
    QVERIFY(m_dir.isValid());
}

void TestLWImageFile::openMissingFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("opens");
    // The row names pair each mode number with the stdio mode it should act like: modes 0 and 3
    // only open an existing file and fail on a missing one, the others create it.
    QTest::newRow("0 rb") << 0 << false;
    QTest::newRow("1 wb") << 1 << true;
    QTest::newRow("2 w+b") << 2 << true;
    QTest::newRow("3 r+b") << 3 << false;
    QTest::newRow("4 a+b") << 4 << true;
}

void TestLWImageFile::openMissingFile()
{
    QFETCH(int, mode);
    QFETCH(bool, opens);
    // The mode is part of the name because the directory is shared: row 1 creates missing-1.jpg,
    // and row 3 must still find missing-3.jpg absent.
    const QString file = path(QStringLiteral("missing-%1.jpg").arg(mode));
    LWImageFile image;
    QCOMPARE(image.Open(s(file), mode), opens);
    QCOMPARE(image.IsOpen(), opens);
    QCOMPARE(image.GetFile() != nullptr, opens);
    QCOMPARE(QFileInfo::exists(file), opens);
    if (opens) {
        // Created with the usual permissions (subject to the umask), not with stray bits.
        struct stat st
        {
        };
        QCOMPARE(::stat(file.toLocal8Bit().constData(), &st), 0);
        // umask can only be read by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the expected bits are 0666 & ~022 = 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        QCOMPARE(st.st_mode & 0777, mode_t(0666 & ~mask));
    }
}

void TestLWImageFile::openExistingFile_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("readBack");
    QTest::addColumn<QByteArray>("afterWrite");
    // readBack is what a read from the start sees; afterWrite is the file after "XY" is written at
    // the start. For r+b the first two bytes become XY; for a+b every write goes to the end
    // whatever the position, so it gives "abcdefXY".
    QTest::newRow("0 rb") << 0 << QByteArray("abcdef") << QByteArray("abcdef");
    QTest::newRow("1 wb truncates") << 1 << QByteArray() << QByteArray("XY");
    QTest::newRow("2 w+b truncates") << 2 << QByteArray() << QByteArray("XY");
    QTest::newRow("3 r+b overwrites") << 3 << QByteArray("abcdef") << QByteArray("XYcdef");
    QTest::newRow("4 a+b appends") << 4 << QByteArray("abcdef") << QByteArray("abcdefXY");
}

// Every mode opens an existing file; reading sees the old contents (where the mode reads) and
// "XY" written at the start lands where the mode says.
void TestLWImageFile::openExistingFile()
{
    QFETCH(int, mode);
    QFETCH(QByteArray, readBack);
    QFETCH(QByteArray, afterWrite);
    const QString file = path(QStringLiteral("existing.bin"));
    QVERIFY(testjpeg::writeFile(file, "abcdef"));
    {
        LWImageFile image;
        QVERIFY(image.Open(s(file), mode));
        FILE *stream = image.GetFile();
        // Mode 1 opens for writing only, so there is nothing to read.
        if (mode != 1) {
            char buffer[16] = {};
            const size_t n = std::fread(buffer, 1, sizeof buffer, stream);
            QCOMPARE(QByteArray(buffer, qsizetype(n)), readBack);
        }
        if (mode != 0) {
            // On an update stream C requires a positioning call between a read and a following
            // write; rewind is that call and also puts the write at the start.
            std::rewind(stream);
            QCOMPARE(std::fwrite("XY", 1, 2, stream), size_t(2));
        }
        // The file is read back only after Close, so the expected contents are what Close leaves
        // on disk.
        image.Close();
        QVERIFY(!image.IsOpen());
        QCOMPARE(image.GetFile(), nullptr);
        image.Close(); // closing twice does nothing
    }
    QCOMPARE(testjpeg::readFile(file), afterWrite);
}

void TestLWImageFile::invalidModeChangesNothing_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("5") << 5;
    QTest::newRow("-1") << -1;
}

void TestLWImageFile::invalidModeChangesNothing()
{
    QFETCH(int, mode);
    const QString file = path(QStringLiteral("mode.bin"));
    QVERIFY(testjpeg::writeFile(file, "abc"));
    LWImageFile image;
    bool opened = true;
    // captureStderr collects what Open prints while the lambda runs. opened starts as true, so a
    // call that never ran cannot pass the check below.
    const QByteArray debug = testjpeg::captureStderr([&] { opened = image.Open(s(file), mode); });
    QVERIFY(!opened);
    QVERIFY(!image.IsOpen());
    // Unlike a failed open with a valid mode (failedOpenKeepsPath), a refused mode must leave the
    // path empty.
    QCOMPARE(image.GetPath(), std::string());
    QVERIFY2(debug.contains("false"), debug.constData());
    // No truncating open took place: the file still holds "abc".
    QCOMPARE(testjpeg::readFile(file), QByteArray("abc"));
}

void TestLWImageFile::secondOpenKeepsFirstStream()
{
    const QString first = path(QStringLiteral("first.bin"));
    const QString second = path(QStringLiteral("second.bin"));
    QVERIFY(testjpeg::writeFile(first, "first"));
    QVERIFY(testjpeg::writeFile(second, "second"));
    LWImageFile image;
    // Mode 3 (r+b) opens without truncating, leaving the stream at the start of "first".
    QVERIFY(image.Open(s(first), 3));
    FILE *stream = image.GetFile();
    bool opened = true;
    const QByteArray debug = testjpeg::captureStderr([&] { opened = image.Open(s(second), 0); });
    QVERIFY(!opened);
    // The diagnostic names the condition that the second Open breaks: a stream is already held.
    QVERIFY2(debug.contains("m_pFile == NULL"), debug.constData());
    QCOMPARE(image.GetFile(), stream);
    QCOMPARE(image.GetPath(), s(first));
    char buffer[8] = {};
    // Reading five bytes shows the refused Open neither closed nor moved the first stream.
    QCOMPARE(std::fread(buffer, 1, 5, stream), size_t(5));
    QCOMPARE(QByteArray(buffer), QByteArray("first"));
}

void TestLWImageFile::failedOpenKeepsPath()
{
    const QString file = path(QStringLiteral("nope/a.jpg"));
    LWImageFile image;
    QVERIFY(!image.Open(s(file), 3));
    QVERIFY(!image.IsOpen());
    QCOMPARE(image.GetPath(), s(file));
}

void TestLWImageFile::refusesNonRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    for (const char *kind : { "fifo", "folder", "device" }) {
        for (int mode = 0; mode <= 4; ++mode)
            QTest::addRow("%s mode %d", kind, mode) << QString::fromLatin1(kind) << mode;
    }
}

// A FIFO without a writer or reader would block an ordinary open forever; a device or folder is
// no photo. Every mode refuses them at once (a hang here ends in the test's timeout).
void TestLWImageFile::refusesNonRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QString target;
    if (kind == QLatin1String("fifo")) {
        target = path(QStringLiteral("fifo"));
        // The FIFO stays in the shared directory after its first row, and mkfifo fails on an
        // existing name, so it is made once.
        if (!QFileInfo::exists(target))
            QCOMPARE(::mkfifo(target.toLocal8Bit().constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        target = path(QStringLiteral("folder"));
        // mkpath also returns true when an earlier row already made the folder.
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("folder")));
    } else {
        target = QStringLiteral("/dev/null");
    }
    LWImageFile image;
    QVERIFY(!image.Open(s(target), mode));
    QVERIFY(!image.IsOpen());
    // As with a missing file, the refused path is still stored.
    QCOMPARE(image.GetPath(), s(target));
}

// No Close is called: the bytes reach the disk only if the destructor flushes and closes the
// stream.
void TestLWImageFile::destructorFlushesAndCloses()
{
    const QString file = path(QStringLiteral("written.bin"));
    {
        LWImageFile image;
        QVERIFY(image.Open(s(file), 1));
        QVERIFY(std::fputs("buffered", image.GetFile()) >= 0);
    }
    QCOMPARE(testjpeg::readFile(file), QByteArray("buffered"));
}

void TestLWImageFile::pathParts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("extension");
    // The rows fix the rules: the folder is the text before the last '/' and the name the text
    // after it, but only when that '/' is past index 0; the extension is the text after the last
    // '.', only when that '.' is past index 0.
    QTest::newRow("folder and dotted name") << "/photos/a.b.jpg"
                                            << "/photos"
                                            << "a.b.jpg"
                                            << "jpg";
    QTest::newRow("no separator") << "a.jpg"
                                  << ""
                                  << ""
                                  << "jpg";
    QTest::newRow("full stop at index 0") << ".jpg"
                                          << ""
                                          << ""
                                          << "";
    QTest::newRow("separator at index 0") << "/a.jpg"
                                          << ""
                                          << ""
                                          << "jpg";
    // Only '/' separates: the colon and backslashes stay in the file name.
    QTest::newRow("backslash is part of the name") << "/photos/c:\\x\\a.jpg"
                                                   << "/photos"
                                                   << "c:\\x\\a.jpg"
                                                   << "jpg";
    QTest::newRow("no extension") << "photos/a"
                                  << "photos"
                                  << "a"
                                  << "";
    // The extension keeps its case, and the multibyte characters survive the round trip through
    // std::string.
    QTest::newRow("UTF-8 name") << "/fotos/ärger/bild.JPEG"
                                << "/fotos/ärger"
                                << "bild.JPEG"
                                << "JPEG";
    // One '/' and 300 'd's: a 301-character folder in a 307-character path, neither cut short.
    const QString deep = QStringLiteral("/") + QString(300, QLatin1Char('d'));
    QTest::newRow("longer than 259") << deep + "/x.jpg" << deep << "x.jpg"
                                     << "jpg";
}

void TestLWImageFile::pathParts()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, fileName);
    QFETCH(QString, extension);
    LWImageFile image;
    QVERIFY(!image.Open(s(path), 0)); // none of these names exist; the path is kept anyway
    QCOMPARE(QString::fromStdString(image.GetPath()), path);
    QCOMPARE(QString::fromStdString(image.GetFolder()), folder);
    QCOMPARE(QString::fromStdString(image.GetFileName()), fileName);
    QCOMPARE(QString::fromStdString(image.GetExtension()), extension);
}

// The .moc include supplies the meta-object code for the Q_OBJECT class declared in this .cpp.
QTEST_GUILESS_MAIN(TestLWImageFile)
#include "tst_lwimgfl.moc"
