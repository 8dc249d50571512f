// Private to the imaging library: the JPEG marker codes, Exif tag numbers, TIFF field types and
// sizes that the segment walks and the Exif readers and writers share. The Orientation tag is
// public (kLWOrientationTag in lwijpg.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace lwtag {

// Second bytes of JPEG markers.
inline constexpr uint8_t kApp1 = 0xE1;
inline constexpr uint8_t kApp2 = 0xE2;

// TIFF field types.
inline constexpr uint16_t kTypeShort = 3;
inline constexpr uint16_t kTypeLong = 4;
inline constexpr uint16_t kTypeUndefined = 7;

// Exif and multi-picture tags.
inline constexpr uint16_t kImageWidthTag = 0x0100;
inline constexpr uint16_t kImageLengthTag = 0x0101;
inline constexpr uint16_t kThumbnailOffsetTag = 0x0201;
inline constexpr uint16_t kThumbnailLengthTag = 0x0202;
inline constexpr uint16_t kExifIfdTag = 0x8769;
inline constexpr uint16_t kPixelXDimensionTag = 0xA002;
inline constexpr uint16_t kPixelYDimensionTag = 0xA003;
inline constexpr uint16_t kMpEntryTag = 0xB002;

// Sizes.
inline constexpr size_t kExifIdBytes = 6; // "Exif\0\0", before the TIFF structure
inline constexpr size_t kTiffHeaderBytes = 8; // byte order, magic number, IFD0 offset
inline constexpr size_t kEntryBytes = 12; // one IFD entry
inline constexpr size_t kMpEntryBytes = 16; // one multi-picture index entry

} // namespace lwtag
