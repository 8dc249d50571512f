// PVRImage: a thumbnail that remembers the rotation queued for its file.
#include "pvrimg.h"

#include "lwturn.h"

PVRImage::PVRImage(const LWImage &in_image)
    : LWImage(in_image)
    , m_nPendingRotation(0)
    , m_bDetached(0)
    , m_bQueued(0)
{ }

PVRImage::~PVRImage() = default;

void PVRImage::AdoptThumbnail(const LWImage &in_fresh, int in_extraAngle)
{
    // The packed pixels are shared with the reload's image; only the turn is this image's own.
    SetThumbnail(
        in_fresh, Turn::FromDegrees(m_nPendingRotation) + Turn::FromDegrees(in_extraAngle));
}

void PVRImage::Rotate(int in_angle)
{
    // The bitmap first: when it throws, the pending rotation stays as it was.
    LWImage::Rotate(in_angle);
    if (in_angle != 90 && in_angle != 180 && in_angle != -90)
        return; // asserted by LWImage::Rotate, which left the bitmap as it was
    m_nPendingRotation
        = (Turn::FromDegrees(m_nPendingRotation) + Turn::FromDegrees(in_angle)).Degrees();
}
