// Tests that a turned photo's whole file tells its new orientation: the Exif pixel dimensions,
// the XMP orientation and dimensions, and the further pictures of a multi-picture file with their
// index, checked by our own reading and by exiftool.
#include "lwxform.h"
#include "lwxform_meta.h"
#include "testjpeg.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTransform>
#include <QtTest>

#include <cmath>
#include <functional>

using namespace testjpeg;

namespace {

// TIFF field type codes as they appear in each 12-byte IFD entry's type field; ExifEntries::value
// tells a SHORT apart from every other type by TypeShort.
enum : quint16 { TypeAscii = 2, TypeShort = 3, TypeLong = 4, TypeRational = 5, TypeUndefined = 7 };

// Appends TIFF-ordered integers and entries.
class Tiff
{
public:
    // The byte order is fixed at construction and every write and read below follows it, so one
    // Tiff serves one TIFF block's order.
    explicit Tiff(bool in_bigEndian)
        : m_bigEndian(in_bigEndian)
    { }

    // Writes the low 16 bits of in_value, high byte first for MM and low byte first for II; higher
    // bits are dropped, so 0x12345 is written as 0x2345.
    void u16(QByteArray &out, quint32 in_value) const
    {
        const char hi = char(in_value >> 8), lo = char(in_value);
        out.append(m_bigEndian ? hi : lo);
        out.append(m_bigEndian ? lo : hi);
    }
    // Built from two u16 halves placed in the order's sequence: 0x00010002 becomes 00 01 00 02 in
    // MM and 02 00 01 00 in II.
    void u32(QByteArray &out, quint32 in_value) const
    {
        u16(out, m_bigEndian ? in_value >> 16 : in_value & 0xFFFF);
        u16(out, m_bigEndian ? in_value & 0xFFFF : in_value >> 16);
    }
    // Appends one 12-byte IFD entry: tag, type, count, then the four-byte value field. A single
    // SHORT sits left-justified in that field followed by two zero bytes, so its two bytes come
    // first in either order; any other value is written as a whole 32-bit number, which callers
    // use for a LONG or an offset.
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
    // Reads back what u16 wrote at in_at; the caller keeps in_at + 1 inside in.
    quint32 read16(const QByteArray &in, qsizetype in_at) const
    {
        const quint32 a = quint8(in[in_at]), b = quint8(in[in_at + 1]);
        return m_bigEndian ? a << 8 | b : b << 8 | a;
    }
    // Joins two read16 halves in the same order u32 split them, so read32 of u32's output gives
    // the value back.
    quint32 read32(const QByteArray &in, qsizetype in_at) const
    {
        const quint32 a = read16(in, in_at), b = read16(in, in_at + 2);
        return m_bigEndian ? a << 16 | b : b << 16 | a;
    }
    const char *order() const { return m_bigEndian ? "MM" : "II"; }

private:
    bool m_bigEndian;
};

using testjpeg::segment;

// A camera-like Exif APP1 segment: IFD0 with Make, Orientation and resolution; an Exif sub-IFD
// with version, a maker note, colour space and the pixel dimensions (PixelXDimension a LONG,
// PixelYDimension a SHORT); IFD1 with a JPEG thumbnail when one is given.
QByteArray exifSegment(bool in_bigEndian, QSize in_size, int in_orientation,
    const QByteArray &in_makerNote, const QByteArray &in_thumbnail)
{
    // Every offset here counts from the TIFF header, which starts 10 bytes into the segment
    // (marker, length, "Exif\0\0"). IFD0 sits at 8 with 7 entries, so the Exif IFD follows at 8 +
    // 2 + 84 + 4 = 98, IFD1 at 98 + 2 + 60 + 4 = 164, and the data area after them: Make at 230
    // with a thumbnail, at 164 without.
    const Tiff t(in_bigEndian);
    const bool ifd1 = !in_thumbnail.isEmpty();
    const quint32 ifd0 = 8, ifd0Count = 7;
    const quint32 exifIfd = ifd0 + 2 + 12 * ifd0Count + 4;
    const quint32 exifCount = 5;
    const quint32 ifd1At = exifIfd + 2 + 12 * exifCount + 4;
    const quint32 ifd1Count = ifd1 ? 5 : 0;
    const quint32 make = ifd1At + (ifd1 ? 2 + 12 * ifd1Count + 4 : 0);
    // Make takes 8 bytes ("TestCam\0"), so the one 72/1 rational follows at make + 8 and is shared
    // by the resolution entries of IFD0 and IFD1; the maker note, then the thumbnail, close the
    // block.
    const quint32 resolution = make + 8; // 72/1
    const quint32 makerNote = resolution + 8;
    const quint32 thumbnail = makerNote + quint32(in_makerNote.size());

    // The entries must be appended in exactly the order and counts the offsets above assume;
    // adding or dropping one shifts every data offset.
    QByteArray tiff(in_bigEndian ? "MM" : "II");
    t.u16(tiff, 42);
    t.u32(tiff, ifd0);
    t.u16(tiff, ifd0Count);
    // IFD0: Make (ASCII, 8 bytes at make), Orientation, X and Y resolution, ResolutionUnit 2,
    // YCbCrPositioning 1 and the pointer to the Exif IFD.
    t.entry(tiff, 0x010F, TypeAscii, 8, make);
    t.entry(tiff, 0x0112, TypeShort, 1, quint32(in_orientation));
    t.entry(tiff, 0x011A, TypeRational, 1, resolution);
    t.entry(tiff, 0x011B, TypeRational, 1, resolution);
    t.entry(tiff, 0x0128, TypeShort, 1, 2);
    t.entry(tiff, 0x0213, TypeShort, 1, 1);
    t.entry(tiff, 0x8769, TypeLong, 1, exifIfd);
    // IFD0's next-IFD link: IFD1's offset when a thumbnail is given, else 0 to end the chain.
    t.u32(tiff, ifd1 ? ifd1At : 0);
    t.u16(tiff, exifCount);
    // ExifVersion is four UNDEFINED bytes, so they fit in the value field itself; the entry is
    // written with 0 and its last four bytes are overwritten with the ASCII text, which reads the
    // same in either byte order.
    t.entry(tiff, 0x9000, TypeUndefined, 4, 0);
    tiff.replace(tiff.size() - 4, 4, "0232");
    t.entry(tiff, 0x927C, TypeUndefined, quint32(in_makerNote.size()), makerNote);
    // ColorSpace 1, then PixelXDimension as a LONG and PixelYDimension as a SHORT; the different
    // types let the whole-file test see whether the entries exchange types when a quarter turn
    // exchanges the values. As a SHORT the height keeps only its low 16 bits.
    t.entry(tiff, 0xA001, TypeShort, 1, 1);
    t.entry(tiff, 0xA002, TypeLong, 1, quint32(in_size.width()));
    t.entry(tiff, 0xA003, TypeShort, 1, quint32(in_size.height()));
    // The Exif IFD's next-IFD link is 0; exifEntries discards this link in any case.
    t.u32(tiff, 0);
    if (ifd1) {
        // IFD1 describes the thumbnail: Compression 6, the shared resolution, and
        // JPEGInterchangeFormat and its length pointing at the thumbnail bytes appended last.
        t.u16(tiff, ifd1Count);
        t.entry(tiff, 0x0103, TypeShort, 1, 6);
        t.entry(tiff, 0x011A, TypeRational, 1, resolution);
        t.entry(tiff, 0x011B, TypeRational, 1, resolution);
        t.entry(tiff, 0x0201, TypeLong, 1, thumbnail);
        t.entry(tiff, 0x0202, TypeLong, 1, quint32(in_thumbnail.size()));
        t.u32(tiff, 0);
    }
    // The data area, appended in the order the offsets above were computed: Make, the rational
    // 72/1, the maker note, then the thumbnail.
    tiff.append("TestCam\0", 8);
    t.u32(tiff, 72);
    t.u32(tiff, 1);
    tiff.append(in_makerNote);
    tiff.append(in_thumbnail);
    // The readers below expect the APP1 marker and a two-byte length before "Exif\0\0", so the
    // TIFF block starts 10 bytes into the returned segment.
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

// Wraps an rdf:Description in an XMP packet inside an APP1 segment under the 29-byte XMP namespace
// identifier. The tests rebuild the expected segment with this same function, so the padding and
// the text must match byte for byte on both sides.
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
    // The opening tag binds the tiff and exif prefixes and is left open, so the caller can close
    // it as an empty element with attributes or go on with child elements.
    const QByteArray open = "  <rdf:Description rdf:about=\"\"\n"
                            "    xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
                            "    xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
    const QByteArray w = QByteArray::number(in_size.width());
    const QByteArray h = QByteArray::number(in_size.height());
    // The attribute form ends in "/>" and the element form closes with </rdf:Description>; both
    // carry orientation 6, which the whole-file test expects as 1 by replacing "\"6\"" or ">6<".
    if (!in_elements)
        return open + "\n    tiff:Orientation=\"6\"\n    exif:PixelXDimension=\"" + w
            + "\"\n    exif:PixelYDimension=\"" + h + "\"/>";
    return open + ">\n   <tiff:Orientation>6</tiff:Orientation>\n   <exif:PixelXDimension>" + w
        + "</exif:PixelXDimension>\n   <exif:PixelYDimension>" + h
        + "</exif:PixelYDimension>\n  </rdf:Description>";
}

// An MPF APP2 segment: the MP Index IFD of a file of in_count pictures (entries filled in later
// by setMpEntry), or, when in_count is 0, the MP Attribute IFD of a further picture.
QByteArray mpfSegment(bool in_bigEndian, int in_count)
{
    // Layout from the TIFF header at 8: the IFD at 8 holds 4 entries for an index or 2 for an
    // attribute IFD, so with 4 entries its end, and the start of the MP entry data, is 8 + 2 + 48
    // + 4 = 62; setMpEntry and the damage helpers rely on that 62.
    const Tiff t(in_bigEndian);
    QByteArray tiff(in_bigEndian ? "MM" : "II");
    t.u16(tiff, 42);
    t.u32(tiff, 8);
    const bool index = in_count > 0;
    t.u16(tiff, index ? 4 : 2);
    // MPFVersion: four UNDEFINED bytes in the value field, overwritten with "0100" just as
    // ExifVersion is.
    t.entry(tiff, 0xB000, TypeUndefined, 4, 0);
    tiff.replace(tiff.size() - 4, 4, "0100");
    if (index) {
        // NumberOfImages, then the MP entry list of 16 bytes per picture at 62, then the
        // ImageUIDList of 33 bytes per picture right after it; for 3 pictures that is 48 bytes at
        // 62 and 99 bytes at 110.
        t.entry(tiff, 0xB001, TypeLong, 1, quint32(in_count));
        t.entry(tiff, 0xB002, TypeUndefined, quint32(16 * in_count), 8 + 2 + 4 * 12 + 4);
        // The ImageUIDList: zeros, as many cameras write it.
        t.entry(tiff, 0xB003, TypeUndefined, quint32(33 * in_count),
            8 + 2 + 4 * 12 + 4 + 16 * quint32(in_count));
    } else {
        // An attribute IFD here carries MPIndividualNum alone, set to 2.
        t.entry(tiff, 0xB101, TypeLong, 1, 2);
    }
    t.u32(tiff, 0);
    // Zeroed room for the entry list and the UID list; with in_count 0 nothing is appended.
    tiff.append(QByteArray(16 * in_count + 33 * in_count, '\0'));
    return segment(0xE2, QByteArray("MPF\0", 4) + tiff);
}

// Segment lengths in a JPEG are big-endian whatever the TIFF order inside, hence this reader apart
// from Tiff.
quint16 be16(const QByteArray &in, qsizetype in_at)
{
    return quint16(quint8(in[in_at]) << 8 | quint8(in[in_at + 1]));
}

// The header segments before the first scan: each one's offset in the file and its bytes.
QList<QPair<qsizetype, QByteArray>> segmentsOf(const QByteArray &in_jpeg)
{
    // Walks from just after SOI; each length counts its own two bytes but not the marker, so a
    // segment spans length + 2 bytes. The walk stops at SOS (0xDA), at a byte that is not 0xFF, or
    // when fewer than four bytes remain, so the scan data is never parsed and a file without
    // segments gives an empty list.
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

// Returns the first header segment whose payload, after marker and length, starts with in_id, with
// its offset in the file; {-1, empty} when none does, which callers test by first < 0 or an empty
// second.
QPair<qsizetype, QByteArray> segmentWith(const QByteArray &in_jpeg, const QByteArray &in_id)
{
    for (const auto &s : segmentsOf(in_jpeg))
        if (s.second.mid(4, in_id.size()) == in_id)
            return s;
    return { -1, {} };
}

// The whole Exif APP1 segment, marker and length included, or empty when the file has none.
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
    // Set by exifEntries from the segment's own byte-order mark; the little-endian default matters
    // only for an ExifEntries never filled.
    Tiff tiff { false };
    // Each map goes from tag to the entry's offset in the segment, not in the TIFF block, so entry
    // + 8 reaches the value field directly.
    QMap<int, qsizetype> ifd0, exif, ifd1;

    // Reads a count-1 value from the entry's value field: 16 bits for a SHORT, which is
    // left-justified and so in the first two bytes, and 32 bits for any other type, giving a
    // LONG's value or the offset of larger data.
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
    // The byte-order mark sits at segment offset 10 and IFD0's offset at 14, both after the 10
    // bytes of marker, length and "Exif\0\0".
    e.tiff = Tiff(in_segment.mid(10, 2) == "MM");
    // Records each entry of the IFD at TIFF offset in_ifd and returns its next-IFD link, read
    // right after the last entry. A tag seen twice keeps its later entry, since QMap::insert
    // replaces.
    const auto read = [&](quint32 in_ifd, QMap<int, qsizetype> *out) {
        const quint32 count = e.tiff.read16(in_segment, 10 + in_ifd);
        for (quint32 i = 0; i < count; ++i) {
            const qsizetype entry = 10 + in_ifd + 2 + 12 * i;
            out->insert(int(e.tiff.read16(in_segment, entry)), entry);
        }
        return e.tiff.read32(in_segment, 10 + in_ifd + 2 + 12 * count);
    };
    // IFD0's next link is IFD1; the Exif sub-IFD is reached through the 0x8769 pointer and its own
    // link is dropped. Without that pointer, as in exifSizeInIfd0, exif stays empty.
    const quint32 ifd1 = read(e.tiff.read32(in_segment, 14), &e.ifd0);
    if (e.ifd0.contains(0x8769))
        read(e.value(in_segment, e.ifd0[0x8769]), &e.exif);
    if (ifd1 != 0)
        read(ifd1, &e.ifd1);
    return e;
}

// The MP entries of a file's index: offset of the MPF TIFF data and each entry's size and offset.
struct MpEntries
{
    // Offset in the file of the MPF TIFF header, the point MP entry offsets count from; -1 when
    // the file has no MPF segment, and then entries stays empty.
    qsizetype tiffStart = -1;
    QList<QPair<quint32, quint32>> entries; // size, offset
};

MpEntries mpEntries(const QByteArray &in_jpeg)
{
    MpEntries m;
    const auto mpf = segmentWith(in_jpeg, QByteArray("MPF\0", 4));
    if (mpf.first < 0)
        return m;
    // The TIFF header follows the marker, length and "MPF\0": 2 + 2 + 4 = 8 bytes into the
    // segment.
    m.tiffStart = mpf.first + 8;
    const QByteArray tiff = mpf.second.mid(8);
    const Tiff t(tiff.startsWith("MM"));
    const quint32 ifd = t.read32(tiff, 4);
    // Scans the first IFD for the MPEntry tag 0xB002; its count is in bytes, so count / 16 entries
    // are read from its data offset, each taking the size at +4 and the offset at +8 and skipping
    // the attribute at +0. An attribute IFD, which has no 0xB002, gives no entries.
    for (quint32 i = 0; i < t.read16(tiff, ifd); ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (t.read16(tiff, entry) != 0xB002)
            continue;
        const quint32 at = t.read32(tiff, entry + 8);
        for (quint32 n = 0; n < t.read32(tiff, entry + 4) / 16; ++n)
            m.entries.append({ t.read32(tiff, at + 16 * n + 4), t.read32(tiff, at + 16 * n + 8) });
    }
    return m;
}

// Writes entry in_entry of the index of in_jpeg (attribute, size, offset).
void setMpEntry(
    QByteArray *inout_jpeg, int in_entry, quint32 in_attribute, quint32 in_size, quint32 in_offset)
{
    // Finds the first MPF segment, which in a whole multi-picture file is the main picture's.
    // Entry data starts 62 bytes into the TIFF block, as mpfSegment lays it out, and each entry is
    // 16 bytes; only the first 12 (attribute, size, offset) are replaced, so the file keeps its
    // length.
    const auto mpf = segmentWith(*inout_jpeg, QByteArray("MPF\0", 4));
    const Tiff t(mpf.second.mid(8, 2) == "MM");
    QByteArray fields;
    t.u32(fields, in_attribute);
    t.u32(fields, in_size);
    t.u32(fields, in_offset);
    inout_jpeg->replace(mpf.first + 8 + 62 + 16 * in_entry, 12, fields);
}

// Peak signal-to-noise ratio over the first width * 3 bytes of each scan line, so both images are
// taken as three bytes per pixel. Different sizes or a null image give 0 and identical images 99;
// a mean squared error of 1 gives 10 * log10(65025), about 48.1.
double psnr(const QImage &in_a, const QImage &in_b)
{
    if (in_a.size() != in_b.size() || in_a.isNull())
        return 0;
    double sum = 0;
    for (int y = 0; y < in_a.height(); ++y)
        for (int x = 0; x < in_a.width() * 3; ++x) {
            const double d = in_a.constScanLine(y)[x] - in_b.constScanLine(y)[x];
            sum += d * d;
        }
    const double mse = sum / (3.0 * in_a.width() * in_a.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Turns the decoded picture as the code asks: 4 by 90 degrees, 8 by 180, any other code (12 in
// these tests) by 270, each clockwise on screen since Qt's y axis points down.
QImage turnedImage(const QImage &in_image, int in_code)
{
    return in_image.transformed(QTransform().rotate(in_code == 4 ? 90 : in_code == 8 ? 180 : 270));
}

// Only a half turn (8) keeps width and height; 4 and 12 exchange them, so 128x96 becomes 96x128.
QSize turnedSize(QSize in_size, int in_code)
{
    return in_code == 8 ? in_size : in_size.transposed();
}

// The further picture's lossless turn by jpegtran, or empty where its size allows none.
QByteArray jpegtranTurn(const QByteArray &in_jpeg, int in_code)
{
    // jpegtran reads and writes files, so the picture goes through a temporary directory that is
    // removed when dir goes out of scope.
    QTemporaryDir dir;
    const QString in = dir.filePath("in.jpg"), out = dir.filePath("out.jpg");
    writeFile(in, in_jpeg);
    QProcess process;
    // -perfect makes jpegtran fail rather than trim or leave edge blocks unturned, so an empty
    // result marks a size that allows no lossless turn.
    process.start("jpegtran",
        { "-perfect", "-rotate",
            in_code == 4       ? "90"
                : in_code == 8 ? "180"
                               : "270",
            "-outfile", out, in });
    // A failed start, a wait longer than 30 seconds or a non-zero exit all give an empty result.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    return readFile(out);
}

// Only standard output is returned, after up to 60 seconds; callers compare it as text, so
// anything exiftool prints there is part of the result.
QByteArray exiftool(const QStringList &in_args)
{
    QProcess process;
    process.start("exiftool", in_args);
    process.waitForFinished(60000);
    return process.readAllStandardOutput();
}

// A multi-picture photo as cameras write it: the main picture with Exif (thumbnail, maker note),
// XMP and the MPF index, then a few bytes of padding, two further pictures (a large thumbnail and
// one of half its size), each with its own Exif and MPF attribute segment, and trailing data that
// belongs to no picture.
struct Photo
{
    // The file as written: main, gap, both further pictures and trailer, or main and trailer alone
    // when there is no preview.
    QByteArray bytes;
    QByteArray main; // the main picture alone
    QList<QByteArray> pictures; // the further ones
    QList<QSize> sizes; // theirs
    // Kept so the test can find these exact bytes at their old place in the turned Exif.
    QByteArray makerNote;
    // Bytes between the main picture and the first further picture that no index entry covers;
    // they must survive the turn where they are.
    QByteArray gap = QByteArray("\0\0PAD\0", 6);
    QByteArray trailer = QByteArray("TRAILER-") + QByteArray(64, '\x7E');
};

// MP type values for the index entries of the two further pictures.
constexpr quint32 kLargeThumbnail = 0x00010001;
constexpr quint32 kDisparityImage = 0x00020002;

Photo makePhoto(
    bool in_bigEndian, QSize in_size, QSize in_previewSize, bool in_xmpFirst, bool in_xmpElements)
{
    Photo p;
    p.makerNote = QByteArray("MAKERNOTE-") + QByteArray(120, '\x5A') + "-END";
    // A 64x48 Exif thumbnail; the whole-file test checks that it decodes at the turned size
    // afterwards.
    const QByteArray thumbnail = encodeJpeg(syntheticImage(64, 48, 2), 80, TJSAMP_444);
    // Orientation 6 in both Exif and XMP; the turn must reset them to 1.
    const QByteArray exif = exifSegment(in_bigEndian, in_size, 6, p.makerNote, thumbnail);
    const QByteArray xmp = xmpSegment(xmpDescription(in_xmpElements, in_size));
    QList<QByteArray> segments
        = in_xmpFirst ? QList<QByteArray> { xmp, exif } : QList<QByteArray> { exif, xmp };
    // The MPF index of 3 entries exists only when further pictures are wanted; an empty preview
    // size gives a single picture followed by the trailer.
    if (!in_previewSize.isEmpty())
        segments.append(mpfSegment(in_bigEndian, 3));
    p.main = insertSegmentsAfterSoi(
        encodeJpeg(syntheticImage(in_size.width(), in_size.height(), 1), 88, TJSAMP_420), segments);
    if (in_previewSize.isEmpty()) {
        p.bytes = p.main + p.trailer;
        return p;
    }
    // The further pictures are the preview size and half of it: 64x48 and 32x24 for the lossless
    // rows, 60x44 and 30x22 for the re-encoded ones.
    p.sizes = { in_previewSize, in_previewSize / 2 };
    // Each further picture carries its own Exif (orientation 6, its own size, no maker note or
    // thumbnail) and an MPF attribute segment.
    for (int i = 0; i < 2; ++i)
        p.pictures.append(insertSegmentsAfterSoi(
            encodeJpeg(syntheticImage(p.sizes[i].width(), p.sizes[i].height(), 3 + i), 85,
                i == 0 ? TJSAMP_420 : TJSAMP_444),
            { exifSegment(in_bigEndian, p.sizes[i], 6, {}, {}), mpfSegment(in_bigEndian, 0) }));
    // Index offsets count from the main picture's MPF TIFF header, and the first further picture
    // starts after main and gap. setMpEntry replaces 12 bytes with 12, so p.main.size() is already
    // final when used here. Example: with the MPF segment at 600 and main plus gap of 9000 bytes,
    // entry 1's offset is 9000 - 608 = 8392.
    const qsizetype tiffStart = segmentWith(p.main, QByteArray("MPF\0", 4)).first + 8;
    const qsizetype first = p.main.size() + p.gap.size();
    // Entry 0 names the main picture itself at offset 0 with its whole size.
    setMpEntry(&p.main, 0, 0x20030000, quint32(p.main.size()), 0);
    setMpEntry(
        &p.main, 1, kLargeThumbnail, quint32(p.pictures[0].size()), quint32(first - tiffStart));
    setMpEntry(&p.main, 2, kDisparityImage, quint32(p.pictures[1].size()),
        quint32(first + p.pictures[0].size() - tiffStart));
    p.bytes = p.main + p.gap + p.pictures[0] + p.pictures[1] + p.trailer;
    return p;
}

// Damages a fixture; its main picture's MPF segment starts at in_mpf.
// An Exif segment that states the size in IFD0 only: ImageWidth (a LONG) and ImageLength (a
// SHORT), PixelXDimension (a SHORT) and PixelYDimension (a LONG), beside the Orientation.
QByteArray exifSizeInIfd0(bool in_bigEndian, QSize in_size, int in_orientation)
{
    // One IFD of 5 entries and no Exif pointer, so exifEntries finds PixelX and PixelY dimensions
    // in ifd0 and leaves exif empty; their types are the reverse of ImageWidth and ImageLength, so
    // the two pairs disagree in type.
    const Tiff t(in_bigEndian);
    QByteArray tiff(in_bigEndian ? "MM" : "II");
    t.u16(tiff, 42);
    t.u32(tiff, 8);
    t.u16(tiff, 5);
    t.entry(tiff, 0x0100, TypeLong, 1, quint32(in_size.width()));
    t.entry(tiff, 0x0101, TypeShort, 1, quint32(in_size.height()));
    t.entry(tiff, 0x0112, TypeShort, 1, quint32(in_orientation));
    t.entry(tiff, 0xA002, TypeShort, 1, quint32(in_size.width()));
    t.entry(tiff, 0xA003, TypeLong, 1, quint32(in_size.height()));
    t.u32(tiff, 0);
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

using Damage = std::function<void(QByteArray *, qsizetype in_mpf, const Photo &)>;

// Turns the file in place, input and output being the same path; the tests treat a return of 1 as
// success.
int transform(const QString &in_path, int in_code, LWTurnKind *out_pKind = nullptr)
{
    return LWTransformJpegFile(in_path.toStdString(), in_path.toStdString(), in_code, out_pKind);
}

// The main picture of a file: up to the size its index gives, or the whole file without trailer.
QByteArray mainPicture(const QByteArray &in_file, const Photo &in_photo)
{
    // Uses entry 0's size from the file's own index; without an index only the trailer's length is
    // removed, so the main picture is taken to be followed by the trailer alone.
    const MpEntries m = mpEntries(in_file);
    return m.entries.isEmpty() ? in_file.left(in_file.size() - in_photo.trailer.size())
                               : in_file.left(m.entries[0].first);
}

} // namespace

// Each slot builds its fixture in memory, writes it into a temporary directory, turns it through
// the library, then reads the file back to check bytes, decoded sizes and, when installed,
// exiftool's view.
class TestLwXformMeta : public QObject
{
    Q_OBJECT

private slots:
    void wholeFileFollowsTheTurn_data();
    void wholeFileFollowsTheTurn();
    void xmpTextIsPatchedInPlace_data();
    void xmpTextIsPatchedInPlace();
    void everyExifSegmentFollowsTheTurn_data();
    void everyExifSegmentFollowsTheTurn();
    void malformedIndexIsLeftAlone_data();
    void malformedIndexIsLeftAlone();
    void pictureThatCannotTurnKeepsItsBytesAtItsNewPlace();
};

// Each row is a byte order, a code (4, 8 or 12), the main and preview sizes, where XMP stands, its
// form, whether a lossless turn is expected and whether the file takes the re-save path.
void TestLwXformMeta::wholeFileFollowsTheTurn_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<int>("code");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("previewSize");
    QTest::addColumn<bool>("xmpFirst");
    QTest::addColumn<bool>("xmpElements");
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<bool>("resaveFirst");
    // Every case runs in both TIFF byte orders, for the Exif and MPF segments alike.
    for (const bool bigEndian : { false, true }) {
        const char *order = bigEndian ? "MM" : "II";
        // The transform adjusts the Exif dimensions itself only when Exif is the first segment.
        QTest::addRow("%s lossless 90, Exif first, XMP attributes", order)
            << bigEndian << 4 << QSize(128, 96) << QSize(64, 48) << false << false << true << false;
        QTest::addRow("%s lossless -90, XMP first, XMP elements", order)
            << bigEndian << 12 << QSize(128, 96) << QSize(64, 48) << true << true << true << false;
        QTest::addRow("%s lossless 180, Exif first, XMP elements", order)
            << bigEndian << 8 << QSize(128, 96) << QSize(64, 48) << false << true << true << false;
        // Neither side a multiple of 8: re-encoded whole, the preview too.
        QTest::addRow("%s re-encoded 90, XMP first, XMP attributes", order)
            << bigEndian << 4 << QSize(116, 90) << QSize(60, 44) << true << false << false << false;
        QTest::addRow("%s re-encoded -90, Exif first, XMP elements", order)
            << bigEndian << 12 << QSize(116, 90) << QSize(60, 44) << false << true << false
            << false;
        // An empty preview size makes a file without MPF or further pictures.
        QTest::addRow("%s lossless 90 without MPF", order)
            << bigEndian << 4 << QSize(128, 96) << QSize() << true << false << true << false;
        // The turn of a file the transform refuses: re-saved first, then turned.
        QTest::addRow("%s re-saved, then turned 90", order)
            << bigEndian << 4 << QSize(128, 96) << QSize(64, 48) << false << true << true << true;
    }
}

void TestLwXformMeta::wholeFileFollowsTheTurn()
{
    QFETCH(bool, bigEndian);
    QFETCH(int, code);
    QFETCH(QSize, size);
    QFETCH(QSize, previewSize);
    QFETCH(bool, xmpFirst);
    QFETCH(bool, xmpElements);
    QFETCH(bool, lossless);
    QFETCH(bool, resaveFirst);
    const Photo photo = makePhoto(bigEndian, size, previewSize, xmpFirst, xmpElements);
    QTemporaryDir dir;
    const QString path = dir.filePath("IMG_0001.JPG");
    QVERIFY(writeFile(path, photo.bytes));
    // exiftool is optional; its validation output is taken before the turn, so warnings the
    // fixture already draws are allowed and only new ones fail.
    const bool haveExiftool = !QStandardPaths::findExecutable("exiftool").isEmpty();
    const QByteArray validBefore
        = haveExiftool ? exiftool({ "-validate", "-warning", "-a", "-s", path }) : QByteArray();

    // The call reports how it turned the picture through this value; it starts at Lossless so the
    // check rests on what the call writes.
    LWTurnKind kind = LWTurnKind::Lossless;
    if (resaveFirst)
        QCOMPARE(
            LWTransformResavedJpegFile(path.toStdString(), path.toStdString(), code, &kind), 1);
    else
        QCOMPARE(transform(path, code, &kind), 1);
    // A re-save encodes the picture again, whatever its turn then was.
    QCOMPARE(kind == LWTurnKind::Lossless, lossless && !resaveFirst);
    const QByteArray result = readFile(path);
    const QByteArray main = mainPicture(result, photo);
    const QImage picture = decode(main);
    QCOMPARE(picture.size(), turnedSize(size, code));

    // Exif: the dimensions are the picture's, each entry with the other's type; the maker note
    // and every byte but those the turn must change are where they were.
    const QByteArray oldExif = exifOf(photo.main);
    // Entry positions are read from each segment on its own, so an entry that moved is found where
    // it now is.
    const QByteArray newExif = exifOf(main);
    const ExifEntries was = exifEntries(oldExif);
    const ExifEntries now = exifEntries(newExif);
    // The values in the turned Exif must equal the decoded picture's size, whichever type each
    // entry now has.
    QCOMPARE(now.value(newExif, now.exif[0xA002]), quint32(picture.width()));
    QCOMPARE(now.value(newExif, now.exif[0xA003]), quint32(picture.height()));
    // Quarter turns move the values between the entries and the types with them: PixelX, a LONG
    // before, must be a SHORT after, and PixelY the reverse; a half turn keeps both.
    const int typeX = int(was.tiff.read16(oldExif, was.exif[0xA002] + 2));
    const int typeY = int(was.tiff.read16(oldExif, was.exif[0xA003] + 2));
    QCOMPARE(int(now.tiff.read16(newExif, now.exif[0xA002] + 2)), code == 8 ? typeX : typeY);
    QCOMPARE(int(now.tiff.read16(newExif, now.exif[0xA003] + 2)), code == 8 ? typeY : typeX);
    QCOMPARE(now.value(newExif, now.ifd0[0x0112]), 1u);
    // The thumbnail's offset and length from the old IFD1; offsets count from the TIFF header, 10
    // bytes into the segment.
    const qsizetype thumbOffset = 10 + was.value(oldExif, was.ifd1[0x0201]);
    const qsizetype thumbLength = was.value(oldExif, was.ifd1[0x0202]);
    // Bytes the turn may change: the segment length, the orientation value, the type, count and
    // value of both dimension entries, the thumbnail's offset and length values, and the thumbnail
    // itself. The thumbnail is the segment's last data, so every byte compared lies before it.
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
    // The maker note must stay at its old offset with its old bytes.
    const qsizetype makerNote = 10 + was.value(oldExif, was.exif[0x927C]);
    QCOMPARE(newExif.mid(makerNote, photo.makerNote.size()), photo.makerNote);
    // The thumbnail is read through the new IFD1, so one re-encoded at another length is found by
    // its new values.
    const QByteArray thumbnail = newExif.mid(
        10 + now.value(newExif, now.ifd1[0x0201]), now.value(newExif, now.ifd1[0x0202]));
    QCOMPARE(decode(thumbnail).size(), turnedSize(QSize(64, 48), code));

    // XMP: same length, orientation 1, dimensions exchanged for quarter turns.
    const QByteArray oldXmp = xmpOf(photo.main);
    const QByteArray newXmp = xmpOf(main);
    // Equal length means the packet is patched in place: exchanging 128 and 96, or 116 and 90,
    // keeps the character count.
    QCOMPARE(newXmp.size(), oldXmp.size());
    const QByteArray w = QByteArray::number(picture.width());
    const QByteArray h = QByteArray::number(picture.height());
    // The expected packet is rebuilt with the turned size, then its orientation 6 is replaced by 1
    // in the form in use.
    QCOMPARE(newXmp,
        xmpSegment(xmpDescription(xmpElements, picture.size()))
            .replace(xmpElements ? ">6<" : "\"6\"", xmpElements ? ">1<" : "\"1\""));

    // Every other header segment is unchanged.
    for (const auto &s : segmentsOf(photo.main))
        if ((quint8(s.second[1]) >= 0xE0 || quint8(s.second[1]) == 0xFE) && s.second != oldExif
            && s.second != oldXmp && !s.second.contains("MPF"))
            QVERIFY(main.contains(s.second));

    if (!previewSize.isEmpty()) {
        // The index names the turned main picture and the turned pictures after it, in their
        // order; the padding and the trailer are there as they were.
        const MpEntries m = mpEntries(result);
        // All three entries remain; entry 0 gives the new main size at offset 0, and the gap
        // follows the main picture unchanged.
        QCOMPARE(m.entries.size(), 3);
        QCOMPARE(m.entries[0], qMakePair(quint32(main.size()), 0u));
        QCOMPARE(result.mid(main.size(), photo.gap.size()), photo.gap);
        // Further pictures must sit back to back after main and gap, in their old order, at the
        // offsets the index states from the MPF TIFF header.
        qsizetype expectedAt = main.size() + photo.gap.size();
        for (int i = 0; i < 2; ++i) {
            const qsizetype at = m.tiffStart + m.entries[i + 1].second;
            QCOMPARE(at, expectedAt);
            const QByteArray picture = result.mid(at, m.entries[i + 1].first);
            expectedAt += picture.size();
            const QImage turned = decode(picture);
            QCOMPARE(turned.size(), turnedSize(photo.sizes[i], code));
            // A lossless turn must decode the same as jpegtran's perfect turn; a re-encoded one
            // needs a PSNR above 30 against the decoded original turned in Qt.
            if (lossless)
                QCOMPARE(turned, decode(jpegtranTurn(photo.pictures[i], code)));
            else
                QVERIFY(psnr(turned, turnedImage(decode(photo.pictures[i]), code)) > 30);
            // Its own Exif tells its orientation and size too; its MPF segment is unchanged.
            const QByteArray exif = exifOf(picture);
            const ExifEntries e = exifEntries(exif);
            QCOMPARE(e.value(exif, e.ifd0[0x0112]), 1u);
            QCOMPARE(e.value(exif, e.exif[0xA002]), quint32(turned.width()));
            QCOMPARE(e.value(exif, e.exif[0xA003]), quint32(turned.height()));
            // The attribute IFD holds no offsets or sizes, so its segment must come out unchanged.
            QCOMPARE(segmentWith(picture, QByteArray("MPF\0", 4)).second,
                segmentWith(photo.pictures[i], QByteArray("MPF\0", 4)).second);
        }
        // What follows the last further picture must be exactly the trailer, so nothing was
        // inserted or lost.
        QCOMPARE(result.mid(expectedAt), photo.trailer);
    } else {
        QCOMPARE(result.mid(main.size()), photo.trailer);
    }

    if (!haveExiftool)
        QSKIP("exiftool is not installed");
    // The validation output must match the one taken before, so the turn adds no warning.
    QCOMPARE(exiftool({ "-validate", "-warning", "-a", "-s", path }), validBefore);
    // -n gives numbers and -s3 values alone, one per line in the order asked; taking the first six
    // drops the empty piece after the last newline.
    const QList<QByteArray> tags = exiftool(
        { "-n", "-s3", "-EXIF:Orientation", "-EXIF:ExifImageWidth", "-EXIF:ExifImageHeight",
            "-XMP:Orientation", "-XMP:ExifImageWidth", "-XMP:ExifImageHeight", path })
                                       .split('\n');
    QCOMPARE(tags.mid(0, 6), (QList<QByteArray> { "1", w, h, "1", w, h }));
    // -b writes the thumbnail's bytes to standard output so they can be decoded.
    QCOMPARE(decode(exiftool({ "-b", "-ThumbnailImage", path })).size(),
        turnedSize(QSize(64, 48), code));
    // exiftool names the first large thumbnail PreviewImage, the others MPImage and their number.
    if (!previewSize.isEmpty()) {
        QCOMPARE(decode(exiftool({ "-b", "-MPImage2:PreviewImage", path })).size(),
            turnedSize(photo.sizes[0], code));
        QCOMPARE(
            decode(exiftool({ "-b", "-MPImage3", path })).size(), turnedSize(photo.sizes[1], code));
    }
}

// Each row feeds one XMP text and its expected form after the code's turn; rows whose before and
// after are equal show what must stay untouched.
void TestLwXformMeta::xmpTextIsPatchedInPlace_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    const QByteArray ns = " xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\""
                          " xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"";
    // A half turn (8) changes only the orientation; quoting, spacing and the digit count are kept,
    // so "06" becomes "01".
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
    // A quarter turn exchanges the dimension values; 4000 and 3000 each fit the other's place.
    QTest::newRow("dimensions of one length")
        << 4 << "<d" + ns + " exif:PixelXDimension=\"4000\" exif:PixelYDimension=\"3000\"/>"
        << "<d" + ns + " exif:PixelXDimension=\"3000\" exif:PixelYDimension=\"4000\"/>";
    // Values of different lengths still keep the packet's length, since the two exchange as a
    // whole; the order Y then X must not matter.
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
    // Spaces inside the quotes stay where they are, and each value keeps its own quote style.
    QTest::newRow("dimensions with space inside the quotes")
        << 4 << "<d" + ns + " exif:PixelXDimension=\" 4000 \" exif:PixelYDimension=' 300'/>"
        << "<d" + ns + " exif:PixelXDimension=\" 300 \" exif:PixelYDimension=' 4000'/>";
    // Comments say nothing about the photo: what they hold stays, the real values follow.
    QTest::newRow("orientation in a comment")
        << 8 << "<d" + ns + " tiff:Orientation=\"6\"><!-- tiff:Orientation=\"6\" --></d>"
        << "<d" + ns + " tiff:Orientation=\"1\"><!-- tiff:Orientation=\"6\" --></d>";
    QTest::newRow("dimensions in a comment first")
        << 4
        << "<!-- <exif:PixelXDimension>10</exif:PixelXDimension> exif:PixelYDimension=\"20\" --><d"
            + ns + " exif:PixelXDimension=\"4000\" exif:PixelYDimension=\"3000\"/>"
        << "<!-- <exif:PixelXDimension>10</exif:PixelXDimension> exif:PixelYDimension=\"20\" --><d"
            + ns + " exif:PixelXDimension=\"3000\" exif:PixelYDimension=\"4000\"/>";
    QTest::newRow("namespace bound only in a comment")
        << 8
        << QByteArray(
               "<!-- xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" --><d tiff:Orientation=\"6\"/>")
        << QByteArray(
               "<!-- xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" --><d tiff:Orientation=\"6\"/>");
    // Without its partner the one dimension is left as it is.
    QTest::newRow("one dimension alone stays")
        << 4 << "<d" + ns + " exif:PixelXDimension=\"4000\"/>"
        << "<d" + ns + " exif:PixelXDimension=\"4000\"/>";
}

void TestLwXformMeta::xmpTextIsPatchedInPlace()
{
    QFETCH(int, code);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    // Two identical packets show that every XMP segment is patched, not only the first.
    const QByteArray jpeg = insertSegmentsAfterSoi(
        encodeJpeg(syntheticImage(16, 16, 1)), { xmpSegment(before), xmpSegment(before) });
    // turned starts as a copy of the source, and the expected file keeps the same encoded picture,
    // so only the XMP text may differ after the call.
    const LWBytes source(jpeg.begin(), jpeg.end());
    LWBytes turned = source;
    LWTrailing trailing;
    LWFollowTurn(source.data(), source.size(), source.size(), code, &turned, &trailing);
    const QByteArray result(
        reinterpret_cast<const char *>(turned.data()), qsizetype(turned.size()));
    // Both packets are patched; the file keeps its length.
    QCOMPARE(result,
        insertSegmentsAfterSoi(
            encodeJpeg(syntheticImage(16, 16, 1)), { xmpSegment(after), xmpSegment(after) }));
    // The fixture has nothing after the picture, so no trailing bytes may be reported.
    QCOMPARE(trailing.size(), uint64_t(0));
}

// The first Exif segment always has the other byte order than the second, so each row mixes both
// orders in one file.
void TestLwXformMeta::everyExifSegmentFollowsTheTurn_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<bool>("sizeInIfd0"); // the second segment states the size in IFD0 only
    QTest::addColumn<int>("code");
    for (const bool bigEndian : { false, true }) {
        const char *order = bigEndian ? "MM" : "II";
        QTest::addRow("%s two camera segments, 90", order) << bigEndian << false << 4;
        QTest::addRow("%s then the size in IFD0, -90", order) << bigEndian << true << 12;
        QTest::addRow("%s then the size in IFD0, 180", order) << bigEndian << true << 8;
    }
}

// Every Exif segment tells the turned photo's orientation and size, wherever it states them.
void TestLwXformMeta::everyExifSegmentFollowsTheTurn()
{
    QFETCH(bool, bigEndian);
    QFETCH(bool, sizeInIfd0);
    QFETCH(int, code);
    // 64x48 fits a SHORT either way, so exchanged values need no wider type.
    const QSize size(64, 48);
    const QByteArray second = sizeInIfd0 ? exifSizeInIfd0(bigEndian, size, 6)
                                         : exifSegment(bigEndian, size, 6, "note", {});
    const QByteArray jpeg = insertSegmentsAfterSoi(encodeJpeg(syntheticImage(64, 48, 4)),
        { exifSegment(!bigEndian, size, 6, "note", {}), second });
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    QVERIFY(writeFile(path, jpeg));
    QCOMPARE(transform(path, code), 1);
    const QByteArray result = readFile(path);
    const QSize turned = turnedSize(size, code);
    QList<QByteArray> exifs;
    // Collects the APP1 segments with the Exif identifier in file order; the XMP packet has
    // another identifier and is skipped.
    for (const auto &[at, bytes] : segmentsOf(result))
        if (bytes.startsWith("\xFF\xE1") && bytes.mid(4, 6) == QByteArray("Exif\0\0", 6))
            exifs.append(bytes);
    QCOMPARE(exifs.size(), 2);
    for (const QByteArray &exif : exifs) {
        const ExifEntries e = exifEntries(exif);
        QCOMPARE(e.value(exif, e.ifd0[0x0112]), 1u);
        // A segment without an Exif IFD states its dimensions in IFD0, so they are looked up
        // there.
        const QMap<int, qsizetype> &dims = e.exif.isEmpty() ? e.ifd0 : e.exif;
        QCOMPARE(e.value(exif, dims[0xA002]), quint32(turned.width()));
        QCOMPARE(e.value(exif, dims[0xA003]), quint32(turned.height()));
        // ImageWidth and ImageLength exist only in the IFD0-only segment and must follow the turn
        // as well.
        if (e.ifd0.contains(0x0100)) {
            QCOMPARE(e.value(exif, e.ifd0[0x0100]), quint32(turned.width()));
            QCOMPARE(e.value(exif, e.ifd0[0x0101]), quint32(turned.height()));
        }
    }
    // Patched in place: each segment keeps its length.
    QCOMPARE(exifs[0].size(), exifSegment(!bigEndian, size, 6, "note", {}).size());
    QCOMPARE(exifs[1].size(), second.size());
    if (!QStandardPaths::findExecutable("exiftool").isEmpty()) {
        // The second segment as a reader that takes it alone would see it.
        const QByteArray alone = insertSegmentsAfterSoi(
            encodeJpeg(syntheticImage(turned.width(), turned.height(), 4)), { exifs[1] });
        const QString alonePath = dir.filePath("alone.jpg");
        QVERIFY(writeFile(alonePath, alone));
        const QByteArray tags = exiftool({ "-n", "-s", "-s", "-s", "-Orientation",
            "-ExifImageWidth", "-ExifImageHeight", alonePath });
        // Three -s options print values alone, one per line.
        QCOMPARE(tags,
            QStringLiteral("1\n%1\n%2\n").arg(turned.width()).arg(turned.height()).toLatin1());
    }
}

// Each row damages one part of the main picture's MPF index; every damage writes as many bytes as
// it replaces, so the main picture keeps its length.
void TestLwXformMeta::malformedIndexIsLeftAlone_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<Damage>("damage");
    // Overwrites size and offset of MP entry in_n, which start 4 bytes into its 16-byte slot at
    // TIFF offset 62 + 16 * in_n; the byte order comes from the segment's own TIFF header at
    // in_mpf + 8.
    const auto entry = [](int in_n, quint32 in_size, quint32 in_offset) -> Damage {
        return [=](QByteArray *b, qsizetype in_mpf, const Photo &) {
            const Tiff t(b->mid(in_mpf + 8, 2) == "MM");
            QByteArray fields;
            t.u32(fields, in_size);
            t.u32(fields, in_offset);
            b->replace(in_mpf + 8 + 62 + 16 * in_n + 4, 8, fields);
        };
    };
    // Overwrites the 32-bit field at in_at counted from the MPF TIFF header.
    const auto field = [](qsizetype in_at, quint32 in_value) -> Damage {
        return [=](QByteArray *b, qsizetype in_mpf, const Photo &) {
            const Tiff t(b->mid(in_mpf + 8, 2) == "MM");
            QByteArray bytes;
            t.u32(bytes, in_value);
            b->replace(in_mpf + 8 + in_at, 4, bytes);
        };
    };
    for (const bool bigEndian : { false, true }) {
        const char *order = bigEndian ? "MM" : "II";
        const quint32 far = 0xFFFFFF00u;
        // Entry 1 at offset 20 points back into the main picture's own header segments.
        QTest::addRow("%s preview inside the main picture", order)
            << bigEndian << entry(1, 100, 20);
        QTest::addRow("%s preview past the end", order) << bigEndian << entry(1, 100, far);
        // The offset is right, the start of the first further picture counted from the TIFF
        // header, but the size runs far past the file's end.
        QTest::addRow("%s preview size past the end", order)
            << bigEndian << Damage([entry](QByteArray *b, qsizetype in_mpf, const Photo &p) {
                   const quint32 offset = quint32(p.main.size() + p.gap.size() - in_mpf - 8);
                   entry(1, 0xFFFFFFF0u, offset)(b, in_mpf, p);
               });
        // One byte past the real start, where no SOI marker begins.
        QTest::addRow("%s preview not at an SOI", order)
            << bigEndian << Damage([entry](QByteArray *b, qsizetype in_mpf, const Photo &p) {
                   const quint32 offset = quint32(p.main.size() + p.gap.size() - in_mpf - 8 + 1);
                   entry(1, 100, offset)(b, in_mpf, p);
               });
        // Entry 0 must lie at offset 0; 4 breaks that.
        QTest::addRow("%s main entry not at offset 0", order)
            << bigEndian << Damage([entry](QByteArray *b, qsizetype in_mpf, const Photo &p) {
                   entry(0, quint32(p.main.size()), 4)(b, in_mpf, p);
               });
        // The B002 entry (the third of the IFD at 8): its count, then its offset.
        QTest::addRow("%s entry list longer than the segment", order)
            << bigEndian << field(8 + 2 + 24 + 4, 0xFFFFFFF0u);
        QTest::addRow("%s entry list past the segment", order)
            << bigEndian << field(8 + 2 + 24 + 8, 0x7FFFFFF0u);
        // A count of 16 bytes lists one picture while NumberOfImages still says three.
        QTest::addRow("%s entry list of one picture", order)
            << bigEndian << field(8 + 2 + 24 + 4, 16);
        // The IFD offset in the TIFF header, at 4, moved to 0x10000, beyond the 64 KiB a segment's
        // 16-bit length allows.
        QTest::addRow("%s IFD offset past the segment", order) << bigEndian << field(4, 0x10000);
        // A byte-order mark that is neither II nor MM.
        QTest::addRow("%s byte order unknown", order)
            << bigEndian << Damage([](QByteArray *b, qsizetype in_mpf, const Photo &) {
                   b->replace(in_mpf + 8, 2, "XX");
               });
    }
}

void TestLwXformMeta::malformedIndexIsLeftAlone()
{
    QFETCH(bool, bigEndian);
    QFETCH(Damage, damage);
    Photo photo = makePhoto(bigEndian, QSize(128, 96), QSize(64, 48), false, false);
    const qsizetype mpf = segmentWith(photo.main, QByteArray("MPF\0", 4)).first;
    // Damaging photo.main in place leaves photo.bytes stale, so the file is rebuilt from the
    // damaged main and the untouched bytes that followed it.
    damage(&photo.main, mpf, photo);
    const QByteArray trailing = photo.bytes.mid(photo.main.size());
    photo.bytes = photo.main + trailing;
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    QVERIFY(writeFile(path, photo.bytes));

    // The turn itself must still succeed; only the index is left as it was.
    QCOMPARE(transform(path, 4), 1);
    // The index and every byte after the main picture are as they were; the picture turned.
    const QByteArray result = readFile(path);
    QVERIFY(result.endsWith(trailing));
    const QByteArray main = result.left(result.size() - trailing.size());
    // Code 4 is a quarter turn, so 128x96 becomes 96x128.
    QCOMPARE(decode(main).size(), QSize(96, 128));
    QCOMPARE(segmentWith(main, QByteArray("MPF\0", 4)).second,
        segmentWith(photo.main, QByteArray("MPF\0", 4)).second);
}

void TestLwXformMeta::pictureThatCannotTurnKeepsItsBytesAtItsNewPlace()
{
    Photo photo = makePhoto(false, QSize(128, 96), QSize(64, 48), false, false);
    // The first picture's entropy-coded data cut short: it can be found, but not turned.
    const QByteArray damaged = photo.pictures[0].left(photo.pictures[0].size() - 40) + "\xFF\xD9";
    // The file is rebuilt with the cut picture, and the index in photo.bytes, whose first MPF
    // segment is the main picture's, is rewritten to the cut size and the offsets that follow from
    // it.
    photo.bytes = photo.main + photo.gap + damaged + photo.pictures[1] + photo.trailer;
    const qsizetype tiffStart = segmentWith(photo.main, QByteArray("MPF\0", 4)).first + 8;
    const qsizetype first = photo.main.size() + photo.gap.size();
    setMpEntry(
        &photo.bytes, 1, kLargeThumbnail, quint32(damaged.size()), quint32(first - tiffStart));
    setMpEntry(&photo.bytes, 2, kDisparityImage, quint32(photo.pictures[1].size()),
        quint32(first + damaged.size() - tiffStart));
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    QVERIFY(writeFile(path, photo.bytes));

    // The turn succeeds although one further picture cannot be turned.
    QCOMPARE(transform(path, 4), 1);
    const QByteArray result = readFile(path);
    const MpEntries m = mpEntries(result);
    QCOMPARE(m.entries.size(), 3);
    const qsizetype at = m.tiffStart + m.entries[1].second;
    // Entry 0 holds the turned main picture's size, so the cut picture must start right after it
    // and the gap, with its bytes unchanged.
    QCOMPARE(at, m.entries[0].first + photo.gap.size());
    QCOMPARE(result.mid(at, m.entries[1].first), damaged);
    // The picture after it still turns, at its new place.
    QCOMPARE(m.tiffStart + m.entries[2].second, at + damaged.size());
    QCOMPARE(decode(result.mid(m.tiffStart + m.entries[2].second, m.entries[2].first)).size(),
        photo.sizes[1].transposed());
    QVERIFY(result.endsWith(photo.trailer));
}

QTEST_GUILESS_MAIN(TestLwXformMeta)
#include "tst_lwxform_meta.moc"
