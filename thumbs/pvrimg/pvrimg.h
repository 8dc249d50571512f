// PVRImage: a thumbnail that remembers the rotation queued for its file.
#pragma once

#include "lwimg.h"
#include "lwxform.h"

class PVRImage : public LWImage
{
public:
    explicit PVRImage(const LWImage &in_image);
    ~PVRImage() override;

    // Turns the thumbnail, then combines the turn into the pending rotation (0, 90, 180, -90).
    // Called under the document lock.
    void Rotate(int in_angle) override;

    // Takes in_fresh's thumbnail (a reload's, made perhaps at another size) turned by the pending
    // rotation and in_extraAngle (0, 90, 180, -90), so it shows the file as it will be. Called
    // under the document lock.
    void AdoptThumbnail(const LWImage &in_fresh, int in_extraAngle);

    int GetPendingRotation() const { return m_nPendingRotation; }
    void ClearPendingRotation() { m_nPendingRotation = 0; }
    bool GetDetached() const { return m_bDetached != 0; }
    void SetDetached(bool in_detached) { m_bDetached = in_detached ? 1 : 0; }
    bool GetQueued() const { return m_bQueued != 0; }
    void SetQueued(bool in_queued) { m_bQueued = in_queued ? 1 : 0; }
    // The file as it was when its thumbnail or tag was last read, or as Pivora's own last turn
    // wrote it: a turn refuses a file that no longer matches. Called under the document lock.
    const LWFileIdentity &GetFileIdentity() const { return m_fileIdentity; }
    void SetFileIdentity(const LWFileIdentity &in_identity) { m_fileIdentity = in_identity; }

private:
    int32_t m_nPendingRotation; // guarded by the document lock
    int32_t m_bDetached; // guarded by the document lock
    int32_t m_bQueued; // guarded by the document lock
    LWFileIdentity m_fileIdentity; // guarded by the document lock
};
