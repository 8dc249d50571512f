// Tests of LWSplitPath: folder, name and extension of absolute, relative, root, hidden and
// trailing-slash paths.
#include "lwpathparts.h"

#include <QTest>

// Data-driven check of LWSplitPath: split_data builds one row per path shape, and split compares
// every field of the result with that row.
class TestLWPathParts : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
};

void TestLWPathParts::split_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    // nameStart is a byte offset into the std::string passed in, where the name begins; for
    // "/photos/a.jpg" it is 8, the length of "/photos/".
    QTest::addColumn<int>("nameStart");

    QTest::newRow("in the root") << "/a.jpg"
                                 << "/"
                                 << "a.jpg"
                                 << "jpg" << 1;
    QTest::newRow("absolute") << "/photos/a.jpg"
                              << "/photos"
                              << "a.jpg"
                              << "jpg" << 8;
    // With no slash the folder is empty and the name starts at byte 0.
    QTest::newRow("bare name") << "a.jpg"
                               << ""
                               << "a.jpg"
                               << "jpg" << 0;
    QTest::newRow("relative") << "photos/2024/a.JPEG"
                              << "photos/2024"
                              << "a.JPEG"
                              << "JPEG" << 12;
    QTest::newRow("two dots") << "/p/a.b.jpg"
                              << "/p"
                              << "a.b.jpg"
                              << "jpg" << 3;
    // A name whose only dot is its first character has no extension, so ".jpg" is the whole name.
    QTest::newRow("hidden file") << "/p/.jpg"
                                 << "/p"
                                 << ".jpg"
                                 << "" << 3;
    QTest::newRow("dot in the folder only") << "/p.d/a"
                                            << "/p.d"
                                            << "a"
                                            << "" << 5;
    // A trailing slash gives an empty name starting at the end of the path, byte 8, and the slash
    // is dropped from the folder.
    QTest::newRow("trailing slash") << "/photos/"
                                    << "/photos"
                                    << ""
                                    << "" << 8;
    QTest::newRow("root") << "/"
                          << "/"
                          << ""
                          << "" << 1;
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "" << 0;
    // A final dot gives an empty extension, while the dot stays in the name.
    QTest::newRow("trailing dot") << "/p/a."
                                  << "/p"
                                  << "a."
                                  << "" << 3;
    QTest::newRow("backslash is part of the name") << "/p/a\\b.jpg"
                                                   << "/p"
                                                   << "a\\b.jpg"
                                                   << "jpg" << 3;
    // Two leading slashes still give the root as folder, but nameStart counts both, so the name
    // starts at byte 2.
    QTest::newRow("double slash") << "//a.jpg"
                                  << "/"
                                  << "a.jpg"
                                  << "jpg" << 2;
    // The path reaches LWSplitPath as UTF-8, where "ä" takes two bytes, so the expected offset is
    // the byte length of the encoded folder, not its character count.
    QTest::newRow("UTF-8") << "/fotos/ärger/bild.jpg"
                           << "/fotos/ärger"
                           << "bild.jpg"
                           << "jpg" << int(QByteArray("/fotos/ärger/").size());
}

void TestLWPathParts::split()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    QFETCH(int, nameStart);
    // toStdString converts to UTF-8, which is why nameStart is compared in bytes.
    const LWPathParts parts = LWSplitPath(path.toStdString());
    QCOMPARE(QString::fromStdString(parts.folder), folder);
    QCOMPARE(QString::fromStdString(parts.name), name);
    QCOMPARE(QString::fromStdString(parts.extension), extension);
    QCOMPARE(int(parts.nameStart), nameStart);
}

QTEST_GUILESS_MAIN(TestLWPathParts)
#include "tst_lwpathparts.moc"
