// Private to the imaging library: the turns that move DCT coefficients block by block: the
// lossless turn of every component, and the turn that keeps the luma's coefficients exact and
// re-encodes only the colour planes.
#pragma once

#include "lwxform_jpeg.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace lwjpeg {

// Turns a picture whose size LWIsPerfectTurn allows by moving every component's coefficients, for
// any sampling factors (a quarter turn swaps each component's factors and transposes the
// quantization tables): the coefficients come out as a perfect lossless transform makes them.
// Every APPn and COM segment is copied in its place and order; the coding (baseline or
// progressive) and the restart interval are kept. Returns 1 or a code: -7 damage (any libjpeg
// warning), -1 no memory, -16 a cleanly decoding picture whose coefficients the encoder refuses,
// with out_pReason (may be null) naming why.
int turnLosslessly(const uint8_t *in_data, size_t in_size, int in_code, LWBytes *out_pJpeg,
    std::string *out_pReason);

// Turns a picture whose luma LWIsLumaTurn allows. Returns 1 or a code; out_pUnsuited is set when
// the file's own tables or coefficients rule this turn out (a quantization step of 0, which no
// encoder can use; a luma coefficient outside the range an 8-bit JPEG codes).
int turnKeepingLuma(
    const uint8_t *in_data, size_t in_size, int in_code, LWBytes *out_pJpeg, bool *out_pUnsuited);

} // namespace lwjpeg
