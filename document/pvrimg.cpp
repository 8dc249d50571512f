// PVRImage: a thumbnail that remembers the rotation queued for its file.
#include "pvrimg.h"

#include "lwturn.h"
#include "rotationqueue.h"

PVRImage::PVRImage(const LWImage &in_image)
    : LWImage(in_image)
{ }

PVRImage::~PVRImage() = default;

void PVRImage::AdoptThumbnail(const LWImage &in_fresh, int in_extraAngle)
{
    // The packed pixels are shared with the reload's image; only the turn is this image's own.
    SetThumbnail(
        in_fresh, Turn::FromDegrees(GetPendingRotation()) + Turn::FromDegrees(in_extraAngle));
}

void PVRImage::Rotate(int in_angle)
{
    // The bitmap first: when it throws, the pending rotation stays as it was.
    LWImage::Rotate(in_angle);
    if (in_angle != 90 && in_angle != 180 && in_angle != -90)
        return; // asserted by LWImage::Rotate, which left the bitmap as it was
    if (m_pQueue)
        m_pQueue->AddPending(this, Turn::FromDegrees(in_angle));
}

int PVRImage::GetPendingRotation() const
{
    return m_pQueue ? m_pQueue->Pending(this).Degrees() : 0;
}

void PVRImage::ClearPendingRotation()
{
    if (m_pQueue)
        m_pQueue->ClearPending(this);
}

bool PVRImage::GetDetached() const
{
    return m_pQueue && m_pQueue->IsDetached(this);
}

void PVRImage::SetDetached(bool in_detached)
{
    if (m_pQueue)
        m_pQueue->SetDetached(this, in_detached);
}

bool PVRImage::GetQueued() const
{
    return m_pQueue && m_pQueue->IsShown(this);
}

void PVRImage::SetQueued(bool in_queued)
{
    if (m_pQueue)
        m_pQueue->SetShown(this, in_queued);
}
