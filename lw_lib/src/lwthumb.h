// File thumbnails: the picture as stored (never turned by its Exif Orientation), fitted into a
// square box with its aspect kept, centred on a matte.
#pragma once

#include "lwbitmap.h"

#include <QRgb>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <string>

// How the Exif stored thumbnail (IFD1) is used.
enum class LWStoredThumbnail {
    Ignore, // always decode the main picture
    Require, // the stored thumbnail or -65
    Prefer, // the stored thumbnail when usable, else decode the main picture
};

struct LWThumbnailSettings
{
    QSize box; // an empty box decodes nothing and gives an empty bitmap
    QRgb matte = 0;
    LWStoredThumbnail stored = LWStoredThumbnail::Ignore;
};

// Loads the thumbnail of one file into out_pBitmap. Results: 1 success; -65 no usable stored
// thumbnail (Require only); -10 the file does not exist; -14 not a regular file or not openable;
// -7 read error; -9 not a JPEG, or a JPEG the decoder reports damaged (truncated, corrupt);
// -1 out of memory; -108 a picture too large to decode. Safe on any thread.
int LWLoadFileThumbnail(
    const std::string &in_path, const LWThumbnailSettings &in_settings, LWBitmap *out_pBitmap);

// The same from a JPEG already in memory.
int LWMakeThumbnail(const uint8_t *in_data, size_t in_size, const LWThumbnailSettings &in_settings,
    LWBitmap *out_pBitmap);
