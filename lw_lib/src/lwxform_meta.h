// The rest of a turned photo's file made to agree with its new orientation: the Exif pixel
// dimensions and the XMP orientation and dimensions.
#pragma once

#include "lwxform_jpeg.h"

#include <cstddef>
#include <cstdint>

// Makes the metadata of a turned picture tell the turn by in_code (4, 8 or 12). in_source holds
// the picture before the turn, its main picture ending at in_mainEnd (just past its EOI);
// *inout_pTurned is that picture turned (its Exif thumbnail included), whose other header
// segments came over byte for byte.
//
// In *inout_pTurned, in place, no segment changing its length:
// - for quarter turns, the 0xA002 and 0xA003 entries of the Exif sub-IFD (of the first Exif
//   segment, wherever it lies) exchange their type, count and value fields, taken from the
//   source, so each keeps a type its value fits; every other Exif byte keeps its offset;
// - in each XMP packet, a tiff:Orientation other than 1 becomes 1 (attribute or element form,
//   written in the digits it had), and for quarter turns the values of exif:PixelXDimension and
//   exif:PixelYDimension are exchanged; when their lengths differ, the text between the two
//   values shifts by the difference, the packet keeping its length.
//
// Never fails: whatever cannot be made to agree is left as it was.
void LWFollowTurn(const uint8_t *in_source, size_t in_mainEnd, int in_code, LWBytes *inout_pTurned);
