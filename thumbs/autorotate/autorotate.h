// The Auto Rotate decision: queues, for each image, the turn its EXIF Orientation tag asks for.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>

class Document;
class DocView;
class PVRImage;

struct AutoRotateCounts
{
    int considered = 0;
    int rotated = 0;
    int correct = 0;
    int pending = 0;
    int noInformation = 0;
};

// What the decision did with one image.
enum class AutoRotateOutcome {
    Queued, // a turn was queued from the tag
    Correct, // the tag asks for no turn (upright, mirrored or unknown values)
    Pending, // skipped: a rotation was already pending
    NoInformation, // no Orientation tag
    NotWritable, // skipped: the file does not open for reading and writing
    TurnFailed, // the thumbnail could not be turned; nothing was queued
};

// The turn an Orientation value asks for: 3 gives 180, 6 gives 90, 8 gives -90, all else 0.
int AutoRotateAngle(uint32_t in_orientation);

// Decides every image in the given order (the grid's order) on the user-interface thread.
// Each decision holds the document lock from the tag search to the queue notification (hint 102,
// with in_sender as sender). A file whose owner lacks write permission counts as not writable
// even for root. An image the rotation worker is turning (pinned in the document) counts as
// pending. in_onDecided, when given, is called after each decision with the lock released
// (e.g. to repaint the cell or print a line). in_stop, when given, is asked before each image;
// true ends the run there, the images left undecided.
AutoRotateCounts AutoRotate(Document &in_doc, const QList<PVRImage *> &in_images,
    DocView *in_sender, const std::function<void(PVRImage *, AutoRotateOutcome)> &in_onDecided = {},
    const std::function<bool()> &in_stop = {});

// The summary box text for a run.
QString AutoRotateSummary(const AutoRotateCounts &in_counts);
