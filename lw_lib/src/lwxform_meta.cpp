// The rest of a turned photo's file made to agree with its new orientation: the Exif pixel
// dimensions.
#include "lwxform_meta.h"

#include "lwexif.h"
#include "lwturn.h"
#include "lwutil.h"

#include <cstring>
#include <optional>

namespace {

constexpr uint16_t kExifIfdTag = 0x8769;
constexpr uint16_t kPixelXDimensionTag = 0xA002;
constexpr uint16_t kPixelYDimensionTag = 0xA003;
constexpr size_t kEntryBytes = 12;
constexpr size_t kExifIdBytes = 6; // "Exif\0\0"

bool isQuarterTurn(int in_code)
{
    const Turn turn = Turn::FromCode(in_code);
    return turn == Turn::FromDegrees(90) || turn == Turn::FromDegrees(-90);
}

// ---- Exif pixel dimensions

// The first Exif segment's TIFF data within in_data: its offset there and a view of it.
struct ExifTiff
{
    size_t start;
    LWTiffView view;
};

std::optional<ExifTiff> exifTiff(const uint8_t *in_data, size_t in_size)
{
    const size_t segment = LWFindExifSegment(in_data, in_size);
    if (segment == 0)
        return std::nullopt;
    // The walk that found the segment checked that the data holds it whole.
    const size_t payloadSize = lwutil::readBE16(in_data + segment + 2) - 2;
    const size_t start = segment + 4 + kExifIdBytes;
    const auto view = LWTiffView::open(in_data + start, payloadSize - kExifIdBytes);
    if (!view)
        return std::nullopt;
    return ExifTiff { start, *view };
}

// The Exif sub-IFD's PixelXDimension and PixelYDimension entries (TIFF offsets), when both are
// there and each holds a single SHORT or LONG.
std::optional<std::pair<size_t, size_t>> dimensionEntries(const LWTiffView &in_view)
{
    const auto ifd0 = in_view.ifd0();
    const auto pointer = ifd0 ? in_view.findEntry(*ifd0, kExifIfdTag) : std::nullopt;
    const auto subIfd = pointer ? in_view.entryValue(*pointer) : std::nullopt;
    if (!subIfd || *subIfd < 8 || *subIfd >= in_view.size())
        return std::nullopt;
    const auto x = in_view.findEntry(*subIfd, kPixelXDimensionTag);
    const auto y = in_view.findEntry(*subIfd, kPixelYDimensionTag);
    if (!x || !y || !in_view.entryValue(*x) || !in_view.entryValue(*y))
        return std::nullopt;
    return std::make_pair(*x, *y);
}

// Gives the turned picture's dimension entries the source's type, count and value fields,
// exchanged. The transform may already have written new values into them (it does so when the
// Exif segment comes first), keeping each entry's type; taking the fields from the source makes
// the result the same either way.
void swapExifDimensions(const uint8_t *in_source, size_t in_sourceSize, LWBytes *inout_pTurned)
{
    const auto source = exifTiff(in_source, in_sourceSize);
    const auto turned = exifTiff(inout_pTurned->data(), inout_pTurned->size());
    if (!source || !turned || source->view.bigEndian() != turned->view.bigEndian())
        return;
    const auto from = dimensionEntries(source->view);
    // The segment came over unchanged, so its entries lie where they lay.
    if (!from || dimensionEntries(turned->view) != from)
        return;
    const uint8_t *sourceTiff = in_source + source->start;
    uint8_t *turnedTiff = inout_pTurned->data() + turned->start;
    constexpr size_t fields = 2; // type, count and value follow the tag number
    std::memcpy(turnedTiff + from->first + fields, sourceTiff + from->second + fields,
        kEntryBytes - fields);
    std::memcpy(turnedTiff + from->second + fields, sourceTiff + from->first + fields,
        kEntryBytes - fields);
}

// The metadata of one turned picture in its header segments.
void followInHeaders(
    const uint8_t *in_source, size_t in_sourceSize, LWBytes *inout_pTurned, int in_code)
{
    if (isQuarterTurn(in_code))
        swapExifDimensions(in_source, in_sourceSize, inout_pTurned);
}

} // namespace

void LWFollowTurn(const uint8_t *in_source, size_t in_mainEnd, int in_code, LWBytes *inout_pTurned)
{
    followInHeaders(in_source, in_mainEnd, inout_pTurned, in_code);
}
