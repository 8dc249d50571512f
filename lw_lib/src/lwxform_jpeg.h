// JPEG work in memory: the lossless turn, the re-encode with the source's own tables and sampling
// for sizes that allow no lossless turn, and the re-save.
#pragma once

#include "lwjpeglayout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class LWTurnKind;

using LWBytes = std::vector<uint8_t>;

// Turns in_data (a whole JPEG ending at in_layout.imageEnd) by in_code into out_pJpeg: losslessly
// where the size allows (Lossless, whatever the sampling factors); where only the luma's blocks
// stay whole (LWIsLumaTurn), with the luma's coefficients moved exactly as a lossless turn moves
// them and the colour planes decoded, turned and encoded again with the source's tables
// (ColourReencoded); else by LWReencodeTurned (Reencoded). Every APPn and COM segment is copied in
// its place and order; the coding (baseline or progressive) and the restart interval are kept.
// Returns 1 or a toolkit code (-7 corrupt data, -16 refused structure of a cleanly decoding file,
// -1 no memory). out_pReason (may be null) gets, for a turn that is not lossless, why (a sentence
// without a capital or a full stop: "its size 61x45 allows no lossless turn"), and for -16 what
// was refused.
int LWTurnJpeg(const uint8_t *in_data, size_t in_size, const LWJpegLayout &in_layout, int in_code,
    LWBytes *out_pJpeg, LWTurnKind *out_pKind, std::string *out_pReason = nullptr);

// Turns a JPEG embedded in another file (an Exif thumbnail, a further picture of a multi-picture
// file) by in_code as LWTurnJpeg does, within one turn's share of the memory budget. Empty when it
// is no picture the library can decode, claims more than in_maxPixels pixels, needs more memory
// than the budget allows or fails to turn. out_pImageEnd (may be null) gets the offset just past
// its EOI.
LWBytes LWTurnEmbeddedJpeg(const uint8_t *in_data, size_t in_size, int in_code,
    uint64_t in_maxPixels = UINT64_MAX, size_t *out_pImageEnd = nullptr);

// Decodes to planar YCbCr (no colour conversion, no chroma resampling), turns the planes and
// encodes them again with the source's quantization tables (transposed for quarter turns, as a
// lossless turn does), the source's sampling factors (swapped for quarter turns), exact size,
// restart interval, coding and every APPn/COM segment. Any libjpeg warning fails it (-7).
int LWReencodeTurned(const uint8_t *in_data, size_t in_size, int in_code, LWBytes *out_pJpeg);

// Decodes (any libjpeg warning fails it) and encodes again as a baseline JPEG of quality 95
// without chroma subsampling, keeping every APPn/COM segment.
int LWResaveJpeg(const uint8_t *in_data, size_t in_size, LWBytes *out_pJpeg);

// Re-encodes a JPEG at a lower quality (and, when in_scaleDenom > 1, at 1/in_scaleDenom of its
// size) without any segment; used to make an Exif thumbnail fit its segment. Empty on failure.
LWBytes LWShrinkJpeg(const uint8_t *in_data, size_t in_size, int in_quality, int in_scaleDenom);

// True when TurboJPEG decodes the whole picture without a single warning.
bool LWDecodesCleanly(const uint8_t *in_data, size_t in_size);
