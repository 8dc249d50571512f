// Tests that a turned photo's whole file tells its new orientation: the Exif pixel dimensions and
// the XMP orientation and dimensions, checked by our own reading and by exiftool.
#include "lwxform.h"
#include "lwxform_meta.h"
#include "testjpeg.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace testjpeg;

namespace {

enum : quint16 { TypeAscii = 2, TypeShort = 3, TypeLong = 4, TypeRational = 5, TypeUndefined = 7 };

// Appends TIFF-ordered integers and entries.
class Tiff
{
public:
    explicit Tiff(bool in_bigEndian)
        : m_bigEndian(in_bigEndian)
    { }

    void u16(QByteArray &out, quint32 in_value) const
    {
        const char hi = char(in_value >> 8), lo = char(in_value);
        out.append(m_bigEndian ? hi : lo);
        out.append(m_bigEndian ? lo : hi);
    }
    void u32(QByteArray &out, quint32 in_value) const
    {
        u16(out, m_bigEndian ? in_value >> 16 : in_value & 0xFFFF);
        u16(out, m_bigEndian ? in_value & 0xFFFF : in_value >> 16);
    }
    void entry(
        QByteArray &out, quint16 in_tag, quint16 in_type, quint32 in_count, quint32 in_value) const
    {
        u16(out, in_tag);
        u16(out, in_type);
        u32(out, in_count);
        if (in_type == TypeShort && in_count == 1) {
            u16(out, in_value);
            u16(out, 0);
        } else {
            u32(out, in_value);
        }
    }
    quint32 read16(const QByteArray &in, qsizetype in_at) const
    {
        const quint32 a = quint8(in[in_at]), b = quint8(in[in_at + 1]);
        return m_bigEndian ? a << 8 | b : b << 8 | a;
    }
    quint32 read32(const QByteArray &in, qsizetype in_at) const
    {
        const quint32 a = read16(in, in_at), b = read16(in, in_at + 2);
        return m_bigEndian ? a << 16 | b : b << 16 | a;
    }
    const char *order() const { return m_bigEndian ? "MM" : "II"; }

private:
    bool m_bigEndian;
};

QByteArray segment(quint8 in_marker, const QByteArray &in_payload)
{
    QByteArray out("\xFF", 1);
    out.append(char(in_marker));
    out.append(char((in_payload.size() + 2) >> 8));
    out.append(char((in_payload.size() + 2) & 0xFF));
    return out + in_payload;
}

// A camera-like Exif APP1 segment: IFD0 with Make, Orientation and resolution; an Exif sub-IFD
// with version, a maker note, colour space and the pixel dimensions (PixelXDimension a LONG,
// PixelYDimension a SHORT); IFD1 with a JPEG thumbnail when one is given.
QByteArray exifSegment(bool in_bigEndian, QSize in_size, int in_orientation,
    const QByteArray &in_makerNote, const QByteArray &in_thumbnail)
{
    const Tiff t(in_bigEndian);
    const bool ifd1 = !in_thumbnail.isEmpty();
    const quint32 ifd0 = 8, ifd0Count = 7;
    const quint32 exifIfd = ifd0 + 2 + 12 * ifd0Count + 4;
    const quint32 exifCount = 5;
    const quint32 ifd1At = exifIfd + 2 + 12 * exifCount + 4;
    const quint32 ifd1Count = ifd1 ? 5 : 0;
    const quint32 make = ifd1At + (ifd1 ? 2 + 12 * ifd1Count + 4 : 0);
    const quint32 resolution = make + 8; // 72/1
    const quint32 makerNote = resolution + 8;
    const quint32 thumbnail = makerNote + quint32(in_makerNote.size());

    QByteArray tiff(in_bigEndian ? "MM" : "II");
    t.u16(tiff, 42);
    t.u32(tiff, ifd0);
    t.u16(tiff, ifd0Count);
    t.entry(tiff, 0x010F, TypeAscii, 8, make);
    t.entry(tiff, 0x0112, TypeShort, 1, quint32(in_orientation));
    t.entry(tiff, 0x011A, TypeRational, 1, resolution);
    t.entry(tiff, 0x011B, TypeRational, 1, resolution);
    t.entry(tiff, 0x0128, TypeShort, 1, 2);
    t.entry(tiff, 0x0213, TypeShort, 1, 1);
    t.entry(tiff, 0x8769, TypeLong, 1, exifIfd);
    t.u32(tiff, ifd1 ? ifd1At : 0);
    t.u16(tiff, exifCount);
    t.entry(tiff, 0x9000, TypeUndefined, 4, 0);
    tiff.replace(tiff.size() - 4, 4, "0232");
    t.entry(tiff, 0x927C, TypeUndefined, quint32(in_makerNote.size()), makerNote);
    t.entry(tiff, 0xA001, TypeShort, 1, 1);
    t.entry(tiff, 0xA002, TypeLong, 1, quint32(in_size.width()));
    t.entry(tiff, 0xA003, TypeShort, 1, quint32(in_size.height()));
    t.u32(tiff, 0);
    if (ifd1) {
        t.u16(tiff, ifd1Count);
        t.entry(tiff, 0x0103, TypeShort, 1, 6);
        t.entry(tiff, 0x011A, TypeRational, 1, resolution);
        t.entry(tiff, 0x011B, TypeRational, 1, resolution);
        t.entry(tiff, 0x0201, TypeLong, 1, thumbnail);
        t.entry(tiff, 0x0202, TypeLong, 1, quint32(in_thumbnail.size()));
        t.u32(tiff, 0);
    }
    tiff.append("TestCam\0", 8);
    t.u32(tiff, 72);
    t.u32(tiff, 1);
    tiff.append(in_makerNote);
    tiff.append(in_thumbnail);
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

QByteArray xmpSegment(const QByteArray &in_description)
{
    return segment(0xE1,
        QByteArray("http://ns.adobe.com/xap/1.0/\0", 29)
            + "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
              "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
              " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            + in_description + "\n </rdf:RDF>\n</x:xmpmeta>\n" + QByteArray(200, ' ')
            + "\n<?xpacket end=\"w\"?>");
}

// An rdf:Description with orientation 6 and the pixel dimensions, as attributes or elements.
QByteArray xmpDescription(bool in_elements, QSize in_size)
{
    const QByteArray open = "  <rdf:Description rdf:about=\"\"\n"
                            "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                            "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
    const QByteArray w = QByteArray::number(in_size.width());
    const QByteArray h = QByteArray::number(in_size.height());
    if (!in_elements)
        return open + "\n    tiff:Orientation=\"6\"\n    exif:PixelXDimension=\"" + w
            + "\"\n    exif:PixelYDimension=\"" + h + "\"/>";
    return open + ">\n   <tiff:Orientation>6</tiff:Orientation>\n   <exif:PixelXDimension>" + w
        + "</exif:PixelXDimension>\n   <exif:PixelYDimension>" + h
        + "</exif:PixelYDimension>\n  </rdf:Description>";
}

quint16 be16(const QByteArray &in, qsizetype in_at)
{
    return quint16(quint8(in[in_at]) << 8 | quint8(in[in_at + 1]));
}

// The header segments before the first scan: each one's offset in the file and its bytes.
QList<QPair<qsizetype, QByteArray>> segmentsOf(const QByteArray &in_jpeg)
{
    QList<QPair<qsizetype, QByteArray>> segments;
    qsizetype at = 2;
    while (at + 4 <= in_jpeg.size() && quint8(in_jpeg[at]) == 0xFF
        && quint8(in_jpeg[at + 1]) != 0xDA) {
        const qsizetype length = be16(in_jpeg, at + 2);
        segments.append({ at, in_jpeg.mid(at, length + 2) });
        at += length + 2;
    }
    return segments;
}

QPair<qsizetype, QByteArray> segmentWith(const QByteArray &in_jpeg, const QByteArray &in_id)
{
    for (const auto &s : segmentsOf(in_jpeg))
        if (s.second.mid(4, in_id.size()) == in_id)
            return s;
    return { -1, {} };
}

QByteArray exifOf(const QByteArray &in_jpeg)
{
    return segmentWith(in_jpeg, QByteArray("Exif\0\0", 6)).second;
}

QByteArray xmpOf(const QByteArray &in_jpeg)
{
    return segmentWith(in_jpeg, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29)).second;
}

// Where an Exif segment's entries lie: tag to the entry's offset in the segment, per IFD.
struct ExifEntries
{
    Tiff tiff { false };
    QMap<int, qsizetype> ifd0, exif, ifd1;

    quint32 value(const QByteArray &in_segment, qsizetype in_entry) const
    {
        return tiff.read16(in_segment, in_entry + 2) == TypeShort
            ? tiff.read16(in_segment, in_entry + 8)
            : tiff.read32(in_segment, in_entry + 8);
    }
};

ExifEntries exifEntries(const QByteArray &in_segment)
{
    ExifEntries e;
    e.tiff = Tiff(in_segment.mid(10, 2) == "MM");
    const auto read = [&](quint32 in_ifd, QMap<int, qsizetype> *out) {
        const quint32 count = e.tiff.read16(in_segment, 10 + in_ifd);
        for (quint32 i = 0; i < count; ++i) {
            const qsizetype entry = 10 + in_ifd + 2 + 12 * i;
            out->insert(int(e.tiff.read16(in_segment, entry)), entry);
        }
        return e.tiff.read32(in_segment, 10 + in_ifd + 2 + 12 * count);
    };
    const quint32 ifd1 = read(e.tiff.read32(in_segment, 14), &e.ifd0);
    if (e.ifd0.contains(0x8769))
        read(e.value(in_segment, e.ifd0[0x8769]), &e.exif);
    if (ifd1 != 0)
        read(ifd1, &e.ifd1);
    return e;
}

QSize turnedSize(QSize in_size, int in_code)
{
    return in_code == 8 ? in_size : in_size.transposed();
}

QByteArray exiftool(const QStringList &in_args)
{
    QProcess process;
    process.start("exiftool", in_args);
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

// A photo as cameras write it: Exif (thumbnail, maker note) and XMP, then trailing data that
// belongs to no picture.
struct Photo
{
    QByteArray bytes;
    QByteArray main; // the picture alone
    QByteArray makerNote;
    QByteArray trailer = QByteArray("TRAILER-") + QByteArray(64, '\x7E');
};

Photo makePhoto(bool in_bigEndian, QSize in_size, bool in_xmpFirst, bool in_xmpElements)
{
    Photo p;
    p.makerNote = QByteArray("MAKERNOTE-") + QByteArray(120, '\x5A') + "-END";
    const QByteArray thumbnail = encodeJpeg(syntheticImage(64, 48, 2), 80, TJSAMP_444);
    const QByteArray exif = exifSegment(in_bigEndian, in_size, 6, p.makerNote, thumbnail);
    const QByteArray xmp = xmpSegment(xmpDescription(in_xmpElements, in_size));
    p.main = insertSegmentsAfterSoi(
        encodeJpeg(syntheticImage(in_size.width(), in_size.height(), 1), 88, TJSAMP_420),
        in_xmpFirst ? QList<QByteArray> { xmp, exif } : QList<QByteArray> { exif, xmp });
    p.bytes = p.main + p.trailer;
    return p;
}

int transform(const QString &in_path, int in_code, LWTurnKind *out_pKind = nullptr)
{
    return LWTransformJpegFile(in_path.toStdString(), in_path.toStdString(), in_code, out_pKind);
}

} // namespace

class TestLwXformMeta : public QObject
{
    Q_OBJECT

private slots:
    void wholeFileFollowsTheTurn_data();
    void wholeFileFollowsTheTurn();
    void xmpTextIsPatchedInPlace_data();
    void xmpTextIsPatchedInPlace();
};

void TestLwXformMeta::wholeFileFollowsTheTurn_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<int>("code");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("xmpFirst");
    QTest::addColumn<bool>("xmpElements");
    QTest::addColumn<bool>("lossless");
    for (const bool bigEndian : { false, true }) {
        const char *order = bigEndian ? "MM" : "II";
        // The transform adjusts the Exif dimensions itself only when Exif is the first segment.
        QTest::addRow("%s lossless 90, Exif first, XMP attributes", order)
            << bigEndian << 4 << QSize(128, 96) << false << false << true;
        QTest::addRow("%s lossless -90, XMP first, XMP elements", order)
            << bigEndian << 12 << QSize(128, 96) << true << true << true;
        QTest::addRow("%s lossless 180, Exif first, XMP elements", order)
            << bigEndian << 8 << QSize(128, 96) << false << true << true;
        // Neither side a multiple of 8: re-encoded whole.
        QTest::addRow("%s re-encoded 90, XMP first, XMP attributes", order)
            << bigEndian << 4 << QSize(116, 90) << true << false << false;
        QTest::addRow("%s re-encoded -90, Exif first, XMP elements", order)
            << bigEndian << 12 << QSize(116, 90) << false << true << false;
    }
}

void TestLwXformMeta::wholeFileFollowsTheTurn()
{
    QFETCH(bool, bigEndian);
    QFETCH(int, code);
    QFETCH(QSize, size);
    QFETCH(bool, xmpFirst);
    QFETCH(bool, xmpElements);
    QFETCH(bool, lossless);
    const Photo photo = makePhoto(bigEndian, size, xmpFirst, xmpElements);
    QTemporaryDir dir;
    const QString path = dir.filePath("IMG_0001.JPG");
    QVERIFY(writeFile(path, photo.bytes));
    const bool haveExiftool = !QStandardPaths::findExecutable("exiftool").isEmpty();
    const QByteArray validBefore
        = haveExiftool ? exiftool({ "-validate", "-warning", "-a", "-s", path }) : QByteArray();

    LWTurnKind kind = LWTurnKind::Lossless;
    QCOMPARE(transform(path, code, &kind), 1);
    QCOMPARE(kind == LWTurnKind::Lossless, lossless);
    const QByteArray result = readFile(path);
    QVERIFY(result.endsWith(photo.trailer));
    const QByteArray main = result.left(result.size() - photo.trailer.size());
    const QImage picture = decode(main);
    QCOMPARE(picture.size(), turnedSize(size, code));

    // Exif: the dimensions are the picture's, each entry with the other's type; the maker note
    // and every byte but those the turn must change are where they were.
    const QByteArray oldExif = exifOf(photo.main);
    const QByteArray newExif = exifOf(main);
    const ExifEntries was = exifEntries(oldExif);
    const ExifEntries now = exifEntries(newExif);
    QCOMPARE(now.value(newExif, now.exif[0xA002]), quint32(picture.width()));
    QCOMPARE(now.value(newExif, now.exif[0xA003]), quint32(picture.height()));
    const int typeX = int(was.tiff.read16(oldExif, was.exif[0xA002] + 2));
    const int typeY = int(was.tiff.read16(oldExif, was.exif[0xA003] + 2));
    QCOMPARE(int(now.tiff.read16(newExif, now.exif[0xA002] + 2)), code == 8 ? typeX : typeY);
    QCOMPARE(int(now.tiff.read16(newExif, now.exif[0xA003] + 2)), code == 8 ? typeY : typeX);
    QCOMPARE(now.value(newExif, now.ifd0[0x0112]), 1u);
    const qsizetype thumbOffset = 10 + was.value(oldExif, was.ifd1[0x0201]);
    const qsizetype thumbLength = was.value(oldExif, was.ifd1[0x0202]);
    const auto mayChange = [&](qsizetype at) {
        const auto within = [at](qsizetype start, qsizetype length) {
            return at >= start && at < start + length;
        };
        return within(2, 2) || within(was.ifd0[0x0112] + 8, 4) || within(was.exif[0xA002] + 2, 10)
            || within(was.exif[0xA003] + 2, 10) || within(was.ifd1[0x0201] + 8, 4)
            || within(was.ifd1[0x0202] + 8, 4) || within(thumbOffset, thumbLength);
    };
    for (qsizetype at = 0; at < oldExif.size(); ++at)
        if (!mayChange(at))
            QVERIFY2(oldExif[at] == newExif[at], qPrintable(QString("Exif byte %1").arg(at)));
    const qsizetype makerNote = 10 + was.value(oldExif, was.exif[0x927C]);
    QCOMPARE(newExif.mid(makerNote, photo.makerNote.size()), photo.makerNote);
    const QByteArray thumbnail = newExif.mid(
        10 + now.value(newExif, now.ifd1[0x0201]), now.value(newExif, now.ifd1[0x0202]));
    QCOMPARE(decode(thumbnail).size(), turnedSize(QSize(64, 48), code));

    // XMP: same length, orientation 1, dimensions exchanged for quarter turns.
    const QByteArray oldXmp = xmpOf(photo.main);
    const QByteArray newXmp = xmpOf(main);
    QCOMPARE(newXmp.size(), oldXmp.size());
    const QByteArray w = QByteArray::number(picture.width());
    const QByteArray h = QByteArray::number(picture.height());
    QCOMPARE(newXmp,
        xmpSegment(xmpDescription(xmpElements, picture.size()))
            .replace(xmpElements ? ">6<" : "\"6\"", xmpElements ? ">1<" : "\"1\""));

    // Every other header segment is unchanged.
    for (const auto &s : segmentsOf(photo.main))
        if ((quint8(s.second[1]) >= 0xE0 || quint8(s.second[1]) == 0xFE) && s.second != oldExif
            && s.second != oldXmp)
            QVERIFY(main.contains(s.second));

    if (!haveExiftool)
        QSKIP("exiftool is not installed");
    QCOMPARE(exiftool({ "-validate", "-warning", "-a", "-s", path }), validBefore);
    const QList<QByteArray> tags = exiftool(
        { "-n", "-s3", "-EXIF:Orientation", "-EXIF:ExifImageWidth", "-EXIF:ExifImageHeight",
            "-XMP:Orientation", "-XMP:ExifImageWidth", "-XMP:ExifImageHeight", path })
                                       .split('\n');
    QCOMPARE(tags.mid(0, 6), (QList<QByteArray> { "1", w, h, "1", w, h }));
    QCOMPARE(decode(exiftool({ "-b", "-ThumbnailImage", path })).size(),
        turnedSize(QSize(64, 48), code));
}

void TestLwXformMeta::xmpTextIsPatchedInPlace_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    const QByteArray ns = " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
                          " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
    QTest::newRow("single quotes, space around =") << 8 << "<d" + ns + " tiff:Orientation = '8'/>"
                                                   << "<d" + ns + " tiff:Orientation = '1'/>";
    QTest::newRow("element with space around the digits")
        << 8 << "<d" + ns + "><tiff:Orientation> 3 </tiff:Orientation></d>"
        << "<d" + ns + "><tiff:Orientation> 1 </tiff:Orientation></d>";
    QTest::newRow("the digits it had") << 8 << "<d" + ns + " tiff:Orientation=\"06\"/>"
                                       << "<d" + ns + " tiff:Orientation=\"01\"/>";
    QTest::newRow("another prefix for the namespace")
        << 8 << QByteArray("<d xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" t:Orientation=\"6\"/>")
        << QByteArray("<d xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" t:Orientation=\"1\"/>");
    // Names that only look alike, an unbound prefix and values that are no whole number stay.
    const QByteArray decoys = "<d" + ns
        + " tiff:OrientationX=\"6\" xtiff:Orientation=\"6\" tiff:Orientation=\"six\">"
          "<other:Orientation>6</other:Orientation><tiff:Orientation/></d>";
    QTest::newRow("decoys") << 8 << decoys << decoys;
    QTest::newRow("no namespace bound") << 8 << QByteArray("<d tiff:Orientation=\"6\"/>")
                                        << QByteArray("<d tiff:Orientation=\"6\"/>");
    QTest::newRow("dimensions of one length")
        << 4 << "<d" + ns + " exif:PixelXDimension=\"4000\" exif:PixelYDimension=\"3000\"/>"
        << "<d" + ns + " exif:PixelXDimension=\"3000\" exif:PixelYDimension=\"4000\"/>";
    QTest::newRow("dimensions of two lengths, Y first") << 12
                                                        << "<d" + ns
            + "><exif:PixelYDimension>768</exif:PixelYDimension>"
              "<exif:PixelXDimension>1024</exif:PixelXDimension></d>"
                                                        << "<d" + ns
            + "><exif:PixelYDimension>1024</exif:PixelYDimension>"
              "<exif:PixelXDimension>768</exif:PixelXDimension></d>";
    QTest::newRow("dimensions stay for a half turn")
        << 8 << "<d" + ns + " exif:PixelXDimension=\"4000\" exif:PixelYDimension=\"300\"/>"
        << "<d" + ns + " exif:PixelXDimension=\"4000\" exif:PixelYDimension=\"300\"/>";
    QTest::newRow("one dimension alone stays")
        << 4 << "<d" + ns + " exif:PixelXDimension=\"4000\"/>"
        << "<d" + ns + " exif:PixelXDimension=\"4000\"/>";
}

void TestLwXformMeta::xmpTextIsPatchedInPlace()
{
    QFETCH(int, code);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const QByteArray jpeg = insertSegmentsAfterSoi(
        encodeJpeg(syntheticImage(16, 16, 1)), { xmpSegment(before), xmpSegment(before) });
    const LWBytes source(jpeg.begin(), jpeg.end());
    LWBytes turned = source;
    LWFollowTurn(source.data(), source.size(), code, &turned);
    const QByteArray result(
        reinterpret_cast<const char *>(turned.data()), qsizetype(turned.size()));
    // Both packets are patched; the file keeps its length.
    QCOMPARE(result,
        insertSegmentsAfterSoi(
            encodeJpeg(syntheticImage(16, 16, 1)), { xmpSegment(after), xmpSegment(after) }));
}

QTEST_GUILESS_MAIN(TestLwXformMeta)
#include "tst_lwxform_meta.moc"
