// The rest of a turned photo's file made to agree with its new orientation: the Exif pixel
// dimensions, the XMP orientation and dimensions, and the further pictures of a multi-picture
// file together with their index.
#pragma once

#include "lwxform_jpeg.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Reads in_size bytes of the source file at in_at into out_pBytes; false when it cannot.
using LWSourceRead = std::function<bool(uint64_t in_at, size_t in_size, uint8_t *out_pBytes)>;

// The bytes that follow a turned picture in its file, in order: ranges of the source file, views
// into bytes that outlive this object, and pictures turned here, which it owns.
class LWTrailing
{
public:
    struct Piece
    {
        const uint8_t *data; // null for a range of the source file, copied from sourceAt
        size_t size;
        uint64_t sourceAt;
    };

    LWTrailing() = default;
    LWTrailing(LWTrailing &&) = default;
    LWTrailing &operator=(LWTrailing &&) = default;
    LWTrailing(const LWTrailing &) = delete;
    LWTrailing &operator=(const LWTrailing &) = delete;

    void addView(const uint8_t *in_data, size_t in_size);
    void addSource(uint64_t in_at, size_t in_size);
    void addOwned(LWBytes in_bytes);
    // Points every range of the source file into in_file, which holds the source whole.
    void resolve(const uint8_t *in_file);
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
// every other trailing byte is kept. The further pictures turned hold twice the main picture's
// pixels at most (in file order, each that still fits), and each turn must fit the memory budget
// beside what is held (the source's main picture and its turn, the picture's own bytes and the
// pictures turned before it). A picture that is not turned (damaged, not decodable, over those
// bounds) is kept as it was, at its new offset, and out_pNotes (when given) gets "preview left
// unturned: REASON". Only entries that name a picture a reader can find are followed: its range
// lies within the file after the main picture, starts with SOI and overlaps no entry accepted
// earlier in index order; every other entry is left as it was, and so is an index whose frame is
// malformed (no MP entry list held whole, fewer than two entries, the first entry not at offset 0),
// with all trailing bytes. A turned picture's own MP index is followed by the same rules; where an
// entry of it names a findable picture whose bytes were not kept whole, that entry is left as it
// was and out_pNotes (when given) says so.
//
// Never fails: whatever cannot be made to agree is left as it was. May throw std::bad_alloc.
void LWFollowTurn(const uint8_t *in_file, size_t in_fileSize, size_t in_mainEnd, int in_code,
    LWBytes *inout_pTurned, LWTrailing *out_pTrailing,
    std::vector<std::string> *out_pNotes = nullptr);

// The same for a source file read through in_read, of in_fileSize bytes, whose main picture
// alone is in memory (in_main, up to in_mainEnd): out_pTrailing's bytes that come over as they
// are stay ranges of the source file, and only the pictures turned are read, one at a time, each
// counted in the memory budget.
void LWFollowTurn(const LWSourceRead &in_read, uint64_t in_fileSize, const uint8_t *in_main,
    size_t in_mainEnd, int in_code, LWBytes *inout_pTurned, LWTrailing *out_pTrailing,
    std::vector<std::string> *out_pNotes = nullptr);
