// Tests of the JPEG marker scan, the header readers and the in-place EXIF tag search and update.
#include "lwexif.h"
#include "lwijpg.h"
#include "lwimgfl.h"

#include "testjpeg.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using testjpeg::ExifOptions;

// Registering LWIFDTag as a metatype is what lets findTag_data hold whole records in its
// "expected" column and hand them to QFETCH.
Q_DECLARE_METATYPE(LWIFDTag)

namespace {

// 274 is 0x0112, the Exif Orientation tag number, which every search and update below asks for
// unless a row names another tag.
constexpr uint16_t kOrientation = 274;

// A memory stream over a copy of the bytes, exactly their size. fmemopen refuses a size of 0,
// so an empty input gives no stream.
struct MemoryStream
{
    // The bytes are copied into data so the stream's buffer lives exactly as long as this object.
    // The "r+b" mode lets an update write into that copy and leaves the caller's array alone.
    explicit MemoryStream(const QByteArray &bytes)
        : data(bytes)
    {
        // Callers test file before use; markerScan covers the empty case with a real file instead.
        if (!data.isEmpty())
            file = ::fmemopen(data.data(), size_t(data.size()), "r+b");
    }
    // Only a stream that was opened is closed, so an empty input destructs without touching a null
    // FILE.
    ~MemoryStream()
    {
        if (file)
            std::fclose(file);
    }
    // A copy would share one FILE and close it twice, so copying and assignment are both removed.
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    // The owned buffer the stream reads and writes; nullAgumentsAreReported reads it back
    // afterwards to see whether anything wrote through the stream.
    QByteArray data;
    // Stays null when the input was empty.
    FILE *file = nullptr;
};

// Writes the low 16 bits high byte first, the order of JPEG length fields and JFIF densities: 300
// gives 0x01 0x2C.
QByteArray be16(int value)
{
    QByteArray out;
    out.append(char((value >> 8) & 0xFF));
    out.append(char(value & 0xFF));
    return out;
}

using testjpeg::segment;

// Builds an APP0 payload: the five identifier bytes, version 1.02, unit byte 1, the two densities
// big-endian, then one byte each for thumbnail width and height and the raw thumbnail bytes. For a
// 2x1 thumbnail the caller passes 2*1*3 = 6 bytes.
QByteArray jfifSegment(int xDensity, int yDensity, const QByteArray &thumbnail = {},
    int thumbWidth = 0, int thumbHeight = 0)
{
    QByteArray payload("JFIF\0", 5);
    payload += QByteArray("\x01\x02\x01", 3) + be16(xDensity) + be16(yDensity);
    payload += char(thumbWidth);
    payload += char(thumbHeight);
    return segment(0xE0, payload + thumbnail);
}

QByteArray baseJpeg()
{
    // The picture is encoded once, on the first call, and every later call returns those same
    // bytes, so all rows share one main image (32x24, quality 85).
    static const QByteArray jpeg = testjpeg::encodeJpeg(testjpeg::syntheticImage(32, 24, 3), 85);
    return jpeg;
}

// The given segments go in right after SOI, ahead of the segments the encoder wrote itself.
QByteArray withSegments(const QList<QByteArray> &segments)
{
    return testjpeg::insertSegmentsAfterSoi(baseJpeg(), segments);
}

// Rows pass orientation -1 where they expect the search to find no Orientation entry at all.
QByteArray exif(bool bigEndian, int orientation = 6)
{
    ExifOptions options;
    options.bigEndian = bigEndian;
    options.orientation = orientation;
    return testjpeg::exifSegment(options);
}

// Segment offsets of the default little-endian layout: IFD0 at TIFF offset 8 is segment
// offset 18, its first entry (Orientation) at 20, the second (ResolutionUnit) at 32.
constexpr int kIfd0OffsetField = 14;
// IFD0's two-byte entry count sits at segment offset 18, right where the IFD starts.
constexpr int kIfd0Count = 18;
// 18 plus the 2-byte count. Each entry is 12 bytes with its value field at +8, so kFirstEntry + 10
// is the upper half of the first entry's value.
constexpr int kFirstEntry = 20;

// Overwrites with.size() bytes at `at` and keeps the total length. bytes is taken by value, so the
// caller's segment stays intact for other rows.
QByteArray patched(QByteArray bytes, int at, const QByteArray &with)
{
    bytes.replace(at, with.size(), with);
    return bytes;
}

// Fields go in declaration order: tag number, type, count, value.
LWIFDTag tag(uint16_t number, uint16_t type, uint32_t count, uint32_t value)
{
    return LWIFDTag { number, type, count, value };
}

// Records are compared as text such as "274/3/1/6", so a failing QCOMPARE prints every field.
QByteArray describe(const LWIFDTag &t)
{
    return QByteArray::number(t.tag) + "/" + QByteArray::number(t.type) + "/"
        + QByteArray::number(t.count) + "/" + QByteArray::number(t.value);
}

} // namespace

// Each _data slot fills a row table that QTest runs the slot of the same name over once per row.
class TestLWIJpg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void findTag_data();
    void findTag();
    void streamAndMemoryAgree_data();
    void streamAndMemoryAgree();
    void updateTag_data();
    void updateTag();
    void updateThroughReadOnlyStreamFails();
    void markerScan_data();
    void markerScan();
    void isJpegFile_data();
    void isJpegFile();
    void readJfifHeader_data();
    void readJfifHeader();
    void readExifHeader_data();
    void readExifHeader();
    void nullArgumentsAreReported();
    void swapBytes();

private:
    // Gives each call its own file f1.jpg, f2.jpg, … in m_dir. On a write failure it returns an
    // empty path, and the following Open then fails.
    QString writeTemp(const QByteArray &bytes);

    // Lives for the whole run, so every file written by any row stays until the object is
    // destroyed.
    QTemporaryDir m_dir;
    int m_fileNumber = 0;
};

// Runs before every test, so a broken temp dir or an encoder that returned nothing fails once here
// instead of in every row built on baseJpeg.
void TestLWIJpg::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(!baseJpeg().isEmpty());
}

QString TestLWIJpg::writeTemp(const QByteArray &bytes)
{
    const QString path = m_dir.filePath(QStringLiteral("f%1.jpg").arg(++m_fileNumber));
    return testjpeg::writeFile(path, bytes) ? path : QString();
}

void TestLWIJpg::findTag_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<bool>("found");
    QTest::addColumn<LWIFDTag>("expected");

    // Type 3 is SHORT, count 1, value 6: the entry exif() writes by default.
    const LWIFDTag six = tag(kOrientation, 3, 1, 6);
    // options is declared inside the loop, so each byte order starts afresh. Within one pass its
    // settings pile up: count274Before stays set for the thumbnail row, and the LONG row uses
    // thumbnail, maker note and count274Before together.
    for (const bool bigEndian : { false, true }) {
        const char *order = bigEndian ? "MM" : "II";
        ExifOptions options;
        options.bigEndian = bigEndian;
        QTest::addRow("%s orientation 6", order)
            << withSegments({ exif(bigEndian) }) << int(kOrientation) << true << six;
        QTest::addRow("%s orientation 8", order)
            << withSegments({ exif(bigEndian, 8) }) << int(kOrientation) << true
            << tag(kOrientation, 3, 1, 8);
        options.count274Before = true;
        QTest::addRow("%s count 274 before the entry", order)
            << withSegments({ testjpeg::exifSegment(options) }) << int(kOrientation) << true << six;
        QTest::addRow("%s XMP before Exif", order)
            << withSegments({ testjpeg::xmpSegment(), exif(bigEndian) }) << int(kOrientation)
            << true << six;
        // From here on options also carries an embedded 16x12 JPEG thumbnail, which moves later
        // data in the segment.
        options.thumbnail = testjpeg::encodeJpeg(testjpeg::syntheticImage(16, 12), 70);
        options.makerNote = QByteArray("\x01\x12\x00\x03\x01\x12", 6);
        QTest::addRow("%s with thumbnail and maker note", order)
            << withSegments({ testjpeg::exifSegment(options) }) << int(kOrientation) << true << six;
        QTest::addRow("%s SHORT other than Orientation", order)
            << withSegments({ exif(bigEndian) }) << 0x0128 << true << tag(0x0128, 3, 1, 2);
        // The expected LONG value is a TIFF offset built from the IFD0 layout: 8 + 2 + 4*12 + 4 =
        // 62, plus 274, which gives 336.
        QTest::addRow("%s LONG value", order)
            << withSegments({ testjpeg::exifSegment(options) }) << 0x8769 << true
            << tag(0x8769, 4, 1, 8 + 2 + 4 * 12 + 4 + 274);
        QTest::addRow("%s no Orientation entry", order)
            << withSegments({ exif(bigEndian, -1) }) << int(kOrientation) << false << LWIFDTag {};
    }

    const QByteArray le = exif(false);
    QTest::newRow("JFIF APP0 before Exif")
        << withSegments({ jfifSegment(72, 72), le }) << int(kOrientation) << true
        << tag(kOrientation, 3, 1, 6);
    // Two 0xFF bytes before the APP1 marker count as fill bytes, and the row expects the search to
    // step over them.
    QTest::newRow("fill bytes before the marker")
        << withSegments({ QByteArray("\xFF\xFF", 2) + le }) << int(kOrientation) << true
        << tag(kOrientation, 3, 1, 6);
    // Bytes kFirstEntry+10 and +11 are the upper two of the four value bytes. Stored little-endian
    // as 06 00 AB CD, the record is expected to carry all four, 0xCDAB0006, with nothing masked to
    // 16 bits.
    QTest::newRow("stored high bytes of a SHORT")
        << withSegments({ patched(le, kFirstEntry + 10, "\xAB\xCD") }) << int(kOrientation) << true
        << tag(kOrientation, 3, 1, 6 | 0xAB0000u | 0xCD000000u);

    QTest::newRow("no APP1") << baseJpeg() << int(kOrientation) << false << LWIFDTag {};
    QTest::newRow("XMP only") << withSegments({ testjpeg::xmpSegment() }) << int(kOrientation)
                              << false << LWIFDTag {};
    // The segment follows the encoded image's end, so the row expects a search that never reaches
    // it.
    QTest::newRow("Exif after EOI") << baseJpeg() + le << int(kOrientation) << false << LWIFDTag {};
    // A bare Exif segment with no SOI in front.
    QTest::newRow("not a JPEG") << le << int(kOrientation) << false << LWIFDTag {};
    // The cut falls at segment offset 14, so the file ends exactly where the four-byte IFD0 offset
    // would begin.
    QTest::newRow("ends in the TIFF header")
        << QByteArray("\xFF\xD8", 2) + le.left(14) << int(kOrientation) << false << LWIFDTag {};
    // A length field counts its own two bytes, so 0 and 1 are both too small to describe any
    // segment.
    QTest::newRow("length field 0")
        << withSegments({ patched(le, 2, be16(0)) }) << int(kOrientation) << false << LWIFDTag {};
    QTest::newRow("length field 1")
        << withSegments({ patched(le, 2, be16(1)) }) << int(kOrientation) << false << LWIFDTag {};
    // The little-endian bytes F0 FF FF FF make 0xFFFFFFF0, far beyond the segment and within 16 of
    // the 32-bit limit.
    QTest::newRow("IFD0 offset past the segment")
        << withSegments({ patched(le, kIfd0OffsetField, QByteArray("\xF0\xFF\xFF\xFF", 4)) })
        << int(kOrientation) << false << LWIFDTag {};

    // IFD0's entry count runs past the segment into a comment that holds a well-formed
    // Orientation entry: the walk must stop at the segment's end.
    const QByteArray noOrientation = exif(false, -1);
    // The comment payload is four zero bytes and then a little-endian entry: tag 0x0112, type 3,
    // count 1, value 6.
    const QByteArray decoy
        = QByteArray(4, '\0') + QByteArray("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00\x00\x00", 12);
    // The count field is patched to 3 (03 00 little-endian) so the entry walk runs past the last
    // real entry.
    QTest::newRow("entries past the segment end") << withSegments(
        { patched(noOrientation, kIfd0Count, QByteArray("\x03\x00", 2)), segment(0xFE, decoy) })
                                                  << int(kOrientation) << false << LWIFDTag {};
}

void TestLWIJpg::findTag()
{
    QFETCH(QByteArray, file);
    QFETCH(int, wanted);
    QFETCH(bool, found);
    QFETCH(LWIFDTag, expected);

    const QString path = writeTemp(file);
    LWImageFile image;
    QVERIFY(image.Open(path.toStdString(), 3));
    // Only the tag number is input. Every other field starts at zero, so the miss branch can check
    // that none of them was filled.
    LWIFDTag record {};
    record.tag = uint16_t(wanted);
    QCOMPARE(LWFindIFDTag(image.GetFile(), &record), found);
    // On a miss the record is expected to come back unchanged: the wanted tag and three zeros.
    if (!found) {
        QCOMPARE(describe(record), describe(tag(uint16_t(wanted), 0, 0, 0)));
        return;
    }
    QCOMPARE(describe(record), describe(expected));
    // The stream stands just after the entry, whose first bytes are the tag number.
    const long end = std::ftell(image.GetFile());
    // The stream has to lie at least one whole 12-byte entry into the file and no further than its
    // end.
    QVERIFY(end >= 12 && end <= file.size());
    // The byte order is taken from the TIFF header the file holds. The II rows contain no "MM\0*".
    const bool bigEndian = file.contains(QByteArray("MM\x00\x2A", 4));
    // The tag number as the file stores it: 274 is 01 12 in MM order and 12 01 in II order.
    const QByteArray number
        = bigEndian ? be16(wanted) : QByteArray(1, char(wanted & 0xFF)) + char(wanted >> 8);
    // Steps 12 bytes back from the stream position, to the entry's start, and checks that its
    // first two bytes are the wanted tag.
    QCOMPARE(file.mid(end - 12, 2), number);
}

// The stream search (LWFindIFDTag) and the search in memory that the turn and the thumbnail
// loader use (LWFindExifSegment, then IFD0 of that segment) find the same entry, at the same
// offset, or both none.
void TestLWIJpg::streamAndMemoryAgree_data()
{
    // Each row holds a whole file and the Orientation value that both searches should report.
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("orientation"); // 0: none found

    for (const bool bigEndian : { false, true }) {
        const char *order = bigEndian ? "MM" : "II";
        const QByteArray own = exif(bigEndian);
        QTest::addRow("%s plain", order) << withSegments({ own }) << 6;
        // Three fill bytes before the JFIF APP0 and two before the Exif APP1.
        QTest::addRow("%s fill bytes before each marker", order) << withSegments(
            { QByteArray("\xFF\xFF\xFF", 3) + jfifSegment(72, 72),
                QByteArray("\xFF\xFF", 2) + own }) << 6;
        // RST0 (FF D0) and TEM (FF 01) carry no length field, so a walker that read one would land
        // in the wrong place.
        QTest::addRow("%s restart marker and TEM between segments", order)
            << withSegments({ QByteArray("\xFF\xD0", 2), QByteArray("\xFF\x01", 2) + own }) << 6;
        // The second segment uses the other byte order and holds orientation 3. Expecting 6 means
        // the search stops at the first Exif APP1.
        QTest::addRow("%s two Exif APP1, the first counts", order)
            << withSegments({ own, exif(!bigEndian, 3) }) << 6;
        QTest::addRow("%s XMP APP1 before Exif", order)
            << withSegments({ testjpeg::xmpSegment(), own }) << 6;
        // "Exi" is one byte short of the identifier, so the row expects this APP1 to be passed
        // over.
        QTest::addRow("%s short APP1 before Exif", order)
            << withSegments({ segment(0xE1, QByteArray("Exi")), own }) << 6;
        // Past the first read of the stream search, which must read on.
        const QByteArray comment = segment(0xFE, QByteArray(65000, 'c'));
        // Each comment is 65000 bytes, close to the 65533 a segment payload can hold, so the Exif
        // data starts past 130000.
        QTest::addRow("%s after 130 KB of comments", order)
            << withSegments({ comment, comment, own }) << 6;
        // The file holds the whole Orientation entry, but the segment's length field claims more
        // than is there. The row expects both searches to turn it down.
        QTest::addRow("%s file cut after the Orientation entry", order)
            << (QByteArray("\xFF\xD8", 2) + own.left(kFirstEntry + 12)) << 0;
        // Marker and one byte of the length: the length itself cannot be read.
        QTest::addRow("%s file cut in the length field", order)
            << (QByteArray("\xFF\xD8", 2) + own.left(3)) << 0;
        // No EOI follows, yet the segment is complete, so the entry is expected to be found.
        QTest::addRow("%s segment ends the file", order) << (QByteArray("\xFF\xD8", 2) + own) << 6;
        QTest::addRow("%s Exif after the first scan", order) << baseJpeg() + own << 0;
        // A 00 byte stands where a marker should start, and the row expects both searches to give
        // up.
        QTest::addRow("%s junk between segments", order)
            << withSegments({ QByteArray("\x00", 1) + own }) << 0;
        // A second SOI before the Exif segment is expected to end both searches with nothing
        // found.
        QTest::addRow("%s second SOI before Exif", order)
            << withSegments({ QByteArray("\xFF\xD8", 2) + own }) << 0;
    }
}

void TestLWIJpg::streamAndMemoryAgree()
{
    QFETCH(QByteArray, file);
    QFETCH(int, orientation);

    const auto *bytes = reinterpret_cast<const uint8_t *>(file.constData());
    // The result is taken as the file offset of the segment's FF marker byte. 0 means none, which
    // works because offset 0 holds SOI.
    const size_t exifOffset = LWFindExifSegment(bytes, size_t(file.size()));
    long memoryEntry = -1;
    int memoryValue = 0;
    if (exifOffset != 0) {
        // The big-endian length counts itself, so the TIFF data after the six identifier bytes is
        // length - 8 bytes long: a length of 100 gives a 92-byte view starting at exifOffset + 10.
        const size_t length = size_t(bytes[exifOffset + 2]) << 8 | bytes[exifOffset + 3];
        const auto tiff = LWTiffView::open(bytes + exifOffset + 10, length - 8);
        const auto ifd0 = tiff ? tiff->ifd0() : std::nullopt;
        // Each step runs only when the one before succeeded, so any failure leaves memoryEntry at
        // -1 and memoryValue at 0.
        const auto entry = ifd0 ? tiff->findEntry(*ifd0, kOrientation) : std::nullopt;
        if (entry) {
            // findEntry gives an offset inside the TIFF data. Adding the segment's TIFF start
            // makes it a file offset, comparable with the stream position.
            memoryEntry = long(exifOffset + 10 + *entry);
            memoryValue = int(*tiff->entryValue(*entry));
        }
    }

    MemoryStream stream(file);
    QVERIFY(stream.file);
    LWIFDTag record {};
    record.tag = kOrientation;
    const bool found = LWFindIFDTag(stream.file, &record);
    // The stream search leaves the stream just past the entry, so 12 is subtracted to get the
    // entry's start.
    const long streamEntry = found ? std::ftell(stream.file) - 12 : -1;

    QCOMPARE(streamEntry, memoryEntry);
    // The stream record keeps all four stored value bytes, and a SHORT's value lies in the low 16
    // of them.
    QCOMPARE(found ? int(record.value & 0xFFFF) : 0, orientation);
    QCOMPARE(memoryValue, orientation);
}

void TestLWIJpg::updateTag_data()
{
    // Update runs on the same rows as the search, so every found row is also written and read
    // back.
    findTag_data();
}

// Setting the value to 1 changes only the entry's four value bytes, keeps the length and the
// pixels, and reads back; where no entry is found nothing is written.
void TestLWIJpg::updateTag()
{
    QFETCH(QByteArray, file);
    QFETCH(int, wanted);
    QFETCH(bool, found);
    QFETCH(LWIFDTag, expected);

    const QString path = writeTemp(file);
    long entry = -1;
    {
        // The image lives only in this block, so the file is no longer held when it is read back
        // from disk.
        LWImageFile image;
        QVERIFY(image.Open(path.toStdString(), 3));
        LWIFDTag record {};
        record.tag = uint16_t(wanted);
        // The entry's start is kept so that afterwards only its four value bytes are allowed to
        // differ.
        if (LWFindIFDTag(image.GetFile(), &record))
            entry = std::ftell(image.GetFile()) - 12;
        else
            record = expected; // a record the caller could hold from elsewhere
        // Whichever branch filled the record, the request is the same: wanted tag, value 1.
        record.tag = uint16_t(wanted);
        record.value = 1;
        // The update is expected to succeed exactly on the rows where the search found the tag.
        QCOMPARE(LWUpdateIFDTag(image.GetFile(), &record), found);
        // Pushes the buffered write to the file before the bytes are read back below.
        QCOMPARE(std::fflush(image.GetFile()), 0);
    }
    const QByteArray after = testjpeg::readFile(path);
    // An in-place update never resizes the file, whether or not it wrote.
    QCOMPARE(after.size(), file.size());
    if (!found) {
        QVERIFY(after == file);
        return;
    }
    QVERIFY(entry > 0);
    // The tag, type and count (the entry's first 8 bytes) and everything before them are
    // unchanged.
    QCOMPARE(after.left(entry + 8), file.left(entry + 8));
    // Everything after the four value bytes is unchanged too.
    QCOMPARE(after.mid(entry + 12), file.mid(entry + 12));
    const QImage pixels = testjpeg::decode(file);
    QVERIFY(!pixels.isNull());
    // The decoded pixels are compared, so an update that hit scan data would fail here even at
    // unchanged size.
    QCOMPARE(testjpeg::decode(after), pixels);

    LWImageFile image;
    QVERIFY(image.Open(path.toStdString(), 0));
    LWIFDTag reread {};
    reread.tag = uint16_t(wanted);
    QVERIFY(LWFindIFDTag(image.GetFile(), &reread));
    // For the high-bytes row the stored 0xCDAB0006 is expected to read back as 1, so all four
    // value bytes were written.
    LWIFDTag one = expected;
    one.value = 1;
    QCOMPARE(describe(reread), describe(one));
}

void TestLWIJpg::updateThroughReadOnlyStreamFails()
{
    // A big-endian file with an Orientation entry, so a search on its own would succeed.
    const QByteArray file = withSegments({ exif(true) });
    const QString path = writeTemp(file);
    {
        LWImageFile image;
        // Opened with mode 0, the mode updateTag's read-back uses.
        QVERIFY(image.Open(path.toStdString(), 0));
        const LWIFDTag record = tag(kOrientation, 3, 1, 1);
        QVERIFY(!LWUpdateIFDTag(image.GetFile(), &record));
    }
    // The failed update has to leave every byte of the file as it was.
    QVERIFY(testjpeg::readFile(path) == file);
}

void TestLWIJpg::markerScan_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("marker");
    QTest::addColumn<int>("result");
    // The stream position expected after the scan; -1 skips the check.
    QTest::addColumn<long>("position");

    // SOI, then APP1 with length 0x0010 = 16, then its 14 payload bytes: 20 bytes in all.
    const QByteArray app1 = QByteArray("\xFF\xD8\xFF\xE1\x00\x10", 6) + QByteArray(14, 'x');
    // The result is the payload length, 16 - 2 = 14, and the stream stands on the payload at
    // offset 6.
    QTest::newRow("APP1 payload length") << app1 << 0xFFE1 << 14 << 6L;
    // A marker without a length returns 0 and leaves the stream just past its two bytes.
    QTest::newRow("SOI has no length") << app1 << 0xFFD8 << 0 << 2L;
    QTest::newRow("missing") << app1 << 0xFFE0 << -1 << -1L;
    QTest::newRow("empty file") << QByteArray() << 0xFFD8 << -1 << -1L;
    // The marker starts at offset 2, after two bytes that are no marker. Length 4 gives a 2-byte
    // payload beginning at 6.
    QTest::newRow("odd offset, inside other data")
        << QByteArray("\x00\x12\xFF\xE1\x00\x04zz", 8) << 0xFFE1 << 2 << 6L;
    // RST3 is found at offset 1 and the stream stops right after it, at 3.
    QTest::newRow("RST3 and TEM have no length")
        << QByteArray("\x00\xFF\xD3\xFF\x01", 5) << 0xFFD3 << 0 << 3L;
    // The scan passes RST3 and finds TEM at offset 3, ending at 5.
    QTest::newRow("TEM") << QByteArray("\x00\xFF\xD3\xFF\x01", 5) << 0xFF01 << 0 << 5L;
    // EOI is the encoded file's last two bytes, so the stream stands at its end.
    QTest::newRow("EOI") << baseJpeg() << 0xFFD9 << 0 << long(baseJpeg().size());
    // Length 1 and length 0 give different codes, -1 and -2. In both the stream stands past the
    // length field.
    QTest::newRow("length field 1") << QByteArray("\xFF\xE1\x00\x01", 4) << 0xFFE1 << -1 << 4L;
    QTest::newRow("length field 0") << QByteArray("\xFF\xE1\x00\x00", 4) << 0xFFE1 << -2 << 4L;
    // The file ends after the first byte of the length field.
    QTest::newRow("ends in the length field")
        << QByteArray("\xFF\xD8\xFF\xE1\x00", 5) << 0xFFE1 << -1 << -1L;
}

void TestLWIJpg::markerScan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, marker);
    QFETCH(int, result);
    QFETCH(long, position);

    // fmemopen refuses a size of 0, so the empty row goes through a real zero-length file.
    if (bytes.isEmpty()) {
        const QString path = writeTemp(bytes);
        LWImageFile image;
        QVERIFY(image.Open(path.toStdString(), 0));
        QCOMPARE(LWFindJpegMarker(image.GetFile(), uint16_t(marker)), result);
        return;
    }
    MemoryStream stream(bytes);
    QVERIFY(stream.file);
    QCOMPARE(LWFindJpegMarker(stream.file, uint16_t(marker)), result);
    if (position >= 0) // where the scan leaves the stream; -1: not looked at
        QCOMPARE(std::ftell(stream.file), position);
}

void TestLWIJpg::isJpegFile_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("jpeg");
    QTest::newRow("encoded JPEG") << baseJpeg() << true;
    // The rows expect bytes after EOI to make the file no JPEG.
    QTest::newRow("data after EOI") << baseJpeg() + "trailer" << false;
    // Leading junk is accepted, so SOI is not required at offset 0.
    QTest::newRow("SOI not at offset 0") << QByteArray("junk") + baseJpeg() << true;
    // An EOI with no SOI is rejected, as is an SOI with no EOI in the next row.
    QTest::newRow("no SOI") << QByteArray("\x00\x01\xFF\xD9", 4) << false;
    QTest::newRow("SOI only") << QByteArray("\xFF\xD8", 2) << false;
    // Four bytes, SOI then EOI, are the smallest input expected to pass.
    QTest::newRow("SOI and EOI") << QByteArray("\xFF\xD8\xFF\xD9", 4) << true;
}

void TestLWIJpg::isJpegFile()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, jpeg);
    MemoryStream stream(bytes);
    QVERIFY(stream.file);
    QCOMPARE(LWIsJpegFile(stream.file), jpeg);
}

void TestLWIJpg::readJfifHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("xDensity");
    QTest::addColumn<int>("yDensity");
    QTest::addColumn<int>("thumbWidth");

    // 300 is 0x012C and 0x0148 is 328. Unequal high bytes show that each density is read high byte
    // first.
    QTest::newRow("densities are big-endian")
        << withSegments({ jfifSegment(300, 0x0148) }) << true << 300 << 0x0148 << 0;
    // A 2x1 thumbnail of six raw bytes follows the fixed fields, and the reader has to skip past
    // it.
    QTest::newRow("thumbnail is read past")
        << withSegments({ jfifSegment(72, 72, QByteArray(6, '\x7F'), 2, 1) }) << true << 72 << 72
        << 2;
    // The densities this encoder writes, and no thumbnail.
    QTest::newRow("encoder's own APP0") << baseJpeg() << true << 1 << 1 << 0;
    QByteArray jfxx = jfifSegment(72, 72);
    // Index 7 is the identifier's fourth letter (marker and length take 0..3), which turns it into
    // "JFIX".
    jfxx[7] = 'X';
    QTest::newRow("other identifier") << withSegments({ jfxx }) << false << 72 << 72 << 0;
    // 12 bytes hold marker, length and eight payload bytes, which ends inside the densities.
    QTest::newRow("payload cut short")
        << QByteArray("\xFF\xD8", 2) + jfifSegment(72, 72).left(12) << false << 0 << 0 << 0;
}

void TestLWIJpg::readJfifHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(int, xDensity);
    QFETCH(int, yDensity);
    QFETCH(int, thumbWidth);

    MemoryStream stream(bytes);
    QVERIFY(stream.file);
    LWJfifHeader header {};
    // The reader is given the payload length the scan returned, and 497 expects exactly that many
    // bytes to be consumed.
    header.length = LWFindJpegMarker(stream.file, 0xFFE0);
    QVERIFY(header.length > 0);
    // The scan leaves the stream on the first payload byte, so this is the payload start.
    const long payloadStart = std::ftell(stream.file);
    QCOMPARE(LWReadJfifHeader(stream.file, &header), valid);
    if (!valid)
        return;
    QCOMPARE(QByteArray(header.identifier, 5), QByteArray("JFIF\0", 5));
    QCOMPARE(int(header.xDensity), xDensity);
    QCOMPARE(int(header.yDensity), yDensity);
    QCOMPARE(int(header.thumbWidth), thumbWidth);
    // The whole payload was consumed: the stream stands on the next marker.
    QCOMPARE(std::ftell(stream.file), payloadStart + header.length);
    // The next byte has to be 0xFF, the first byte of the following marker.
    QCOMPARE(std::fgetc(stream.file), 0xFF);
}

void TestLWIJpg::readExifHeader_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QByteArray>("byteOrder");
    QTest::addColumn<int>("magic");
    QTest::addColumn<uint>("ifd0Offset");

    // The default layout puts IFD0 at TIFF offset 8, with magic 42 in either byte order.
    QTest::newRow("II") << withSegments({ exif(false) }) << true << QByteArray("II") << 42 << 8u;
    QTest::newRow("MM") << withSegments({ exif(true) }) << true << QByteArray("MM") << 42 << 8u;
    QTest::newRow("XMP is no Exif header")
        << withSegments({ testjpeg::xmpSegment() }) << false << QByteArray() << 0 << 0u;
    // The identifier alone decides; fields that are not there stay as they were.
    QTest::newRow("ends after the identifier") << QByteArray("\xFF\xD8", 2) + exif(false).left(10)
                                               << true << QByteArray(2, '\0') << 0 << 0u;
}

void TestLWIJpg::readExifHeader()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, valid);
    QFETCH(QByteArray, byteOrder);
    QFETCH(int, magic);
    QFETCH(uint, ifd0Offset);

    MemoryStream stream(bytes);
    QVERIFY(stream.file);
    // Positions the stream on the APP1 payload, which is where the header reader starts.
    QVERIFY(LWFindJpegMarker(stream.file, 0xFFE1) > 0);
    // Zeroed so that fields the reader never fills compare as zero in the short row.
    LWExifHeader header {};
    QCOMPARE(LWReadExifHeader(stream.file, &header), valid);
    if (!valid)
        return;
    QCOMPARE(QByteArray(header.identifier, 4), QByteArray("Exif"));
    QCOMPARE(QByteArray(header.byteOrder, 2), byteOrder);
    QCOMPARE(int(header.magic), magic);
    QCOMPARE(uint(header.ifd0Offset), ifd0Offset);
}

void TestLWIJpg::nullArgumentsAreReported()
{
    // Every non-null stream argument below is this one real Exif file, so a case can fail only
    // because of its null argument.
    MemoryStream stream(withSegments({ exif(false) }));
    QVERIFY(stream.file);
    LWIFDTag record = tag(kOrientation, 3, 1, 1);
    LWExifHeader exifHeader {};
    LWJfifHeader jfifHeader {};
    // text is the parameter name the call is expected to print on stderr when that argument is
    // null.
    const struct
    {
        const char *text;
        std::function<bool()> call;
    } cases[] = {
        { "in_pFile", [] { return LWIsJpegFile(nullptr); } },
        { "in_pFile", [&] { return LWReadExifHeader(nullptr, &exifHeader); } },
        { "out_pHeader", [&] { return LWReadExifHeader(stream.file, nullptr); } },
        { "in_pFile", [&] { return LWReadJfifHeader(nullptr, &jfifHeader); } },
        { "out_pHeader", [&] { return LWReadJfifHeader(stream.file, nullptr); } },
        { "in_pFile", [&] { return LWFindIFDTag(nullptr, &record); } },
        { "inout_pIFDTag", [&] { return LWFindIFDTag(stream.file, nullptr); } },
        { "in_pFile", [&] { return LWUpdateIFDTag(nullptr, &record); } },
        { "in_pIFDTag", [&] { return LWUpdateIFDTag(stream.file, nullptr); } },
    };
    for (const auto &c : cases) {
        // Starts true, so a case that never sets it fails the !result check.
        bool result = true;
        const QByteArray debug = testjpeg::captureStderr([&] { result = c.call(); });
        QVERIFY2(!result, c.text);
        QVERIFY2(debug.contains(c.text), debug.constData());
    }
    // Compares the first 64 bytes of the stream's buffer with the original, to check that no case
    // wrote through the stream.
    QVERIFY(stream.data.startsWith(withSegments({ exif(false) }).left(64)));
}

void TestLWIJpg::swapBytes()
{
    // Swapping 2 bytes reverses the halves of a 16-bit field. The 4-byte swaps below reverse a
    // 32-bit field, and doing it twice restores the value.
    uint16_t shortField = 0x1234;
    LWSwapBytes(&shortField, 2);
    QCOMPARE(shortField, uint16_t(0x3412));
    uint32_t longField = 0x11223344;
    LWSwapBytes(&longField, 4);
    QCOMPARE(longField, uint32_t(0x44332211));
    LWSwapBytes(&longField, 4);
    QCOMPARE(longField, uint32_t(0x11223344));
}

// A non-GUI application object is enough, since only streams, files and stderr are used.
QTEST_GUILESS_MAIN(TestLWIJpg)
#include "tst_lwijpg.moc"
