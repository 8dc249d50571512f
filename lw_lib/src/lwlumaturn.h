// Private to the imaging library: the turn that keeps the luma's coefficients exact and
// re-encodes only the colour planes.
#pragma once

#include "lwxform_jpeg.h"

#include <cstddef>
#include <cstdint>

namespace lwjpeg {

// Turns a picture whose luma LWIsLumaTurn allows. Returns 1 or a code; out_pUnsuited is set when
// the file's own tables rule this turn out (a quantization step of 0, which no encoder can use).
int turnKeepingLuma(
    const uint8_t *in_data, size_t in_size, int in_code, LWBytes *out_pJpeg, bool *out_pUnsuited);

} // namespace lwjpeg
