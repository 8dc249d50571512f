// The toolkit's bitmap record: 24 bits per pixel, held by value, and its operations.
#pragma once

#include <QImage>
#include <QRgb>

class QPainter;
class QRect;
class QSize;

struct LWBitmap
{
    QImage pixels; // QImage::Format_RGB888; null for an empty bitmap (thumbnail edge 0)
    int orientation = 1; // codes 4, 5, 7 and 8 are displayed with width and height swapped
};

// The operations below answer toolkit result codes: 1 for success, a negative code otherwise.
// They are safe to call from any thread on bitmaps that thread owns.

// Makes out_pDest an independent copy of in_source (any QImage format becomes RGB888).
int LWBitmapCopy(LWBitmap *out_pDest, const LWBitmap &in_source);
// Frees the pixels; the bitmap becomes empty.
void LWBitmapRelease(LWBitmap *inout_pBitmap);
// Turns clockwise in place by in_angle hundredths of a degree; quarter turns only (0, 9000,
// 18000, 27000 and their equivalents modulo 36000), anything else gives -13 and changes nothing.
// The fill colour would paint uncovered corners; quarter turns leave none.
int LWBitmapRotate(LWBitmap *inout_pBitmap, int in_angle, int in_flags, QRgb in_fill);
// Draws the whole bitmap into in_dest, stretched to it when the sizes differ; an empty bitmap
// draws nothing and succeeds.
int LWBitmapPaint(QPainter *in_dc, const LWBitmap &in_bitmap, const QRect &in_dest);
// Width and height as displayed: swapped for orientation codes 4, 5, 7 and 8.
QSize LWBitmapDisplaySize(const LWBitmap &in_bitmap);
// The same for a stored size and an orientation code.
QSize LWDisplaySize(const QSize &in_stored, int in_orientation);
