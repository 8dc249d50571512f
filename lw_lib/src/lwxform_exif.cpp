// The Exif segment of a turned JPEG: its IFD1 thumbnail turned along with the picture, and the
// place of the Orientation entry.
#include "lwxform_exif.h"

#include <cstring>
#include <optional>

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kThumbnailOffsetTag = 0x0201;
constexpr uint16_t kThumbnailLengthTag = 0x0202;
constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
// An APP1 segment's length field counts itself; the TIFF data follows "Exif\0\0".
constexpr size_t kMaxTiffSize = 0xFFFF - 2 - 6;

// Read and write access to the TIFF structure of one Exif segment, bounds-checked, in the
// segment's own byte order. Offsets are TIFF offsets (from the byte-order field).
class TiffData
{
public:
    static std::optional<TiffData> open(LWBytes *in_pJpeg, size_t in_exifOffset)
    {
        LWBytes &jpeg = *in_pJpeg;
        if (in_exifOffset + 4 > jpeg.size())
            return std::nullopt;
        const size_t segmentLength = size_t(jpeg[in_exifOffset + 2]) << 8 | jpeg[in_exifOffset + 3];
        if (segmentLength < 2 + 6 + 8 || in_exifOffset + 2 + segmentLength > jpeg.size()
            || std::memcmp(&jpeg[in_exifOffset + 4], "Exif\0\0", 6) != 0)
            return std::nullopt;
        TiffData tiff(in_pJpeg, in_exifOffset, segmentLength - 2 - 6);
        const uint8_t *order = &jpeg[tiff.m_start];
        if (order[0] == 'M' && order[1] == 'M')
            tiff.m_bigEndian = true;
        else if (!(order[0] == 'I' && order[1] == 'I'))
            return std::nullopt;
        if (tiff.read16(2).value_or(0) != 42)
            return std::nullopt;
        return tiff;
    }

    size_t size() const { return m_size; }
    size_t start() const { return m_start; }

    std::optional<uint32_t> read16(size_t in_offset) const
    {
        if (in_offset + 2 > m_size)
            return std::nullopt;
        const uint8_t *p = &(*m_pJpeg)[m_start + in_offset];
        return m_bigEndian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
    }

    std::optional<uint32_t> read32(size_t in_offset) const
    {
        if (in_offset + 4 > m_size)
            return std::nullopt;
        const uint8_t *p = &(*m_pJpeg)[m_start + in_offset];
        return m_bigEndian
            ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
            : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }

    void write16(size_t in_offset, uint32_t in_value)
    {
        uint8_t *p = &(*m_pJpeg)[m_start + in_offset];
        p[m_bigEndian ? 0 : 1] = uint8_t(in_value >> 8);
        p[m_bigEndian ? 1 : 0] = uint8_t(in_value);
    }

    void write32(size_t in_offset, uint32_t in_value)
    {
        uint8_t *p = &(*m_pJpeg)[m_start + in_offset];
        for (int i = 0; i < 4; ++i)
            p[m_bigEndian ? 3 - i : i] = uint8_t(in_value >> (8 * i));
    }

    // The TIFF offset of an IFD's entry for in_tag, if the IFD lies within the data.
    std::optional<size_t> findEntry(size_t in_ifd, uint16_t in_tag) const
    {
        const auto count = read16(in_ifd);
        if (!count || in_ifd + 2 + 12 * size_t(*count) > m_size)
            return std::nullopt;
        for (size_t i = 0; i < *count; ++i) {
            const size_t entry = in_ifd + 2 + 12 * i;
            if (read16(entry) == in_tag)
                return entry;
        }
        return std::nullopt;
    }

    std::optional<size_t> nextIfd(size_t in_ifd) const
    {
        const auto count = read16(in_ifd);
        if (!count)
            return std::nullopt;
        const auto next = read32(in_ifd + 2 + 12 * size_t(*count));
        if (!next || *next == 0 || *next >= m_size)
            return std::nullopt;
        return *next;
    }

    std::optional<size_t> ifd0() const
    {
        const auto offset = read32(4);
        if (!offset || *offset < 8 || *offset >= m_size)
            return std::nullopt;
        return *offset;
    }

    // The single value of a SHORT or LONG entry.
    std::optional<uint32_t> entryValue(size_t in_entry) const
    {
        const auto type = read16(in_entry + 2);
        if (read32(in_entry + 4) != 1u)
            return std::nullopt;
        if (type == kTypeShort)
            return read16(in_entry + 8);
        if (type == kTypeLong)
            return read32(in_entry + 8);
        return std::nullopt;
    }

    bool setEntryValue(size_t in_entry, uint32_t in_value)
    {
        if (read16(in_entry + 2) == kTypeShort) {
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
            m_pJpeg->begin() + static_cast<std::ptrdiff_t>(m_start + m_size), in_bytes, 0);
        m_size += in_bytes;
        const size_t segmentLength = m_size + 2 + 6;
        (*m_pJpeg)[m_exifOffset + 2] = uint8_t(segmentLength >> 8);
        (*m_pJpeg)[m_exifOffset + 3] = uint8_t(segmentLength);
    }

    uint8_t *bytes(size_t in_offset) { return &(*m_pJpeg)[m_start + in_offset]; }

private:
    TiffData(LWBytes *in_pJpeg, size_t in_exifOffset, size_t in_size)
        : m_pJpeg(in_pJpeg)
        , m_exifOffset(in_exifOffset)
        , m_start(in_exifOffset + 10)
        , m_size(in_size)
    { }

    LWBytes *m_pJpeg;
    size_t m_exifOffset;
    size_t m_start;
    size_t m_size;
    bool m_bigEndian = false;
};

// Turns a thumbnail held in memory; empty when it is no picture the library can turn.
LWBytes turnThumbnail(const uint8_t *in_data, size_t in_size, int in_code)
{
    LWJpegLayout layout;
    // A thumbnail's header may claim any size; one larger than a picture could be is left alone.
    constexpr long long maxPixels = 4096LL * 4096;
    if (LWParseJpegLayout(in_data, in_size, &layout) != LWJpegParse::Ok
        || !LWIsDecodableFrame(layout) || (long long)layout.width * layout.height > maxPixels)
        return {};
    LWBytes turned;
    bool reencoded = false;
    if (LWTurnJpeg(in_data, layout.imageEnd, layout, in_code, &turned, &reencoded) != 1)
        return {};
    return turned;
}

} // namespace

bool LWTurnExifThumbnail(LWBytes *inout_pJpeg, size_t in_exifOffset, int in_code)
{
    auto tiff = TiffData::open(inout_pJpeg, in_exifOffset);
    if (!tiff)
        return true;
    const auto ifd0 = tiff->ifd0();
    const auto ifd1 = ifd0 ? tiff->nextIfd(*ifd0) : std::nullopt;
    const auto offsetEntry = ifd1 ? tiff->findEntry(*ifd1, kThumbnailOffsetTag) : std::nullopt;
    const auto lengthEntry = ifd1 ? tiff->findEntry(*ifd1, kThumbnailLengthTag) : std::nullopt;
    if (!offsetEntry || !lengthEntry)
        return true;
    const auto oldOffset = tiff->entryValue(*offsetEntry);
    const auto oldLength = tiff->entryValue(*lengthEntry);
    if (!oldOffset || !oldLength || *oldLength == 0 || *oldOffset < 8
        || size_t(*oldOffset) + *oldLength > tiff->size())
        return true;

    LWBytes thumbnail = turnThumbnail(tiff->bytes(*oldOffset), *oldLength, in_code);
    if (thumbnail.empty())
        return false;

    const size_t length = *oldLength;
    const size_t offset = *oldOffset;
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
    const uint32_t previousOffsetValue = *oldOffset;
    if (!tiff->setEntryValue(*offsetEntry, uint32_t(place)))
        return false;
    if (!tiff->setEntryValue(*lengthEntry, uint32_t(newLength))) {
        tiff->setEntryValue(*offsetEntry, previousOffsetValue);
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
    auto tiff = TiffData::open(const_cast<LWBytes *>(&in_jpeg), in_exifOffset);
    const auto ifd0 = tiff ? tiff->ifd0() : std::nullopt;
    const auto entry = ifd0 ? tiff->findEntry(*ifd0, kOrientationTag) : std::nullopt;
    if (!entry || !tiff->entryValue(*entry) || tiff->read16(*entry + 2) != kTypeShort)
        return 0;
    return tiff->start() + *entry;
}
