// Test fixtures made at test time: JPEGs compressed with TurboJPEG and Exif/XMP segments built
// byte by byte.
#include "testjpeg.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace testjpeg {

namespace {

// Releases a TurboJPEG handle with tjDestroy when its TjHandle goes out of scope, so every early
// return in encodeJpeg and decode frees it.
struct TjDeleter
{
    void operator()(void *handle) const { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

// Frees the output buffer that TurboJPEG allocates during compression, using tjFree rather than
// delete.
struct TjBufferDeleter
{
    void operator()(unsigned char *buffer) const { tjFree(buffer); }
};

// Appends TIFF-ordered integers to a byte array.
class TiffWriter
{
public:
    explicit TiffWriter(bool bigEndian)
        : m_bigEndian(bigEndian)
    { }

    // Writes only the low 16 bits of value, because the char casts drop the rest, in the byte
    // order fixed at construction.
    void u16(QByteArray &out, quint32 value) const
    {
        if (m_bigEndian) {
            out.append(char(value >> 8));
            out.append(char(value));
        } else {
            out.append(char(value));
            out.append(char(value >> 8));
        }
    }
    // Built from two u16 calls, so 0x00010002 comes out as 00 01 00 02 big-endian and as 02 00 01
    // 00 little-endian.
    void u32(QByteArray &out, quint32 value) const
    {
        if (m_bigEndian) {
            u16(out, value >> 16);
            u16(out, value & 0xFFFF);
        } else {
            u16(out, value & 0xFFFF);
            u16(out, value >> 16);
        }
    }
    // One 12-byte entry whose value field holds a SHORT (left-justified) or a LONG/offset.
    void entry(QByteArray &out, quint16 tag, quint16 type, quint32 count, quint32 value) const
    {
        u16(out, tag);
        u16(out, type);
        u32(out, count);
        // A single SHORT fills the first two bytes of the four-byte value field in either byte
        // order, so it is written as a u16 followed by zero; in big-endian files a u32 would put
        // it in the wrong half.
        if (type == 3 && count == 1) {
            u16(out, value);
            u16(out, 0);
        } else {
            u32(out, value);
        }
    }

private:
    bool m_bigEndian;
};

// TIFF field type codes, written into each entry's type field.
enum : quint16 {
    TypeAscii = 2,
    TypeShort = 3,
    TypeLong = 4,
    TypeUndefined = 7,
};

} // namespace

QByteArray segment(quint8 marker, const QByteArray &payload)
{
    // The length field counts itself plus the payload and has only 16 bits, so a payload over
    // 65533 bytes gives an empty result rather than a wrapped length.
    if (payload.size() + 2 > 0xFFFF)
        return {};
    QByteArray out;
    out.append(char(0xFF));
    out.append(char(marker));
    // The marker bytes are not counted: a 10-byte payload gives a length of 12, written as 0x00
    // 0x0C.
    const int length = payload.size() + 2;
    out.append(char(length >> 8));
    out.append(char(length & 0xFF));
    out.append(payload);
    return out;
}

QByteArray commentSegment(const QByteArray &text)
{
    return segment(0xFE, text);
}

QByteArray encodeJpeg(const QImage &image, int quality, int subsamp, bool progressive)
{
    // The conversion gives three bytes per pixel in R, G, B order to match TJPF_RGB, whatever
    // format the caller passed; a null image stays null and is rejected.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return {};
    const TjHandle handle(tjInitCompress());
    if (!handle)
        return {};
    unsigned char *raw = nullptr;
    unsigned long size = 0;
    const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
    // The pitch is bytesPerLine because QImage pads each scanline to four bytes, so width * 3
    // would misread any row whose byte count is not a multiple of four.
    const int rc = tjCompress2(handle.get(), rgb.constBits(), rgb.width(), int(rgb.bytesPerLine()),
        rgb.height(), TJPF_RGB, &raw, &size, subsamp, quality, flags);
    // The buffer is taken into ownership before rc is checked, so it is freed on the failure path
    // too.
    const std::unique_ptr<unsigned char, TjBufferDeleter> buffer(raw);
    if (rc != 0 || !buffer)
        return {};
    return QByteArray(reinterpret_cast<const char *>(buffer.get()), qsizetype(size));
}

QImage solid(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(color);
    return image;
}

QImage corners(int width, int height)
{
    // Needs a width and height of at least 1; at size 1 the corners coincide and yellow, written
    // last, wins.
    QImage image = solid(width, height, Qt::gray);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(width - 1, 0, Qt::green);
    image.setPixelColor(0, height - 1, Qt::blue);
    image.setPixelColor(width - 1, height - 1, Qt::yellow);
    return image;
}

QImage syntheticImage(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return image;
    // The disc's centre moves with the seed: seed 0 puts it at 0.3 of the width, and seed 7 (7 % 5
    // = 2) puts it at 0.4.
    const double cx = width * (0.3 + 0.05 * (seed % 5));
    const double cy = height * 0.4;
    const double radius = std::min(width, height) * 0.25;
    for (int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            // max(1, ...) keeps one-pixel-wide or one-pixel-high images from dividing by zero; red
            // runs from 0 to 255 left to right and green from top to bottom.
            int r = (x * 255) / std::max(1, width - 1);
            int g = (y * 255) / std::max(1, height - 1);
            // Sixteen blue levels in steps of 16 (0 to 240), shifting diagonally and with the
            // seed, so every 8x8 block has detail.
            int b = ((x / 3 + y / 5 + seed * 7) % 16) * 16;
            const double dx = x - cx, dy = y - cy;
            if (dx * dx + dy * dy < radius * radius) {
                r = 255 - r;
                g = (g + 128 + seed * 31) % 256;
            }
            // Every eleventh column, offset by the seed, has its blue inverted, which breaks the
            // left-right symmetry.
            if ((x + seed) % 11 == 0)
                b = 255 - b;
            line[3 * x] = uchar(r);
            line[3 * x + 1] = uchar(g);
            line[3 * x + 2] = uchar(b);
        }
    }
    return image;
}

QByteArray exifSegment(const ExifOptions &options)
{
    const TiffWriter w(options.bigEndian);
    const bool hasExifIfd = !options.makerNote.isEmpty();
    const bool hasIfd1 = !options.thumbnail.isEmpty();

    // Offsets count from the start of the TIFF header, six bytes into the payload after the Exif
    // identifier, and IFD0 follows the 8-byte header directly.
    const quint32 ifd0Offset = 8;
    // This count must match the entries written below one for one, because readers parse exactly
    // as many entries as the prefix says.
    const int ifd0Count = (options.count274Before ? 1 : 0) + (options.orientation >= 0 ? 1 : 0) + 1
        + (hasExifIfd ? 1 : 0);
    const quint32 ifd0Size = 2 + 12 * ifd0Count + 4;
    // Each block follows the one before it, and an absent block has size 0: by default IFD0 holds
    // 2 entries (2 + 24 + 4 = 30 bytes), so every later offset is 38; with count274Before it holds
    // 3 in 42 bytes, the text starts at 50 and the Exif sub-IFD at 324.
    const quint32 descriptionOffset = ifd0Offset + ifd0Size;
    const quint32 descriptionSize = options.count274Before ? 274 : 0;
    const quint32 exifIfdOffset = descriptionOffset + descriptionSize;
    const quint32 exifIfdSize = hasExifIfd ? 2 + 12 + 4 : 0;
    const quint32 ifd1Offset = exifIfdOffset + exifIfdSize;
    const quint32 ifd1Size = hasIfd1 ? 2 + 3 * 12 + 4 : 0;
    const quint32 thumbnailOffset = ifd1Offset + ifd1Size;
    const quint32 makerNoteOffset = thumbnailOffset + quint32(options.thumbnail.size());

    QByteArray tiff;
    // The byte-order mark and the constant 42, followed by the offset of IFD0.
    tiff.append(options.bigEndian ? "MM" : "II", 2);
    w.u16(tiff, 42);
    w.u32(tiff, ifd0Offset);

    w.u16(tiff, quint32(ifd0Count));
    // Entries go in ascending tag order, as an IFD requires, so 0x010E comes before 0x0112.
    if (options.count274Before)
        w.entry(tiff, 0x010E, TypeAscii, 274, descriptionOffset);
    if (options.orientation >= 0)
        w.entry(tiff, 0x0112, TypeShort, 1, quint32(options.orientation));
    w.entry(tiff, 0x0128, TypeShort, 1, 2);
    if (hasExifIfd)
        w.entry(tiff, 0x8769, TypeLong, 1, exifIfdOffset);
    // The next-IFD link points at IFD1 only when there is a thumbnail; 0 ends the chain.
    w.u32(tiff, hasIfd1 ? ifd1Offset : 0);

    if (options.count274Before) {
        // 273 letters and a NUL make exactly the 274 bytes that the entry's count declares,
        // filling the space reserved at descriptionOffset.
        QByteArray text(273, 'd');
        text.append('\0');
        tiff.append(text);
    }
    if (hasExifIfd) {
        w.u16(tiff, 1);
        w.entry(tiff, 0x927C, TypeUndefined, quint32(options.makerNote.size()), makerNoteOffset);
        w.u32(tiff, 0);
    }
    if (hasIfd1) {
        w.u16(tiff, 3);
        w.entry(tiff, 0x0103, TypeShort, 1, 6);
        w.entry(tiff, 0x0201, TypeLong, 1, thumbnailOffset);
        w.entry(tiff, 0x0202, TypeLong, 1, quint32(options.thumbnail.size()));
        w.u32(tiff, 0);
    }
    // Appended in the order the offsets assume: the thumbnail, then the maker note right after it.
    tiff.append(options.thumbnail);
    tiff.append(options.makerNote);

    // The explicit length of 6 keeps both NULs, which a C-string constructor would stop at.
    QByteArray payload("Exif\0\0", 6);
    payload.append(tiff);
    return segment(0xE1, payload);
}

QByteArray xmpSegment()
{
    // The namespace string has 28 characters, and a length of 29 keeps the NUL that separates it
    // from the packet.
    QByteArray payload("http://ns.adobe.com/xap/1.0/\0", 29);
    payload.append("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
                   "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                   "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                   "<rdf:Description xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
                   "tiff:Orientation=\"1\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>");
    return segment(0xE1, payload);
}

QByteArray insertSegmentsAfterSoi(const QByteArray &jpeg, const QList<QByteArray> &segments)
{
    if (jpeg.size() < 2 || quint8(jpeg[0]) != 0xFF || quint8(jpeg[1]) != 0xD8)
        return {};
    qsizetype rest = 2;
    // Eleven bytes cover SOI, the APP0 marker, its two-byte length and the five-byte JFIF
    // identifier.
    if (jpeg.size() >= 11 && quint8(jpeg[2]) == 0xFF && quint8(jpeg[3]) == 0xE0
        && jpeg.mid(6, 5) == QByteArray("JFIF\0", 5)) {
        const int length = (quint8(jpeg[4]) << 8) | quint8(jpeg[5]);
        // The APP0 length counts its own two bytes but not the marker, so 4 + length skips SOI and
        // the whole segment: a length of 16 resumes at byte 20.
        rest = 4 + length;
    }
    QByteArray out = jpeg.left(2);
    for (const QByteArray &s : segments)
        out.append(s);
    out.append(jpeg.mid(rest));
    return out;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    // QSaveFile writes to a temporary file and replaces path only on commit, so a failed or short
    // write leaves any existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An empty file also gives an empty array, so callers cannot tell it apart from an unreadable
    // one.
    return file.readAll();
}

QImage decode(const QByteArray &jpeg)
{
    const TjHandle handle(tjInitDecompress());
    if (!handle || jpeg.isEmpty())
        return {};
    auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    // The header is read first to get the size of the target image; the subsampling and colour
    // space it reports are not used.
    if (tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(jpeg.size()), &width,
            &height, &subsamp, &colorspace)
        != 0)
        return {};
    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    // Decompresses straight into the QImage's bits with its own padded pitch, and sets no decoding
    // flags.
    if (tjDecompress2(handle.get(), data, static_cast<unsigned long>(jpeg.size()), image.bits(),
            width, int(image.bytesPerLine()), height, TJPF_RGB, 0)
        != 0)
        return {};
    return image;
}

QByteArray captureStderr(const std::function<void()> &action)
{
    // Flushing first keeps text buffered before the call out of the capture.
    std::fflush(stderr);
    FILE *sink = std::tmpfile();
    // Keeps a duplicate of the real stderr descriptor so that it can be restored after the action.
    const int saved = ::dup(STDERR_FILENO);
    // If any step of the redirection fails, whatever was opened is closed, the action still runs
    // against the real stderr, and the capture comes back empty.
    if (!sink || saved < 0 || ::dup2(::fileno(sink), STDERR_FILENO) < 0) {
        if (sink)
            std::fclose(sink);
        if (saved >= 0)
            ::close(saved);
        action();
        return {};
    }
    action();
    // Flushed while descriptor 2 still points at the temporary file, so the action's
    // stdio-buffered output is captured before the original is restored.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QByteArray text;
    // The action's writes left the position at the end, so the file is rewound before it is read
    // back in 4096-byte chunks.
    std::rewind(sink);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink)) > 0)
        text.append(buffer, qsizetype(n));
    std::fclose(sink);
    return text;
}

} // namespace testjpeg
