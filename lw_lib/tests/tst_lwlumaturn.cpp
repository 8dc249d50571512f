// Tests of the turns that move coefficients: the lossless turn of any sampling against the perfect
// transform of jpegtran, and the turn that keeps the luma exact (which sizes take it, every luma
// block against the source's block turned in the sample domain, the colour against the whole
// re-encode); and what every turn keeps of the source's coding and segments.
#include "lwxform.h"
#include "lwxform_jpeg.h"

#include "testjpeg.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>

using namespace testjpeg;

namespace {

// One component's real blocks (no MCU padding) as libjpeg reads them.
struct Component
{
    int h = 0;
    int v = 0;
    // width_in_blocks counts the blocks holding real samples, the last possibly part padding, but
    // not the blocks that round up to a whole MCU. Example: a 40-sample-wide 4:2:0 luma is 5
    // blocks, though its MCUs span 48 samples.
    int wide = 0; // blocks
    int high = 0;
    // libjpeg keeps quantization steps in natural order, the same order as each block's
    // coefficients, so step i scales coefficient i.
    std::array<int, DCTSIZE2> quant {}; // natural order
    std::vector<std::array<JCOEF, DCTSIZE2>> blocks; // row by row

    // No bounds check: x must be below wide and y below high.
    const JCOEF *block(int x, int y) const { return blocks[size_t(y) * wide + x].data(); }
};

struct Coefficients
{
    // Stays false unless the whole read finished; every failure returns a default Coefficients.
    bool ok = false;
    int width = 0;
    int height = 0;
    bool progressive = false;
    // In MCUs; 0 when the file has no restart markers.
    int restartInterval = 0;
    std::vector<Component> components;
};

struct ReadError
{
    // pub must stay the first member: libjpeg hands the handlers a pointer to it, and failRead
    // casts that pointer back to the whole ReadError.
    jpeg_error_mgr pub;
    jmp_buf jump;
};

[[noreturn]] void failRead(j_common_ptr info)
{
    // Jumps back to the setjmp of whichever function installed this manager; libjpeg's default
    // error_exit would end the process.
    std::longjmp(reinterpret_cast<ReadError *>(info->err)->jump, 1);
}

void warnRead(j_common_ptr info, int level)
{
    // Level -1 is a warning about corrupt data, which libjpeg otherwise passes over, padding what
    // is missing; making it fatal lets damaged files fail the read. Trace messages (level 0 and
    // up) are dropped, not printed.
    if (level < 0)
        failRead(info);
}

Coefficients readCoefficients(const QByteArray &jpeg)
{
    Coefficients result;
    jpeg_decompress_struct info {};
    ReadError error {};
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = failRead;
    error.pub.emit_message = warnRead;
    jpeg_create_decompress(&info);
    // setjmp returns 0 on the first pass and nonzero when failRead jumps back, which destroys the
    // decompressor and reports failure through ok staying false.
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return Coefficients();
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()),
        static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Reads every scan into one virtual block array per component, keeping the quantized
    // coefficients with no inverse DCT, so progressive files come out complete too.
    jvirt_barray_ptr *arrays = jpeg_read_coefficients(&info);
    result.width = int(info.image_width);
    result.height = int(info.image_height);
    result.progressive = info.progressive_mode;
    result.restartInterval = int(info.restart_interval);
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &from = info.comp_info[c];
        Component component;
        component.h = from.h_samp_factor;
        component.v = from.v_samp_factor;
        component.wide = int(from.width_in_blocks);
        component.high = int(from.height_in_blocks);
        for (int i = 0; i < DCTSIZE2; ++i)
            component.quant[i] = from.quant_table->quantval[i];
        for (int y = 0; y < component.high; ++y) {
            // One block row at a time and read-only (FALSE), so libjpeg may page the array.
            JBLOCKARRAY row = (*info.mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(&info), arrays[c], JDIMENSION(y), 1, FALSE);
            for (int x = 0; x < component.wide; ++x) {
                std::array<JCOEF, DCTSIZE2> block;
                std::copy(row[0][x], row[0][x] + DCTSIZE2, block.begin());
                component.blocks.push_back(block);
            }
        }
        result.components.push_back(std::move(component));
    }
    // Reads on to EOI; a warning raised there still fails the read.
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    result.ok = true;
    return result;
}

// Orthonormal 8-point DCT basis, in doubles: the test's own transform, so the expectation owes
// nothing to the coefficient rules of the code under test.
double basis(int frequency, int sample)
{
    // The DC row's scale is smaller so that every row has unit length. Example: basis(0, s) is
    // 1/√8 ≈ 0.354 for any s, so a block with only a DC of 10 at step 16 gives 160 × 0.354 × 0.354
    // = 20 in each sample. Samples stay centred on 0; no 128 is added.
    const double scale = frequency == 0 ? std::sqrt(1.0 / 8) : std::sqrt(2.0 / 8);
    return scale * std::cos((2 * sample + 1) * frequency * M_PI / 16);
}

using Samples = std::vector<double>; // a plane, row by row

// The samples a component's blocks (dequantized) stand for, padding of edge blocks included.
Samples samplesOf(const Component &component)
{
    // Every real block is covered in full, so the plane is 8 × wide samples across even when the
    // picture ends inside the last block.
    const int planeWidth = component.wide * DCTSIZE;
    Samples plane(size_t(planeWidth) * component.high * DCTSIZE, 0.0);
    for (int by = 0; by < component.high; ++by) {
        for (int bx = 0; bx < component.wide; ++bx) {
            const JCOEF *block = component.block(bx, by);
            for (int y = 0; y < DCTSIZE; ++y) {
                for (int x = 0; x < DCTSIZE; ++x) {
                    // Inverse DCT of the dequantized block: each coefficient times its step,
                    // spread over both basis directions.
                    double sum = 0;
                    for (int v = 0; v < DCTSIZE; ++v)
                        for (int u = 0; u < DCTSIZE; ++u)
                            sum += block[v * DCTSIZE + u] * component.quant[v * DCTSIZE + u]
                                * basis(v, y) * basis(u, x);
                    plane[size_t(by * DCTSIZE + y) * planeWidth + bx * DCTSIZE + x] = sum;
                }
            }
        }
    }
    return plane;
}

// A plane turned as the picture turns: clockwise for 90, anticlockwise for -90.
template <typename T>
std::vector<T> turnPlane(const std::vector<T> &plane, int width, int height, int degrees)
{
    // For ±90 the turned plane is height wide and width high. For 90, sample (x, y) lands at row
    // x, column height-1-y: in a 3 by 2 plane the top-left sample goes to the top-right, as a
    // clockwise turn wants. Any other degrees turn by 180 and keep the width.
    std::vector<T> turned(plane.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const T value = plane[size_t(y) * width + x];
            if (degrees == 90)
                turned[size_t(x) * height + (height - 1 - y)] = value;
            else if (degrees == -90)
                turned[size_t(width - 1 - x) * height + y] = value;
            else
                turned[size_t(height - 1 - y) * width + (width - 1 - x)] = value;
        }
    }
    return turned;
}

// The dequantized coefficients of the block at (bx, by) of a plane planeWidth samples wide.
std::array<double, DCTSIZE2> forwardDct(const Samples &plane, int planeWidth, int bx, int by)
{
    // Uses the same orthonormal basis, so applied to samplesOf's output it returns each
    // coefficient times its step; callers compare against block × step rather than dividing.
    std::array<double, DCTSIZE2> result {};
    for (int v = 0; v < DCTSIZE; ++v)
        for (int u = 0; u < DCTSIZE; ++u)
            for (int y = 0; y < DCTSIZE; ++y)
                for (int x = 0; x < DCTSIZE; ++x)
                    result[v * DCTSIZE + u]
                        += plane[size_t(by * DCTSIZE + y) * planeWidth + bx * DCTSIZE + x]
                        * basis(v, y) * basis(u, x);
    return result;
}

// The first luma block of `turned` that differs from the source's luma turned in the sample
// domain, as text; empty when every block matches exactly (dequantized).
QString firstLumaMismatch(const Coefficients &source, const Coefficients &turned, int degrees)
{
    const Component &from = source.components[0];
    const Component &to = turned.components[0];
    const bool quarter = degrees != 180;
    // The padded source plane turns into the turned block grid whenever the edge the turn brings
    // to the top left lies on the block grid; that is what this turn requires.
    if (to.wide != (quarter ? from.high : from.wide)
        || to.high != (quarter ? from.wide : from.high))
        return QString("block grid %1x%2").arg(to.wide).arg(to.high);
    // The padded luma plane is turned whole; after the grid check its width, from.high × 8 for a
    // quarter turn, equals the to.wide × 8 given to forwardDct.
    const Samples plane
        = turnPlane(samplesOf(from), from.wide * DCTSIZE, from.high * DCTSIZE, degrees);
    for (int by = 0; by < to.high; ++by) {
        for (int bx = 0; bx < to.wide; ++bx) {
            const auto expected = forwardDct(plane, to.wide * DCTSIZE, bx, by);
            const JCOEF *block = to.block(bx, by);
            for (int i = 0; i < DCTSIZE2; ++i) {
                // Each expected value is rounded to the nearest integer and must equal coefficient
                // × step exactly; there is no tolerance.
                if (std::llround(expected[i]) != long(block[i]) * to.quant[i])
                    return QString("block %1,%2 coefficient %3: %4 against %5 x %6")
                        .arg(bx)
                        .arg(by)
                        .arg(i)
                        .arg(expected[i])
                        .arg(block[i])
                        .arg(to.quant[i]);
            }
        }
    }
    return {};
}

struct Planes
{
    // Each component's true sample size, without block or MCU padding; plane holds width × height
    // bytes row by row.
    int width[3] = {};
    int height[3] = {};
    std::vector<uint8_t> plane[3];
};

// The decoded planes of a three-component JPEG, the colour ones at their own resolution (any
// sampling, the turned 4:1:1 too).
Planes decodePlanes(const QByteArray &jpeg)
{
    Planes result;
    jpeg_decompress_struct info {};
    ReadError error {};
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = failRead;
    error.pub.emit_message = warnRead;
    jpeg_create_decompress(&info);
    std::vector<std::vector<uint8_t>> padded(3);
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return Planes();
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()),
        static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // Raw output hands out each component at its own resolution, skipping upsampling and colour
    // conversion, so the colour planes stay as coded.
    info.raw_data_out = TRUE;
    jpeg_start_decompress(&info);
    // Planes holds exactly three components; any other count gives an empty result.
    if (info.num_components != 3) {
        jpeg_destroy_decompress(&info);
        return Planes();
    }
    int strides[3];
    for (int c = 0; c < 3; ++c) {
        const jpeg_component_info &comp = info.comp_info[c];
        // Stride and row count leave one spare MCU across and one spare iMCU row down, room for
        // the padding blocks that fill the last MCU. Example: 4:2:0 colour 20 samples wide is 3
        // blocks, stride (3 + 1) × 8 = 32.
        strides[c] = int(comp.width_in_blocks + comp.h_samp_factor) * DCTSIZE;
        padded[c].resize(
            size_t(strides[c]) * (info.total_iMCU_rows + 1) * comp.v_samp_factor * DCTSIZE);
    }
    // jpeg_read_raw_data must be asked for one whole iMCU row per call, max_v_samp_factor × 8
    // lines: for 4:2:0, 16 lines of luma and 8 of each colour plane.
    const int lines = info.max_v_samp_factor * DCTSIZE;
    while (info.output_scanline < info.output_height) {
        // output_scanline advances by lines per call, so this counts iMCU rows and places each in
        // the padded buffers.
        const int iMcuRow = int(info.output_scanline) / lines;
        std::vector<JSAMPROW> rows[3];
        JSAMPARRAY sets[3];
        for (int c = 0; c < 3; ++c) {
            const int count = info.comp_info[c].v_samp_factor * DCTSIZE;
            for (int r = 0; r < count; ++r)
                rows[c].push_back(padded[c].data() + size_t(iMcuRow * count + r) * strides[c]);
            sets[c] = rows[c].data();
        }
        jpeg_read_raw_data(&info, sets, JDIMENSION(lines));
    }
    for (int c = 0; c < 3; ++c) {
        // Only the true width of each row is copied out, dropping the padding.
        result.width[c] = int(info.comp_info[c].downsampled_width);
        result.height[c] = int(info.comp_info[c].downsampled_height);
        for (int y = 0; y < result.height[c]; ++y)
            result.plane[c].insert(result.plane[c].end(), padded[c].begin() + y * strides[c],
                padded[c].begin() + y * strides[c] + result.width[c]);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return result;
}

// Decodes to RGB888 with libjpeg, which takes every sampling (TurboJPEG knows only its own).
QImage decodeRgb(const QByteArray &jpeg)
{
    jpeg_decompress_struct info {};
    ReadError error {};
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = failRead;
    error.pub.emit_message = warnRead;
    jpeg_create_decompress(&info);
    QImage image;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        return QImage();
    }
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(jpeg.constData()),
        static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    // RGB output makes libjpeg upsample and convert, three bytes a pixel, the layout of
    // Format_RGB888.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        // Decodes straight into the image row; QImage's row alignment padding is left alone.
        JSAMPROW row = image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return image;
}

// PSNR of the two colour planes of `turned` against those of `source` turned in the test.
double colourPsnr(const Planes &source, const Planes &turned, int degrees)
{
    double sum = 0;
    double count = 0;
    // Components 1 and 2 only; the luma is checked block by block elsewhere.
    for (int c = 1; c < 3; ++c) {
        const std::vector<uint8_t> expected
            = turnPlane(source.plane[c], source.width[c], source.height[c], degrees);
        // A turned plane of another size gives 0, below every threshold the tests set.
        if (expected.size() != turned.plane[c].size())
            return 0;
        for (size_t i = 0; i < expected.size(); ++i)
            sum += double(expected[i] - turned.plane[c][i]) * (expected[i] - turned.plane[c][i]);
        count += double(expected.size());
    }
    const double mse = sum / count;
    // Identical planes give 99 instead of dividing by zero. Example: an MSE of 6.5 gives 10 ×
    // log10(65025 / 6.5) ≈ 40.0 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

double rgbPsnr(const QImage &a, const QImage &b)
{
    // A null image or a size or format mismatch gives 0, failing any threshold.
    if (a.isNull() || a.size() != b.size() || a.format() != b.format())
        return 0;
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uchar *p = a.constScanLine(y);
        const uchar *q = b.constScanLine(y);
        // Only width × 3 bytes of each row count; the alignment padding at the end of a QImage row
        // is skipped.
        for (int x = 0; x < a.width() * 3; ++x)
            sum += double(p[x] - q[x]) * (p[x] - q[x]);
    }
    const double mse = sum / (double(a.width()) * a.height() * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

using testjpeg::commentSegment;

// The APPn and COM segments before the first scan, whole.
QList<QByteArray> headerSegments(const QByteArray &jpeg)
{
    QList<QByteArray> segments;
    // Starts past the two-byte SOI marker.
    int pos = 2;
    // The length after each marker is big-endian and counts its own two bytes, so a segment
    // occupies length + 2 bytes: FF E1 00 10 is an APP1 of 18 bytes in all. The walk stops at SOS
    // or at a byte that is not 0xFF.
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF && uchar(jpeg[pos + 1]) != 0xDA) {
        const int marker = uchar(jpeg[pos + 1]);
        const int length = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
        // Keeps APP0–APP15 and COM; tables and frame headers are stepped over.
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE)
            segments.append(jpeg.mid(pos, length + 2));
        pos += length + 2;
    }
    return segments;
}

// The photo of the tests: an Exif segment and a comment, optionally recoded by jpegtran
// (restart markers), at the given size and sampling.
QByteArray photo(QSize size, int subsamp, bool progressive, const QStringList &recode = {})
{
    QByteArray jpeg
        = encodeJpeg(syntheticImage(size.width(), size.height(), 5), 88, subsamp, progressive);
    // The recode arguments go before -outfile and the input; a jpegtran that cannot run or fails
    // gives an empty result.
    if (!recode.isEmpty()) {
        QTemporaryDir dir;
        const QString in = dir.filePath("in.jpg");
        const QString out = dir.filePath("out.jpg");
        if (!writeFile(in, jpeg)
            || QProcess::execute("jpegtran", recode + QStringList { "-outfile", out, in }) != 0)
            return {};
        jpeg = readFile(out);
    }
    // The Exif and comment segments go in after any recoding, so jpegtran's copy options never
    // touch them.
    return insertSegmentsAfterSoi(jpeg, { exifSegment(), commentSegment("the colour of the sea") });
}

// Sets the last step of every quantization table to 0 (a file some encoders do write).
QByteArray withZeroQuantSteps(QByteArray jpeg)
{
    int pos = 2;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF && uchar(jpeg[pos + 1]) != 0xDA) {
        const int length = (uchar(jpeg[pos + 2]) << 8) | uchar(jpeg[pos + 3]);
        if (uchar(jpeg[pos + 1]) == 0xDB) {
            // A DQT segment may hold several tables of 65 bytes each. Example: two tables give a
            // length of 2 + 130 = 132, and steps are zeroed at pos + 68 and pos + 133. Index 63 is
            // the same in zigzag and natural order, so the highest frequency is hit either way.
            for (int at = pos + 4; at < pos + 2 + length; at += 65)
                jpeg[at + 64] = 0; // 8-bit tables: a precision byte and 64 steps
        }
        pos += length + 2;
    }
    return jpeg;
}

// A JPEG of the synthetic picture with the sampling factors given per component ("1x3,1x1,1x1",
// h x v; one component makes a grey picture), made with libjpeg's compressor, which takes any
// factors TurboJPEG has no name for.
QByteArray encodeWithFactors(QSize size, const QString &factors, bool progressive, int restarts)
{
    const QStringList parts = factors.split(QLatin1Char(','));
    const bool grey = parts.size() == 1;
    const QImage image
        = syntheticImage(size.width(), size.height(), 7)
              .convertToFormat(grey ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    jpeg_compress_struct info {};
    ReadError error {};
    info.err = jpeg_std_error(&error.pub);
    error.pub.error_exit = failRead;
    // No emit_message hook here: warnings are printed but do not fail the encode.
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long length = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        // jpeg_mem_dest allocates the buffer with malloc and leaves freeing it to the caller, on
        // failure as on success.
        std::free(buffer);
        return {};
    }
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = JDIMENSION(size.width());
    info.image_height = JDIMENSION(size.height());
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    // set_defaults picks YCbCr for RGB input and its own sampling; the loop below overwrites the
    // factors.
    jpeg_set_defaults(&info);
    // Forcing baseline keeps every step at most 255, so the tables stay 8-bit.
    jpeg_set_quality(&info, 90, TRUE);
    for (int c = 0; c < parts.size(); ++c) {
        const QStringList hv = parts[c].split(QLatin1Char('x'));
        info.comp_info[c].h_samp_factor = hv.value(0).toInt();
        info.comp_info[c].v_samp_factor = hv.value(1).toInt();
    }
    info.restart_interval = JDIMENSION(restarts);
    if (progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // libjpeg's row type is non-const, though the compressor only reads the rows.
        JSAMPROW row = const_cast<uchar *>(image.constScanLine(int(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const QByteArray jpeg(reinterpret_cast<const char *>(buffer), qsizetype(length));
    std::free(buffer);
    return jpeg;
}

// jpegtran's perfect turn of in_jpeg, or empty when it refuses it.
QByteArray perfectTurnByJpegtran(const QByteArray &in_jpeg, int degrees)
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.jpg");
    const QString out = dir.filePath("out.jpg");
    // jpegtran's -rotate takes 90, 180 or 270, so -90 becomes 270.
    const QString rotate = QString::number(degrees < 0 ? 360 + degrees : degrees);
    if (!writeFile(in, in_jpeg)
        || QProcess::execute(
               "jpegtran", { "-rotate", rotate, "-perfect", "-copy", "none", "-outfile", out, in })
            != 0)
        return {};
    return readFile(out);
}

// Where two sets of coefficients first differ (frame, sampling, tables or a block), or empty.
QString firstDifference(const Coefficients &a, const Coefficients &b)
{
    // Checks frame size, component count, sampling, block counts, steps and then every block in
    // order; progressive mode and restart interval are checked by the callers.
    if (!a.ok || !b.ok)
        return QStringLiteral("unreadable");
    if (a.width != b.width || a.height != b.height)
        return QStringLiteral("size %1x%2 against %3x%4")
            .arg(a.width)
            .arg(a.height)
            .arg(b.width)
            .arg(b.height);
    if (a.components.size() != b.components.size())
        return QStringLiteral("component count");
    for (size_t c = 0; c < a.components.size(); ++c) {
        const Component &x = a.components[c];
        const Component &y = b.components[c];
        if (x.h != y.h || x.v != y.v)
            return QStringLiteral("component %1 sampled %2x%3 against %4x%5")
                .arg(c)
                .arg(x.h)
                .arg(x.v)
                .arg(y.h)
                .arg(y.v);
        if (x.wide != y.wide || x.high != y.high)
            return QStringLiteral("component %1 blocks").arg(c);
        if (x.quant != y.quant)
            return QStringLiteral("component %1 quantization table").arg(c);
        // The index becomes a block position: with wide 5, index 12 is block (2, 2).
        for (size_t i = 0; i < x.blocks.size(); ++i)
            if (x.blocks[i] != y.blocks[i])
                return QStringLiteral("component %1 block (%2, %3)")
                    .arg(c)
                    .arg(i % size_t(x.wide))
                    .arg(i / size_t(x.wide));
    }
    return {};
}

// A segment of the given marker holding the given bytes.
QByteArray segment(int marker, const QByteArray &payload)
{
    QByteArray bytes;
    bytes.append(char(0xFF));
    bytes.append(char(marker));
    // The length is the payload plus the two length bytes, high byte first; char() keeps the low 8
    // bits of each.
    bytes.append(char((payload.size() + 2) >> 8));
    bytes.append(char(payload.size() + 2));
    return bytes + payload;
}

// in_jpeg with its own APPn and COM segments replaced by in_segments, right after SOI.
QByteArray withHeaderSegments(const QByteArray &in_jpeg, const QList<QByteArray> &in_segments)
{
    QByteArray rest = in_jpeg.mid(2);
    // Drops only the run of APPn and COM segments right after SOI; the first other marker ends it,
    // and later ones stay.
    for (;;) {
        const int marker = uchar(rest[1]);
        if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE))
            break;
        const int length = (uchar(rest[2]) << 8) | uchar(rest[3]);
        rest.remove(0, length + 2);
    }
    // SOI, then the given segments in the given order, then the rest of the file.
    QByteArray jpeg = in_jpeg.left(2);
    for (const QByteArray &s : in_segments)
        jpeg += s;
    return jpeg + rest;
}

int turnCode(int degrees)
{
    // 90 gives 4, 180 gives 8, anything else (here -90) gives 12.
    return degrees == 90 ? 4 : degrees == 180 ? 8 : 12;
}

struct Turned
{
    // result stays 0 when the layout cannot be parsed; kind is set by the call or by turn itself.
    int result = 0;
    LWTurnKind kind = LWTurnKind::Lossless;
    QByteArray jpeg;
};

Turned turn(const QByteArray &jpeg, int degrees, bool whole = false)
{
    Turned turned;
    const auto *data = reinterpret_cast<const uint8_t *>(jpeg.constData());
    LWJpegLayout layout;
    if (LWParseJpegLayout(data, size_t(jpeg.size()), &layout) != LWJpegParse::Ok)
        return turned;
    LWBytes out;
    if (whole) {
        turned.kind = LWTurnKind::Reencoded;
        // LWReencodeTurned reports no kind, so it is set here.
        turned.result = LWReencodeTurned(data, layout.imageEnd, turnCode(degrees), &out);
    } else {
        // Only bytes up to layout.imageEnd are passed, so anything after the image end is not part
        // of the turn.
        turned.result
            = LWTurnJpeg(data, layout.imageEnd, layout, turnCode(degrees), &out, &turned.kind);
    }
    turned.jpeg = QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
    return turned;
}

} // namespace

// Lets LWTurnKind serve as a QTest column with QFETCH and QCOMPARE.
Q_DECLARE_METATYPE(LWTurnKind)

class TestLumaTurn : public QObject
{
    Q_OBJECT

private slots:
    void lumaBlocksMoveExactly_data();
    void lumaBlocksMoveExactly();
    void damageFailsTheTurn();
    void zeroStepsFallBackToTheWholeReencode();
    void anySamplingTurnsLikeThePerfectTransform_data();
    void anySamplingTurnsLikeThePerfectTransform();
    void oddSamplingPhotoIsTurnedInPlace();
    void everyPathKeepsTheSegmentsInPlace_data();
    void everyPathKeepsTheSegmentsInPlace();
};

void TestLumaTurn::lumaBlocksMoveExactly_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("subsamp");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<QStringList>("recode");
    QTest::addColumn<LWTurnKind>("kind");
    const LWTurnKind colour = LWTurnKind::ColourReencoded;
    // 40x24 in 4:2:0 is 4000x3000 in small: each side 8 samples off the 16-sample MCU grid.
    QTest::newRow("420 40x24 90") << QSize(40, 24) << int(TJSAMP_420) << 90 << false
                                  << QStringList() << colour;
    QTest::newRow("420 40x24 180")
        << QSize(40, 24) << int(TJSAMP_420) << 180 << false << QStringList() << colour;
    QTest::newRow("420 40x24 -90")
        << QSize(40, 24) << int(TJSAMP_420) << -90 << false << QStringList() << colour;
    // 2592x1944 in small: only the height is off the MCU grid.
    QTest::newRow("420 48x40 90") << QSize(48, 40) << int(TJSAMP_420) << 90 << false
                                  << QStringList() << colour;
    // The far edge may be anything: its part blocks become the turned picture's far edge.
    QTest::newRow("420 45x24 90 part blocks on the right")
        << QSize(45, 24) << int(TJSAMP_420) << 90 << false << QStringList() << colour;
    QTest::newRow("420 40x21 -90 part blocks at the bottom")
        << QSize(40, 21) << int(TJSAMP_420) << -90 << false << QStringList() << colour;
    // A 4:2:2 MCU is 16 by 8.
    QTest::newRow("422 40x24 180")
        << QSize(40, 24) << int(TJSAMP_422) << 180 << false << QStringList() << colour;
    QTest::newRow("422 40x24 -90")
        << QSize(40, 24) << int(TJSAMP_422) << -90 << false << QStringList() << colour;
    QTest::newRow("440 24x40 90") << QSize(24, 40) << int(TJSAMP_440) << 90 << false
                                  << QStringList() << colour;
    QTest::newRow("411 40x24 -90")
        << QSize(40, 24) << int(TJSAMP_411) << -90 << false << QStringList() << colour;
    QTest::newRow("420 progressive 40x24 90")
        << QSize(40, 24) << int(TJSAMP_420) << 90 << true << QStringList() << colour;
    QTest::newRow("420 restart 40x24 180")
        << QSize(40, 24) << int(TJSAMP_420) << 180 << false
        << QStringList { "-restart", "1B", "-copy", "all" } << colour;
    // Sizes the other paths keep: whole MCUs, and a luma off its own block grid.
    QTest::newRow("422 40x24 90 lossless")
        << QSize(40, 24) << int(TJSAMP_422) << 90 << false << QStringList() << LWTurnKind::Lossless;
    QTest::newRow("420 48x32 -90 lossless") << QSize(48, 32) << int(TJSAMP_420) << -90 << false
                                            << QStringList() << LWTurnKind::Lossless;
    // 28 is off the 8-sample luma grid, and a 90 turn brings that bottom edge to the left.
    QTest::newRow("420 40x28 90 luma off grid") << QSize(40, 28) << int(TJSAMP_420) << 90 << false
                                                << QStringList() << LWTurnKind::Reencoded;
    // 44 is off the luma grid, and a 180 turn brings that right edge to the left.
    QTest::newRow("420 44x24 180 luma off grid") << QSize(44, 24) << int(TJSAMP_420) << 180 << false
                                                 << QStringList() << LWTurnKind::Reencoded;
    QTest::newRow("444 44x28 90 no subsampling") << QSize(44, 28) << int(TJSAMP_444) << 90 << false
                                                 << QStringList() << LWTurnKind::Reencoded;
}

void TestLumaTurn::lumaBlocksMoveExactly()
{
    QFETCH(QSize, size);
    QFETCH(int, subsamp);
    QFETCH(int, degrees);
    QFETCH(bool, progressive);
    QFETCH(QStringList, recode);
    QFETCH(LWTurnKind, kind);
    const QByteArray source = photo(size, subsamp, progressive, recode);
    QVERIFY(!source.isEmpty());
    const Turned turned = turn(source, degrees);
    // 1 means the turn succeeded.
    QCOMPARE(turned.result, 1);
    QCOMPARE(turned.kind, kind);

    const Coefficients before = readCoefficients(source);
    const Coefficients after = readCoefficients(turned.jpeg);
    QVERIFY(before.ok && after.ok);
    const bool quarter = degrees != 180;
    QCOMPARE(after.width, quarter ? size.height() : size.width());
    QCOMPARE(after.height, quarter ? size.width() : size.height());
    QCOMPARE(after.progressive, progressive);
    // The restart interval and the header segments must survive whichever path was taken.
    QCOMPARE(after.restartInterval, before.restartInterval);
    QCOMPARE(headerSegments(turned.jpeg), headerSegments(source));
    for (int c = 0; c < 3; ++c) {
        // Quarter turns swap each component's factors: a 4:2:2 luma of 2x1 comes out 1x2.
        QCOMPARE(after.components[c].h, quarter ? before.components[c].v : before.components[c].h);
        QCOMPARE(after.components[c].v, quarter ? before.components[c].h : before.components[c].v);
    }
    // A whole re-encode makes new luma blocks, so the block checks below do not apply.
    if (kind == LWTurnKind::Reencoded)
        return;

    // The same sample-domain expectation holds for the lossless transform's output, which shows
    // that it states what a lossless turn does.
    const QString mismatch = firstLumaMismatch(before, after, degrees);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    if (kind == LWTurnKind::Lossless)
        return;

    // The colour as the whole re-encode makes it: the same tables, samples and padding.
    const Turned whole = turn(source, degrees, true);
    QCOMPARE(whole.result, 1);
    const Coefficients reencoded = readCoefficients(whole.jpeg);
    QVERIFY(reencoded.ok);
    // The colour blocks must equal those of the whole re-encode bit for bit, so the kept-luma path
    // makes its colour the same way.
    for (int c = 1; c < 3; ++c) {
        QCOMPARE(after.components[c].quant, reencoded.components[c].quant);
        QVERIFY2(after.components[c].blocks == reencoded.components[c].blocks,
            qPrintable(QString("component %1").arg(c)));
    }
    const Planes sourcePlanes = decodePlanes(source);
    const double colour = colourPsnr(sourcePlanes, decodePlanes(turned.jpeg), degrees);
    const double wholeColour = colourPsnr(sourcePlanes, decodePlanes(whole.jpeg), degrees);
    qInfo("colour PSNR: %.2f dB keeping the luma, %.2f dB re-encoding the whole picture", colour,
        wholeColour);
    QVERIFY2(colour > 30, qPrintable(QString::number(colour)));
    // Follows from equal colour blocks: the same planes give the same PSNR.
    QCOMPARE(colour, wholeColour);

    // The picture as any decoder sees it: the source turned, and nearer to it than the whole
    // re-encode, whose luma went through samples once more.
    const QImage expected = decodeRgb(source).transformed(QTransform().rotate(degrees));
    const double picture = rgbPsnr(decodeRgb(turned.jpeg), expected);
    const double wholePicture = rgbPsnr(decodeRgb(whole.jpeg), expected);
    qInfo("picture PSNR: %.2f dB keeping the luma, %.2f dB re-encoding the whole picture", picture,
        wholePicture);
    QVERIFY2(picture > 30, qPrintable(QString::number(picture)));
    // The kept luma went through samples one time fewer, so it may not come out worse than the
    // whole re-encode.
    QVERIFY2(picture >= wholePicture, qPrintable(QString::number(picture)));
}

void TestLumaTurn::damageFailsTheTurn()
{
    const QByteArray source = photo(QSize(40, 24), TJSAMP_420, false);
    // Entropy-coded data cut short, with the EOI still at the end: libjpeg warns and pads.
    const int scan = int(source.indexOf("\xFF\xDA"));
    QVERIFY(scan > 0);
    const QByteArray cut = source.left(scan + 40) + QByteArray("\xFF\xD9", 2);
    for (const int degrees : { 90, 180, -90 }) {
        const Turned turned = turn(cut, degrees);
        // Each turn must give -7 and no output rather than a padded picture.
        QCOMPARE(turned.result, -7);
        QVERIFY(turned.jpeg.isEmpty());
    }
}

void TestLumaTurn::zeroStepsFallBackToTheWholeReencode()
{
    const QByteArray source = withZeroQuantSteps(photo(QSize(40, 24), TJSAMP_420, false));
    // libjpeg still decodes the file, so only the turn's choice of path is under test.
    QVERIFY(!decode(source).isNull());
    const Turned turned = turn(source, 90);
    QCOMPARE(turned.result, 1);
    // With a zero step the turn takes the whole re-encode.
    QCOMPARE(turned.kind, LWTurnKind::Reencoded);
    QCOMPARE(decode(turned.jpeg).size(), QSize(24, 40));
}

void TestLumaTurn::anySamplingTurnsLikeThePerfectTransform_data()
{
    QTest::addColumn<QString>("factors");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<bool>("progressive");
    QTest::addColumn<int>("restarts");
    // Samplings TurboJPEG has no name for, at sizes jpegtran -perfect takes: the turned frame's
    // width a whole number of MCUs; the edge that stays partial ends up at the right or bottom.
    for (const int degrees : { 90, 180, -90 }) {
        // A 1x3 luma makes an MCU 8 by 24: 1000 = 125 × 8 and 744 = 31 × 24, whole both ways.
        QTest::addRow("luma 1x3, %d", degrees)
            << "1x3,1x1,1x1" << QSize(1000, 744) << degrees << false << 0;
        QTest::addRow("luma 3x1, %d", degrees)
            << "3x1,1x1,1x1" << QSize(240, 104) << degrees << false << 0;
        QTest::addRow("luma 1x4, progressive, %d", degrees)
            << "1x4,1x1,1x1" << QSize(96, 128) << degrees << true << 0;
        QTest::addRow("colour 1x2 and 2x1, %d", degrees)
            << "2x2,1x2,2x1" << QSize(160, 96) << degrees << false << 2;
        QTest::addRow("luma 4x1, colour 2x1 and 1x1, %d", degrees)
            << "4x1,2x1,1x1" << QSize(128, 64) << degrees << false << 0;
        QTest::addRow("4:2:0, progressive, restarts, %d", degrees)
            << "2x2,1x1,1x1" << QSize(64, 48) << degrees << true << 3;
        QTest::addRow("grey stated 2x2, %d", degrees)
            << "2x2" << QSize(64, 40) << degrees << false << 0;
    }
    // Only the edge that the turn brings to the left or top must be whole.
    QTest::newRow("luma 1x3, 90, partial right edge")
        << "1x3,1x1,1x1" << QSize(203, 144) << 90 << false << 0;
    // MCU 24 by 8: 120 = 5 × 24 is whole and -90 brings that right edge to the top; the partial
    // 101 goes to the right.
    QTest::newRow("luma 3x1, -90, partial bottom edge")
        << "3x1,1x1,1x1" << QSize(120, 101) << -90 << true << 0;
    QTest::newRow("colour 1x2 and 2x1, 90, partial right edge")
        << "2x2,1x2,2x1" << QSize(170, 96) << 90 << false << 0;
}

void TestLumaTurn::anySamplingTurnsLikeThePerfectTransform()
{
    QFETCH(QString, factors);
    QFETCH(QSize, size);
    QFETCH(int, degrees);
    QFETCH(bool, progressive);
    QFETCH(int, restarts);
    if (QStandardPaths::findExecutable("jpegtran").isEmpty())
        QSKIP("jpegtran is not installed");
    const QByteArray source = insertSegmentsAfterSoi(
        encodeWithFactors(size, factors, progressive, restarts), { exifSegment() });
    // The source must decode before the turn is judged.
    QVERIFY(!decodeRgb(source).isNull());
    const QByteArray reference = perfectTurnByJpegtran(source, degrees);
    QVERIFY2(!reference.isEmpty(), "jpegtran -perfect refuses the turn");

    const Turned turned = turn(source, degrees);
    QCOMPARE(turned.result, 1);
    QCOMPARE(turned.kind, LWTurnKind::Lossless);
    const Coefficients ours = readCoefficients(turned.jpeg);
    // The coefficients must equal jpegtran's exactly, and the decoded pixels below as well.
    QCOMPARE(firstDifference(ours, readCoefficients(reference)), QString());
    QCOMPARE(decodeRgb(turned.jpeg), decodeRgb(reference));
    QCOMPARE(ours.progressive, progressive);
    QCOMPARE(ours.restartInterval, restarts);
    // The reference has no extra segments, so these are compared against the source instead.
    QCOMPARE(headerSegments(turned.jpeg), headerSegments(source));
    // A lossless turn costs no bytes to speak of: a re-save would double the file.
    QVERIFY2(turned.jpeg.size() < source.size() * 11 / 10,
        qPrintable(QStringLiteral("%1 bytes from %2").arg(turned.jpeg.size()).arg(source.size())));
}

void TestLumaTurn::oddSamplingPhotoIsTurnedInPlace()
{
    if (QStandardPaths::findExecutable("jpegtran").isEmpty())
        QSKIP("jpegtran is not installed");
    // The photo of the report: luma 1x3 at a size that allows a perfect quarter turn.
    const QByteArray source = insertSegmentsAfterSoi(
        encodeWithFactors(QSize(1000, 744), "1x3,1x1,1x1", false, 0), { exifSegment() });
    QTemporaryDir dir;
    const QString path = dir.filePath("a.jpg");
    QVERIFY(writeFile(path, source));
    // The same path is given for reading and writing, so the file is turned in place.
    const LWTurnResult done
        = LWTurnFile({ path.toStdString(), path.toStdString(), Turn::FromDegrees(90), false, {} });
    QCOMPARE(done.code, 1);
    QCOMPARE(done.kind, LWTurnKind::Lossless);
    // A successful turn carries no reason.
    QCOMPARE(QString::fromStdString(done.reason), QString());
    const QByteArray written = readFile(path);
    QVERIFY2(written.size() < source.size() * 11 / 10,
        qPrintable(QStringLiteral("%1 bytes from %2").arg(written.size()).arg(source.size())));
    QCOMPARE(firstDifference(
                 readCoefficients(written), readCoefficients(perfectTurnByJpegtran(source, 90))),
        QString());
}

void TestLumaTurn::everyPathKeepsTheSegmentsInPlace_data()
{
    const QByteArray jfif("JFIF\0\x01\x02\x01\x01\x2C\x01\x2C\0\0", 14); // 1.02, 300 dpi
    const QByteArray adobe("Adobe\0\x65\x80\0\0\0\x01", 12); // version 101, YCbCr
    const QByteArray exif = exifSegment();
    const QByteArray jfifSegment = segment(0xE0, jfif);
    const QByteArray adobeSegment = segment(0xEE, adobe);
    const QByteArray note = commentSegment("between");
    // The third order holds the same comment twice, so duplicates must survive in place.
    const QList<QList<QByteArray>> orders {
        { exif, jfifSegment },
        { jfifSegment, adobeSegment },
        { exif, note, jfifSegment, note, adobeSegment, commentSegment("last") },
    };
    const char *orderNames[] = { "Exif, JFIF", "JFIF, Adobe", "Exif, COM, JFIF, COM, Adobe, COM" };
    QTest::addColumn<QList<QByteArray>>("segments");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<int>("path"); // 0: a turn (kind below), 1: the re-save
    QTest::addColumn<LWTurnKind>("kind");
    for (int o = 0; o < int(orders.size()); ++o) {
        // 64 by 48 is whole 4:2:0 MCUs; 64 by 40 is on the luma grid, but 40 is not a whole number
        // of 16-line MCUs; 61 by 45 is off the luma grid both ways.
        QTest::addRow("%s, lossless", orderNames[o])
            << orders[o] << QSize(64, 48) << 90 << 0 << LWTurnKind::Lossless;
        QTest::addRow("%s, luma kept", orderNames[o])
            << orders[o] << QSize(64, 40) << 90 << 0 << LWTurnKind::ColourReencoded;
        QTest::addRow("%s, whole re-encode", orderNames[o])
            << orders[o] << QSize(61, 45) << -90 << 0 << LWTurnKind::Reencoded;
        // degrees is not used when path is 1.
        QTest::addRow("%s, re-save", orderNames[o])
            << orders[o] << QSize(61, 45) << 0 << 1 << LWTurnKind::Reencoded;
    }
}

void TestLumaTurn::everyPathKeepsTheSegmentsInPlace()
{
    QFETCH(QList<QByteArray>, segments);
    QFETCH(QSize, size);
    QFETCH(int, degrees);
    QFETCH(int, path);
    QFETCH(LWTurnKind, kind);
    // The encoder's own leading APPn and COM segments are replaced by the row's list.
    const QByteArray source = withHeaderSegments(
        encodeJpeg(syntheticImage(size.width(), size.height(), 3), 90, TJSAMP_420), segments);
    // Confirms the source was built as intended before judging the output.
    QCOMPARE(headerSegments(source), segments);
    QByteArray output;
    if (path == 0) {
        const Turned turned = turn(source, degrees);
        QCOMPARE(turned.result, 1);
        QCOMPARE(turned.kind, kind);
        output = turned.jpeg;
    } else {
        LWBytes resaved;
        QCOMPARE(LWResaveJpeg(reinterpret_cast<const uint8_t *>(source.constData()),
                     size_t(source.size()), &resaved),
            1);
        output
            = QByteArray(reinterpret_cast<const char *>(resaved.data()), qsizetype(resaved.size()));
    }
    QVERIFY(!decodeRgb(output).isNull());
    // The same segments, in the same order and with duplicates, must come out of every path.
    QCOMPARE(headerSegments(output), segments);
}

QTEST_GUILESS_MAIN(TestLumaTurn)
#include "tst_lwlumaturn.moc"
