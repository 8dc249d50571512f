// libFuzzer target: the marker scan, header readers, tag search and in-place tag update on a
// memory stream of exactly the input's size, and the in-memory header walk and Exif reader that
// the thumbnail loader and the lossless turn share; the stream's tag search and the one in memory
// must find the same Orientation entry.
#include "lwexif.h"
#include "lwijpg.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Stops the run with a finding; libFuzzer saves the input that led here.
void check(bool in_condition, const char *in_what)
{
    if (!in_condition) {
        std::fprintf(stderr, "invariant broken: %s\n", in_what);
        std::abort();
    }
}

// Finds in_tag, writes it back unchanged (the file must stay identical), then writes value 1
// (only the entry's four value bytes may change) and reads it back.
void exerciseTag(FILE *in_pFile, std::vector<uint8_t> &inout_buffer, uint16_t in_tag)
{
    LWIFDTag record {};
    record.tag = in_tag;
    if (!LWFindIFDTag(in_pFile, &record)) {
        const std::vector<uint8_t> before = inout_buffer;
        const LWIFDTag update { in_tag, 3, 1, 1 };
        check(!LWUpdateIFDTag(in_pFile, &update), "update succeeded where search failed");
        std::fflush(in_pFile);
        check(inout_buffer == before, "failed update changed the file");
        return;
    }
    check(record.tag == in_tag, "found record holds another tag");
    const long end = std::ftell(in_pFile);
    check(end >= 12 && size_t(end) <= inout_buffer.size(), "entry outside the file");
    const size_t entry = size_t(end) - 12;

    const std::vector<uint8_t> before = inout_buffer;
    check(LWUpdateIFDTag(in_pFile, &record), "rewriting a found entry failed");
    check(std::fflush(in_pFile) == 0, "flush failed");
    check(inout_buffer == before, "rewriting the entry as read changed the file");

    LWIFDTag one = record;
    one.value = 1;
    check(LWUpdateIFDTag(in_pFile, &one), "updating a found entry failed");
    check(std::fflush(in_pFile) == 0, "flush failed");
    for (size_t i = 0; i < inout_buffer.size(); ++i) {
        if (i < entry + 8 || i >= entry + 12)
            check(inout_buffer[i] == before[i], "update changed a byte outside the entry");
    }
    LWIFDTag reread {};
    reread.tag = in_tag;
    check(LWFindIFDTag(in_pFile, &reread), "updated entry no longer found");
    check(std::ftell(in_pFile) == end, "updated entry found elsewhere");
    check(reread.tag == one.tag && reread.type == one.type && reread.count == one.count
            && reread.value == one.value,
        "updated entry reads back differently");
}

// Every segment the walk hands out, and every IFD1 thumbnail the reader names, lies inside the
// input (the sanitizers catch a read past it; these checks catch a wrong range within it).
// Returns the offset of IFD0's Orientation entry in the input, or -1.
long exerciseMemoryReaders(const uint8_t *in_data, size_t in_size)
{
    long orientationEntry = -1;
    size_t exifOffset = 0;
    size_t previousEnd = 2;
    LWWalkJpegHeaders(in_data, in_size, [&](const LWJpegSegment &in_segment) {
        check(in_segment.offset >= previousEnd, "segments overlap or go backwards");
        check(in_segment.payload == in_data + in_segment.offset + 4, "payload not after length");
        check(in_segment.offset + 4 + in_segment.payloadSize <= in_size, "segment past the end");
        previousEnd = in_segment.offset + 4 + in_segment.payloadSize;
        if (exifOffset == 0 && LWIsExifSegment(in_segment))
            exifOffset = in_segment.offset;
        return true;
    });
    check(LWFindExifSegment(in_data, in_size) == exifOffset, "Exif segment found elsewhere");
    if (exifOffset == 0)
        return orientationEntry;
    const size_t length = size_t(in_data[exifOffset + 2]) << 8 | in_data[exifOffset + 3];
    const auto tiff = LWTiffView::open(in_data + exifOffset + 10, length - 8);
    if (!tiff)
        return orientationEntry;
    if (const auto ifd0 = tiff->ifd0()) {
        check(*ifd0 >= 8 && *ifd0 < tiff->size(), "IFD0 outside the data");
        if (const auto entry = tiff->findEntry(*ifd0, 274)) {
            check(*entry + 12 <= tiff->size(), "entry past the data");
            check(tiff->read16(*entry) == 274u, "entry holds another tag");
            orientationEntry = long(exifOffset + 10 + *entry);
        }
    }
    if (const auto stored = tiff->thumbnail()) {
        check(stored->length > 0 && stored->offset >= 8, "empty or misplaced thumbnail");
        check(stored->offset + stored->length <= tiff->size(), "thumbnail past the data");
        for (const size_t entry : { stored->offsetEntry, stored->lengthEntry })
            check(entry + 12 <= stored->offset || entry >= stored->offset + stored->length,
                "thumbnail covers its own entries");
    }
    return orientationEntry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const long orientationEntry = exerciseMemoryReaders(data, size);
    std::vector<uint8_t> buffer(data, data + size);
    FILE *file = ::fmemopen(buffer.data(), buffer.size(), "r+b");
    if (!file)
        return 0;

    static const uint16_t kMarkers[] = { 0xFFD8, 0xFFD9, 0xFFE0, 0xFFE1, 0xFF01, 0xFFD3, 0xFFDA };
    for (const uint16_t marker : kMarkers)
        check(LWFindJpegMarker(file, marker) >= -2, "marker scan result out of range");
    LWIsJpegFile(file);

    const int jfifLength = LWFindJpegMarker(file, 0xFFE0);
    if (jfifLength >= 0) {
        LWJfifHeader jfif {};
        jfif.length = jfifLength;
        LWReadJfifHeader(file, &jfif);
    }
    if (LWFindJpegMarker(file, 0xFFE1) >= 0) {
        LWExifHeader exif {};
        LWReadExifHeader(file, &exif);
    }

    check(std::memcmp(buffer.data(), data, size) == 0, "a reader changed the file");
    LWIFDTag orientation {};
    orientation.tag = 274;
    const bool found = LWFindIFDTag(file, &orientation);
    check((found ? std::ftell(file) - 12 : -1L) == orientationEntry,
        "the stream and the memory search found different Orientation entries");
    exerciseTag(file, buffer, 274);
    // A second tag taken from the input reaches entries other than Orientation.
    exerciseTag(file, buffer, uint16_t((data[size - 1] << 8) | data[size / 2]));

    std::fclose(file);
    return 0;
}
