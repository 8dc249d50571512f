// The rest of a turned photo's file made to agree with its new orientation: the Exif pixel
// dimensions, the XMP orientation and dimensions, and the further pictures of a multi-picture
// file together with their index.
#pragma once

#include "lwxform_jpeg.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The bytes that follow a turned picture in its file, in order: views into the source file's
// bytes (which must outlive this object) and pictures turned here, which it owns.
class LWTrailing
{
public:
    struct Piece
    {
        const uint8_t *data;
        size_t size;
    };

    LWTrailing() = default;
    LWTrailing(LWTrailing &&) = default;
    LWTrailing &operator=(LWTrailing &&) = default;
    LWTrailing(const LWTrailing &) = delete;
    LWTrailing &operator=(const LWTrailing &) = delete;

    void addView(const uint8_t *in_data, size_t in_size);
    void addOwned(LWBytes in_bytes);
    const std::vector<Piece> &pieces() const { return m_pieces; }
    uint64_t size() const;

private:
    std::vector<Piece> m_pieces;
    std::vector<LWBytes> m_owned; // a moved vector keeps its buffer, so the pieces stay valid
};

// Makes the metadata of a turned picture, and what follows it in its file, tell the turn by
// in_code (4, 8 or 12). in_file holds the source file whole; its main picture ends at in_mainEnd
// (just past its EOI). *inout_pTurned is that picture turned (its Exif thumbnail included), whose
// other header segments came over byte for byte.
//
// In *inout_pTurned, in place, no segment changing its length:
// - for quarter turns, in every Exif segment (wherever it lies), the 0xA002 and 0xA003 entries
//   of the Exif sub-IFD and of IFD0, and IFD0's 0x0100 and 0x0101, exchange their type, count
//   and value fields, taken from the source, so each keeps a type its value fits; every other
//   Exif byte keeps its offset;
// - the Orientation of every Exif segment after the first becomes 1 (the first one's is set as
//   the file is written);
// - in each XMP packet, a tiff:Orientation other than 1 becomes 1 (attribute or element form,
//   written in the digits it had), and for quarter turns the values of exif:PixelXDimension and
//   exif:PixelYDimension are exchanged; when their lengths differ, the text between the two
//   values shifts by the difference, the packet keeping its length. Space around a value is
//   kept; nothing inside an XML comment is read or changed.
//
// out_pTrailing gets the bytes after in_mainEnd. When the main picture holds a well-formed MPF
// index (APP2 "MPF\0"), every further picture it names is turned by in_code as well (losslessly
// where its size allows, else re-encoded with its own tables; its own Exif and XMP made to agree
// the same way), and the index gets their new offsets and sizes and the main picture's new size;
// every other trailing byte is kept. A picture that cannot be turned (damaged, not decodable,
// over the memory budget) is kept as it was, at its new offset. An index that is malformed (an
// entry outside the trailing bytes, overlapping another, not at an SOI) named nothing a reader
// could find before the turn; it is left as it was, with all trailing bytes.
//
// Never fails: whatever cannot be made to agree is left as it was. May throw std::bad_alloc.
void LWFollowTurn(const uint8_t *in_file, size_t in_fileSize, size_t in_mainEnd, int in_code,
    LWBytes *inout_pTurned, LWTrailing *out_pTrailing);
