// JPEG header segments and the Exif TIFF structure read in memory, every offset and count checked
// against the bytes held.
#include "lwexif.h"
#include "lwjpegtags.h"
#include "lwutil.h"

#include <cstring>

using namespace lwtag;

bool LWWalkJpegHeaders(const uint8_t *in_data, size_t in_size,
    const std::function<bool(const LWJpegSegment &)> &in_visit, bool *out_pCutShort)
{
    // With a null out_pCutShort the flag is written to a local, so the code below can always write
    // through the pointer.
    bool cutShort = false;
    if (!out_pCutShort)
        out_pCutShort = &cutShort;
    *out_pCutShort = false;
    if (in_size < 4 || in_data[0] != 0xFF || in_data[1] != 0xD8) {
        *out_pCutShort = in_size < 4 && (in_size < 1 || in_data[0] == 0xFF)
            && (in_size < 2 || in_data[1] == 0xD8);
        return false;
    }
    size_t pos = 2;
    // A byte other than 0xFF at pos ends the loop. After the loop, the walk counts as cut short
    // only when the data ends exactly at pos or its last byte is a lone 0xFF.
    while (pos + 2 <= in_size && in_data[pos] == 0xFF) {
        const uint8_t code = in_data[pos + 1];
        if (code == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (code == 0xDA)
            return true;
        if (code == 0xD9 || code == 0xD8)
            return false;
        // TEM (0x01) and RST0-RST7 carry no length field, so only their two marker bytes are
        // skipped.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (pos + 4 > in_size) {
            *out_pCutShort = true;
            return false;
        }
        // The length counts its own two bytes but not the marker. A length of 16 at pos 20 gives a
        // payload at 24 of 14 bytes, and the next marker at 38.
        const size_t length = lwutil::readBE16(in_data + pos + 2);
        if (length < 2)
            return false;
        // The check is written as a subtraction so it cannot overflow; the check above guarantees
        // pos + 4 <= in_size.
        if (length > in_size - pos - 2) {
            *out_pCutShort = true;
            return false;
        }
        if (!in_visit(LWJpegSegment { code, pos, in_data + pos + 4, length - 2 }))
            return false;
        pos += 2 + length;
    }
    *out_pCutShort = pos + 2 > in_size && (pos == in_size || in_data[pos] == 0xFF);
    return false;
}

bool LWIsExifSegment(const LWJpegSegment &in_segment)
{
    return in_segment.code == kApp1 && in_segment.payloadSize >= 6
        && std::memcmp(in_segment.payload, "Exif\0\0", 6) == 0;
}

size_t LWFindExifSegment(const uint8_t *in_data, size_t in_size)
{
    // Offset 0 can never be a segment, because SOI fills bytes 0 and 1, so 0 means none. The
    // visitor returns false at the first match, which stops the walk.
    size_t found = 0;
    LWWalkJpegHeaders(in_data, in_size, [&](const LWJpegSegment &in_segment) {
        if (LWIsExifSegment(in_segment))
            found = in_segment.offset;
        return found == 0;
    });
    return found;
}

std::optional<LWTiffView> LWTiffView::open(const uint8_t *in_tiff, size_t in_size)
{
    if (in_size < kTiffHeaderBytes)
        return std::nullopt;
    // "MM" is big-endian; "II", and any other value, little-endian. The magic number is not
    // checked: every reader of a file must agree on what its Exif data holds.
    return LWTiffView(in_tiff, in_size, in_tiff[0] == 'M' && in_tiff[1] == 'M');
}

std::optional<uint32_t> LWTiffView::read16(size_t in_offset) const
{
    // The bound is tested by subtraction, so a huge in_offset cannot wrap around in in_offset + 2.
    if (in_offset > m_size || m_size - in_offset < 2)
        return std::nullopt;
    return lwutil::read16(m_tiff + in_offset, m_bigEndian);
}

std::optional<uint32_t> LWTiffView::read32(size_t in_offset) const
{
    if (in_offset > m_size || m_size - in_offset < 4)
        return std::nullopt;
    return lwutil::read32(m_tiff + in_offset, m_bigEndian);
}

std::optional<size_t> LWTiffView::ifd0() const
{
    const auto offset = read32(4);
    // Only the offset itself is checked here; reading the IFD's count is left to read16 in the
    // callers.
    if (!offset || *offset < kTiffHeaderBytes || *offset >= m_size)
        return std::nullopt;
    return *offset;
}

std::optional<size_t> LWTiffView::nextIfd(size_t in_ifd) const
{
    const auto count = read16(in_ifd);
    if (!count)
        return std::nullopt;
    // The link follows the entries: an IFD at 8 with 5 entries keeps it at 8 + 2 + 5 *
    // kEntryBytes.
    const auto next = read32(in_ifd + 2 + kEntryBytes * *count);
    if (!next || *next < kTiffHeaderBytes || *next >= m_size)
        return std::nullopt;
    return *next;
}

std::optional<size_t> LWTiffView::findEntry(size_t in_ifd, uint16_t in_tag) const
{
    const auto count = read16(in_ifd);
    if (!count)
        return std::nullopt;
    // Each entry is checked to lie wholly inside the data before its tag is read. The first match
    // wins and later duplicates are never seen.
    for (size_t i = 0; i < *count; ++i) {
        const size_t entry = in_ifd + 2 + kEntryBytes * i;
        if (entry + kEntryBytes > m_size)
            return std::nullopt;
        if (read16(entry) == in_tag)
            return entry;
    }
    return std::nullopt;
}

std::optional<uint32_t> LWTiffView::entryValue(size_t in_entry) const
{
    // The count must be exactly 1. A failed read gives nullopt, which never equals 1u. The value
    // field starts at entry + 8; for a SHORT only its first two bytes are read, in the file's byte
    // order.
    if (read32(in_entry + 4) != 1u)
        return std::nullopt;
    const auto type = read16(in_entry + 2);
    if (type == kTypeShort)
        return read16(in_entry + 8);
    if (type == kTypeLong)
        return read32(in_entry + 8);
    return std::nullopt;
}

std::optional<LWTiffView::Thumbnail> LWTiffView::thumbnail() const
{
    const auto first = ifd0();
    const auto second = first ? nextIfd(*first) : std::nullopt;
    const auto offsetEntry = second ? findEntry(*second, kThumbnailOffsetTag) : std::nullopt;
    const auto lengthEntry = second ? findEntry(*second, kThumbnailLengthTag) : std::nullopt;
    if (!offsetEntry || !lengthEntry)
        return std::nullopt;
    const auto offset = entryValue(*offsetEntry);
    const auto length = entryValue(*lengthEntry);
    // The end is summed in size_t from the 32-bit values and compared with the data held.
    if (!offset || !length || *length == 0 || *offset < kTiffHeaderBytes
        || size_t(*offset) + *length > m_size)
        return std::nullopt;
    // Bytes that cover their own entries are no thumbnail: rewriting them would hit the entries.
    const auto covers = [&](size_t in_entry) {
        // Tests whether the half-open ranges [offset, offset + length) and [entry, entry +
        // kEntryBytes) overlap.
        return *offset < in_entry + kEntryBytes && in_entry < size_t(*offset) + *length;
    };
    if (covers(*offsetEntry) || covers(*lengthEntry))
        return std::nullopt;
    return Thumbnail { *offsetEntry, *lengthEntry, *offset, *length };
}
