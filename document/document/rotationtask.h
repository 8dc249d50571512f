// What the rotation worker takes from the queue and what it reports back, and the narrow interface
// of the queue that the worker sees.
#pragma once

#include "lwxform.h"

#include <QMetaType>
#include <QSize>
#include <QString>
#include <QtGlobal>
#include <optional>

// One task: a row the worker took ("Processing..."), and then the rotation it took from the image.
struct TaskTake
{
    quint64 id = 0; // the row's id; ids grow in the order rows were added
    QString source;
    QString output;
    // The change that shows the row taken: the worker starts the task once the task list has
    // shown it (ShownThrough reaches it); 0: no list is shown.
    quint64 shownAt = 0;
    // Set by Started.
    int angle = 0; // 0: nothing is pending any more (the turns cancelled out): report NoWork
    LWFileIdentity expected; // the file as its image last saw it; invalid: not checked
};

// How one task ended.
struct TaskReport
{
    enum class Kind {
        NoWork, // nothing was pending when the worker looked (the turns cancelled out)
        Rotated, // turned losslessly
        Reencoded, // turned, but the picture's size allowed no lossless turn
        Failed, // the pass failed; the file is as it was
        Abandoned, // the queue was abandoned before the worker looked
        ColourReencoded, // turned with the luma exact; the size allowed no lossless turn of colour
    };
    Kind kind = Kind::NoWork;
    // The id of the row the task was taken from: tasks on several threads end in any order.
    quint64 id = 0;
    int angle = 0;
    QString source;
    QString output;
    QSize size; // the source picture's size, for Reencoded and ColourReencoded
    QString reencodeReason; // why the turn was not lossless, for Reencoded and ColourReencoded
    QString error; // the error box text, for Failed
    bool changedSinceRead = false; // Failed because the file is no longer what was read
    LWFileIdentity written; // the output as the turn left it, when it was written

    // The output now holds the source turned.
    bool Wrote() const
    {
        return kind == Kind::Rotated || kind == Kind::Reencoded || kind == Kind::ColourReencoded;
    }
};

Q_DECLARE_METATYPE(TaskReport)

// The queue as the worker sees it. Every call takes the document lock itself and returns with it
// released; called on the worker's threads.
class RotationTaskSource
{
public:
    virtual ~RotationTaskSource();

    // Takes the first row not taken yet whose image has no running task: the row shows
    // "Processing..." and its image is pinned. Nothing when there is no such row or
    // in_maxRunning tasks already run.
    virtual std::optional<TaskTake> Take(int in_maxRunning) = 0;
    // How far the task list has shown the queue's changes (see TaskTake::shownAt); the wake
    // handler runs when it advances.
    virtual quint64 ShownThrough() const = 0;
    // The task starts: it takes the image's pending rotation (angle 0 when the turns cancelled
    // out or the queue was abandoned meanwhile) and the row leaves the list.
    virtual void Started(TaskTake *inout_take) = 0;
    // The task's output name was taken by another file meanwhile: points the task at the next free
    // numbered name and answers it; empty when there is none.
    virtual QString RepointOutput(quint64 in_id) = 0;
    // The task ended: the image follows the result (pointed at the written file, or its thumbnail
    // turned back), the task leaves and the finishing step is posted to the queue's thread.
    virtual void Finish(const TaskReport &in_report) = 0;
};
