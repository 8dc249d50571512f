// PVRTaskBook: the bookkeeping of queued images in one place: the document's queue, the task rows,
// the running tasks, the output names claimed and written, and the pins that keep images alive.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <string>
#include <sys/types.h>

class PVRImage;

// A file's identity on disk: device and inode. Default-constructed: no file.
struct PVRFileId
{
    dev_t dev = 0;
    ino_t ino = 0;

    bool IsValid() const { return dev != 0 || ino != 0; }
    friend bool operator==(const PVRFileId &, const PVRFileId &) = default;
    // The identity of the file at in_path (links followed); invalid when there is none.
    static PVRFileId Of(const QString &in_path);
};

// Not thread-safe: its owner (the document) guards every call with the document lock. Only
// queued images are read (their paths, by FindQueued); all others are compared and handed back,
// so an image that left the document never needs to be alive for the book.
class PVRTaskBook
{
public:
    using Id = quint64;

    // One row of the task list: a turn waiting for a worker, or taken and not yet started.
    struct Row
    {
        Id id = 0;
        PVRImage *image = nullptr;
        QString source; // the file the task reads
        QString output; // the file the task writes
        int rotation = 0; // the image's pending rotation when last updated
        bool taken = false; // a worker took the row; it leaves when the task starts its turn
    };

    // A task a worker runs. Several may run at once; an image has at most one.
    struct Task
    {
        Id id = 0; // the id of the row it was taken from
        PVRImage *image = nullptr; // pinned while the task runs
        QString source;
        QString output;
        PVRFileId sourceId; // the source's identity when the task was taken
        bool angleTaken = false; // the worker took the image's pending rotation
        int angle = 0; // the rotation it took
        bool rowDropped = false; // the row was dropped before the worker took the rotation
        bool abandoned = false; // the queue was abandoned meanwhile
    };

    // Where a task writes.
    struct OutputRule
    {
        bool inplace = true;
        QString destFolder; // with inplace off; empty: no destination (the output is empty)
        QString rootFolder; // the folder being turned: its photos are never written over
    };

    // The document's queue: images with a row, a running task or a finishing step to come.
    bool Enqueue(PVRImage *in_image); // false when it was queued already
    bool Dequeue(PVRImage *in_image); // false when it was not queued
    bool IsQueued(const PVRImage *in_image) const;
    int QueuedCount() const { return static_cast<int>(m_queue.size()); }
    const QList<PVRImage *> &Queued() const { return m_queue; }
    // Empties the queue and answers what it held, in queue order.
    QList<PVRImage *> TakeQueue();
    // The first queued image named in_path byte by byte; an image whose running task has taken
    // its rotation counts with the path that task writes, which it names once the task is done.
    PVRImage *FindQueued(const std::string &in_path) const;

    // Rows, in the order added; row 0 is the oldest.
    const QList<Row> &Rows() const { return m_rows; }
    int RowCount() const { return static_cast<int>(m_rows.size()); }
    // Appends a row for in_image reading in_source, writing the output the rule gives; its id.
    Id AddRow(
        PVRImage *in_image, const QString &in_source, int in_rotation, const OutputRule &in_rule);
    int RowOfId(Id in_id) const;
    // The image's row, or -1. A row whose task has taken the image's rotation no longer counts as
    // the image's row: a turn queued meanwhile gets a row of its own.
    int FindRow(const PVRImage *in_image) const;
    void SetRotation(int in_index, int in_rotation);
    void SetSource(int in_index, const QString &in_source);
    // Drops a row; the task taken from it, if its rotation is not taken yet, is not worked.
    void RemoveRow(int in_index);
    void ClearRows();

    // Takes the first row not taken yet whose image has no running task: it becomes a running
    // task and its image is pinned. Nothing when there is no such row.
    std::optional<Task> TakeNext();
    const Task *FindTask(Id in_id) const;
    const Task *RunningTaskOf(const PVRImage *in_image) const;
    int RunningCount() const { return static_cast<int>(m_tasks.size()); }
    const QList<Task> &RunningTasks() const { return m_tasks; }
    // True while the task may still be worked: it runs, its row was not dropped and the queue was
    // not abandoned.
    bool TaskIsLive(Id in_id) const;
    void MarkAngleTaken(Id in_id, int in_angle);
    // Every running task is abandoned: nothing more is done with its image once it ends.
    void AbandonTasks();
    // Ends a running task and unpins its image (see Unpin: true when the image must be deleted
    // now, which the caller does). With in_written the output now holds the task's source turned:
    // the name is recorded as written from that source.
    std::optional<Task> EndTask(Id in_id, bool in_written, bool *out_pDelete = nullptr);
    // No rows and no running task.
    bool IsIdle() const { return m_rows.isEmpty() && m_tasks.isEmpty(); }

    // The output a new row of in_image reading in_source writes. In place it is the source. Into
    // a destination it is the source's file name there, numbered " (2)", " (3)"... before the
    // extension until a name is free: no other image's row or running task claims it, and it
    // does not exist, or is the source itself, or was last written here from the same source, or
    // exists from before (then it is replaced) and is not another photo under the root folder.
    QString OutputFor(
        const PVRImage *in_image, const QString &in_source, const OutputRule &in_rule) const;
    // The running task's output name was taken by another file meanwhile: points the task at the
    // next numbered name in that folder that no other image claims and no file holds; answers it,
    // or nothing when the task is gone.
    QString RepointOutput(Id in_id);
    // Records that in_output was written from the file in_source identifies.
    void RecordWritten(const QString &in_output, const PVRFileId &in_source);

    // Pins keep an image alive while a holder uses it; they nest.
    void Pin(PVRImage *in_image);
    // True when the last pin went and the image was due for deletion: the caller deletes it.
    bool Unpin(PVRImage *in_image);
    bool IsPinned(const PVRImage *in_image) const;
    // The image leaves the document: true when it may be deleted now; a pinned one is deleted at
    // its last unpin instead.
    bool Dispose(PVRImage *in_image);
    // Images due for deletion at their last unpin; the document deletes them when it ends.
    QList<PVRImage *> TakeDisposals();

private:
    bool ClaimedByOther(const PVRImage *in_image, const QString &in_path) const;

    QList<PVRImage *> m_queue;
    QList<Row> m_rows;
    QList<Task> m_tasks;
    Id m_nextId = 1;
    // Every output written in this book's life, with the source it was written from.
    QHash<QString, PVRFileId> m_written;
    QHash<const PVRImage *, int> m_pins;
    QList<PVRImage *> m_disposeAtUnpin;
};
