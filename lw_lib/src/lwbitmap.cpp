// Bitmap copy, release, quarter turns and painting over QImage, with toolkit result codes.
#include "lwbitmap.h"
#include "lwcodes.h"

#include "lwerr.h"

#include <QPainter>
#include <QRect>
#include <QSize>
#include <QTransform>

namespace {

using namespace lwcode;
} // namespace

int LWBitmapCopy(LWBitmap *out_pDest, const LWBitmap &in_source)
{
    if (!LW_ASSERT(out_pDest))
        return kInvalidParameter;
    LWBitmap copy;
    copy.orientation = in_source.orientation;
    if (!in_source.pixels.isNull()) {
        // copy() detaches now, so neither side ever shares pixel memory with the other.
        copy.pixels = in_source.pixels.format() == QImage::Format_RGB888
            ? in_source.pixels.copy()
            : in_source.pixels.convertToFormat(QImage::Format_RGB888);
        // A null image from copy() or convertToFormat() is taken as a failed allocation.
        if (copy.pixels.isNull())
            return kNoMemory;
    }
    *out_pDest = std::move(copy);
    return kSuccess;
}

void LWBitmapRelease(LWBitmap *inout_pBitmap)
{
    // The whole bitmap, pixels and orientation alike, is replaced by a default-constructed one.
    if (!LW_ASSERT(inout_pBitmap))
        return;
    *inout_pBitmap = LWBitmap {};
}

// Builds the copy in a local and moves it into out_pDest only at the end, so on kNoMemory the
// destination keeps what it held. The pixels always come out as Format_RGB888: copied when already
// in it, converted otherwise. A null source image gives a null copy, but the orientation is still
// copied.
int LWBitmapRotate(LWBitmap *inout_pBitmap, int in_angle, int /*in_flags*/, QRgb /*in_fill*/)
{
    if (!LW_ASSERT(inout_pBitmap))
        return kInvalidParameter;
    // in_angle is in hundredths of a degree and is folded into 0..35999, so -9000 becomes 27000
    // and 45000 becomes 9000; the rotation below then gets 27000 / 100 = 270 degrees.
    const int angle = ((in_angle % 36000) + 36000) % 36000;
    if (angle % 9000 != 0)
        return kInvalidParameter;
    // A zero turn or an empty image returns success and leaves the pixels untouched.
    if (angle == 0 || inout_pBitmap->pixels.isNull())
        return kSuccess;
    // Quarter turns are exact pixel moves in Qt (no resampling), whatever the transform mode.
    QImage turned = inout_pBitmap->pixels.transformed(QTransform().rotate(angle / 100));
    if (turned.isNull())
        return kNoMemory;
    // Brings the result back to Format_RGB888, the same format that LWBitmapCopy produces.
    if (turned.format() != QImage::Format_RGB888)
        turned = std::move(turned).convertToFormat(QImage::Format_RGB888);
    inout_pBitmap->pixels = std::move(turned);
    return kSuccess;
}

int LWBitmapPaint(QPainter *in_dc, const LWBitmap &in_bitmap, const QRect &in_dest)
{
    if (!LW_ASSERT(in_dc))
        return kInvalidParameter;
    if (!in_dc->isActive())
        return kInvalidParameter;
    // An empty bitmap paints nothing but still counts as success.
    if (in_bitmap.pixels.isNull())
        return kSuccess;
    // The stored pixels are scaled into in_dest as they are; the orientation field is not applied
    // here.
    in_dc->drawImage(in_dest, in_bitmap.pixels);
    return kSuccess;
}

QSize LWBitmapDisplaySize(const LWBitmap &in_bitmap)
{
    return LWDisplaySize(in_bitmap.pixels.size(), in_bitmap.orientation);
}

QSize LWDisplaySize(const QSize &in_stored, int in_orientation)
{
    // Width and height are swapped only for orientation values 4, 5, 7 and 8: for example, a
    // stored size of 640x480 with orientation 5 gives 480x640. Any other value, 0 included, keeps
    // the stored size.
    const QSize size = in_stored;
    switch (in_orientation) {
    case 4:
    case 5:
    case 7:
    case 8:
        return size.transposed();
    default:
        return size;
    }
}
