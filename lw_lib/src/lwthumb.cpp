// File thumbnails: TurboJPEG decodes at the smallest DCT scale that covers the box, Qt filters
// the rest of the way down; the Exif stored thumbnail is used only when it truly fits.
#include "lwthumb.h"
#include "lwcodes.h"

#include "lwexif.h"
#include "lwfile.h"
#include "lwutil.h"
#include "lwxform.h"
#include "lwxform_jpeg.h"

#include <QColor>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace lwcode;

// The headers of a camera file (Exif with its thumbnail, quantization and Huffman tables) sit in
// its first few dozen kilobytes: reading that much first lets a stored thumbnail skip the rest.
constexpr size_t kHeadBytes = 256 * 1024;
constexpr off_t kMaxFileBytes = off_t(1) << 30;
// Decoded pixels allowed for one picture (after DCT scaling): 256 MB of RGB.
constexpr qint64 kMaxDecodedPixels = qint64(1) << 26;
// A pixel of a letterbox bar: every channel at most this (JPEG ringing lifts pure black a little).
constexpr int kBarLevel = 40;

using lwutil::TjHandle;

// What a walk over the marker segments before the scan found.
struct JpegLayout
{
    int width = 0;
    int height = 0;
    const uint8_t *exif = nullptr; // the TIFF structure after "Exif\0\0"
    size_t exifSize = 0;
    bool complete = false; // the walk reached the first scan
    int segments = 0;
};

JpegLayout scanHeaders(const uint8_t *in_data, size_t in_size)
{
    JpegLayout layout;
    layout.complete = LWWalkJpegHeaders(in_data, in_size, [&](const LWJpegSegment &in_segment) {
        if (++layout.segments > kLWMaxSegments)
            return false;
        if (!layout.exif && LWIsExifSegment(in_segment)) {
            layout.exif = in_segment.payload + 6;
            layout.exifSize = in_segment.payloadSize - 6;
        }
        const uint8_t code = in_segment.code;
        const bool isFrame
            = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (isFrame && in_segment.payloadSize >= 5) {
            layout.height = lwutil::readBE16(in_segment.payload + 1);
            layout.width = lwutil::readBE16(in_segment.payload + 3);
        }
        return true;
    });
    return layout;
}

// The IFD1 JPEG inside the TIFF structure of an Exif segment, read as the lossless turn reads it
// (which turns it along with the picture).
bool findStoredJpeg(
    const uint8_t *in_tiff, size_t in_size, const uint8_t **out_pData, size_t *out_pSize)
{
    const auto tiff = LWTiffView::open(in_tiff, in_size);
    const auto stored = tiff ? tiff->thumbnail() : std::nullopt;
    if (!stored || stored->length < 4)
        return false;
    const uint8_t *jpeg = in_tiff + stored->offset;
    if (jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return false;
    *out_pData = jpeg;
    *out_pSize = stored->length;
    return true;
}

// The picture's size once fitted into the box with its aspect kept (at least one pixel a side).
QSize fitInto(QSize in_picture, QSize in_box)
{
    const double scale = std::min(
        double(in_box.width()) / in_picture.width(), double(in_box.height()) / in_picture.height());
    return QSize(std::clamp(int(std::lround(in_picture.width() * scale)), 1, in_box.width()),
        std::clamp(int(std::lround(in_picture.height() * scale)), 1, in_box.height()));
}

// Decodes to RGB888 at the given scaling factor; CMYK pictures are converted as Adobe writes them
// (inverted). Stops on any libjpeg warning, so a damaged file is an error and not a grey smear.
int decodeRgb(tjhandle in_tj, const uint8_t *in_data, size_t in_size, tjscalingfactor in_factor,
    QImage *out_pImage)
{
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(in_tj, in_data, static_cast<unsigned long>(in_size), &width, &height,
            &subsampling, &colorspace)
        != 0)
        return kInvalidFormat;
    const int scaledWidth = TJSCALED(width, in_factor);
    const int scaledHeight = TJSCALED(height, in_factor);
    if (qint64(scaledWidth) * scaledHeight > kMaxDecodedPixels)
        return kTooBig;
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    QImage image(scaledWidth, scaledHeight, cmyk ? QImage::Format_RGB32 : QImage::Format_RGB888);
    if (image.isNull())
        return kNoMemory;
    if (tjDecompress2(in_tj, in_data, static_cast<unsigned long>(in_size), image.bits(),
            scaledWidth, int(image.bytesPerLine()), scaledHeight, cmyk ? TJPF_CMYK : TJPF_RGB,
            TJFLAG_STOPONWARNING)
        != 0)
        return kInvalidFormat;
    if (cmyk) {
        for (int y = 0; y < scaledHeight; ++y) {
            auto *line = reinterpret_cast<uint8_t *>(image.scanLine(y));
            for (int x = 0; x < scaledWidth; ++x) {
                uint8_t *p = line + 4 * x;
                const int k = p[3];
                reinterpret_cast<QRgb *>(line)[x]
                    = qRgb(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
            }
        }
        image = std::move(image).convertToFormat(QImage::Format_RGB888);
    }
    *out_pImage = std::move(image);
    return kSuccess;
}

// The box-sized bitmap: in_picture scaled to in_fitted with good filtering, centred on the matte.
int onMatte(const QImage &in_picture, QSize in_fitted, const LWThumbnailSettings &in_settings,
    LWBitmap *out_pBitmap)
{
    QImage scaled = in_picture.size() == in_fitted
        ? in_picture
        : in_picture.scaled(in_fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (scaled.format() != QImage::Format_RGB888)
        scaled = std::move(scaled).convertToFormat(QImage::Format_RGB888);
    QImage canvas(in_settings.box, QImage::Format_RGB888);
    if (scaled.isNull() || canvas.isNull())
        return kNoMemory;
    canvas.fill(QColor::fromRgb(in_settings.matte));
    const int left = (canvas.width() - scaled.width()) / 2;
    const int top = (canvas.height() - scaled.height()) / 2;
    for (int y = 0; y < scaled.height(); ++y)
        std::memcpy(canvas.scanLine(top + y) + 3 * left, scaled.constScanLine(y),
            size_t(scaled.width()) * 3);
    out_pBitmap->pixels = std::move(canvas);
    out_pBitmap->orientation = 1;
    return kSuccess;
}

bool isBar(const QImage &in_image, int in_x0, int in_y0, int in_x1, int in_y1)
{
    for (int y = in_y0; y < in_y1; ++y) {
        const uint8_t *line = in_image.constScanLine(y);
        for (int x = in_x0; x < in_x1; ++x) {
            const uint8_t *p = line + 3 * x;
            if (p[0] > kBarLevel || p[1] > kBarLevel || p[2] > kBarLevel)
                return false;
        }
    }
    return true;
}

// The stored picture without the black bars a camera puts around it to fill its frame.
QRect withoutBars(const QImage &in_image)
{
    int top = 0, bottom = in_image.height(), left = 0, right = in_image.width();
    while (top < bottom && isBar(in_image, left, top, right, top + 1))
        ++top;
    while (bottom > top && isBar(in_image, left, bottom - 1, right, bottom))
        --bottom;
    while (left < right && isBar(in_image, left, top, left + 1, bottom))
        ++left;
    while (right > left && isBar(in_image, right - 1, top, right, bottom))
        --right;
    return QRect(left, top, right - left, bottom - top);
}

// True when a w x h picture has the main picture's aspect, allowing the rounding of a small
// thumbnail (a pixel and a half, or 3 %, on the shorter side).
bool aspectMatches(QSize in_stored, QSize in_main)
{
    if (in_stored.isEmpty() || in_main.isEmpty())
        return false;
    const bool landscape = in_stored.width() >= in_stored.height();
    const double expected = landscape
        ? double(in_stored.width()) * in_main.height() / in_main.width()
        : double(in_stored.height()) * in_main.width() / in_main.height();
    const double actual = landscape ? in_stored.height() : in_stored.width();
    return std::abs(actual - expected) <= std::max(1.5, 0.03 * expected);
}

int storedThumbnail(tjhandle in_tj, const JpegLayout &in_layout,
    const LWThumbnailSettings &in_settings, LWBitmap *out_pBitmap)
{
    const uint8_t *jpeg = nullptr;
    size_t jpegSize = 0;
    if (!in_layout.exif || in_layout.width <= 0 || in_layout.height <= 0
        || !findStoredJpeg(in_layout.exif, in_layout.exifSize, &jpeg, &jpegSize))
        return kNoStamp;
    QImage stored;
    if (decodeRgb(in_tj, jpeg, jpegSize, tjscalingfactor { 1, 1 }, &stored) != kSuccess)
        return kNoStamp;
    const QSize mainSize(in_layout.width, in_layout.height);
    QRect content = stored.rect();
    if (!aspectMatches(content.size(), mainSize)) {
        content = withoutBars(stored);
        // A thumbnail of the wrong aspect is stale (the picture was turned without it): never
        // show it.
        if (!aspectMatches(content.size(), mainSize))
            return kNoStamp;
    }
    const QSize fitted = fitInto(mainSize, in_settings.box);
    // Taken only when its longer side reaches the box's: a stored thumbnail is never enlarged.
    if (std::max(content.width(), content.height()) < std::max(fitted.width(), fitted.height()))
        return kNoStamp;
    return onMatte(stored.copy(content), fitted, in_settings, out_pBitmap);
}

int decodedThumbnail(tjhandle in_tj, const uint8_t *in_data, size_t in_size,
    const LWThumbnailSettings &in_settings, LWBitmap *out_pBitmap)
{
    // Judged before the decoder sees the file: a flood of segments costs it minutes, and a header
    // may claim a picture far larger than the file (arithmetic coding holds one in a few bytes).
    LWJpegLayout frame;
    const LWJpegParse parse = LWParseJpegLayout(in_data, in_size, &frame);
    if (parse == LWJpegParse::TooManySegments)
        return kInvalidFormat;
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(in_tj, in_data, static_cast<unsigned long>(in_size), &width, &height,
            &subsampling, &colorspace)
        != 0)
        return kInvalidFormat;
    const QSize fitted = fitInto(QSize(width, height), in_settings.box);
    // The smallest DCT scale whose output still covers the fitted size; a picture smaller than
    // the box is decoded whole and scaled up.
    int count = 0;
    const tjscalingfactor *factors = tjGetScalingFactors(&count);
    tjscalingfactor best { 1, 1 };
    for (int i = 0; i < count; ++i) {
        const tjscalingfactor f = factors[i];
        if (TJSCALED(width, f) >= fitted.width() && TJSCALED(height, f) >= fitted.height()
            && f.num * best.denom < best.num * f.denom)
            best = f;
    }
    if (frame.width > 0 && frame.height > 0
        && LWDecodeMemoryNeed(frame, best.num, best.denom) > LWThumbnailMemoryBudget())
        return kNoMemory;
    QImage decoded;
    const int result = decodeRgb(in_tj, in_data, in_size, best, &decoded);
    if (result != kSuccess)
        return result;
    return onMatte(decoded, fitted, in_settings, out_pBitmap);
}

// Reads up to in_limit more bytes (to the end when in_limit is 0) onto out_data.
bool readMore(int in_fd, size_t in_limit, std::vector<uint8_t> &inout_data, size_t in_fileSize)
{
    const size_t target
        = in_limit ? std::min(in_fileSize, inout_data.size() + in_limit) : in_fileSize;
    size_t have = inout_data.size();
    inout_data.resize(target);
    while (have < target) {
        const ssize_t got = ::read(in_fd, inout_data.data() + have, target - have);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            inout_data.resize(have);
            return got == 0; // the file shrank: decode what is there
        }
        have += size_t(got);
    }
    return true;
}
} // namespace

int LWMakeThumbnail(const uint8_t *in_data, size_t in_size, const LWThumbnailSettings &in_settings,
    LWBitmap *out_pBitmap)
{
    if (!out_pBitmap)
        return kInvalidParameter;
    if (in_settings.box.isEmpty()) {
        *out_pBitmap = LWBitmap {};
        return kSuccess;
    }
    const TjHandle tj(tjInitDecompress());
    if (!tj)
        return kNoMemory;
    if (in_settings.stored != LWStoredThumbnail::Ignore) {
        const int result
            = storedThumbnail(tj.get(), scanHeaders(in_data, in_size), in_settings, out_pBitmap);
        if (result == kSuccess || in_settings.stored == LWStoredThumbnail::Require)
            return result;
    }
    return decodedThumbnail(tj.get(), in_data, in_size, in_settings, out_pBitmap);
}

int LWLoadFileThumbnail(
    const std::string &in_path, const LWThumbnailSettings &in_settings, LWBitmap *out_pBitmap)
{
    if (!out_pBitmap)
        return kInvalidParameter;
    const lwutil::Fd file(LWOpenRegularFile(in_path, O_RDONLY));
    if (!file)
        return errno == ENOENT || errno == ENOTDIR ? kFileNotFound : kCannotOpen;
    const int fd = file.get();
    if (in_settings.box.isEmpty()) {
        *out_pBitmap = LWBitmap {};
        return kSuccess;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0)
        return kReadError;
    // A foreign file named *.jpg is refused on its first bytes, before it is read whole.
    uint8_t soi[2] = {};
    if (::pread(fd, soi, 2, 0) != 2 || soi[0] != 0xFF || soi[1] != 0xD8)
        return kInvalidFormat;
    if (st.st_size > kMaxFileBytes)
        return kTooBig;
    const size_t fileSize = size_t(st.st_size);
    std::vector<uint8_t> data;
    if (in_settings.stored != LWStoredThumbnail::Ignore) {
        if (!readMore(fd, kHeadBytes, data, fileSize))
            return kReadError;
        JpegLayout layout = scanHeaders(data.data(), data.size());
        if (!layout.complete && layout.segments <= kLWMaxSegments && data.size() < fileSize) {
            if (!readMore(fd, 0, data, fileSize))
                return kReadError;
            layout = scanHeaders(data.data(), data.size());
        }
        if (layout.segments > kLWMaxSegments)
            return kInvalidFormat;
        const TjHandle tj(tjInitDecompress());
        if (!tj)
            return kNoMemory;
        const int result = storedThumbnail(tj.get(), layout, in_settings, out_pBitmap);
        if (result == kSuccess || in_settings.stored == LWStoredThumbnail::Require)
            return result;
    }
    if (!readMore(fd, 0, data, fileSize))
        return kReadError;
    if (data.empty())
        return kInvalidFormat;
    LWThumbnailSettings decodeOnly = in_settings;
    decodeOnly.stored = LWStoredThumbnail::Ignore;
    return LWMakeThumbnail(data.data(), data.size(), decodeOnly, out_pBitmap);
}
