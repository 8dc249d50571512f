// JPEG marker segments and single EXIF tags, read and overwritten in place on an open stream.
#include "lwijpg.h"

#include "lwerr.h"
#include "lwexif.h"
#include "lwjpegtags.h"
#include "lwutil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/types.h>
#include <vector>

namespace {

using lwtag::kEntryBytes;
using lwtag::kExifIdBytes;
using lwtag::kTypeShort;

// The first read of a file's header: enough for the segments before the first scan of almost
// every photo; a longer header is read in doubling steps.
constexpr size_t kFirstRead = 64 * 1024;

constexpr size_t kJfifFieldBytes = 14; // identifier to thumbnail height

bool hasNoLength(uint16_t in_marker)
{
    return in_marker == 0xFF01 || (in_marker >= 0xFFD0 && in_marker <= 0xFFD9);
}

using lwutil::read16;
using lwutil::read32;
using lwutil::write16;
using lwutil::write32;

bool readExact(FILE *in_pFile, void *out_p, size_t in_size)
{
    return std::fread(out_p, 1, in_size, in_pFile) == in_size;
}

// Where an IFD0 entry lies in the file, and the TIFF byte order needed to write it back.
struct EntryLocation
{
    off_t offset;
    bool bigEndian;
};

// The first Exif APP1 segment before the first scan, found by the header walk that the lossless
// turn and the thumbnail loader use on bytes in memory, so all of them meet the same segment. The
// file is read from its start in growing steps until the walk ends for a reason other than the
// end of the bytes read. On true, out_pHead holds the bytes read and *out_pSegment points into it.
bool findExifSegment(FILE *in_pFile, std::vector<uint8_t> *out_pHead, LWJpegSegment *out_pSegment)
{
    std::rewind(in_pFile);
    std::vector<uint8_t> &head = *out_pHead;
    head.clear();
    for (size_t want = kFirstRead;; want *= 2) {
        const size_t had = head.size();
        head.resize(want);
        const size_t got = std::fread(head.data() + had, 1, want - had, in_pFile);
        head.resize(had + got);
        bool found = false;
        bool cutShort = false;
        LWWalkJpegHeaders(
            head.data(), head.size(),
            [&](const LWJpegSegment &in_segment) {
                found = LWIsExifSegment(in_segment);
                if (found)
                    *out_pSegment = in_segment;
                return !found;
            },
            &cutShort);
        if (found)
            return true;
        if (!cutShort || got < want - had)
            return false;
    }
}

// Walks IFD0 of the file's first Exif segment for in_tag. Every offset and count is checked
// against the bytes of the segment, so a found entry always lies whole inside it. Only IFD0 is
// searched: it holds the image's own tags (Orientation among them); IFD1 describes the thumbnail.
bool findEntry(FILE *in_pFile, uint16_t in_tag, LWIFDTag *out_pTag, EntryLocation *out_pLocation)
{
    std::vector<uint8_t> head;
    LWJpegSegment segment {};
    if (!findExifSegment(in_pFile, &head, &segment))
        return false;
    // The TIFF structure: offsets count from its byte order field.
    const uint8_t *tiffStart = segment.payload + kExifIdBytes;
    const auto tiff = LWTiffView::open(tiffStart, segment.payloadSize - kExifIdBytes);
    const auto ifd0 = tiff ? tiff->ifd0() : std::nullopt;
    const auto at = ifd0 ? tiff->findEntry(*ifd0, in_tag) : std::nullopt;
    if (!at)
        return false;
    const bool bigEndian = tiff->bigEndian();
    const uint8_t *entry = tiffStart + *at;
    out_pTag->tag = in_tag;
    out_pTag->type = read16(entry + 2, bigEndian);
    out_pTag->count = read32(entry + 4, bigEndian);
    if (out_pTag->type == kTypeShort)
        out_pTag->value = read16(entry + 8, bigEndian) | (uint32_t(entry[10]) << 16)
            | (uint32_t(entry[11]) << 24);
    else
        out_pTag->value = read32(entry + 8, bigEndian);
    out_pLocation->offset = off_t(entry - head.data());
    out_pLocation->bigEndian = bigEndian;
    return true;
}

} // namespace

int LWFindJpegMarker(FILE *in_pFile, uint16_t in_marker)
{
    if (!LW_ASSERT(in_pFile))
        return -1;
    std::rewind(in_pFile);
    uint16_t window = 0;
    for (;;) {
        if (std::feof(in_pFile))
            return -1;
        const int c = std::fgetc(in_pFile);
        if (c == EOF)
            return -1;
        window = uint16_t((window << 8) | unsigned(c));
        if (window == in_marker)
            break;
    }
    if (hasNoLength(in_marker))
        return 0;
    unsigned char length[2];
    if (!readExact(in_pFile, length, 2))
        return -1;
    return int((unsigned(length[0]) << 8) | length[1]) - 2;
}

bool LWIsJpegFile(FILE *in_pFile)
{
    if (!LW_ASSERT(in_pFile))
        return false;
    if (LWFindJpegMarker(in_pFile, 0xFFD8) < 0)
        return false;
    unsigned char last[2];
    return fseeko(in_pFile, -2, SEEK_END) == 0 && readExact(in_pFile, last, 2) && last[0] == 0xFF
        && last[1] == 0xD9;
}

bool LWReadJfifHeader(FILE *in_pFile, LWJfifHeader *out_pHeader)
{
    if (!LW_ASSERT(in_pFile) || !LW_ASSERT(out_pHeader))
        return false;
    if (out_pHeader->length < 0)
        return false;
    // The record holds the fixed fields only; payload beyond them (a JFIF thumbnail) is read
    // and dropped so the stream still ends up after the segment.
    const size_t length = size_t(out_pHeader->length);
    std::array<unsigned char, kJfifFieldBytes> fields {};
    const size_t kept = std::min(length, fields.size());
    if (!readExact(in_pFile, fields.data(), kept))
        return false;
    for (size_t left = length - kept; left > 0;) {
        unsigned char scratch[512];
        const size_t chunk = std::min(left, sizeof scratch);
        if (!readExact(in_pFile, scratch, chunk))
            return false;
        left -= chunk;
    }
    std::memcpy(out_pHeader->identifier, fields.data(), 5);
    std::memcpy(out_pHeader->version, fields.data() + 5, 2);
    out_pHeader->units = fields[7];
    out_pHeader->xDensity = read16(fields.data() + 8, true);
    out_pHeader->yDensity = read16(fields.data() + 10, true);
    out_pHeader->thumbWidth = fields[12];
    out_pHeader->thumbHeight = fields[13];
    return length >= 5 && std::memcmp(fields.data(), "JFIF\0", 5) == 0;
}

bool LWReadExifHeader(FILE *in_pFile, LWExifHeader *out_pHeader)
{
    if (!LW_ASSERT(in_pFile) || !LW_ASSERT(out_pHeader))
        return false;
    if (!readExact(in_pFile, out_pHeader->identifier, 6)
        || std::memcmp(out_pHeader->identifier, "Exif\0", 5) != 0)
        return false;
    // From here the identifier decides: a short TIFF header still gives true. The fields are
    // decoded big-endian only when all of them were read and the byte order is "MM".
    unsigned char magic[2];
    unsigned char offset[4];
    const bool orderRead = readExact(in_pFile, out_pHeader->byteOrder, 2);
    const bool magicRead = orderRead && readExact(in_pFile, magic, 2);
    const bool offsetRead = magicRead && readExact(in_pFile, offset, 4);
    const bool bigEndian = offsetRead && std::memcmp(out_pHeader->byteOrder, "MM", 2) == 0;
    if (magicRead)
        out_pHeader->magic = read16(magic, bigEndian);
    if (offsetRead)
        out_pHeader->ifd0Offset = read32(offset, bigEndian);
    return true;
}

bool LWFindIFDTag(FILE *in_pFile, LWIFDTag *inout_pIFDTag)
{
    if (!LW_ASSERT(in_pFile) || !LW_ASSERT(inout_pIFDTag))
        return false;
    LWIFDTag found {};
    EntryLocation location {};
    if (!findEntry(in_pFile, inout_pIFDTag->tag, &found, &location))
        return false;
    if (fseeko(in_pFile, location.offset + off_t(kEntryBytes), SEEK_SET) != 0)
        return false;
    *inout_pIFDTag = found;
    return true;
}

bool LWUpdateIFDTag(FILE *in_pFile, const LWIFDTag *in_pIFDTag)
{
    if (!LW_ASSERT(in_pFile) || !LW_ASSERT(in_pIFDTag))
        return false;
    LWIFDTag found {};
    EntryLocation location {};
    if (!findEntry(in_pFile, in_pIFDTag->tag, &found, &location))
        return false;

    const bool be = location.bigEndian;
    unsigned char entry[kEntryBytes];
    write16(entry, in_pIFDTag->tag, be);
    write16(entry + 2, in_pIFDTag->type, be);
    write32(entry + 4, in_pIFDTag->count, be);
    if (in_pIFDTag->type == kTypeShort) {
        write16(entry + 8, uint16_t(in_pIFDTag->value), be);
        entry[10] = uint8_t(in_pIFDTag->value >> 16);
        entry[11] = uint8_t(in_pIFDTag->value >> 24);
    } else {
        write32(entry + 8, in_pIFDTag->value, be);
    }
    // The entry is overwritten in place; the file keeps its length.
    if (fseeko(in_pFile, location.offset, SEEK_SET) != 0)
        return false;
    return std::fwrite(entry, 1, sizeof entry, in_pFile) == sizeof entry;
}

void LWSwapBytes(void *inout_pField, int in_size)
{
    if (!inout_pField || in_size <= 1)
        return;
    auto *bytes = static_cast<unsigned char *>(inout_pField);
    std::reverse(bytes, bytes + in_size);
}
