// The Exif segment of a turned JPEG: its IFD1 thumbnail turned along with the picture, and the
// place of the Orientation entry.
#pragma once

#include "lwxform_jpeg.h"

#include <cstddef>

// Turns the JPEG thumbnail of IFD1 in the Exif APP1 segment that starts at in_exifOffset of
// *inout_pJpeg by in_code (losslessly where its size allows, else re-encoded at its own size).
// It is written back in place when it is not larger, else at the end of the Exif data when it
// was the last thing there or must grow, with its offset and length entries and the segment
// length made right; every other Exif byte keeps its offset. A thumbnail that would push the
// segment past 65,535 bytes is re-encoded smaller. A segment without a usable JPEG thumbnail is
// left as it is. Returns false when the thumbnail could not be turned (the segment is then
// unchanged).
bool LWTurnExifThumbnail(LWBytes *inout_pJpeg, size_t in_exifOffset, int in_code);

// The offset in in_jpeg of IFD0's Orientation entry (a SHORT of count 1) in the Exif segment at
// in_exifOffset, or 0 when there is none.
size_t LWFindOrientationEntry(const LWBytes &in_jpeg, size_t in_exifOffset);
