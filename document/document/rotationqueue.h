// RotationQueue: the one owner of queued-image state: each image's pending turn, whether the queue
// holds it, shows a row for it, runs a task for it or keeps it after it left the image list, the
// pins that keep it alive, and when it is deleted.
#pragma once

#include "lwturn.h"
#include "lwxform.h"
#include "rotationtask.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class Document;
class PVRDocLock;
class PVRImage;

// Owned by the document and living on its thread. Every function takes the document lock itself
// (it is re-entrant) and may be called with it held; "any thread" unless it says otherwise. Its
// signals go out once the lock is released, never under it.
class RotationQueue : public QObject, public RotationTaskSource
{
    Q_OBJECT

public:
    using Id = quint64;

    // One row of the task list: a turn waiting for a worker ("Pending...") or taken by one
    // ("Processing...") and not started yet.
    struct Row
    {
        Id id = 0;
        PVRImage *image = nullptr;
        QString source; // the file the task reads
        QString output; // the file the task writes
        int rotation = 0; // the image's pending rotation when last updated
        bool taken = false;
    };

    // A change to the rows, in the order made, for a view that mirrors them. A removed row's
    // image stays pinned until the view has applied the removal and unpins it.
    struct RowChange
    {
        enum class Kind { Inserted, Changed, Removed };
        Kind kind = Kind::Inserted;
        Row row;
    };

    // Where a new row's task writes.
    struct OutputRule
    {
        bool inplace = true;
        QString destFolder; // with inplace off; empty: no destination (the output is empty)
        QString rootFolder; // the folder being turned: its photos are never written over
    };

    // What Queue did with the image's row.
    enum class QueueResult {
        Added, // a new row
        Updated, // its row shows the new rotation
        Left, // the turns cancelled out: the image left the queue
        Waiting, // the turns cancelled out, but its running task still holds it
    };

    RotationQueue(Document &in_doc, PVRDocLock &in_lock);
    // Deletes every image still held (queued, detached or due at an unpin). The worker has been
    // joined.
    ~RotationQueue() override;

    // --- Per-image state.
    Turn Pending(const PVRImage *in_image) const;
    // Combines in_turn into the image's pending turn; no row changes (PVRImage::Rotate).
    void AddPending(PVRImage *in_image, Turn in_turn);
    void ClearPending(PVRImage *in_image);
    // The task list shows, or is about to show, a row for the image (its m_bQueued).
    bool IsShown(const PVRImage *in_image) const;
    void SetShown(PVRImage *in_image, bool in_shown);
    // The image left the image list but the queue still holds it.
    bool IsDetached(const PVRImage *in_image) const;
    void SetDetached(PVRImage *in_image, bool in_detached);

    // --- Queueing; user-interface thread.
    // Combines in_turn into the pending turn, then adds, updates or drops the image's row as the
    // pending turn now asks, and puts the image into the queue. in_rule decides a new row's
    // output.
    QueueResult Queue(PVRImage *in_image, Turn in_turn, const OutputRule &in_rule);
    // Drops a row that no worker has taken, turning its thumbnail back and clearing its pending
    // turn; false for a taken or unknown row (a running task is never cancelled).
    bool Cancel(Id in_id);
    // The queue is abandoned: every row goes, every running task is abandoned (nothing more is
    // done with its image), no image counts as shown, and the queue is released.
    void Abandon();

    // --- The document's queue: images with a row, a running task or a finishing step to come.
    bool Enqueue(PVRImage *in_image); // false when it was queued already
    bool Dequeue(PVRImage *in_image); // false when it was not queued
    bool IsQueued(const PVRImage *in_image) const;
    int QueuedCount() const;
    // Empties the queue, deleting the images that are detached.
    void Release();
    // The image left the task list without a task of its own (hint 103): no row and not shown
    // any more, out of the queue, deleted if detached.
    void Left(PVRImage *in_image);
    // The first queued image named in_path byte by byte; an image whose running task has taken
    // its rotation counts with the path that task writes, which it names once the task is done.
    PVRImage *FindQueued(const std::string &in_path) const;
    // The running task's turn of the image and the source it read, when one runs and took its
    // rotation (for a reload that finds the image again).
    bool RunningTurn(const PVRImage *in_image, int *out_angle, LWFileIdentity *out_source) const;
    bool HasRunningTask(const PVRImage *in_image) const;

    // --- Lifetime. The one place that deletes images.
    // The image leaves the image list: kept, detached, while the queue holds or shows it;
    // otherwise deleted now, or at its last unpin.
    void ImageLeft(PVRImage *in_image);
    // Pins keep an image alive while a holder uses it; they nest. The last unpin deletes an image
    // that was due meanwhile.
    void Pin(PVRImage *in_image);
    void Unpin(PVRImage *in_image);
    bool IsPinned(const PVRImage *in_image) const;

    // --- The worker's side (RotationTaskSource); worker threads.
    std::optional<TaskTake> Take(int in_maxRunning) override;
    quint64 ShownThrough() const override { return m_shownThrough.load(); }
    void Started(TaskTake *inout_take) override;
    QString RepointOutput(quint64 in_id) override;
    void Finish(const TaskReport &in_report) override;
    // Called (outside the lock) whenever a row was added or a task ended; set by the worker's
    // owner before the worker starts, cleared after it stopped.
    void SetWakeHandler(std::function<void()> in_wake);

    // --- Snapshots and views.
    QList<Row> Rows() const;
    int RowCount() const;
    int RunningCount() const;
    // No rows and no running task.
    bool IsIdle() const;
    // A view that mirrors the rows turns recording on, starts from Rows() and then takes the
    // changes made since, each time rowsChanged() comes (on the user-interface thread), and
    // unpins the image of each removed row once it no longer shows it. Turning recording off
    // unpins those of the changes not taken.
    void SetRecording(bool in_on);
    std::vector<RowChange> TakeChanges();
    // The output a new row of in_image reading in_source would write.
    QString OutputFor(
        const PVRImage *in_image, const QString &in_source, const OutputRule &in_rule) const;

    static QString PendingTitle(int in_count);

signals:
    // Recorded changes wait in TakeChanges.
    void rowsChanged();
    // A task ended and its finishing step ran (also when nothing was done); user-interface thread.
    void taskFinished(const TaskReport &report);
    // No row is left and no task runs (after a task, a drop or an abandon).
    void idle();

private:
    struct ImageState
    {
        Turn pending;
        bool shown = false;
        bool detached = false;
        quint64 queuedAt = 0; // its place in the document's queue; 0: not queued
        int pins = 0;
        bool deleteAtUnpin = false;
        Id row = 0; // its row that no task has started; 0: none
        Id running = 0; // its running task; 0: none
    };
    // A task a worker runs; an image has at most one.
    struct Task
    {
        Id id = 0;
        PVRImage *image = nullptr; // pinned while the task runs
        QString source;
        QString output;
        LWFileIdentity sourceId; // the source when the task was taken
        int angle = 0; // the rotation it took
        bool abandoned = false;
    };

    ImageState *Find(const PVRImage *in_image);
    const ImageState *Find(const PVRImage *in_image) const;
    ImageState &StateOf(const PVRImage *in_image);
    // Puts the image at the end of the document's queue.
    void Append(ImageState &inout_state, PVRImage *in_image);
    // Forgets an image whose state is all default again.
    void Prune(const PVRImage *in_image);
    Id AddRow(
        PVRImage *in_image, const QString &in_source, int in_rotation, const OutputRule &in_rule);
    void RemoveRow(Id in_id);
    void Record(RowChange::Kind in_kind, const Row &in_row);
    // Adds (in_delta 1) or ends (-1) one claim of in_output by in_image.
    void Claim(const PVRImage *in_image, const QString &in_output, int in_delta);
    bool ClaimedByOther(const PVRImage *in_image, const QString &in_path) const;
    // Deletes the image now, or at its last unpin.
    void Dispose(PVRImage *in_image);
    // The image left the task list without a task of its own: out of the queue, deleted if
    // detached.
    void Leave(PVRImage *in_image);
    // Runs the wake handler and the idle check once the lock is released.
    void WakeAtRelease();
    void EmitIdleAtRelease();
    void FinishStep(const TaskReport &in_report, const QString &in_name, int in_rows, bool in_left,
        bool in_abandoned);

    Document &m_doc;
    PVRDocLock &m_lock;
    // Everything below is guarded by m_lock.
    QHash<const PVRImage *, ImageState> m_images;
    // The document's queue by place: m_queue[i] has place m_queueBase + i; null when it left.
    std::vector<PVRImage *> m_queue;
    quint64 m_queueBase = 1;
    int m_queueCount = 0;
    std::map<Id, Row> m_rows; // by id: the order added
    QHash<Id, Task> m_tasks;
    Id m_nextId = 1;
    // Outputs claimed by rows and running tasks: one entry per claim.
    QMultiHash<QString, const PVRImage *> m_claims;
    // Every output written in this queue's life, with the source it was written from.
    QHash<QString, LWFileIdentity> m_written;
    bool m_recording = false;
    std::vector<RowChange> m_changes;
    quint64 m_changeCount = 0; // changes recorded so far
    // The changes the list has taken; everything while no list records.
    std::atomic<quint64> m_shownThrough { ~quint64(0) };
    bool m_changesSignalled = false;
    bool m_wakePending = false;
    bool m_idlePending = false;
    std::function<void()> m_wake;
};
