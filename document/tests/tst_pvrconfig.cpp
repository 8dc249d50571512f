// Tests of the settings record: defaults, the stored form, hand-edited values and round trips.
#include "pvrconfig.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

// The record as key -> value, spelled out here independently of the implementation's table.
QVariantMap asMap(const PVRConfig &in_config)
{
    // The keys match those in defaults(), so whole records compare as two maps in one QCOMPARE.
    return {
        { "HorzSpacing", in_config.HorzSpacing },
        { "VertSpacing", in_config.VertSpacing },
        { "LeftMargin", in_config.LeftMargin },
        { "TopMargin", in_config.TopMargin },
        { "RightMargin", in_config.RightMargin },
        { "BottomMargin", in_config.BottomMargin },
        { "LeftPadding", in_config.LeftPadding },
        { "TopPadding", in_config.TopPadding },
        { "RightPadding", in_config.RightPadding },
        { "BottomPadding", in_config.BottomPadding },
        { "MatteColor", in_config.MatteColor },
        { "ShowFileName", in_config.ShowFileName },
        { "IncludeSubDirs", in_config.IncludeSubDirs },
        { "Inplace", in_config.Inplace },
        { "ThumbSize", in_config.ThumbSize },
        { "Filter", in_config.Filter },
        { "RootPath", in_config.RootPath },
        { "DestPath", in_config.DestPath },
    };
}

const QVariantMap &defaults()
{
    // The expected values of a fresh PVRConfig; both paths are empty, and ThumbSize 1 corresponds
    // to an edge of 128 in thumbEdge.
    static const QVariantMap values {
        { "HorzSpacing", 5 },
        { "VertSpacing", 5 },
        { "LeftMargin", 40 },
        { "TopMargin", 40 },
        { "RightMargin", 40 },
        { "BottomMargin", 40 },
        { "LeftPadding", 8 },
        { "TopPadding", 8 },
        { "RightPadding", 8 },
        { "BottomPadding", 8 },
        { "MatteColor", 0 },
        { "ShowFileName", 1 },
        { "IncludeSubDirs", 0 },
        { "Inplace", 1 },
        { "ThumbSize", 1 },
        { "Filter", QString("*.jpg") },
        { "RootPath", QString() },
        { "DestPath", QString() },
    };
    return values;
}

// A record with every member away from its default.
PVRConfig changedConfig()
{
    // Every value differs from its default, so a key that is not saved or not loaded shows up as a
    // mismatch; BottomPadding is negative to check that the sign survives the text form.
    PVRConfig config;
    config.HorzSpacing = 11;
    config.VertSpacing = 12;
    config.LeftMargin = 13;
    config.TopMargin = 14;
    config.RightMargin = 15;
    config.BottomMargin = 16;
    config.LeftPadding = 17;
    config.TopPadding = 18;
    config.RightPadding = 19;
    config.BottomPadding = -20;
    config.MatteColor = 0x00ff8040;
    config.ShowFileName = 0;
    config.IncludeSubDirs = 1;
    config.Inplace = 0;
    config.ThumbSize = 2;
    config.Filter = "*.jpeg";
    // Characters the text store quotes or escapes: commas, '@' in front, backslash, quotes,
    // semicolons, '=', '#', non-ASCII.
    config.RootPath = QString::fromUtf8("@/home/ana/Fotos, 2024/Été \"best\"; a=b #1");
    config.DestPath = QString::fromUtf8("/mnt/out\\side/日本");
    return config;
}

// QSettings caches a file's contents per path within the process, and a rewrite of the same size
// within the same second can go unnoticed: every store in these tests gets a path of its own.
QString freshPath(const QTemporaryDir &in_dir)
{
    // The counter is shared by every test in the run and is incremented before use, so the first
    // path is store1.conf and no name repeats.
    static int serial = 0;
    return in_dir.filePath(QStringLiteral("store%1.conf").arg(++serial));
}

void writeFile(const QString &in_path, const QByteArray &in_contents)
{
    QFile file(in_path);
    // NewOnly makes the open fail if the file already exists, so a reused path fails the test
    // instead of silently overwriting.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    QCOMPARE(file.write(in_contents), in_contents.size());
}

} // namespace

class TestPVRConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void defaults();
    void firstRunLoadsDefaultsAndSaveWritesEveryKey();
    void roundTripThroughText();
    void handWrittenNumber_data();
    void handWrittenNumber();
    void handWrittenTexts();
    void thumbEdge_data();
    void thumbEdge();
    void userStoreLocation();

private:
    QTemporaryDir m_home;
};

void TestPVRConfig::initTestCase()
{
    QVERIFY(m_home.isValid());
    // The user's store resolves below this folder, never the real configuration.
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toLocal8Bit());
}

void TestPVRConfig::defaults()
{
    // The qualification is needed because the slot named defaults hides the helper of the same
    // name inside this class.
    QCOMPARE(asMap(PVRConfig()), ::defaults());
}

void TestPVRConfig::firstRunLoadsDefaultsAndSaveWritesEveryKey()
{
    const QString path = freshPath(m_home);
    {
        QSettings settings(path, QSettings::IniFormat);
        PVRConfig config = changedConfig();
        // The record starts out changed, so a loader that only touched the keys it found would
        // leave non-default values and fail the comparison.
        PVRConfigLoad(config, settings);
        // Missing keys reset every member, also the ones the record held before.
        QCOMPARE(asMap(config), ::defaults());
        PVRConfigSave(config, settings);
    }

    // This second QSettings is created after the first one has gone out of scope, which writes its
    // changes to the file.
    QSettings reread(path, QSettings::IniFormat);
    // An empty group list means every key sits at top level, inside [General] in the file.
    QCOMPARE(reread.childGroups(), QStringList());
    QStringList keys = reread.allKeys();
    keys.sort();
    QStringList expected = ::defaults().keys();
    expected.sort();
    QCOMPARE(keys, expected);
    for (const QString &key : expected)
        QCOMPARE(reread.value(key).toString(), ::defaults().value(key).toString());
}

void TestPVRConfig::roundTripThroughText()
{
    const QString written = freshPath(m_home);
    const PVRConfig saved = changedConfig();
    {
        QSettings settings(written, QSettings::IniFormat);
        PVRConfigSave(saved, settings);
    }

    // Read from a copy, which nothing in this process has cached: every value comes back as text.
    const QString copy = freshPath(m_home);
    QVERIFY(QFile::copy(written, copy));
    QSettings settings(copy, QSettings::IniFormat);
    // A copied file that nothing has cached returns MatteColor as a string, so PVRConfigLoad has
    // to turn text back into numbers; the loaded record must still equal the saved one.
    QCOMPARE(settings.value("MatteColor").userType(), int(QMetaType::QString));
    PVRConfig loaded;
    PVRConfigLoad(loaded, settings);
    QCOMPARE(asMap(loaded), asMap(saved));
}

void TestPVRConfig::handWrittenNumber_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("thumbSize");

    // Any plain decimal that fits in 32 bits is kept as written, even 3 and -7, which have no
    // thumbnail edge; every other form falls back to the default 1.
    QTest::newRow("3, no edge") << QByteArray("ThumbSize=3") << 3;
    QTest::newRow("0") << QByteArray("ThumbSize=0") << 0;
    QTest::newRow("negative") << QByteArray("ThumbSize=-7") << -7;
    // The spaces around the key and the value are tolerated, so this row loads 2.
    QTest::newRow("spaces around") << QByteArray("ThumbSize = 2 ") << 2;
    QTest::newRow("largest") << QByteArray("ThumbSize=2147483647")
                             << std::numeric_limits<int32_t>::max();
    QTest::newRow("smallest") << QByteArray("ThumbSize=-2147483648")
                              << std::numeric_limits<int32_t>::min();
    QTest::newRow("above 32 bits") << QByteArray("ThumbSize=2147483648") << 1;
    QTest::newRow("below 32 bits") << QByteArray("ThumbSize=-2147483649") << 1;
    QTest::newRow("word") << QByteArray("ThumbSize=Large") << 1;
    QTest::newRow("empty") << QByteArray("ThumbSize=") << 1;
    QTest::newRow("fraction") << QByteArray("ThumbSize=2.5") << 1;
    QTest::newRow("hex") << QByteArray("ThumbSize=0x2") << 1;
    QTest::newRow("trailing junk") << QByteArray("ThumbSize=2px") << 1;
    // IniFormat reads an unquoted comma as a list, which is not a number, so the default is used.
    QTest::newRow("list") << QByteArray("ThumbSize=1,2") << 1;
    QTest::newRow("missing") << QByteArray("Other=2") << 1;
}

void TestPVRConfig::handWrittenNumber()
{
    QFETCH(QByteArray, line);
    QFETCH(int, thumbSize);

    const QString path = freshPath(m_home);
    // HorzSpacing=9 sits in the same file as the row's ThumbSize line, and VertSpacing is absent,
    // so the checks below show that one bad key leaves its neighbours alone.
    writeFile(path, "[General]\nHorzSpacing=9\n" + line + "\n");
    QSettings settings(path, QSettings::IniFormat);
    PVRConfig config;
    PVRConfigLoad(config, settings);

    QCOMPARE(config.ThumbSize, thumbSize);
    // A bad value costs only its own key.
    QCOMPARE(config.HorzSpacing, 9);
    QCOMPARE(config.VertSpacing, 5);
}

void TestPVRConfig::handWrittenTexts()
{
    const QString path = freshPath(m_home);
    writeFile(path,
        "[General]\n"
        "Filter=*.jpg,*.jpeg\n"
        "RootPath=\n"
        "DestPath=/srv/photos\n"
        "ThumbSize=3\n");
    QSettings settings(path, QSettings::IniFormat);
    PVRConfig config;
    PVRConfigLoad(config, settings);

    // The comma would make IniFormat return a list, yet the loaded Filter must keep the whole text
    // as written.
    QCOMPARE(config.Filter, QString("*.jpg,*.jpeg"));
    // An empty value gives an empty path.
    QCOMPARE(config.RootPath, QString());
    QCOMPARE(config.DestPath, QString("/srv/photos"));
    // ThumbSize=3 loads as-is, and PVRThumbEdge maps it to 0.
    QCOMPARE(PVRThumbEdge(config.ThumbSize), 0);
}

void TestPVRConfig::thumbEdge_data()
{
    QTest::addColumn<int>("thumbSize");
    QTest::addColumn<int>("edge");

    // Only 0, 1 and 2 have edges, each double the one before (64, 128, 256); any other value,
    // negative or large, gives 0.
    QTest::newRow("small") << 0 << 64;
    QTest::newRow("medium") << 1 << 128;
    QTest::newRow("large") << 2 << 256;
    QTest::newRow("3") << 3 << 0;
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("INT_MIN") << std::numeric_limits<int32_t>::min() << 0;
}

void TestPVRConfig::thumbEdge()
{
    QFETCH(int, thumbSize);
    QFETCH(int, edge);
    QCOMPARE(PVRThumbEdge(thumbSize), edge);
}

void TestPVRConfig::userStoreLocation()
{
    // The returned object is owned by the caller; because of XDG_CONFIG_HOME set in initTestCase,
    // its file resolves under the temporary folder as organization/application.conf.
    const std::unique_ptr<QSettings> settings = PVRConfigUserSettings();
    QCOMPARE(settings->format(), QSettings::NativeFormat);
    QCOMPARE(settings->scope(), QSettings::UserScope);
    QCOMPARE(settings->organizationName(), QString("Lumenwright"));
    QCOMPARE(settings->applicationName(), QString("Pivora"));
    QCOMPARE(settings->fileName(), m_home.filePath("config/Lumenwright/Pivora.conf"));

    const PVRConfig saved = changedConfig();
    PVRConfigSave(saved, *settings);
    // The file is checked while settings is still alive, so saving must reach disk without waiting
    // for the object's destruction.
    QVERIFY(QFile::exists(settings->fileName()));

    // A separate object on the same location must load back everything that was saved, including
    // the quoted and non-ASCII paths.
    const std::unique_ptr<QSettings> reopened = PVRConfigUserSettings();
    PVRConfig loaded;
    PVRConfigLoad(loaded, *reopened);
    QCOMPARE(asMap(loaded), asMap(saved));
}

QTEST_GUILESS_MAIN(TestPVRConfig)
#include "tst_pvrconfig.moc"
