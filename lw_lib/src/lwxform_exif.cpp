// The Exif segment of a turned JPEG: its IFD1 thumbnail turned along with the picture, and the
// place of the Orientation entry.
#include "lwxform_exif.h"

#include "lwexif.h"
#include "lwijpg.h"
#include "lwjpegtags.h"
#include "lwutil.h"
#include "lwxform.h"

#include <cstring>
#include <optional>

namespace {

using lwtag::kTypeShort;
// An APP1 segment's length field counts itself; the TIFF data follows "Exif\0\0".
constexpr size_t kMaxTiffSize = 0xFFFF - 2 - 6;

// Write access to the TIFF structure of one Exif segment of a JPEG held in memory, in the
// segment's own byte order; reads go through a fresh LWTiffView, as growing the segment may move
// the bytes. Offsets are TIFF offsets (from the byte-order field).
class TiffData
{
public:
    static std::optional<TiffData> open(LWBytes *in_pJpeg, size_t in_exifOffset)
    {
        const LWBytes &jpeg = *in_pJpeg;
        if (in_exifOffset > jpeg.size() || jpeg.size() - in_exifOffset < 4)
            return std::nullopt;
        const size_t segmentLength = lwutil::readBE16(&jpeg[in_exifOffset + 2]);
        if (segmentLength < 2 + 6 || in_exifOffset + 2 + segmentLength > jpeg.size()
            || std::memcmp(&jpeg[in_exifOffset + 4], "Exif\0\0", 6) != 0)
            return std::nullopt;
        const size_t start = in_exifOffset + 10;
        const auto view = LWTiffView::open(jpeg.data() + start, segmentLength - 2 - 6);
        if (!view)
            return std::nullopt;
        return TiffData(in_pJpeg, in_exifOffset, view->size(), view->bigEndian());
    }

    LWTiffView view() const { return LWTiffView(m_pJpeg->data() + start(), m_size, m_bigEndian); }
    size_t size() const { return m_size; }
    size_t start() const { return m_exifOffset + 10; }

    void write16(size_t in_offset, uint32_t in_value)
    {
        lwutil::write16(bytes(in_offset), in_value, m_bigEndian);
    }

    void write32(size_t in_offset, uint32_t in_value)
    {
        lwutil::write32(bytes(in_offset), in_value, m_bigEndian);
    }

    bool setEntryValue(size_t in_entry, uint32_t in_value)
    {
        if (view().read16(in_entry + 2) == kTypeShort) {
            if (in_value > 0xFFFF)
                return false;
            write16(in_entry + 8, in_value);
        } else {
            write32(in_entry + 8, in_value);
        }
        return true;
    }

    // Grows the TIFF data (and the segment) by in_bytes zero bytes at its end.
    void grow(size_t in_bytes)
    {
        m_pJpeg->insert(
            m_pJpeg->begin() + static_cast<std::ptrdiff_t>(start() + m_size), in_bytes, 0);
        m_size += in_bytes;
        const size_t segmentLength = m_size + 2 + 6;
        (*m_pJpeg)[m_exifOffset + 2] = uint8_t(segmentLength >> 8);
        (*m_pJpeg)[m_exifOffset + 3] = uint8_t(segmentLength);
    }

    uint8_t *bytes(size_t in_offset) { return &(*m_pJpeg)[start() + in_offset]; }

private:
    TiffData(LWBytes *in_pJpeg, size_t in_exifOffset, size_t in_size, bool in_bigEndian)
        : m_pJpeg(in_pJpeg)
        , m_exifOffset(in_exifOffset)
        , m_size(in_size)
        , m_bigEndian(in_bigEndian)
    { }

    LWBytes *m_pJpeg;
    size_t m_exifOffset;
    size_t m_size;
    bool m_bigEndian;
};

// A thumbnail's header may claim any size; one larger than a picture could be is left alone.
constexpr uint64_t kMaxThumbnailPixels = uint64_t(4096) * 4096;

} // namespace

bool LWTurnExifThumbnail(LWBytes *inout_pJpeg, size_t in_exifOffset, int in_code)
{
    auto tiff = TiffData::open(inout_pJpeg, in_exifOffset);
    const auto stored = tiff ? tiff->view().thumbnail() : std::nullopt;
    if (!stored)
        return true;

    LWBytes thumbnail = LWTurnEmbeddedJpeg(
        tiff->bytes(stored->offset), stored->length, in_code, kMaxThumbnailPixels);
    if (thumbnail.empty())
        return false;

    const size_t length = stored->length;
    const size_t offset = stored->offset;
    const bool last = offset + length == tiff->size();
    const size_t appendAt = (tiff->size() + 1) & ~size_t(1); // IFD values sit at even offsets
    // Where a thumbnail of in_size bytes goes; 0 when it does not fit the segment.
    const auto placeFor = [&](size_t in_size) -> size_t {
        if (in_size <= length || (last && offset + in_size <= kMaxTiffSize))
            return offset;
        if (appendAt + in_size <= kMaxTiffSize)
            return appendAt;
        return 0;
    };
    size_t place = placeFor(thumbnail.size());
    // Too large for the segment: smaller versions, first by quality, then by size.
    for (int scale = 1; place == 0 && scale <= 8; scale *= 2) {
        for (int quality : { 75, 60, 45, 30 }) {
            LWBytes smaller = LWShrinkJpeg(thumbnail.data(), thumbnail.size(), quality, scale);
            if (!smaller.empty() && placeFor(smaller.size()) != 0) {
                thumbnail.swap(smaller);
                place = placeFor(thumbnail.size());
                break;
            }
        }
    }
    if (place == 0)
        return false;

    const size_t newLength = thumbnail.size();
    // Entries first: a SHORT entry that cannot hold the new value leaves everything unchanged.
    if (!tiff->setEntryValue(stored->offsetEntry, uint32_t(place)))
        return false;
    if (!tiff->setEntryValue(stored->lengthEntry, uint32_t(newLength))) {
        tiff->setEntryValue(stored->offsetEntry, uint32_t(offset));
        return false;
    }
    // The old thumbnail's bytes are cleared, so no stale picture lingers in the segment.
    std::memset(tiff->bytes(offset), 0, length);
    const size_t end = place + newLength;
    if (end > tiff->size())
        tiff->grow(end - tiff->size());
    std::memcpy(tiff->bytes(place), thumbnail.data(), newLength);
    return true;
}

size_t LWFindOrientationEntry(const LWBytes &in_jpeg, size_t in_exifOffset)
{
    // TiffData writes only through its non-const members, none of which is used here.
    const auto tiff = TiffData::open(const_cast<LWBytes *>(&in_jpeg), in_exifOffset);
    if (!tiff)
        return 0;
    const LWTiffView view = tiff->view();
    const auto ifd0 = view.ifd0();
    const auto entry = ifd0 ? view.findEntry(*ifd0, kLWOrientationTag) : std::nullopt;
    if (!entry || !view.entryValue(*entry) || view.read16(*entry + 2) != kTypeShort)
        return 0;
    return tiff->start() + *entry;
}
