// PVRImage: a thumbnail that remembers the rotation queued for its file.
#pragma once

#include "lwimg.h"
#include "lwxform.h"

class RotationQueue;

class PVRImage : public LWImage
{
public:
    explicit PVRImage(const LWImage &in_image);
    ~PVRImage() override;

    // The queue of the document that holds the image; set when the document adds it. Without one
    // nothing is pending and the flags read false.
    void SetQueue(RotationQueue *in_queue) { m_pQueue = in_queue; }

    // Turns the thumbnail, then hands the turn to the queue, which combines it into the pending
    // rotation (0, 90, 180, -90). Called under the document lock.
    void Rotate(int in_angle) override;

    // Takes in_fresh's thumbnail (a reload's, made perhaps at another size) turned by the pending
    // rotation and in_extraAngle (0, 90, 180, -90), so it shows the file as it will be. Called
    // under the document lock.
    void AdoptThumbnail(const LWImage &in_fresh, int in_extraAngle);

    // The queue's state of this image, read or changed there.
    int GetPendingRotation() const;
    void ClearPendingRotation();
    bool GetDetached() const;
    void SetDetached(bool in_detached);
    bool GetQueued() const;
    void SetQueued(bool in_queued);
    // The file as it was when its thumbnail or tag was last read, or as Pivora's own last turn
    // wrote it: a turn refuses a file that no longer matches. Called under the document lock.
    const LWFileIdentity &GetFileIdentity() const { return m_fileIdentity; }
    void SetFileIdentity(const LWFileIdentity &in_identity) { m_fileIdentity = in_identity; }

private:
    RotationQueue *m_pQueue = nullptr;
    LWFileIdentity m_fileIdentity; // guarded by the document lock
};
