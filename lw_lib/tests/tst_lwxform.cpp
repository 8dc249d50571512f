// Tests of the lossless turns, the re-encode for sizes that allow none, the re-save and the
// temporary files they write through.
#include "lwijpg.h"
#include "lwimgfl.h"
#include "lwtemp.h"
#include "lwthumb.h"
#include "lwxform.h"
#include "testjpeg.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTransform>
#include <QtTest>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>

using namespace testjpeg;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through __SANITIZE_ADDRESS__ and Clang through __has_feature;
// either sets the flag to 1. That makes the address-space and peak-memory tests skip themselves
// and leaves out their helpers.
#define PIVORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIVORA_TEST_ASAN 1
#endif
#endif
#ifndef PIVORA_TEST_ASAN
// Set to 0 in every other build, so the later "#if PIVORA_TEST_ASAN" and "#if !PIVORA_TEST_ASAN"
// tests always see a defined value.
#define PIVORA_TEST_ASAN 0
#endif

namespace {

// Gives the angle that jpegtran's -rotate and QTransform::rotate take for a turn code: 4 gives 90,
// 8 gives 180, and any other code, 12 in these tests, gives 270.
int degrees(int in_code)
{
    return in_code == 4 ? 90 : in_code == 8 ? 180 : 270;
}

// True for every code but 8. Quarter turns swap width and height, and the tests use this to pick
// the expected size, sampling factors and table layout.
bool isQuarter(int in_code)
{
    return in_code != 8;
}

// Reads a big-endian 16-bit value, as JPEG segment lengths are stored; the caller must keep in_at
// + 1 inside the array. Example: bytes 0x01 0x2C give 300.
quint16 be16(const QByteArray &in_data, qsizetype in_at)
{
    return quint16(quint8(in_data[in_at]) << 8 | quint8(in_data[in_at + 1]));
}

// The APPn and COM segments before the first scan, each from its 0xFF on, and the frame marker.
QList<QByteArray> headerSegments(const QByteArray &in_jpeg, int *out_pSof = nullptr)
{
    // Collects whole segments, from the 0xFF of the marker to the end of the payload, so two lists
    // compare byte for byte.
    QList<QByteArray> segments;
    // Starts after the 2-byte SOI. Each length counts itself but not the two marker bytes, so the
    // next segment begins length + 2 bytes on. The walk stops at SOS, at any byte that is not
    // 0xFF, or when fewer than 4 bytes remain. DQT and DHT are stepped over and not collected, so
    // comparisons of these lists ignore the coding tables.
    qsizetype at = 2;
    while (at + 4 <= in_jpeg.size() && quint8(in_jpeg[at]) == 0xFF) {
        const int marker = quint8(in_jpeg[at + 1]);
        const int length = be16(in_jpeg, at + 2);
        if (marker == 0xDA)
            break;
        // APP0 to APP15 and COM are kept. Example: a JFIF APP0 whose length field reads 16 yields
        // 18 bytes.
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            segments.append(in_jpeg.mid(at, length + 2));
        // SOF markers are 0xC0 to 0xCF except DHT (0xC4), JPG (0xC8) and DAC (0xCC). The last one
        // before the scan is reported: 0xC0 for baseline Huffman, 0xC2 for progressive Huffman.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC
            && out_pSof)
            *out_pSof = marker;
        at += length + 2;
    }
    return segments;
}

QByteArray exifOf(const QByteArray &in_jpeg)
{
    // Takes the first APP1 whose payload starts "Exif\0\0"; an XMP APP1 carries another signature
    // and is passed over. Returns an empty array when there is none.
    for (const QByteArray &s : headerSegments(in_jpeg))
        if (quint8(s[1]) == 0xE1 && s.mid(4, 6) == QByteArray("Exif\0\0", 6))
            return s;
    return {};
}

// Where the entries the turn may change lie in an Exif segment (offsets in the segment).
struct ExifPlaces
{
    // Set only when the TIFF header starts "MM"; any other byte-order mark is read as
    // little-endian.
    bool bigEndian = false;
    // Offset within the segment of the 4-byte value field of the Orientation entry, or -1 when
    // IFD0 has none.
    qsizetype orientationValue = -1;
    // Read from the first two bytes of that value field, where a SHORT lies in either byte order.
    int orientation = -1;
    // Offsets within the segment of the value fields of the IFD1 entries 0x0201 (thumbnail offset)
    // and 0x0202 (thumbnail length), or -1 when absent.
    qsizetype thumbOffsetValue = -1;
    qsizetype thumbLengthValue = -1;
    qsizetype thumbOffset = 0; // TIFF offset
    // Stays 0 when there is no IFD1 or no length entry, which leaves thumbnail empty.
    qsizetype thumbLength = 0;
    // Thumbnail bytes cut from the segment at 10 + thumbOffset.
    QByteArray thumbnail;
};

ExifPlaces exifPlaces(const QByteArray &in_segment)
{
    ExifPlaces places;
    // The segment holds FF E1, a 2-byte length and "Exif\0\0" before the TIFF header, so every
    // TIFF offset counts from byte 10 of the segment.
    const qsizetype tiff = 10;
    places.bigEndian = in_segment.mid(tiff, 2) == "MM";
    // u16 and u32 take TIFF offsets and assemble values in the header's byte order. With "II", the
    // bytes 0x12 0x01 give 0x0112. There are no bounds checks, so only the segments the fixtures
    // write are fed in.
    const auto u16 = [&](qsizetype at) {
        const quint8 a = quint8(in_segment[tiff + at]), b = quint8(in_segment[tiff + at + 1]);
        return places.bigEndian ? quint32(a << 8 | b) : quint32(b << 8 | a);
    };
    const auto u32 = [&](qsizetype at) {
        return places.bigEndian ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at);
    };
    // The IFD0 offset follows the byte-order mark and the magic number, at TIFF offset 4.
    const quint32 ifd0 = u32(4);
    const quint32 count0 = u16(ifd0);
    // Each entry is 12 bytes: tag, type, count and a 4-byte value field at entry + 8. Every entry
    // is matched on its tag field, so a count or value equal to 0x0112 elsewhere is not taken for
    // the tag.
    for (quint32 i = 0; i < count0; ++i) {
        const quint32 entry = ifd0 + 2 + 12 * i;
        if (u16(entry) == 0x0112) {
            places.orientationValue = tiff + entry + 8;
            places.orientation = int(u16(entry + 8));
        }
    }
    // The 4-byte link after IFD0's last entry points to IFD1, where the thumbnail entries live. A
    // link of 0 means no IFD1, and the thumbnail fields keep their defaults.
    const quint32 ifd1 = u32(ifd0 + 2 + 12 * count0);
    if (ifd1 == 0)
        return places;
    const quint32 count1 = u16(ifd1);
    for (quint32 i = 0; i < count1; ++i) {
        const quint32 entry = ifd1 + 2 + 12 * i;
        if (u16(entry) == 0x0201) {
            places.thumbOffsetValue = tiff + entry + 8;
            places.thumbOffset = u32(entry + 8);
        } else if (u16(entry) == 0x0202) {
            places.thumbLengthValue = tiff + entry + 8;
            places.thumbLength = u32(entry + 8);
        }
    }
    // QByteArray::mid gives fewer bytes when the stated length runs past the segment's end.
    places.thumbnail = in_segment.mid(tiff + places.thumbOffset, places.thumbLength);
    return places;
}

// Sampling factors and quantization tables (natural order) as libjpeg reads them.
struct FrameTables
{
    // One (horizontal, vertical) factor pair per component, in frame order.
    QList<QPair<int, int>> sampling;
    QList<QList<int>> tables; // one per component
    // Copied from libjpeg's progressive_mode after the header read.
    bool progressive = false;
    // Set only when jpeg_read_header returned without an error jump; callers check it before
    // trusting the lists.
    bool ok = false;
};

struct TestJpegError
{
    // pub must stay the first member. libjpeg keeps a pointer to it in info.err, and testJpegFail
    // casts that pointer back to the whole struct to reach jump.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void testJpegFail(j_common_ptr in_info)
{
    // Replaces libjpeg's default error_exit, which ends the process. It jumps back to the setjmp
    // in the caller, which then skips to the destroy call.
    std::longjmp(reinterpret_cast<TestJpegError *>(in_info->err)->jump, 1);
}

FrameTables readFrame(const QByteArray &in_jpeg)
{
    FrameTables frame;
    // info.err has to be set before jpeg_create_decompress, since that call already reports errors
    // through it.
    jpeg_decompress_struct info {};
    TestJpegError error {};
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = testJpegFail;
    jpeg_create_decompress(&info);
    // setjmp returns 0 on the first pass. After a libjpeg error it returns 1, the block is skipped
    // and ok stays false.
    if (setjmp(error.jump) == 0) {
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(in_jpeg.constData()),
            static_cast<unsigned long>(in_jpeg.size()));
        jpeg_read_header(&info, TRUE);
        for (int c = 0; c < info.num_components; ++c) {
            const jpeg_component_info &component = info.comp_info[c];
            frame.sampling.append({ component.h_samp_factor, component.v_samp_factor });
            QList<int> table;
            // Each table is found through the component's quant_tbl_no, so components that share a
            // table get equal copies.
            for (int i = 0; i < DCTSIZE2; ++i)
                table.append(info.quant_tbl_ptrs[component.quant_tbl_no]->quantval[i]);
            frame.tables.append(table);
        }
        frame.progressive = info.progressive_mode;
        frame.ok = true;
    }
    // Reached on both paths, including after a longjmp, so the decompressor is always released.
    jpeg_destroy_decompress(&info);
    return frame;
}

QList<int> transposed(const QList<int> &in_table)
{
    // Swaps the rows and columns of an 8x8 table: the entry at row 1, column 2 (index 10) moves to
    // index 2 * 8 + 1 = 17. A quarter turn transposes the DCT coefficients, so the tables of the
    // turned file must be the transposed ones.
    QList<int> out(DCTSIZE2);
    for (int row = 0; row < DCTSIZE; ++row)
        for (int col = 0; col < DCTSIZE; ++col)
            out[col * DCTSIZE + row] = in_table[row * DCTSIZE + col];
    return out;
}

// A JPEG with optimized Huffman tables: its lossless turn (which uses the standard tables) is
// larger than the source, which a thumbnail placement case needs.
QByteArray optimizedJpeg(const QImage &in_image, int in_quality)
{
    // RGB888 gives the packed 3-byte pixels that input_components = 3 and JCS_RGB describe.
    const QImage rgb = in_image.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct info {};
    TestJpegError error {};
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = testJpegFail;
    // jpeg_mem_dest allocates and grows buffer. It is freed after the destroy call, whether or not
    // an error jumped out.
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    QByteArray result;
    jpeg_create_compress(&info);
    if (setjmp(error.jump) == 0) {
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = JDIMENSION(rgb.width());
        info.image_height = JDIMENSION(rgb.height());
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        // Called after jpeg_set_defaults, which would otherwise reset the tables; TRUE keeps the
        // quantization values within baseline limits.
        jpeg_set_quality(&info, in_quality, TRUE);
        // Makes libjpeg build Huffman tables fitted to this image, so the source is smaller than a
        // file coded with the standard tables.
        info.optimize_coding = TRUE;
        jpeg_start_compress(&info, TRUE);
        for (int y = 0; y < rgb.height(); ++y) {
            // JSAMPROW is a pointer to non-const samples, although jpeg_write_scanlines only reads
            // the row.
            JSAMPROW row = const_cast<uchar *>(rgb.constScanLine(y));
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        // Reached only when no error jumped, so result stays empty on failure.
        result = QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
    }
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return result;
}

double psnr(const QImage &in_a, const QImage &in_b)
{
    // Images that differ in size or format score 0, which fails every "greater than" check in the
    // tests.
    if (in_a.size() != in_b.size() || in_a.format() != in_b.format())
        return 0;
    // Compares raw bytes, treating every channel alike; width * depth / 8 leaves out the padding
    // at the end of each row.
    const int rowBytes = in_a.width() * in_a.depth() / 8;
    double sum = 0;
    for (int y = 0; y < in_a.height(); ++y) {
        const uchar *a = in_a.constScanLine(y);
        const uchar *b = in_b.constScanLine(y);
        for (int x = 0; x < rowBytes; ++x)
            sum += double(a[x] - b[x]) * (a[x] - b[x]);
    }
    const double mse = sum / (double(rowBytes) * in_a.height());
    // Identical images give 99 instead of an infinite logarithm. Example: a mean squared error of
    // 1 gives 10 * log10(65025) ≈ 48.1 dB, and one of 10 gives about 38.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// A four-channel JPEG (TurboJPEG writes YCCK with an Adobe segment) and its decoded inks, held
// in a 32-bit image whose bytes are C, M, Y, K.
QByteArray encodeCmyk(const QImage &in_image, int in_subsamp)
{
    // RGBA8888 stores four bytes per pixel, which TJPF_CMYK reads as C, M, Y, K, so the synthetic
    // picture's channels become the inks.
    const QImage inks = in_image.convertToFormat(QImage::Format_RGBA8888);
    tjhandle handle = tjInitCompress();
    unsigned char *raw = nullptr;
    unsigned long size = 0;
    QByteArray result;
    // Encodes at quality 90 with no flags; result stays empty when compression fails.
    if (tjCompress2(handle, inks.constBits(), inks.width(), int(inks.bytesPerLine()), inks.height(),
            TJPF_CMYK, &raw, &size, in_subsamp, 90, 0)
        == 0)
        result = QByteArray(reinterpret_cast<const char *>(raw), qsizetype(size));
    tjFree(raw);
    tjDestroy(handle);
    return result;
}

QImage decodeCmyk(const QByteArray &in_jpeg)
{
    tjhandle handle = tjInitDecompress();
    auto *data = reinterpret_cast<const unsigned char *>(in_jpeg.constData());
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    QImage inks;
    // The header read gives the size, and the pixels are decoded into an RGBA8888 image of that
    // size whose bytes are the inks. Any failure gives a null image.
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(in_jpeg.size()), &width,
            &height, &subsamp, &colorspace)
        == 0) {
        inks = QImage(width, height, QImage::Format_RGBA8888);
        if (tjDecompress2(handle, data, static_cast<unsigned long>(in_jpeg.size()), inks.bits(),
                width, int(inks.bytesPerLine()), height, TJPF_CMYK, 0)
            != 0)
            inks = QImage();
    }
    tjDestroy(handle);
    return inks;
}

// Fixture photo: Exif (with the given options) then further segments after SOI, then trailing
// bytes after EOI.
QByteArray photo(const QImage &in_image, int in_subsamp, bool in_progressive,
    const ExifOptions &in_exif, const QList<QByteArray> &in_more = {},
    const QByteArray &in_trailing = {})
{
    // The Exif segment is listed first, then in_more in its given order; the picture is encoded at
    // quality 88.
    QList<QByteArray> segments { exifSegment(in_exif) };
    segments.append(in_more);
    // The trailing bytes go after EOI, outside the JPEG stream, where the turn has to carry them
    // over unchanged.
    return insertSegmentsAfterSoi(encodeJpeg(in_image, 88, in_subsamp, in_progressive), segments)
        + in_trailing;
}

using testjpeg::commentSegment;

QByteArray iccSegment()
{
    // Fourteen header bytes: "ICC_PROFILE", its terminating zero, then chunk 1 of a total of 1.
    // Two hundred filler bytes follow.
    QByteArray payload("ICC_PROFILE\0\x01\x01", 14);
    payload.append(QByteArray(200, '\x42'));
    QByteArray s("\xFF\xE2", 2);
    // The length field counts itself: 14 + 200 + 2 = 216, written high byte first as 0x00 0xD8.
    s.append(char((payload.size() + 2) >> 8));
    s.append(char((payload.size() + 2) & 0xFF));
    return s + payload;
}

QString turnWithJpegtran(const QString &in_source, int in_code, const QString &in_dest)
{
    QProcess process;
    // -perfect makes jpegtran fail, rather than drop partial edge blocks, when a size allows no
    // exact turn; -copy all keeps every marker.
    process.start("jpegtran",
        { "-perfect", "-rotate", QString::number(degrees(in_code)), "-copy", "all", "-outfile",
            in_dest, in_source });
    // Returns jpegtran's error output when it times out after 60 s or exits non-zero, and an empty
    // string on success. Callers treat an empty result as success.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return process.readAllStandardError();
    return {};
}

QByteArray turnBytesWithJpegtran(const QByteArray &in_jpeg, int in_code)
{
    // The folder and both files are removed when dir goes out of scope, after the output has been
    // read.
    QTemporaryDir dir;
    const QString in = dir.filePath("in.jpg");
    const QString out = dir.filePath("out.jpg");
    // An empty result means the write failed or jpegtran refused. Callers read that as "no exact
    // turn exists" and fall back to a PSNR comparison.
    if (!writeFile(in, in_jpeg) || !turnWithJpegtran(in, in_code, out).isEmpty())
        return {};
    return readFile(out);
}

// The Orientation value that the metadata functions read from a file; -1 when they find none.
qint64 orientationOf(const QString &in_path)
{
    // Reads tag 274, Exif Orientation, through the library's LWFindIFDTag, the same lookup the
    // application's metadata code uses.
    LWImageFile file;
    if (!file.Open(in_path.toStdString(), 0))
        return -1;
    LWIFDTag tag {};
    tag.tag = 274;
    return LWFindIFDTag(file.GetFile(), &tag) ? qint64(tag.value) : -1;
}

QStringList folderEntries(const QString &in_folder)
{
    // Lists hidden and system entries as well, so a leftover dot-named temporary shows up. QDir
    // sorts by name, ignoring case, which the comparisons with fixed lists rely on.
    return QDir(in_folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

int transform(
    const QString &in_source, const QString &in_dest, int in_code, LWTurnKind *out_pKind = nullptr)
{
    // Passes out_pKind through unchanged; it may be null.
    return LWTransformJpegFile(in_source.toStdString(), in_dest.toStdString(), in_code, out_pKind);
}

} // namespace

// Qt Test runs each private slot as a test. A slot with a _data partner runs once per row added
// there, and init runs before every test.
class TestLwXform : public QObject
{
    Q_OBJECT

private slots:
    // Restores the default temporary-file options before each test, because
    // failedWriteLeavesDestinationAndNoTemporary changes the first one.
    void init() { LWSetTempFileOptions(true, true); }

    void losslessTurnsMatchJpegtran_data();
    void losslessTurnsMatchJpegtran();
    void turnsBackToTheOriginal_data();
    void turnsBackToTheOriginal();
    void keepsSegmentsAndRewritesOnlyTheExifItMust_data();
    void keepsSegmentsAndRewritesOnlyTheExifItMust();
    void thumbnailThatGrowsMovesOrGrowsInPlace_data();
    void thumbnailThatGrowsMovesOrGrowsInPlace();
    void thumbnailTooLargeForTheSegmentIsMadeSmaller();
    void unreadableThumbnailIsLeftAsItWas();
    void gridThumbnailFollowsTheTurn_data();
    void gridThumbnailFollowsTheTurn();
    void sizesWithoutPerfectTurnAreReencodedWithSourceTables_data();
    void sizesWithoutPerfectTurnAreReencodedWithSourceTables();
    void cmykKeepsItsInksOnBothPaths_data();
    void cmykKeepsItsInksOnBothPaths();
    void damagedOrForeignInputChangesNothing_data();
    void damagedOrForeignInputChangesNothing();
    void lackOfMemoryIsNoUnsupportedFeature();
    void trailingDataIsNotHeldInMemory();
    void readOnlyDestinationGives805_data();
    void readOnlyDestinationGives805();
    void missingFilesAndBadCodes_data();
    void missingFilesAndBadCodes();
    void failedWriteLeavesDestinationAndNoTemporary_data();
    void failedWriteLeavesDestinationAndNoTemporary();
    void keepsModeOwnerAndExtendedAttributes();
    void otherUsersNeedWriteAccessToo_data();
    void otherUsersNeedWriteAccessToo();
    void linkNamedAsSourceAndDestStaysALink();
    void temporaryFileNames_data();
    void temporaryFileNames();
    void removesOnlyStaleTemporaries();
    void resaveGivesBaselineTheTransformAccepts();
    void resaveRefusesDamagedSource();
    void exiftoolFindsNothingNewAfterATurn();
};

void TestLwXform::losslessTurnsMatchJpegtran_data()
{
    QTest::addColumn<int>("subsamp");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<QStringList>("recode"); // jpegtran options that recode the fixture first
    QTest::addColumn<int>("code");
    // A 96x64 picture is a whole number of MCUs for each of these samplings, since MCUs are at
    // most 16x16, so every row allows an exact turn.
    const QList<QPair<const char *, int>> samplings { { "444", TJSAMP_444 }, { "422", TJSAMP_422 },
        { "420", TJSAMP_420 }, { "440", TJSAMP_440 }, { "gray", TJSAMP_GRAY } };
    // Every sampling is baseline at 90, 180 and -90 degrees. Then come 4:2:0 progressive rows and
    // rows that jpegtran first recodes with a restart marker after every MCU, with arithmetic
    // coding, or with both arithmetic and progressive coding.
    for (const auto &[name, subsamp] : samplings)
        for (int code : { 4, 8, 12 })
            QTest::addRow("%s baseline %d", name, code)
                << subsamp << false << QStringList() << code;
    for (int code : { 4, 8, 12 })
        QTest::addRow("420 progressive %d", code)
            << int(TJSAMP_420) << true << QStringList() << code;
    QTest::newRow("420 restart markers 90")
        << int(TJSAMP_420) << false << QStringList { "-restart", "1B" } << 4;
    QTest::newRow("420 arithmetic 90")
        << int(TJSAMP_420) << false << QStringList { "-arithmetic" } << 4;
    QTest::newRow("420 progressive arithmetic 180")
        << int(TJSAMP_420) << true << QStringList { "-arithmetic", "-progressive" } << 8;
}

void TestLwXform::losslessTurnsMatchJpegtran()
{
    QFETCH(int, subsamp);
    QFETCH(bool, progressive);
    QFETCH(QStringList, recode);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QString source = dir.filePath("a.jpg");
    const QString ours = dir.filePath("ours.jpg");
    const QString theirs = dir.filePath("theirs.jpg");
    ExifOptions exif;
    // The 64x48 4:4:4 thumbnail also turns exactly, so every part of the Exif data takes the
    // lossless path.
    exif.thumbnail = encodeJpeg(syntheticImage(64, 48, 2), 80, TJSAMP_444);
    const QByteArray fixture = photo(syntheticImage(96, 64, 1), subsamp, progressive, exif);
    if (recode.isEmpty()) {
        QVERIFY(writeFile(source, fixture));
    } else {
        const QString plain = dir.filePath("plain.jpg");
        QVERIFY(writeFile(plain, fixture));
        // In recoding rows jpegtran writes the fixture into source and keeps all markers;
        // QProcess::execute returns its exit code.
        QCOMPARE(QProcess::execute("jpegtran",
                     recode + QStringList { "-copy", "all", "-outfile", source, plain }),
            0);
    }

    // kind starts at the value that is not expected, so the check below proves the call wrote it.
    LWTurnKind kind = LWTurnKind::Reencoded;
    QCOMPARE(transform(source, ours, code, &kind), 1);
    QCOMPARE(kind, LWTurnKind::Lossless);
    // jpegtran's own exact turn is the reference: both files must decode to the same pixels.
    QCOMPARE(turnWithJpegtran(source, code, theirs), QString());
    const QImage turned = decode(readFile(ours));
    QVERIFY(!turned.isNull());
    QCOMPARE(turned, decode(readFile(theirs)));
    // Baseline stays baseline and progressive stays progressive (in Huffman coding).
    int turnedSof = 0;
    // Even arithmetic-coded sources must come out Huffman-coded: 0xC0 for baseline, 0xC2 for
    // progressive.
    headerSegments(readFile(ours), &turnedSof);
    QCOMPARE(turnedSof, progressive ? 0xC2 : 0xC0);
    // After the picture is turned, Orientation reads 1.
    QCOMPARE(exifPlaces(exifOf(readFile(ours))).orientation, 1);
}

void TestLwXform::turnsBackToTheOriginal_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<bool>("progressive");
    // Each sequence adds up to a whole number of turns: four quarter turns, a quarter turn and its
    // reverse, or two half turns.
    QTest::newRow("90 four times") << QList<int> { 4, 4, 4, 4 } << false;
    QTest::newRow("90 then -90") << QList<int> { 4, 12 } << false;
    QTest::newRow("180 twice") << QList<int> { 8, 8 } << false;
    QTest::newRow("-90 four times, progressive") << QList<int> { 12, 12, 12, 12 } << true;
}

void TestLwXform::turnsBackToTheOriginal()
{
    QFETCH(QList<int>, codes);
    QFETCH(bool, progressive);
    QTemporaryDir dir;
    // The same path is both source and destination at every step.
    const QString path = dir.filePath("IMG_0001.JPG");
    ExifOptions exif;
    exif.thumbnail = encodeJpeg(syntheticImage(64, 48, 4), 80, TJSAMP_422);
    // 128x80 at 4:2:0 is 8 by 5 whole MCUs, so every step is exact and the pixels must come back
    // unchanged.
    const QByteArray original = photo(syntheticImage(128, 80, 3), TJSAMP_420, progressive, exif);
    QVERIFY(writeFile(path, original));
    for (int code : codes)
        QCOMPARE(transform(path, path, code), 1);
    const QByteArray result = readFile(path);
    QCOMPARE(decode(result), decode(original));
    // The thumbnail turns losslessly too, so it also comes back pixel for pixel.
    QCOMPARE(decode(exifPlaces(exifOf(result)).thumbnail), decode(exif.thumbnail));
    // After the in-place turns the folder holds only the photo, with no temporary file left
    // behind.
    QCOMPARE(folderEntries(dir.path()), QStringList { "IMG_0001.JPG" });
}

void TestLwXform::keepsSegmentsAndRewritesOnlyTheExifItMust_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<int>("thumbSubsamp");
    QTest::addColumn<QSize>("thumbSize");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("count274Before");
    for (bool bigEndian : { false, true }) {
        const char *order = bigEndian ? "MM" : "II";
        // Both byte orders run each case. The -90 row uses a 60x44 4:2:0 thumbnail, which is not a
        // whole number of MCUs, so that thumbnail has to be re-encoded.
        QTest::addRow("%s lossless thumbnail 90", order)
            << bigEndian << int(TJSAMP_444) << QSize(64, 48) << 4 << false;
        QTest::addRow("%s lossless thumbnail 180", order)
            << bigEndian << int(TJSAMP_422) << QSize(64, 48) << 8 << false;
        QTest::addRow("%s re-encoded thumbnail -90", order)
            << bigEndian << int(TJSAMP_420) << QSize(60, 44) << 12 << false;
        // A tag scan that stops at the first word equal to 274 would hit this count instead.
        QTest::addRow("%s count of 274 before Orientation", order)
            << bigEndian << int(TJSAMP_444) << QSize(64, 48) << 4 << true;
    }
}

void TestLwXform::keepsSegmentsAndRewritesOnlyTheExifItMust()
{
    QFETCH(bool, bigEndian);
    QFETCH(int, thumbSubsamp);
    QFETCH(QSize, thumbSize);
    QFETCH(int, code);
    QFETCH(bool, count274Before);
    QTemporaryDir dir;
    const QString source = dir.filePath("a.jpg");
    const QString dest = dir.filePath("b.jpg");
    ExifOptions exif;
    exif.bigEndian = bigEndian;
    exif.count274Before = count274Before;
    exif.thumbnail
        = encodeJpeg(syntheticImage(thumbSize.width(), thumbSize.height(), 5), 85, thumbSubsamp);
    // In the fixture the maker note follows the thumbnail, which forces a larger turned thumbnail
    // to move to the segment's end.
    exif.makerNote = QByteArray("MAKERNOTE-") + QByteArray(300, '\x5A') + "-END";
    // Twelve box-header bytes and 500 more after EOI; they must reach the destination unchanged.
    const QByteArray trailing = QByteArray("\x00\x00\x00\x18"
                                           "ftypmp42",
                                    12)
        + QByteArray(500, 'v');
    const QByteArray original = photo(syntheticImage(96, 64, 6), TJSAMP_420, false, exif,
        { xmpSegment(), iccSegment(), commentSegment("a comment") }, trailing);
    QVERIFY(writeFile(source, original));

    // b.jpg is a new file, and the source must stay byte for byte as written.
    QCOMPARE(transform(source, dest, code), 1);
    const QByteArray result = readFile(dest);
    QCOMPARE(readFile(source), original);
    QVERIFY(result.endsWith(trailing));
    // Only the part before the trailing bytes is decoded; after a quarter turn 96x64 becomes
    // 64x96.
    QCOMPARE(decode(result.left(result.size() - trailing.size())).size(),
        isQuarter(code) ? QSize(64, 96) : QSize(96, 64));

    // Every segment but Exif is there unchanged and in order.
    QList<QByteArray> before = headerSegments(original);
    // With each list's Exif segment removed, the rest (XMP, ICC and comment) must match in bytes
    // and order.
    QList<QByteArray> after = headerSegments(result);
    const QByteArray oldExif = exifOf(original);
    const QByteArray newExif = exifOf(result);
    QVERIFY(!newExif.isEmpty());
    before.removeAll(oldExif);
    after.removeAll(newExif);
    QCOMPARE(after, before);

    // The Exif segment changed only where it must.
    const ExifPlaces oldPlaces = exifPlaces(oldExif);
    const ExifPlaces newPlaces = exifPlaces(newExif);
    QCOMPARE(newPlaces.orientation, 1);
    // The length field equals the segment's size less its two marker bytes, and the whole segment
    // fits a 16-bit length.
    QCOMPARE(be16(newExif, 2), newExif.size() - 2);
    QVERIFY(newExif.size() <= 0xFFFF + 2);
    // The bytes allowed to differ are the length field (bytes 2 and 3), the Orientation value, the
    // two thumbnail value fields, and the old and new thumbnail ranges, each at 10 plus its TIFF
    // offset. Every other old byte must be equal at the same position, which also catches a
    // segment that got shorter.
    const auto changeAllowed = [&](qsizetype at) {
        const auto within = [at](qsizetype start, qsizetype length) {
            return at >= start && at < start + length;
        };
        return within(2, 2) || within(oldPlaces.orientationValue, 2)
            || within(oldPlaces.thumbOffsetValue, 4) || within(oldPlaces.thumbLengthValue, 4)
            || within(10 + oldPlaces.thumbOffset, oldPlaces.thumbLength)
            || within(10 + newPlaces.thumbOffset, newPlaces.thumbLength);
    };
    for (qsizetype at = 0; at < oldExif.size(); ++at)
        if (!changeAllowed(at))
            QVERIFY2(at < newExif.size() && oldExif[at] == newExif[at],
                qPrintable(QString("Exif byte %1 changed").arg(at)));
    // The maker note must keep both its offset in the segment and its bytes.
    const qsizetype makerNote = oldExif.indexOf("MAKERNOTE-");
    QCOMPARE(newExif.indexOf("MAKERNOTE-"), makerNote);
    QCOMPARE(newExif.mid(makerNote, exif.makerNote.size()), exif.makerNote);

    // The thumbnail shows the turned picture: exactly the lossless turn where its size allows.
    const QImage thumbnail = decode(newPlaces.thumbnail);
    // Quarter turns swap the thumbnail's width and height.
    QCOMPARE(thumbnail.size(), isQuarter(code) ? thumbSize.transposed() : thumbSize);
    // Where jpegtran can turn the thumbnail exactly, ours must match it pixel for pixel.
    // Otherwise, as for the 60x44 4:2:0 thumbnail, it must come within 30 dB of Qt's rotation of
    // the decoded original.
    const QByteArray losslessThumb = turnBytesWithJpegtran(exif.thumbnail, code);
    if (!losslessThumb.isEmpty())
        QCOMPARE(thumbnail, decode(losslessThumb));
    else
        QVERIFY(
            psnr(thumbnail, decode(exif.thumbnail).transformed(QTransform().rotate(degrees(code))))
            > 30);
    // A turned thumbnail no larger than the old one stays where it was; a larger one moves to
    // the end, since the maker note follows it.
    if (newPlaces.thumbLength <= oldPlaces.thumbLength)
        QCOMPARE(newPlaces.thumbOffset, oldPlaces.thumbOffset);
    else
        QCOMPARE(newPlaces.thumbOffset, (oldExif.size() - 10 + 1) & ~1);

    // The metadata functions read the reset Orientation from the written file.
    if (count274Before)
        return;
    // The written file's Orientation is read back through the library's own tag lookup.
    QCOMPARE(orientationOf(dest), qint64(1));
}

void TestLwXform::thumbnailThatGrowsMovesOrGrowsInPlace_data()
{
    // Without a maker note the thumbnail is the last thing in the segment and can grow where it
    // is; with one after it, it has to move.
    QTest::addColumn<bool>("makerNoteAfter");
    QTest::newRow("last in the segment: grows in place") << false;
    QTest::newRow("maker note after it: moves to the end") << true;
}

void TestLwXform::thumbnailThatGrowsMovesOrGrowsInPlace()
{
    QFETCH(bool, makerNoteAfter);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    ExifOptions exif;
    // Because of the fitted Huffman tables, the lossless turn, which uses the standard tables,
    // comes out larger than this thumbnail.
    exif.thumbnail = optimizedJpeg(syntheticImage(64, 48, 7), 90);
    if (makerNoteAfter)
        exif.makerNote = QByteArray(101, '\x33');
    const QByteArray original = photo(syntheticImage(64, 64, 8), TJSAMP_444, false, exif);
    QVERIFY(writeFile(path, original));
    QCOMPARE(transform(path, path, 4), 1);

    const QByteArray oldExif = exifOf(original);
    const QByteArray newExif = exifOf(readFile(path));
    const ExifPlaces oldPlaces = exifPlaces(oldExif);
    const ExifPlaces newPlaces = exifPlaces(newExif);
    // Guards the fixture: without growth neither row would test what its name says.
    QVERIFY2(newPlaces.thumbLength > oldPlaces.thumbLength, "the fixture must make it grow");
    // A moved thumbnail starts at the old segment's end in TIFF offsets, rounded up to even.
    // Example: a 2001-byte segment gives (1991 + 1) & ~1 = 1992. A thumbnail that grows in place
    // keeps its old offset.
    const qsizetype expectedOffset
        = makerNoteAfter ? (oldExif.size() - 10 + 1) & ~1 : oldPlaces.thumbOffset;
    QCOMPARE(newPlaces.thumbOffset, expectedOffset);
    // Either way the thumbnail ends the segment.
    QCOMPARE(newExif.size(), 10 + newPlaces.thumbOffset + newPlaces.thumbLength);
    QCOMPARE(be16(newExif, 2), newExif.size() - 2);
    QCOMPARE(decode(newPlaces.thumbnail), decode(turnBytesWithJpegtran(exif.thumbnail, 4)));
    if (makerNoteAfter) {
        // The old thumbnail's bytes no longer hold a picture; the maker note did not move.
        QCOMPARE(newExif.mid(10 + oldPlaces.thumbOffset, oldPlaces.thumbLength),
            QByteArray(oldPlaces.thumbLength, '\0'));
        QCOMPARE(
            newExif.mid(10 + oldPlaces.thumbOffset + oldPlaces.thumbLength, 101), exif.makerNote);
    }
}

void TestLwXform::thumbnailTooLargeForTheSegmentIsMadeSmaller()
{
    // A noisy 4:2:0 thumbnail whose size allows no lossless quarter turn, followed by a maker note
    // that fills the segment almost to its limit: the re-encoded thumbnail cannot go anywhere at
    // full quality.
    QImage noise(200, 148, QImage::Format_RGB888);
    // A linear congruential generator with the classic C library constants and a fixed seed, so
    // the noise is the same on every run; each byte is taken from the top 8 bits of the state.
    quint32 state = 12345;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width() * 3; ++x) {
            state = state * 1103515245u + 12345u;
            noise.scanLine(y)[x] = uchar(state >> 24);
        }
    ExifOptions exif;
    exif.thumbnail = encodeJpeg(noise, 95, TJSAMP_420);
    // 0xFFFF less the length field (2), "Exif\0\0" (6), the TIFF header (8), 200 more bytes and
    // the thumbnail. The maker note fills what is left.
    const int room = 0xFFFF - 2 - 6 - 8 - 200 - exif.thumbnail.size();
    // Checks that the thumbnail leaves room for a maker note of real size.
    QVERIFY(room > 1000);
    exif.makerNote = QByteArray(room, '\x44');
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    const QByteArray original = photo(syntheticImage(64, 64, 9), TJSAMP_420, false, exif);
    QVERIFY(!exifOf(original).isEmpty());
    QVERIFY(writeFile(path, original));

    // Neither 200 nor 148 is a multiple of 16, so the 4:2:0 thumbnail cannot be turned exactly and
    // has to be re-encoded into the little room there is.
    QCOMPARE(transform(path, path, 4), 1);
    const QByteArray newExif = exifOf(readFile(path));
    QVERIFY(newExif.size() <= 0xFFFF + 2);
    QCOMPARE(be16(newExif, 2), newExif.size() - 2);
    const ExifPlaces places = exifPlaces(newExif);
    // The new thumbnail must be no larger than the old one.
    QVERIFY(places.thumbLength <= exif.thumbnail.size());
    const QImage thumbnail = decode(places.thumbnail);
    QVERIFY(!thumbnail.isNull());
    QVERIFY(thumbnail.height() > thumbnail.width()); // the turned aspect
    // The maker note stays at its old offset, byte for byte.
    QCOMPARE(newExif.mid(exifOf(original).indexOf(exif.makerNote), room), exif.makerNote);
}

void TestLwXform::unreadableThumbnailIsLeftAsItWas()
{
    // IFD1 points at bytes that are no JPEG (and at a JPEG cut short): the picture still turns,
    // and the Exif segment changes in its Orientation value only.
    for (const QByteArray &thumbnail :
        { QByteArray(500, '\x11'), encodeJpeg(syntheticImage(64, 48, 22), 80).left(300) }) {
        // Each thumbnail case gets its own folder and file.
        QTemporaryDir dir;
        const QString path = dir.filePath("a.jpg");
        ExifOptions exif;
        exif.thumbnail = thumbnail;
        exif.makerNote = "maker note";
        const QByteArray original = photo(syntheticImage(64, 48, 23), TJSAMP_420, false, exif);
        QVERIFY(writeFile(path, original));
        // A half turn of the main picture, which must succeed despite the thumbnail.
        QCOMPARE(transform(path, path, 8), 1);
        const QByteArray result = readFile(path);
        // The main picture must match jpegtran's half turn.
        QCOMPARE(decode(result), decode(turnBytesWithJpegtran(original, 8)));
        QByteArray expected = exifOf(original);
        const ExifPlaces places = exifPlaces(expected);
        // The expected segment is the old one with only the low byte of the Orientation SHORT set
        // to 1: the second byte with "MM", the first with "II".
        expected[places.orientationValue + (places.bigEndian ? 1 : 0)] = 1;
        QCOMPARE(exifOf(result), expected);
    }
}

void TestLwXform::gridThumbnailFollowsTheTurn_data()
{
    // Bytes of a little-endian Exif segment to change before the turn (none: as written).
    QTest::addColumn<QByteArray>("find");
    QTest::addColumn<QByteArray>("replace");
    QTest::newRow("well-formed") << QByteArray() << QByteArray();
    // These rows break the byte-order mark, the magic number 42, or the count of the thumbnail
    // offset or length entry. In those entries the tag is followed by type 4, LONG, and count 1,
    // which becomes 2.
    QTest::newRow("byte order neither II nor MM")
        << QByteArray("II\x2A\x00", 4) << QByteArray("IX\x2A\x00", 4);
    QTest::newRow("TIFF magic not 42")
        << QByteArray("II\x2A\x00", 4) << QByteArray("II\x2B\x00", 4);
    QTest::newRow("thumbnail offset of count 2")
        << QByteArray("\x01\x02\x04\x00\x01\x00", 6) << QByteArray("\x01\x02\x04\x00\x02\x00", 6);
    QTest::newRow("thumbnail length of count 2")
        << QByteArray("\x02\x02\x04\x00\x01\x00", 6) << QByteArray("\x02\x02\x04\x00\x02\x00", 6);
}

void TestLwXform::gridThumbnailFollowsTheTurn()
{
    // The grid may show a stored thumbnail only where a turn turns it too; one that the turn
    // leaves as it was would show the picture upside down after a half turn. Odd Exif data is
    // read alike by the thumbnail loader, the turn and the metadata functions.
    QFETCH(QByteArray, find);
    QFETCH(QByteArray, replace);
    // Left half red, right half blue. A half turn swaps the sides, so the colours show whether the
    // thumbnail on display was turned too.
    QImage picture(160, 120, QImage::Format_RGB888);
    picture.fill(Qt::blue);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width() / 2; ++x)
            picture.setPixelColor(x, y, Qt::red);
    ExifOptions exif;
    // The stored thumbnail is the same picture at full size, 4:4:4.
    exif.thumbnail = encodeJpeg(picture, 90, TJSAMP_444);
    QByteArray original = photo(picture, TJSAMP_444, false, exif);
    if (!find.isEmpty()) {
        // The first occurrence in the file, checked to exist, is the one replaced.
        const qsizetype at = original.indexOf(find);
        QVERIFY(at > 0);
        original.replace(at, find.size(), replace);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    QVERIFY(writeFile(path, original));
    QCOMPARE(transform(path, path, 8), 1);

    LWBitmap bitmap;
    // A 64x64 box on white, with stored thumbnails preferred over decoding the picture.
    const LWThumbnailSettings settings { QSize(64, 64), qRgb(255, 255, 255),
        LWStoredThumbnail::Prefer };
    QCOMPARE(LWLoadFileThumbnail(path.toStdString(), settings, &bitmap), 1);
    // The 64x48 picture sits from row 8 on: after the half turn blue is on the left.
    const QColor left = bitmap.pixels.pixelColor(8, 32);
    const QColor right = bitmap.pixels.pixelColor(56, 32);
    // The thresholds leave room for JPEG loss and scaling at the colour boundary.
    QVERIFY2(left.blue() > 200 && left.red() < 60, qPrintable(left.name()));
    QVERIFY2(right.red() > 200 && right.blue() < 60, qPrintable(right.name()));

    // The Orientation that the metadata functions read is the one the turn has reset.
    QCOMPARE(orientationOf(path), qint64(1));
}

void TestLwXform::sizesWithoutPerfectTurnAreReencodedWithSourceTables_data()
{
    QTest::addColumn<int>("subsamp");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<int>("code");
    // 100 is not a multiple of the 16-pixel 4:2:0 MCU, so no exact quarter or half turn exists.
    QTest::newRow("420 100x60 90") << int(TJSAMP_420) << QSize(100, 60) << false << 4;
    QTest::newRow("420 100x60 180") << int(TJSAMP_420) << QSize(100, 60) << false << 8;
    QTest::newRow("420 100x60 -90") << int(TJSAMP_420) << QSize(100, 60) << false << 12;
    // Only the width is whole MCUs here; the partial bottom row of 76 - 64 = 12 pixels still
    // blocks an exact turn.
    QTest::newRow("420 96x76 90 (whole width, part height)")
        << int(TJSAMP_420) << QSize(96, 76) << false << 4;
    // Odd sizes for 4:2:2 and 4:4:0, and sizes off the 8-pixel grid for 4:4:4 and gray.
    QTest::newRow("422 odd 71x51 90") << int(TJSAMP_422) << QSize(71, 51) << false << 4;
    QTest::newRow("440 odd 57x45 -90") << int(TJSAMP_440) << QSize(57, 45) << false << 12;
    QTest::newRow("444 63x45 90") << int(TJSAMP_444) << QSize(63, 45) << false << 4;
    QTest::newRow("gray 61x43 -90") << int(TJSAMP_GRAY) << QSize(61, 43) << false << 12;
    QTest::newRow("420 progressive 90x54 180") << int(TJSAMP_420) << QSize(90, 54) << true << 8;
}

void TestLwXform::sizesWithoutPerfectTurnAreReencodedWithSourceTables()
{
    QFETCH(int, subsamp);
    QFETCH(QSize, size);
    QFETCH(bool, progressive);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QString source = dir.filePath("a.jpg");
    const QString dest = dir.filePath("b.jpg");
    ExifOptions exif;
    exif.thumbnail = encodeJpeg(syntheticImage(64, 48, 1), 80, TJSAMP_444);
    const QByteArray trailing("trailing bytes");
    const QByteArray original = photo(syntheticImage(size.width(), size.height(), 10), subsamp,
        progressive, exif, { xmpSegment(), commentSegment("kept") }, trailing);
    QVERIFY(writeFile(source, original));
    // jpegtran's perfect mode refuses this size as well.
    QVERIFY(!turnWithJpegtran(source, code, dir.filePath("refused.jpg")).isEmpty());

    // kind starts at Lossless, so the check proves it was set to Reencoded.
    LWTurnKind kind = LWTurnKind::Lossless;
    QCOMPARE(transform(source, dest, code, &kind), 1);
    QCOMPARE(kind, LWTurnKind::Reencoded);
    const QByteArray result = readFile(dest);
    QVERIFY(result.endsWith(trailing));

    const FrameTables before = readFrame(original);
    const FrameTables after = readFrame(result);
    // Both frames must parse for the comparisons below to mean anything.
    QVERIFY(before.ok && after.ok);
    QCOMPARE(after.progressive, progressive);
    QCOMPARE(after.sampling.size(), before.sampling.size());
    for (int c = 0; c < before.sampling.size(); ++c) {
        const auto [h, v] = before.sampling[c];
        // A quarter turn swaps each component's factors, so 2x1 becomes 1x2, and transposes its
        // quantization table. A half turn keeps both.
        QCOMPARE(after.sampling[c], isQuarter(code) ? qMakePair(v, h) : qMakePair(h, v));
        QCOMPARE(
            after.tables[c], isQuarter(code) ? transposed(before.tables[c]) : before.tables[c]);
    }

    QList<QByteArray> segmentsBefore = headerSegments(original);
    QList<QByteArray> segmentsAfter = headerSegments(result);
    QCOMPARE(exifPlaces(exifOf(result)).orientation, 1);
    segmentsBefore.removeAll(exifOf(original));
    segmentsAfter.removeAll(exifOf(result));
    // Every non-Exif header segment is kept, in order.
    QCOMPARE(segmentsAfter, segmentsBefore);

    const QImage turned = decode(result);
    // The reference is Qt's rotation of the decoded source by the code's angle.
    const QImage expected = decode(original).transformed(QTransform().rotate(degrees(code)));
    QCOMPARE(turned.size(), expected.size());
    const double quality = psnr(turned, expected);
    qInfo("PSNR of the re-encoded turn: %.1f dB", quality);
    // A synthetic picture full of hard edges, at quality 88: one more generation of loss. A
    // misplaced plane or a one-pixel shift gives far less.
    QVERIFY2(quality > 32, qPrintable(QString::number(quality)));
}

void TestLwXform::cmykKeepsItsInksOnBothPaths_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("lossless");
    QTest::newRow("lossless 64x48") << QSize(64, 48) << true;
    QTest::newRow("re-encoded 60x44") << QSize(60, 44) << false;
}

void TestLwXform::cmykKeepsItsInksOnBothPaths()
{
    QFETCH(QSize, size);
    QFETCH(bool, lossless);
    QTemporaryDir dir;
    const QString source = dir.filePath("a.jpg");
    const QString dest = dir.filePath("b.jpg");
    // A 4:2:0 four-channel file. 64x48 is whole MCUs and turns exactly; 60x44 is not and has to be
    // re-encoded.
    const QByteArray original
        = encodeCmyk(syntheticImage(size.width(), size.height(), 21), TJSAMP_420);
    QVERIFY(writeFile(source, original));
    // kind starts at the value the row does not expect.
    LWTurnKind kind = lossless ? LWTurnKind::Reencoded : LWTurnKind::Lossless;
    QCOMPARE(transform(source, dest, 4, &kind), 1);
    QCOMPARE(kind, lossless ? LWTurnKind::Lossless : LWTurnKind::Reencoded);
    const QByteArray result = readFile(dest);
    QCOMPARE(headerSegments(result), headerSegments(original)); // the Adobe segment above all
    const QImage turned = decodeCmyk(result);
    if (lossless) {
        // The exact path must match jpegtran pixel for pixel; the re-encoded path must stay above
        // 32 dB.
        QCOMPARE(turned, decodeCmyk(turnBytesWithJpegtran(original, 4)));
    } else {
        const QImage expected = decodeCmyk(original).transformed(QTransform().rotate(90));
        const double quality = psnr(turned, expected);
        QVERIFY2(quality > 32, qPrintable(QString::number(quality)));
    }
}

void TestLwXform::damagedOrForeignInputChangesNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expected");
    // A well-formed baseline 4:2:0 file that the damaged variants are cut or patched from.
    const QByteArray good = photo(syntheticImage(64, 48, 11), TJSAMP_420, false, ExifOptions {});
    int sof = 0;
    // Finds the SOF0 or SOF2 marker by stepping over segment lengths from offset 2; sof is the
    // offset of its 0xFF.
    for (qsizetype at = 2; at + 4 < good.size(); at += 2 + be16(good, at + 2))
        if (quint8(good[at + 1]) == 0xC0 || quint8(good[at + 1]) == 0xC2) {
            sof = int(at);
            break;
        }
    QVERIFY(sof > 0);
    // Each row gives the code that every call on it must return.
    QTest::newRow("zero length") << QByteArray() << -9;
    QTest::newRow("text named .jpg") << QByteArray("not a picture at all\n") << -9;
    QTest::newRow("PNG named .jpg") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << -9;
    QTest::newRow("truncated in the scan") << good.left(good.size() * 2 / 3) << -7;
    QTest::newRow("EOI missing") << good.left(good.size() - 2) << -7;
    // Keeps the marker, the length and the precision byte, and cuts the rest of the frame header.
    QTest::newRow("truncated in the header") << good.left(sof + 5) << -9;
    QByteArray twelveBit = good;
    // The byte after the marker and the length is the sample precision; 12 replaces 8.
    twelveBit[sof + 4] = 12;
    QTest::newRow("12-bit samples") << twelveBit << -12;
    // Small files whose header claims 60000x60000 (a decompression bomb), baseline and
    // progressive, and one a pixel wider, which only the re-encode path could take.
    const QByteArray progressive
        = photo(syntheticImage(64, 48, 11), TJSAMP_420, true, ExifOptions {});
    for (const auto &[name, source, width] :
        { std::tuple { "baseline", good, 60000 }, std::tuple { "progressive", progressive, 60000 },
            std::tuple { "baseline", good, 60001 } }) {
        QByteArray huge = source;
        // The first letter of name picks the SOF0 or SOF2 marker. Height sits at +5 and +6 and
        // width at +7 and +8, big-endian.
        const qsizetype frame = huge.indexOf(name[0] == 'b' ? "\xFF\xC0" : "\xFF\xC2");
        QVERIFY(frame > 0);
        // 60000 is 0xEA60, written high byte first. The 60001-pixel width is not a multiple of 16,
        // which is why only the re-encode path could take it.
        huge[frame + 5] = char(60000 >> 8);
        huge[frame + 6] = char(60000 & 0xFF);
        huge[frame + 7] = char(width >> 8);
        huge[frame + 8] = char(width & 0xFF);
        QTest::addRow("%s header claims %dx60000", name, width) << huge << -7;
    }
    QByteArray lossless = good;
    // SOF3 declares the lossless process.
    lossless[sof + 1] = char(0xC3);
    QTest::newRow("lossless process") << lossless << -12;
    // A restart marker in a scan that declares no restart interval: libjpeg warns about it.
    QByteArray strayMarker = good;
    // Forty bytes before the end lies inside the scan data of this small file; FF D3 is RST3.
    const qsizetype middle = good.size() - 40;
    strayMarker[middle] = char(0xFF);
    strayMarker[middle + 1] = char(0xD3);
    QTest::newRow("stray marker in the scan") << strayMarker << -7;
}

// Each input goes through an in-place turn, a turn into another file and an in-place re-save. All
// three must return the same code and leave both files and the folder as they were.
void TestLwXform::damagedOrForeignInputChangesNothing()
{
    QFETCH(QByteArray, content);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("IMG_0002.jpg");
    const QString other = dir.filePath("out.jpg");
    QVERIFY(writeFile(path, content));
    // Existing output that a failed turn must not touch.
    QVERIFY(writeFile(other, "old output"));
    QCOMPARE(transform(path, path, 4), expected);
    QCOMPARE(transform(path, other, 8), expected);
    QCOMPARE(LWResaveJpegFile(path.toStdString(), path.toStdString()), expected);
    QCOMPARE(readFile(path), content);
    QCOMPARE(readFile(other), QByteArray("old output"));
    QCOMPARE(folderEntries(dir.path()), QStringList({ "IMG_0002.jpg", "out.jpg" }));
}

void TestLwXform::lackOfMemoryIsNoUnsupportedFeature()
{
#if PIVORA_TEST_ASAN
    QSKIP("an address-space limit cannot be combined with AddressSanitizer");
#else
    // -16 would make the worker re-save the photo (a lossy step), so a turn that fails for want
    // of memory must say so instead.
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    // 4000x4000 progressive 4:2:0, large enough that its coefficients cannot fit under the limit
    // set below.
    const QByteArray original = encodeJpeg(syntheticImage(4000, 4000, 25), 80, TJSAMP_420, true);
    QVERIFY(writeFile(path, original));
    const std::string file = path.toStdString();
    int channel[2];
    // The child reports through the pipe. The parent closes its write end, so the read sees end of
    // file if the child dies without writing.
    QCOMPARE(::pipe(channel), 0);
    const pid_t child = ::fork();
    // Only the forked child runs under the limit, so the test process keeps its own address space.
    if (child == 0) {
        // Room for reading the file, none for the coefficients of 4000x4000 pixels (~48 MB).
        long pages = 0;
        // The first field of statm is the process's total size in pages.
        if (FILE *status = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(status, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(status);
        }
        // The current size plus 24 MiB. 4000x4000 at 4:2:0 holds 16M + 2 × 4M = 24M coefficients
        // of 2 bytes each, about 48 MB.
        const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (24 << 20);
        const rlimit limit { room, room };
        int result = 0;
        // If the size cannot be read or the limit cannot be set, result stays 0 and the comparison
        // with -1 fails.
        if (pages > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0)
            result = LWTransformJpegFile(file, file, 4, nullptr);
        (void)!::write(channel[1], &result, sizeof result);
        ::_exit(0);
    }
    QVERIFY(child > 0);
    ::close(channel[1]);
    int result = 0;
    const bool got = ::read(channel[0], &result, sizeof result) == sizeof result;
    ::close(channel[0]);
    // Reaps the child before checking what it sent.
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    QVERIFY(got);
    // Lack of memory has to come back as -1, and the file must be untouched.
    QCOMPARE(result, -1);
    QCOMPARE(readFile(path), original);
#endif
}

void TestLwXform::readOnlyDestinationGives805_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<bool>("lockFolder");
    QTest::addColumn<int>("fileMode");
    // Rows: a 0444 file turned in place or as destination, 0464 where only the group may write,
    // and a 0555 folder for a new file or for an in-place turn.
    QTest::newRow("read-only file in place") << true << false << 0444;
    QTest::newRow("read-only destination file") << false << false << 0444;
    QTest::newRow("group-writable only") << true << false << 0464;
    QTest::newRow("read-only folder, new file") << false << true << 0644;
    QTest::newRow("read-only folder, in place") << true << true << 0644;
}

void TestLwXform::readOnlyDestinationGives805()
{
    QFETCH(bool, inPlace);
    QFETCH(bool, lockFolder);
    QFETCH(int, fileMode);
    QTemporaryDir sourceDir;
    QTemporaryDir destDir;
    const QByteArray original
        = photo(syntheticImage(64, 48, 12), TJSAMP_420, false, ExifOptions {});
    // The folder that must list the same entries afterwards.
    const QString folder = inPlace ? sourceDir.path() : destDir.path();
    const QString source = sourceDir.filePath("a.jpg");
    const QString dest = inPlace ? source : destDir.filePath(lockFolder ? "new.jpg" : "b.jpg");
    QVERIFY(writeFile(source, original));
    if (!inPlace && !lockFolder)
        QVERIFY(writeFile(dest, "previous"));
    // Only an existing destination gets the row's mode.
    if (QFileInfo::exists(dest))
        QCOMPARE(::chmod(QFile::encodeName(dest).constData(), mode_t(fileMode)), 0);
    const QStringList entries = folderEntries(folder);
    // 0555 leaves the folder readable and searchable but not writable.
    if (lockFolder)
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

    const int result = transform(source, dest, 4);
    // The re-save must refuse the same destination with the same code.
    const int resaved = LWResaveJpegFile(source.toStdString(), dest.toStdString());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The folder was made writable again before these checks, so QTemporaryDir can remove it even
    // when a check fails.
    QCOMPARE(result, -805);
    QCOMPARE(resaved, -805);
    QCOMPARE(readFile(source), original);
    QCOMPARE(folderEntries(folder), entries);
}

void TestLwXform::missingFilesAndBadCodes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("expected");
    // All paths are relative to the test folder; "sub" is a folder and "fifo.jpg" a named pipe,
    // both made below.
    QTest::newRow("missing source") << "missing.jpg"
                                    << "out.jpg" << 4 << -10;
    QTest::newRow("missing destination folder") << "a.jpg"
                                                << "nowhere/out.jpg" << 4 << -10;
    QTest::newRow("code 0") << "a.jpg"
                            << "out.jpg" << 0 << -13;
    QTest::newRow("code 5") << "a.jpg"
                            << "out.jpg" << 5 << -13;
    QTest::newRow("folder as source") << "sub"
                                      << "out.jpg" << 4 << -9;
    QTest::newRow("FIFO as source") << "fifo.jpg"
                                    << "out.jpg" << 4 << -9;
    QTest::newRow("folder as destination") << "a.jpg"
                                           << "sub" << 4 << -5;
}

void TestLwXform::missingFilesAndBadCodes()
{
    QFETCH(QString, source);
    QFETCH(QString, dest);
    QFETCH(int, code);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QByteArray original
        = photo(syntheticImage(64, 48, 13), TJSAMP_420, false, ExifOptions {});
    QVERIFY(writeFile(dir.filePath("a.jpg"), original));
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    // A FIFO named like a photo; the test expects the same -9 as text named .jpg, and the call
    // must return rather than wait on the pipe.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("fifo.jpg")).constData(), 0644), 0);
    const QStringList entries = folderEntries(dir.path());
    // kind starts at Reencoded; after each failure it must read Lossless.
    LWTurnKind kind = LWTurnKind::Reencoded;
    QCOMPARE(transform(dir.filePath(source), dir.filePath(dest), code, &kind), expected);
    QCOMPARE(kind, LWTurnKind::Lossless);
    QCOMPARE(readFile(dir.filePath("a.jpg")), original);
    QCOMPARE(folderEntries(dir.path()), entries);
}

void TestLwXform::failedWriteLeavesDestinationAndNoTemporary_data()
{
    QTest::addColumn<bool>("unnamed");
    QTest::newRow("unnamed temporary") << true;
    QTest::newRow("named temporary") << false;
}

void TestLwXform::failedWriteLeavesDestinationAndNoTemporary()
{
    QFETCH(bool, unnamed);
    // The row decides whether the temporary file is unnamed or named.
    LWSetTempFileOptions(unnamed, true);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    const QByteArray original
        = photo(syntheticImage(256, 256, 14), TJSAMP_420, false, ExifOptions {});
    QVERIFY(writeFile(path, original));
    // A file size limit makes the write fail part-way, as a full disk would.
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process. The limit and the handler are restored right after the call.
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Half the original's size, so the write stops part-way.
    limited.rlim_cur = rlim_t(original.size() / 2);
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const int result = transform(path, path, 8);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);
    // The failed write gives -5, the file keeps its bytes, and no temporary is left in the folder.
    QCOMPARE(result, -5);
    QCOMPARE(readFile(path), original);
    QCOMPARE(folderEntries(dir.path()), QStringList { "a.jpg" });
    // With the limit gone the same turn succeeds through the same kind of temporary file.
    QCOMPARE(transform(path, path, 8), 1);
    QCOMPARE(folderEntries(dir.path()), QStringList { "a.jpg" });
}

void TestLwXform::keepsModeOwnerAndExtendedAttributes()
{
    QTemporaryDir dir;
    QTemporaryDir otherDir;
    const QString path = dir.filePath("a.jpg");
    const QByteArray original
        = photo(syntheticImage(64, 48, 15), TJSAMP_420, false, ExifOptions {});
    QVERIFY(writeFile(path, original));
    const QByteArray encoded = QFile::encodeName(path);
    QCOMPARE(::chmod(encoded.constData(), 0640), 0);
    // Only root may give the file another owner, so the owner checks run only then.
    const bool root = ::geteuid() == 0;
    if (root)
        QCOMPARE(::chown(encoded.constData(), 1234, 5678), 0);
    // A 7-byte user attribute; some file systems refuse user attributes, and then that check is
    // left out.
    const bool xattrs = ::setxattr(encoded.constData(), "user.xdg.tags", "holiday", 7, 0) == 0;
    if (!xattrs)
        qInfo("this file system holds no user extended attributes; that part is not checked");

    const auto checkAttributes = [&](const QString &in_file) {
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(in_file).constData(), &st), 0);
        // Compares the permission bits, including setuid, setgid and sticky.
        QCOMPARE(int(st.st_mode & 07777), 0640);
        if (root) {
            QCOMPARE(int(st.st_uid), 1234);
            QCOMPARE(int(st.st_gid), 5678);
        }
        if (xattrs) {
            // Sixteen zeroed bytes, so the 7-byte value reads as a terminated string.
            char value[16] = {};
            QCOMPARE(::getxattr(QFile::encodeName(in_file).constData(), "user.xdg.tags", value,
                         sizeof value),
                ssize_t(7));
            QCOMPARE(QByteArray(value), QByteArray("holiday"));
        }
    };
    // In place: the new file takes the old one's attributes.
    QCOMPARE(transform(path, path, 4), 1);
    checkAttributes(path);
    // Into another folder: a new destination takes the source's.
    const QString copy = otherDir.filePath("a.jpg");
    // A new file in another folder takes its mode, owner and attributes from the source.
    QCOMPARE(transform(path, copy, 4), 1);
    checkAttributes(copy);
    // path was already turned in place above, so the copy is compared with jpegtran's turn of that
    // turned file.
    QCOMPARE(decode(readFile(copy)), decode(turnBytesWithJpegtran(readFile(path), 4)));
}

void TestLwXform::otherUsersNeedWriteAccessToo_data()
{
    QTest::addColumn<int>("fileMode"); // -1: the destination does not exist yet
    QTest::addColumn<int>("expected");
    // Another user's file is not replaced: the new file could not keep its owner.
    QTest::newRow("root's file, writable for all") << 0666 << -577;
    QTest::newRow("root's file, writable for root only") << 0644 << -805;
    QTest::newRow("new file") << -1 << 1;
}

void TestLwXform::otherUsersNeedWriteAccessToo()
{
    QFETCH(int, fileMode);
    QFETCH(int, expected);
    if (::geteuid() != 0)
        QSKIP("needs root to act as another user");
    // A folder everybody may write to, as shared photo folders often are.
    QTemporaryDir dir;
    // 0777 lets the unprivileged child create files in the folder.
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    const QString source = dir.filePath("a.jpg");
    const QString dest = dir.filePath("b.jpg");
    const QByteArray original
        = photo(syntheticImage(64, 48, 24), TJSAMP_420, false, ExifOptions {});
    QVERIFY(writeFile(source, original));
    QCOMPARE(::chmod(QFile::encodeName(source).constData(), 0644), 0);
    if (fileMode >= 0) {
        QVERIFY(writeFile(dest, "root's"));
        QCOMPARE(::chmod(QFile::encodeName(dest).constData(), mode_t(fileMode)), 0);
    }
    // The turn runs in a child process as "nobody"; the result comes back through a pipe.
    constexpr int kNoWayIn = 1000;
    int channel[2];
    QCOMPARE(::pipe(channel), 0);
    const std::string in = source.toStdString();
    const std::string out = dest.toStdString();
    const pid_t child = ::fork();
    if (child == 0) {
        int result = 0;
        // setgid has to come before setuid, because after dropping the user id the process may no
        // longer change its group. 65534 is the id the comment above calls "nobody".
        if (::setgid(65534) == 0 && ::setuid(65534) == 0)
            result = ::access(in.c_str(), R_OK) == 0 ? LWTransformJpegFile(in, out, 4, nullptr)
                                                     : kNoWayIn;
        (void)!::write(channel[1], &result, sizeof result);
        ::_exit(0);
    }
    QVERIFY(child > 0);
    ::close(channel[1]);
    int result = 0;
    const bool got = ::read(channel[0], &result, sizeof result) == sizeof result;
    ::close(channel[0]);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    QVERIFY(got);
    // kNoWayIn means the child could not read the source, which happens when a parent folder is
    // closed to other users; the test is then skipped, not failed.
    if (result == kNoWayIn)
        QSKIP("the temporary folder's parent is closed to other users");
    QCOMPARE(result, expected);
    // On success the destination holds the turn; on refusal the root-owned file keeps its content.
    if (expected == 1)
        QCOMPARE(decode(readFile(dest)), decode(turnBytesWithJpegtran(original, 4)));
    else
        QCOMPARE(readFile(dest), QByteArray("root's"));
    // No temporary is left in the shared folder.
    QCOMPARE(folderEntries(dir.path()), QStringList({ "a.jpg", "b.jpg" }));
}

void TestLwXform::linkNamedAsSourceAndDestStaysALink()
{
    QTemporaryDir dir;
    const QString real = dir.filePath("real.jpg");
    const QString link = dir.filePath("link.jpg");
    const QByteArray original
        = photo(syntheticImage(64, 48, 16), TJSAMP_420, false, ExifOptions {});
    QVERIFY(writeFile(real, original));
    // The link target is the relative name "real.jpg" in the same folder.
    QVERIFY(QFile::link("real.jpg", link));
    // A turn through the link must leave the link a link and write the turned picture into its
    // target.
    QCOMPARE(transform(link, link, 4), 1);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QFileInfo(real).absoluteFilePath());
    QCOMPARE(decode(readFile(real)), decode(turnBytesWithJpegtran(original, 4)));
    QCOMPARE(folderEntries(dir.path()), QStringList({ "link.jpg", "real.jpg" }));
}

void TestLwXform::temporaryFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("temporary");
    // Names that LWTempFileName makes, with and without a folder, followed by look-alikes that
    // must be rejected.
    QTest::newRow("ours") << QString::fromStdString(LWTempFileName()) << true;
    QTest::newRow("ours, as a path")
        << "/photos/" + QString::fromStdString(LWTempFileName()) << true;
    QTest::newRow("photo") << "IMG_0001.JPG" << false;
    QTest::newRow("hidden photo") << ".IMG_0001.jpg" << false;
    // The accepted form has a pid, a 32-hex-digit boot id, a sequence number and ".tmp"; each of
    // these three rows breaks one part.
    QTest::newRow("short boot id") << ".pivora-12-abc-1.tmp" << false;
    QTest::newRow("no pid") << ".pivora--0123456789abcdef0123456789abcdef-1.tmp" << false;
    QTest::newRow("other suffix") << ".pivora-12-0123456789abcdef0123456789abcdef-1.jpg" << false;
}

void TestLwXform::temporaryFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, temporary);
    QCOMPARE(LWIsTempFileName(name.toStdString()), temporary);
}

void TestLwXform::removesOnlyStaleTemporaries()
{
    QTemporaryDir dir;
    const std::string ours = LWTempFileName();
    // The boot id sits between the pid and the sequence number.
    const QString oursName = QString::fromStdString(ours);
    // Split at '-', section 0 is ".pivora", 1 the pid, 2 the boot id and 3 the sequence with
    // ".tmp".
    const QString bootId = oursName.section('-', 2, 2);
    // A child that exits at once and is reaped leaves a pid with no running process.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    QVERIFY(child > 0);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    // A file from that dead writer under this boot id, which counts as stale whatever its age.
    const QString deadWriter = QString(".pivora-%1-%2-0.tmp").arg(child).arg(bootId);
    const QString otherBoot = ".pivora-%1-0123456789abcdef0123456789abcdef-%2.tmp";
    // This process's pid under another boot id, backdated two hours below.
    const QString earlierBoot = otherBoot.arg(::getpid()).arg(0);
    // Another boot id may be another machine at work on a shared folder: a fresh file stays.
    const QString otherMachine = otherBoot.arg(::getpid()).arg(1);
    // Besides the fresh file, this process's own temporary, a photo and a name that only looks
    // like a temporary must all survive.
    const QStringList keep { oursName, otherMachine, "IMG_0001.JPG", ".pivora-notes.tmp" };
    for (const QString &name : keep + QStringList { deadWriter, earlierBoot })
        QVERIFY(writeFile(dir.filePath(name), "x"));
    // Sets both access and modification times to two hours before now.
    const timeval twoHoursAgo[2] = { { ::time(nullptr) - 7200, 0 }, { ::time(nullptr) - 7200, 0 } };
    QCOMPARE(::utimes(QFile::encodeName(dir.filePath(earlierBoot)).constData(), twoHoursAgo), 0);
    LWRemoveStaleTempFiles(dir.path().toStdString());
    QStringList expected = keep;
    // Sorted to match folderEntries' order by name.
    expected.sort();
    QCOMPARE(folderEntries(dir.path()), expected);
}

#if !PIVORA_TEST_ASAN
namespace {

// A line of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when it cannot be read.
long statusKiB(const char *in_name)
{
    // Stays -1 when the file cannot be opened or the line is missing.
    long value = -1;
    if (FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        // atol skips the spaces after the name and stops at " kB".
        while (std::fgets(line, sizeof line, status))
            if (std::strncmp(line, in_name, std::strlen(in_name)) == 0)
                value = std::atol(line + std::strlen(in_name));
        std::fclose(status);
    }
    return value;
}

// How far a turn of in_path in a child process raised its peak resident memory, in KiB.
long turnPeakKiB(const std::string &in_path)
{
    // Runs the in-place turn in a forked child and sends back VmHWM less the VmRSS read before the
    // turn. Any failed turn, reading, fork or pipe gives -1.
    int channel[2];
    if (::pipe(channel) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const long before = statusKiB("VmRSS:");
        const int result = LWTransformJpegFile(in_path, in_path, 4, nullptr);
        const long peak = result == 1 && before >= 0 ? statusKiB("VmHWM:") - before : -1;
        (void)!::write(channel[1], &peak, sizeof peak);
        ::_exit(0);
    }
    ::close(channel[1]);
    long peak = -1;
    // A failed fork or a short read both give -1.
    if (child < 0 || ::read(channel[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    ::close(channel[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return peak;
}

} // namespace
#endif

void TestLwXform::trailingDataIsNotHeldInMemory()
{
#if PIVORA_TEST_ASAN
    QSKIP("AddressSanitizer's shadow memory hides what the turn itself holds");
#else
    // The bytes after the picture are copied from file to file in pieces: 256 MiB of them raise
    // the peak by far less than their size.
    QTemporaryDir dir;
    // A 1000x750 picture; the result is checked below to decode as 750x1000.
    const QByteArray photo = encodeJpeg(syntheticImage(1000, 750, 26), 85, TJSAMP_420);
    const QString plain = dir.filePath("plain.jpg");
    const QString trailed = dir.filePath("trailed.jpg");
    QVERIFY(writeFile(plain, photo));
    {
        QFile file(trailed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(photo) == photo.size());
        // 256 chunks of 1 MiB, all 0x5A, written after EOI.
        const QByteArray chunk(1 << 20, '\x5A');
        for (int i = 0; i < 256; ++i)
            QVERIFY(file.write(chunk) == chunk.size());
    }
    // The same picture with and without the trailer, each turned in its own child.
    const long alone = turnPeakKiB(plain.toStdString());
    const long withTrailer = turnPeakKiB(trailed.toStdString());
    QVERIFY(alone >= 0);
    QVERIFY(withTrailer >= 0);
    // The trailer may add less than 32 MiB to the peak, though it is 256 MiB long.
    QVERIFY2(withTrailer - alone < 32 * 1024,
        qPrintable(QStringLiteral("peak %1 KiB alone, %2 KiB with the trailer")
                       .arg(alone)
                       .arg(withTrailer)));
    const QByteArray result = readFile(trailed);
    // The trailer stays the last 256 MiB of the file, and the picture before it decodes with width
    // and height swapped.
    const qsizetype mainSize = result.size() - (qsizetype(256) << 20);
    QVERIFY(mainSize > 0);
    QCOMPARE(decode(result.left(mainSize)).size(), QSize(750, 1000));
    QVERIFY(std::all_of(
        result.cbegin() + mainSize, result.cend(), [](char in_c) { return in_c == '\x5A'; }));
#endif
}

void TestLwXform::resaveGivesBaselineTheTransformAccepts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    ExifOptions exif;
    exif.thumbnail = encodeJpeg(syntheticImage(64, 48, 2), 80, TJSAMP_444);
    const QByteArray trailing("after EOI");
    // 4:2:0 at this size allows no lossless quarter turn; the re-save's 4:4:4 does.
    const QByteArray original = photo(syntheticImage(104, 72, 17), TJSAMP_420, true, exif,
        { xmpSegment(), commentSegment("kept") }, trailing);
    QVERIFY(writeFile(path, original));
    // Re-saves in place.
    QCOMPARE(LWResaveJpegFile(path.toStdString(), path.toStdString()), 1);
    const QByteArray resaved = readFile(path);
    int sof = 0;
    // All collected header segments are kept, and the frame becomes baseline SOF0.
    QCOMPARE(headerSegments(resaved, &sof), headerSegments(original));
    QCOMPARE(sof, 0xC0);
    QVERIFY(resaved.endsWith(trailing));
    const double quality = psnr(decode(resaved), decode(original));
    qInfo("PSNR of the re-save: %.1f dB", quality);
    // The re-save may cost little quality: more than 38 dB against the source.
    QVERIFY(quality > 38);
    LWTurnKind kind = LWTurnKind::Reencoded;
    // After the re-save a quarter turn must take the lossless path and match jpegtran.
    QCOMPARE(transform(path, path, 4, &kind), 1);
    QCOMPARE(kind, LWTurnKind::Lossless);
    QCOMPARE(decode(readFile(path)), decode(turnBytesWithJpegtran(resaved, 4)));
}

void TestLwXform::resaveRefusesDamagedSource()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    const QByteArray good = photo(syntheticImage(64, 48, 18), TJSAMP_420, false, ExifOptions {});
    // Three quarters of the file is kept, cutting it inside the scan; the re-save must return -7
    // and leave the file as it was.
    const QByteArray truncated = good.left(good.size() * 3 / 4);
    QVERIFY(writeFile(path, truncated));
    QCOMPARE(LWResaveJpegFile(path.toStdString(), path.toStdString()), -7);
    QCOMPARE(readFile(path), truncated);
}

void TestLwXform::exiftoolFindsNothingNewAfterATurn()
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        QSKIP("exiftool is not installed");
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    const QString thumb = dir.filePath("thumb.jpg");
    // A camera-like file: exiftool writes the Exif, a 4:2:0 160x120 thumbnail with bars.
    QVERIFY(writeFile(path, encodeJpeg(syntheticImage(300, 200, 19), 90, TJSAMP_420)));
    QVERIFY(writeFile(thumb, encodeJpeg(syntheticImage(160, 120, 20), 80, TJSAMP_420)));
    // Runs exiftool and returns its standard output, whatever was written within 60 s.
    const auto exiftool = [](const QStringList &in_args) {
        QProcess process;
        process.start("exiftool", in_args);
        process.waitForFinished(60000);
        return process.readAllStandardOutput();
    };
    // Writes Make, a numeric Orientation of 6 and the 160x120 thumbnail.
    exiftool({ "-q", "-overwrite_original", "-Make=Test", "-Orientation#=6",
        "-ThumbnailImage<=" + thumb, path });
    // The validation and warning output before the turn; the turn must not change a line of it.
    const QByteArray before = exiftool({ "-validate", "-warning", "-a", "-s", path });
    QCOMPARE(exiftool({ "-n", "-s3", "-Orientation", path }).trimmed(), QByteArray("6"));

    QCOMPARE(transform(path, path, 4), 1);
    const QByteArray after = exiftool({ "-validate", "-warning", "-a", "-s", path });
    QCOMPARE(after, before);
    // Orientation is reset to 1, and the stored thumbnail turns from 160x120 to 120x160.
    QCOMPARE(exiftool({ "-n", "-s3", "-Orientation", path }).trimmed(), QByteArray("1"));
    const QImage thumbnail = decode(exiftool({ "-b", "-ThumbnailImage", path }));
    QCOMPARE(thumbnail.size(), QSize(120, 160));
}

// QTEST_GUILESS_MAIN builds a main without a GUI application. The .moc include supplies the
// meta-object code for the Q_OBJECT class defined in this .cpp.
QTEST_GUILESS_MAIN(TestLwXform)
#include "tst_lwxform.moc"
