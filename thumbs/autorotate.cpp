// The Auto Rotate decision over a list of images.
#include "autorotate.h"

#include "document.h"
#include "lwerr.h"
#include "lwijpg.h"
#include "lwimgfl.h"
#include "lwturn.h"
#include "lwxform.h"
#include "pvrimg.h"

#include <memory>
#include <sys/stat.h>

namespace {

// The owner's write bit decides, not access(2): root may write anything, and the decision must
// not depend on who runs it.
bool OwnerMayWrite(const std::string &in_path)
{
    struct stat info = {};
    return ::stat(in_path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) != 0;
}

} // namespace

int AutoRotateAngle(uint32_t in_orientation)
{
    return Turn::FromOrientation(in_orientation).Degrees();
}

AutoRotateCounts AutoRotate(Document &in_doc, const QList<PVRImage *> &in_images,
    DocView *in_sender, const std::function<void(PVRImage *, AutoRotateOutcome)> &in_onDecided,
    const std::function<bool()> &in_stop)
{
    AutoRotateCounts counts;
    for (PVRImage *image : in_images) {
        if (in_stop && in_stop())
            break;
        ++counts.considered;
        std::string path;
        {
            const Document::Locker lock = in_doc.LockDoc();
            path = image->GetPath();
        }

        AutoRotateOutcome outcome = AutoRotateOutcome::NotWritable;
        LWImageFile file;
        if (OwnerMayWrite(path) && file.Open(path, LWImageFile::ReadWrite)) {
            // The identity before the tag: a rewrite after it shows in the modification time.
            LWFileIdentity identity;
            const bool identified = LWReadFileIdentity(::fileno(file.GetFile()), &identity);
            const Document::Locker lock = in_doc.LockDoc();
            LWIFDTag tag = {};
            tag.tag = kLWOrientationTag;
            const bool found = LWFindIFDTag(file.GetFile(), &tag);
            const QString name = QString::fromStdString(image->GetFileName());
            // The worker's running task pins its image from before it takes the rotation until
            // its finishing step: the turn may not be in the file yet, so that image counts as
            // pending and is never turned twice.
            const bool pending = image->GetPendingRotation() != 0 || in_doc.IsPinned(image);
            // With no turn running or waiting, the file is as this read found it.
            if (!pending && identified)
                image->SetFileIdentity(identity);
            if (pending) {
                ++counts.pending;
                outcome = AutoRotateOutcome::Pending;
            } else if (!found) {
                ++counts.noInformation;
                outcome = AutoRotateOutcome::NoInformation;
                in_doc.AddLogLine(
                    QStringLiteral("Auto - No orientation information for '%1'").arg(name));
            } else if (const int angle = AutoRotateAngle(tag.value); angle != 0) {
                try {
                    image->Rotate(angle);
                    ++counts.rotated;
                    outcome = AutoRotateOutcome::Queued;
                    in_doc.AddLogLine(
                        QStringLiteral("Auto - Queueing image '%1' for %2 degree rotation")
                            .arg(name, QString::number(image->GetPendingRotation())));
                    in_doc.Notify(in_sender, DocHint::RotationChanged, image);
                } catch (LWException *raw) {
                    // The thumbnail did not turn, so the pending rotation is unchanged and nothing
                    // is queued; the run goes on with the next image.
                    const std::unique_ptr<LWException> error(raw);
                    outcome = AutoRotateOutcome::TurnFailed;
                }
            } else {
                ++counts.correct;
                outcome = AutoRotateOutcome::Correct;
                in_doc.AddLogLine(
                    QStringLiteral("Auto - Image '%1' already properly oriented").arg(name));
            }
        }
        file.Close();
        if (in_onDecided)
            in_onDecided(image, outcome);
    }
    return counts;
}

QString AutoRotateSummary(const AutoRotateCounts &in_counts)
{
    return QString::asprintf("%d\timages considered\n%d\trotated based on camera orientation "
                             "information\n%d\thad orientation information indicating correct "
                             "orientation\n%d\twere skipped due to pending operation\n%d\twere "
                             "skipped due to lack of orientation information",
        in_counts.considered, in_counts.rotated, in_counts.correct, in_counts.pending,
        in_counts.noInformation);
}
