// JPEG marker segments and single EXIF tags, read and overwritten in place on an open stream.
#pragma once

#include <cstdint>
#include <cstdio>

// The Exif Orientation tag of IFD0.
inline constexpr uint16_t kLWOrientationTag = 0x0112;

// One 12-byte IFD entry, all fields in host order. For type 3 (SHORT) the low 16 bits of value
// hold the SHORT, the high 16 bits the entry's third and fourth value bytes as stored.
struct LWIFDTag
{
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;
};

struct LWExifHeader
{
    char identifier[6];
    char byteOrder[2];
    uint16_t magic;
    uint32_t ifd0Offset;
};

struct LWJfifHeader
{
    int32_t length; // set by the caller: payload bytes to read
    char identifier[5];
    uint8_t version[2];
    uint8_t units;
    uint16_t xDensity;
    uint16_t yDensity;
    uint8_t thumbWidth;
    uint8_t thumbHeight;
};

// -1: not found or read error; 0: a marker without length; otherwise the payload length.
int LWFindJpegMarker(FILE *in_pFile, uint16_t in_marker);
bool LWIsJpegFile(FILE *in_pFile);
bool LWReadJfifHeader(FILE *in_pFile, LWJfifHeader *out_pHeader);
bool LWReadExifHeader(FILE *in_pFile, LWExifHeader *out_pHeader);
// Looks for inout_pIFDTag->tag among the IFD0 entries of the first Exif APP1 segment (segments
// walked from SOI up to SOS or EOI as the library walks a header in memory, so a segment the file
// does not hold whole ends the walk; every offset checked against the segment). On true the record
// holds the entry and the stream stands just after its 12 bytes; on false the record is
// unchanged.
bool LWFindIFDTag(FILE *in_pFile, LWIFDTag *inout_pIFDTag);
// Overwrites only the 12 bytes of the entry that LWFindIFDTag finds for in_pIFDTag->tag, in the
// file's byte order; the file keeps its length. Does not flush.
bool LWUpdateIFDTag(FILE *in_pFile, const LWIFDTag *in_pIFDTag);
void LWSwapBytes(void *inout_pField, int in_size);
