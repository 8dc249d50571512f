// PVRTaskModel: the task list, whose rows are the rotation queue.
#include "taskmodel.h"

#include "pvrimg.h"
#include "pvrprompt.h"
#include "rotatethread.h"
#include "rotatetoolkit.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>

Q_LOGGING_CATEGORY(lcQueue, "pivora.queue", QtInfoMsg)

namespace {

const char *const kHeadings[] = { "Status", "Source", "Output", "Rotation" };
constexpr int kColumnCount = 4;

QString StatusPending()
{
    return QStringLiteral("Pending...");
}

QString StatusProcessing()
{
    return QStringLiteral("Processing...");
}

} // namespace

PVRTaskModel::PVRTaskModel(Document &in_doc, RotateToolkit *in_toolkit, QObject *in_parent)
    : QAbstractTableModel(in_parent)
    , m_doc(in_doc)
    , m_toolkit(in_toolkit)
{
    if (!m_toolkit) {
        m_ownToolkit = std::make_unique<LWRotateToolkit>();
        m_toolkit = m_ownToolkit.get();
    }
    m_worker = std::make_unique<RotateWorker>(*this, m_doc, *m_toolkit);
    m_doc.AddView(this);
}

PVRTaskModel::~PVRTaskModel()
{
    StopWorker();
    m_doc.RemoveView(this);
    // A task whose finishing step never ran (the worker was stopped before it could post it)
    // still pins its image.
    const Document::Locker lock = m_doc.LockDoc();
    while (m_doc.Tasks().RunningCount() != 0)
        m_doc.EndTask(m_doc.Tasks().RunningTasks().constFirst().id, false);
}

int PVRTaskModel::rowCount(const QModelIndex &in_parent) const
{
    return in_parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int PVRTaskModel::columnCount(const QModelIndex &in_parent) const
{
    return in_parent.isValid() ? 0 : kColumnCount;
}

QVariant PVRTaskModel::data(const QModelIndex &in_index, int in_role) const
{
    if (!in_index.isValid() || in_index.row() >= m_shown.size())
        return {};
    if (in_role == Qt::DisplayRole || in_role == Qt::ToolTipRole)
        return GetText(in_index.row(), static_cast<TaskColumn>(in_index.column()));
    if (in_role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant PVRTaskModel::headerData(int in_section, Qt::Orientation in_orientation, int in_role) const
{
    if (in_orientation != Qt::Horizontal || in_section < 0 || in_section >= kColumnCount)
        return {};
    if (in_role == Qt::DisplayRole)
        return QString::fromLatin1(kHeadings[in_section]);
    if (in_role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QString PVRTaskModel::GetText(int in_row, TaskColumn in_column) const
{
    if (in_row < 0 || in_row >= m_shown.size())
        return {};
    const PVRTaskBook::Row &row = m_shown.at(in_row);
    switch (in_column) {
    case TaskColumn::Status:
        return row.taken ? StatusProcessing() : StatusPending();
    case TaskColumn::Source:
        return row.source;
    case TaskColumn::Output:
        return row.output;
    case TaskColumn::Rotation:
        return QString::number(row.rotation);
    }
    return {};
}

PVRImage *PVRTaskModel::GetImage(int in_row) const
{
    return (in_row >= 0 && in_row < m_shown.size()) ? m_shown.at(in_row).image : nullptr;
}

bool PVRTaskModel::IsIdle() const
{
    const Document::Locker lock = m_doc.LockDoc();
    return m_doc.Tasks().IsIdle();
}

QString PVRTaskModel::PendingTitle(int in_count)
{
    return QStringLiteral("%1 items pending").arg(in_count);
}

void PVRTaskModel::OnUpdate(DocView *in_sender, DocHint in_hint, PVRImage *in_image)
{
    if (in_sender == this)
        return;
    switch (in_hint) {
    case DocHint::RotationChanged:
        if (!in_image)
            return;
        {
            const Document::Locker lock = m_doc.LockDoc();
            in_image->SetQueued(true);
        }
        if (AddOrUpdateTask(in_image) == 0)
            FinishTask(in_image);
        break;
    case DocHint::QueueAbandoned: {
        // The document releases the queue right after this hint; the running take's image
        // stays pinned, but nothing more is done with it.
        const Document::Locker lock = m_doc.LockDoc();
        m_doc.Tasks().AbandonTasks();
    }
        RemoveAllRows();
        EmitIdleIfIdle();
        break;
    default:
        break;
    }
}

int PVRTaskModel::AddOrUpdateTask(PVRImage *in_image)
{
    const int index = FindTask(in_image);
    int pending = 0;
    {
        const Document::Locker lock = m_doc.LockDoc();
        pending = in_image->GetPendingRotation();
    }
    int result = 1;
    if (index == -1) {
        // Nothing pending and no row: nothing to add (a row that would turn by 0).
        if (pending != 0)
            InsertTask(in_image);
        else
            result = 0;
    } else if (pending != 0) {
        UpdateTaskRotation(index, in_image);
    } else {
        RemoveTask(index);
        result = 0;
    }
    UpdateTitle();
    return result;
}

void PVRTaskModel::InsertTask(PVRImage *in_image)
{
    const PVRTaskBook::OutputRule rule = CurrentOutputRule();
    {
        const Document::Locker lock = m_doc.LockDoc();
        PVRTaskBook &tasks = m_doc.Tasks();
        // While a running task writes this image, its next turn starts from that output.
        const PVRTaskBook::Task *running = tasks.RunningTaskOf(in_image);
        const QString source = running && running->angleTaken
            ? running->output
            : QString::fromStdString(in_image->GetPath());
        tasks.AddRow(in_image, source, in_image->GetPendingRotation(), rule);
    }
    ScheduleSync();
    m_worker->Wake();
}

PVRTaskBook::OutputRule PVRTaskModel::CurrentOutputRule() const
{
    const PVRConfig &config = m_doc.GetConfig();
    PVRTaskBook::OutputRule rule;
    rule.inplace = config.Inplace != 0;
    rule.destFolder = config.DestPath;
    rule.rootFolder = config.RootPath;
    return rule;
}

int PVRTaskModel::FindTask(PVRImage *in_image) const
{
    const Document::Locker lock = m_doc.LockDoc();
    return m_doc.Tasks().FindRow(in_image);
}

void PVRTaskModel::UpdateTaskRotation(int in_index, PVRImage *in_image)
{
    if (in_index < 0 || in_index >= Rows().size())
        return;
    {
        const Document::Locker lock = m_doc.LockDoc();
        m_doc.Tasks().SetRotation(in_index, in_image->GetPendingRotation());
    }
    ScheduleSync();
}

void PVRTaskModel::RemoveTask(int in_index)
{
    if (in_index < 0 || in_index >= Rows().size())
        return;
    {
        const Document::Locker lock = m_doc.LockDoc();
        m_doc.Tasks().RemoveRow(in_index);
    }
    ScheduleSync();
}

void PVRTaskModel::RemoveAllRows()
{
    if (Rows().isEmpty())
        return;
    {
        const Document::Locker lock = m_doc.LockDoc();
        m_doc.Tasks().ClearRows();
    }
    ScheduleSync();
}

void PVRTaskModel::FinishTask(PVRImage *in_image)
{
    bool running = false;
    {
        const Document::Locker lock = m_doc.LockDoc();
        // The running task finishes its own image (FinishTake), so it stays queued until then.
        running = m_doc.Tasks().RunningTaskOf(in_image) != nullptr;
        if (!running) {
            in_image->ClearPendingRotation();
            in_image->SetQueued(false);
        }
    }
    UpdateTitle();
    if (running)
        return;
    // The turns cancelled out: nothing was rotated, so no log line.
    m_doc.Notify(this, DocHint::TaskLeft, in_image);
    EmitIdleIfIdle();
}

void PVRTaskModel::EmitIdleIfIdle()
{
    if (IsIdle())
        EmitAtRelease([this] { emit idle(); });
}

void PVRTaskModel::EmitAtRelease(std::function<void()> in_emit)
{
    m_doc.GetLock().AtRelease([guard = QPointer<PVRTaskModel>(this), emitter = std::move(in_emit)] {
        if (guard)
            emitter();
    });
}

void PVRTaskModel::ScheduleSync()
{
    if (m_bSyncPending)
        return;
    m_bSyncPending = true;
    EmitAtRelease([this] {
        m_bSyncPending = false;
        SyncShown();
    });
}

void PVRTaskModel::SyncShown()
{
    QList<PVRTaskBook::Row> rows;
    {
        const Document::Locker lock = m_doc.LockDoc();
        rows = Rows();
    }
    if (rows.isEmpty() && !m_shown.isEmpty()) {
        beginResetModel();
        m_shown.clear();
        endResetModel();
        return;
    }
    // Rows are only appended or dropped, so what is shown is the book's rows with some dropped:
    // drop those, append the new ones, then refresh the texts that changed.
    QSet<PVRTaskBook::Id> ids;
    for (const PVRTaskBook::Row &row : rows)
        ids.insert(row.id);
    for (int i = static_cast<int>(m_shown.size()) - 1; i >= 0; --i) {
        if (ids.contains(m_shown.at(i).id))
            continue;
        beginRemoveRows(QModelIndex(), i, i);
        m_shown.removeAt(i);
        endRemoveRows();
    }
    const int shown = static_cast<int>(m_shown.size());
    for (int i = 0; i < shown && i < rows.size(); ++i) {
        const PVRTaskBook::Row &now = rows.at(i);
        PVRTaskBook::Row &was = m_shown[i];
        if (now.taken == was.taken && now.source == was.source && now.output == was.output
            && now.rotation == was.rotation)
            continue;
        was = now;
        emit dataChanged(index(i, 0), index(i, kColumnCount - 1));
    }
    if (rows.size() > shown) {
        beginInsertRows(QModelIndex(), shown, static_cast<int>(rows.size()) - 1);
        m_shown.append(rows.mid(shown));
        endInsertRows();
    }
}

void PVRTaskModel::UpdateTitle()
{
    m_doc.SetTitle(PendingTitle(static_cast<int>(Rows().size())));
}

bool PVRTaskModel::StartWorker(int in_threads)
{
    return m_worker->Start(in_threads);
}

void PVRTaskModel::StopWorker()
{
    if (!m_worker)
        return;
    // Joining waits for a worker that may wait for the lock.
    m_doc.GetLock().CheckNotHeld("PVRTaskModel::StopWorker");
    m_worker->Stop();
    // The finishing steps the worker posted before it ended run now, while the document lives.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

TaskTake PVRTaskModel::TakeNextTask()
{
    std::optional<PVRTaskBook::Task> task;
    int running = 0;
    {
        const Document::Locker lock = m_doc.LockDoc();
        PVRTaskBook &tasks = m_doc.Tasks();
        // Each thread of the worker runs one task at a time; a thread asks again only after its
        // last task's finishing step, so this holds the count, and is kept as a guard.
        if (tasks.RunningCount() >= m_worker->ThreadCount())
            return {};
        task = tasks.TakeNext();
        running = tasks.RunningCount();
    }
    if (!task) {
        // A running task still holds its image in the queue.
        if (running == 0 && Rows().isEmpty() && m_doc.GetQueuedCount() != 0)
            m_doc.ReleaseQueue();
        return {};
    }
    ScheduleSync();
    return TaskTake { task->id, task->image, task->source, task->output };
}

void PVRTaskModel::TaskStarted(quint64 in_id)
{
    int index = -1;
    {
        const Document::Locker lock = m_doc.LockDoc();
        index = m_doc.Tasks().RowOfId(in_id);
    }
    // The title waits for the task's end: the file is still being written.
    if (index >= 0)
        RemoveTask(index);
}

void PVRTaskModel::FinishTake(quint64 in_id, const TaskReport &in_report)
{
    const bool written = in_report.kind == TaskReport::Kind::Rotated
        || in_report.kind == TaskReport::Kind::Reencoded
        || in_report.kind == TaskReport::Kind::ColourReencoded;
    PVRImage *image = nullptr;
    bool abandoned = false;
    {
        const Document::Locker lock = m_doc.LockDoc();
        const PVRTaskBook::Task *task = in_id != 0 ? m_doc.Tasks().FindTask(in_id) : nullptr;
        if (!task)
            return;
        image = task->image;
        abandoned = task->abandoned;
        // The image stays pinned through this step: the book ends the task at its end.
        m_doc.PinImage(image);
        m_doc.EndTask(in_id, written);
    }
    // A take that did no work still has its row.
    int takeRow = -1;
    {
        const Document::Locker lock = m_doc.LockDoc();
        takeRow = m_doc.Tasks().RowOfId(in_id);
    }
    if (takeRow >= 0)
        RemoveTask(takeRow);

    QString name;
    bool leaves = false;
    {
        const Document::Locker lock = m_doc.LockDoc();
        name = QString::fromStdString(image->GetFileName());
        if (!abandoned) {
            int row = FindTask(image);
            // A turn queued while the task ran has its own row; it stays unless a failed pass
            // turned everything back.
            if (row >= 0 && image->GetPendingRotation() == 0) {
                RemoveTask(row);
                row = -1;
            }
            if (row >= 0) {
                m_doc.Tasks().SetSource(row, QString::fromStdString(image->GetPath()));
                ScheduleSync();
            } else {
                image->ClearPendingRotation();
                image->SetQueued(false);
                leaves = true;
            }
        }
    }

    switch (in_report.kind) {
    case TaskReport::Kind::Rotated:
        m_doc.AddLogLine(QStringLiteral("Successfully rotated '%1'").arg(name));
        break;
    case TaskReport::Kind::Reencoded:
    case TaskReport::Kind::ColourReencoded:
        m_doc.AddLogLine(QStringLiteral("Re-encoded '%1': %2").arg(name, in_report.reencodeReason));
        break;
    case TaskReport::Kind::Failed:
        m_doc.AddLogLine(QStringLiteral("Failed to rotate '%1'").arg(name));
        break;
    case TaskReport::Kind::NoWork:
    case TaskReport::Kind::Abandoned:
        break;
    }
    UpdateTitle();
    if (leaves)
        m_doc.Notify(this, DocHint::TaskLeft, image);
    m_doc.UnpinImage(image);

    TaskReport report = in_report;
    report.id = in_id;
    if (abandoned && report.kind == TaskReport::Kind::NoWork)
        report.kind = TaskReport::Kind::Abandoned;
    EmitAtRelease([this, report] { emit taskFinished(report); });
    EmitIdleIfIdle();
    // A row of this image that waited for the task may go to an idle thread now.
    m_worker->Wake();
}

void PVRTaskModel::ShowError(const QString &in_text)
{
    if (PVRPrompt *prompt = m_doc.GetPrompt())
        prompt->ShowError(in_text);
    else
        qCWarning(lcQueue).noquote() << in_text;
}

bool PVRTaskModel::TakeIsLive(quint64 in_id) const
{
    return in_id != 0 && m_doc.Tasks().TaskIsLive(in_id);
}

QString PVRTaskModel::RepointOutput(quint64 in_id)
{
    const Document::Locker lock = m_doc.LockDoc();
    return m_doc.Tasks().RepointOutput(in_id);
}

void PVRTaskModel::MarkAngleTaken(quint64 in_id, int in_angle)
{
    m_doc.Tasks().MarkAngleTaken(in_id, in_angle);
}
