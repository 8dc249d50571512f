// JPEG header segments and the Exif TIFF structure read in memory, every offset and count checked
// against the bytes held. Shared by the metadata functions, the thumbnail loader and the lossless
// turn, so all of them read the same Exif data the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// One marker segment before the first scan.
struct LWJpegSegment
{
    uint8_t code; // the marker's second byte, e.g. 0xE1 for APP1
    size_t offset; // of the marker's 0xFF in the data
    const uint8_t *payload; // the bytes after the length field
    size_t payloadSize;
};

// Walks the marker segments after SOI in file order, stepping over fill bytes and markers without
// a length, and hands each segment to in_visit until it returns false. The walk ends at SOS, at
// EOI, at a second SOI, at bytes that are no marker and at a segment the data does not hold whole
// (a length field below 2 included). True when it reached SOS. out_pCutShort (may be null) is set
// when the walk ended because the data ended: in a marker, a length field or a segment's payload.
bool LWWalkJpegHeaders(const uint8_t *in_data, size_t in_size,
    const std::function<bool(const LWJpegSegment &)> &in_visit, bool *out_pCutShort = nullptr);

// True for an APP1 segment whose payload starts with "Exif" 0x00 0x00; the TIFF structure
// follows those six bytes.
bool LWIsExifSegment(const LWJpegSegment &in_segment);

// The offset of the first Exif APP1 segment before the first scan (at its 0xFF), or 0.
size_t LWFindExifSegment(const uint8_t *in_data, size_t in_size);

// Read access to a TIFF structure in its own byte order. Offsets count from its byte order field;
// a read that would pass the end gives nothing.
class LWTiffView
{
public:
    // The structure at in_tiff when it holds a whole header; "MM" is big-endian, any other byte
    // order little-endian.
    static std::optional<LWTiffView> open(const uint8_t *in_tiff, size_t in_size);
    // No check: for data that open() has already accepted.
    LWTiffView(const uint8_t *in_tiff, size_t in_size, bool in_bigEndian)
        : m_tiff(in_tiff)
        , m_size(in_size)
        , m_bigEndian(in_bigEndian)
    { }

    size_t size() const { return m_size; }
    bool bigEndian() const { return m_bigEndian; }
    std::optional<uint32_t> read16(size_t in_offset) const;
    std::optional<uint32_t> read32(size_t in_offset) const;

    // IFD0, when its offset lies past the header and inside the data.
    std::optional<size_t> ifd0() const;
    // The IFD that in_ifd links to, if any lies inside the data.
    std::optional<size_t> nextIfd(size_t in_ifd) const;
    // The first entry of in_ifd for in_tag; the walk stops at the first entry past the data.
    std::optional<size_t> findEntry(size_t in_ifd, uint16_t in_tag) const;
    // The value of an entry that holds a single SHORT or LONG.
    std::optional<uint32_t> entryValue(size_t in_entry) const;

    // IFD1's JPEG thumbnail: its offset and length entries (each a single SHORT or LONG) and the
    // bytes they name, which lie past the header and inside the data.
    struct Thumbnail
    {
        size_t offsetEntry;
        size_t lengthEntry;
        size_t offset;
        size_t length;
    };
    std::optional<Thumbnail> thumbnail() const;

private:
    const uint8_t *m_tiff;
    size_t m_size;
    bool m_bigEndian;
};
