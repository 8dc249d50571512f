// PVRTaskModel: the task list. Its rows are the rotation queue, in the order the images were first
// queued; row 0 is the next task. A view of the document (hints 102 and 105) and the owner of the
// rotation worker that works the rows.
#pragma once

#include "document.h"

#include <QAbstractTableModel>
#include <QList>
#include <QLoggingCategory>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>

class PVRImage;
class RotateToolkit;
class RotateWorker;

Q_DECLARE_LOGGING_CATEGORY(lcQueue)

// The columns of the list, in order; new entries go at the end.
enum class TaskColumn : int { Status = 0, Source = 1, Output = 2, Rotation = 3 };

// What the worker took from row 0 in one call.
struct TaskTake
{
    quint64 id = 0; // the row's id; 0: nothing was taken
    PVRImage *image = nullptr; // pinned in the document until the take is finished
    QString source;
    QString output;
};

// How one take ended.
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
    // The id of the row the task was taken from (PVRTaskBook::Row::id): ids grow in the order
    // rows were added, while tasks on several threads may end in any order.
    quint64 id = 0;
    int angle = 0;
    QString source;
    QString output;
    QSize size; // the source picture's size, for Reencoded and ColourReencoded
    QString reencodeReason; // why the turn was not lossless, for Reencoded and ColourReencoded
    QString error; // the error box text, for Failed
    bool changedSinceRead = false; // Failed because the file is no longer what was read
};

Q_DECLARE_METATYPE(TaskReport)

class PVRTaskModel : public QAbstractTableModel, public DocView
{
    Q_OBJECT

public:
    // Adds itself to in_doc's views. in_toolkit (not owned; null: the imaging library) is what
    // the worker turns files with. The worker is not started here (StartWorker).
    explicit PVRTaskModel(
        Document &in_doc, RotateToolkit *in_toolkit = nullptr, QObject *in_parent = nullptr);
    // Stops the worker (StopWorker). The document must outlive the model.
    ~PVRTaskModel() override;

    int rowCount(const QModelIndex &in_parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &in_parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &in_index, int in_role = Qt::DisplayRole) const override;
    QVariant headerData(int in_section, Qt::Orientation in_orientation,
        int in_role = Qt::DisplayRole) const override;

    void OnUpdate(DocView *in_sender, DocHint in_hint, PVRImage *in_image) override;

    // The operations of the list; user-interface thread.
    // 1 when the image has a row afterwards, 0 when its row was dropped or it got none.
    int AddOrUpdateTask(PVRImage *in_image);
    void InsertTask(PVRImage *in_image);
    // The image's row, or -1. A row whose task has already taken the image's rotation no longer
    // counts as the image's row: a turn queued meanwhile gets a row of its own.
    int FindTask(PVRImage *in_image) const;
    void UpdateTaskRotation(int in_index, PVRImage *in_image);
    void RemoveTask(int in_index);
    // Bookkeeping when an image leaves the list without the worker (its turns cancelled out).
    void FinishTask(PVRImage *in_image);

    // The texts and image of a row as the views see it: the book's rows as they were at the last
    // release of the document lock.
    QString GetText(int in_row, TaskColumn in_column) const;
    PVRImage *GetImage(int in_row) const;
    // No rows and no take running.
    bool IsIdle() const;

    // Starts the worker with in_threads threads: up to that many tasks run at once, never two of
    // one image, each a row taken in list order. False when it cannot be started. Not under the
    // document lock.
    bool StartWorker(int in_threads = 1);
    // Stops the worker and joins it; running tasks are finished first, and their finishing steps
    // run here. User-interface thread, never under the document lock; idempotent.
    void StopWorker();

    // The worker's calls. TakeNextTask, TaskStarted, FinishTake and ShowError run on the
    // user-interface thread (the worker invokes them there).
    // The first row whose image has no running task: its image and both texts, its Status set to
    // "Processing...". Nothing (id 0) when there is none or the worker's threads are all busy;
    // with the list empty and no task running, the document's queued images are released then if
    // any are left.
    TaskTake TakeNextTask();
    // The worker took the rotation: the take's row leaves the list.
    void TaskStarted(quint64 in_id);
    // The end of a take: log line, flags, title, hint 103 and the image unpinned.
    void FinishTake(quint64 in_id, const TaskReport &in_report);
    void ShowError(const QString &in_text);
    // Worker thread, under the document lock: true while the take may still be worked (its row
    // was neither dropped nor abandoned); MarkAngleTaken records that its rotation was taken.
    bool TakeIsLive(quint64 in_id) const;
    // The take's output name was taken meanwhile: the next free one, now the take's output
    // (empty when there is none).
    QString RepointOutput(quint64 in_id);
    void MarkAngleTaken(quint64 in_id, int in_angle);

    static QString PendingTitle(int in_count);

signals:
    // A take ended (also when nothing was done).
    void taskFinished(const TaskReport &report);
    // The list became empty with no take running (after a take, a cancel or the abandon hint).
    void idle();

private:
    void UpdateTitle();
    PVRTaskBook::OutputRule CurrentOutputRule() const;
    void RemoveAllRows();
    void EmitIdleIfIdle();
    // The model's signals never fire under the document lock (a slot might wait for the worker,
    // which may wait for the lock): they go out at the outermost release, or at once.
    void EmitAtRelease(std::function<void()> in_emit);
    // Brings the rows the views see (m_shown) up to the book's at the lock's release, with the
    // model's row signals.
    void ScheduleSync();
    void SyncShown();
    // The book's rows; written only on the user-interface thread under the document lock, so that
    // thread reads them without it.
    const QList<PVRTaskBook::Row> &Rows() const { return m_doc.Tasks().Rows(); }

    Document &m_doc;
    std::unique_ptr<RotateToolkit> m_ownToolkit;
    RotateToolkit *m_toolkit;
    std::unique_ptr<RotateWorker> m_worker;
    // The rows as the views last heard of them; user-interface thread only.
    QList<PVRTaskBook::Row> m_shown;
    bool m_bSyncPending = false;
};
