// PVRTaskModel: the task list, whose rows are the rotation queue.
#include "taskmodel.h"

#include "pvrimg.h"
#include "pvrprompt.h"
#include "rotatethread.h"
#include "rotatetoolkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>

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

// The path after its last '/'.
QString FileNameOf(const QString &in_path)
{
    return in_path.mid(in_path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString JoinPath(const QString &in_folder, const QString &in_name)
{
    if (in_folder.endsWith(QLatin1Char('/')))
        return in_folder + in_name;
    return in_folder + QLatin1Char('/') + in_name;
}

// "IMG_0001.JPG" numbered 2 is "IMG_0001 (2).JPG"; a name without an extension gets the number
// at its end.
QString NumberedPath(const QString &in_path, int in_number)
{
    const int nameStart = in_path.lastIndexOf(QLatin1Char('/')) + 1;
    const int dot = in_path.lastIndexOf(QLatin1Char('.'));
    const QString number = QStringLiteral(" (%1)").arg(in_number);
    if (dot <= nameStart)
        return in_path + number;
    return in_path.left(dot) + number + in_path.mid(dot);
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
    PVRImage *pinned = nullptr;
    {
        const Document::Locker lock = m_doc.LockDoc();
        pinned = m_current.image;
        m_current = Current();
    }
    if (pinned)
        m_doc.UnpinImage(pinned);
}

int PVRTaskModel::rowCount(const QModelIndex &in_parent) const
{
    return in_parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int PVRTaskModel::columnCount(const QModelIndex &in_parent) const
{
    return in_parent.isValid() ? 0 : kColumnCount;
}

QVariant PVRTaskModel::data(const QModelIndex &in_index, int in_role) const
{
    if (!in_index.isValid() || in_index.row() >= m_rows.size())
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
    if (in_row < 0 || in_row >= m_rows.size())
        return {};
    const Row &row = m_rows.at(in_row);
    switch (in_column) {
    case TaskColumn::Status:
        return row.status;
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
    return (in_row >= 0 && in_row < m_rows.size()) ? m_rows.at(in_row).image : nullptr;
}

bool PVRTaskModel::IsIdle() const
{
    const Document::Locker lock = m_doc.LockDoc();
    return m_rows.isEmpty() && m_current.id == 0;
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
        if (m_current.id != 0)
            m_current.abandoned = true;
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
    QString source;
    int rotation = 0;
    {
        const Document::Locker lock = m_doc.LockDoc();
        // While the running take writes this image, its next turn starts from that output.
        if (in_image == m_current.image && m_current.angleTaken)
            source = m_current.output;
        else
            source = QString::fromStdString(in_image->GetPath());
        rotation = in_image->GetPendingRotation();
    }
    const QString output = OutputFor(in_image, source);
    const int index = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), index, index);
    m_rows.append(Row { m_nextId++, in_image, StatusPending(), source, output, rotation });
    endInsertRows();
    m_worker->Wake();
}

QString PVRTaskModel::OutputFor(PVRImage *in_image, const QString &in_source)
{
    const PVRConfig &config = m_doc.GetConfig();
    if (config.Inplace != 0) {
        m_claims.insert(in_source, in_image);
        return in_source;
    }
    if (config.DestPath.isEmpty())
        return {};
    const QString wanted = JoinPath(config.DestPath, FileNameOf(in_source));
    // A claim holds while its image has a row or is being turned.
    const auto claimIsLive = [&](const PVRImage *in_claimer) {
        const Document::Locker lock = m_doc.LockDoc();
        if (m_current.image == in_claimer)
            return true;
        return std::any_of(m_rows.cbegin(), m_rows.cend(),
            [in_claimer](const Row &in_row) { return in_row.image == in_claimer; });
    };
    // An existing file under the source folder that is not this image's own file is another
    // photo's original (the destination lies inside the folder being turned): never write over it.
    const QString root = QDir::cleanPath(config.RootPath);
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    const auto isOtherOriginal = [&](const QString &in_candidate) {
        return !root.isEmpty() && in_candidate != in_source && in_candidate.startsWith(rootPrefix)
            && QFileInfo::exists(in_candidate);
    };
    // The image's own file may be written over (the destination is its folder), unless another
    // row still to be written claims that name.
    const auto isFree = [&](const QString &in_candidate) {
        const auto it = m_claims.constFind(in_candidate);
        if (it != m_claims.constEnd())
            return it.value() == in_image
                || (in_candidate == in_source && !claimIsLive(it.value()));
        return !isOtherOriginal(in_candidate);
    };
    QString output = wanted;
    for (int number = 2; !isFree(output); ++number)
        output = NumberedPath(wanted, number);
    m_claims.insert(output, in_image);
    return output;
}

int PVRTaskModel::FindTask(PVRImage *in_image) const
{
    const Document::Locker lock = m_doc.LockDoc();
    for (int i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows.at(i);
        if (row.image != in_image)
            continue;
        if (row.id == m_current.id && m_current.angleTaken)
            continue;
        return i;
    }
    return -1;
}

void PVRTaskModel::UpdateTaskRotation(int in_index, PVRImage *in_image)
{
    if (in_index < 0 || in_index >= m_rows.size())
        return;
    {
        const Document::Locker lock = m_doc.LockDoc();
        m_rows[in_index].rotation = in_image->GetPendingRotation();
    }
    const QModelIndex cell = index(in_index, static_cast<int>(TaskColumn::Rotation));
    emit dataChanged(cell, cell);
}

void PVRTaskModel::RemoveTask(int in_index)
{
    if (in_index < 0 || in_index >= m_rows.size())
        return;
    {
        const Document::Locker lock = m_doc.LockDoc();
        if (m_rows.at(in_index).id == m_current.id && !m_current.angleTaken)
            m_current.rowDropped = true;
    }
    beginRemoveRows(QModelIndex(), in_index, in_index);
    m_rows.removeAt(in_index);
    endRemoveRows();
}

void PVRTaskModel::RemoveAllRows()
{
    if (m_rows.isEmpty())
        return;
    beginResetModel();
    m_rows.clear();
    endResetModel();
}

void PVRTaskModel::FinishTask(PVRImage *in_image)
{
    bool running = false;
    {
        const Document::Locker lock = m_doc.LockDoc();
        // The running take finishes its own image (FinishTake), so it stays queued until then.
        running = in_image == m_current.image;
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
        emit idle();
}

void PVRTaskModel::UpdateTitle()
{
    m_doc.SetTitle(PendingTitle(static_cast<int>(m_rows.size())));
}

int PVRTaskModel::RowOfId(quint64 in_id) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).id == in_id)
            return i;
    }
    return -1;
}

bool PVRTaskModel::StartWorker()
{
    return m_worker->Start();
}

void PVRTaskModel::StopWorker()
{
    if (!m_worker)
        return;
    m_worker->Stop();
    // The finishing steps the worker posted before it ended run now, while the document lives.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

TaskTake PVRTaskModel::TakeNextTask()
{
    {
        const Document::Locker lock = m_doc.LockDoc();
        if (m_current.id != 0)
            return {};
    }
    if (m_rows.isEmpty()) {
        if (m_doc.GetQueuedCount() != 0)
            m_doc.ReleaseQueue();
        return {};
    }
    Row &row = m_rows[0];
    row.status = StatusProcessing();
    const QModelIndex cell = index(0, static_cast<int>(TaskColumn::Status));
    emit dataChanged(cell, cell);
    const TaskTake take { row.id, row.image, row.source, row.output };
    {
        const Document::Locker lock = m_doc.LockDoc();
        m_current = Current();
        m_current.id = take.id;
        m_current.image = take.image;
        m_current.output = take.output;
    }
    m_doc.PinImage(take.image);
    return take;
}

void PVRTaskModel::TaskStarted(quint64 in_id)
{
    const int index = RowOfId(in_id);
    if (index >= 0)
        RemoveTask(index);
    UpdateTitle();
}

void PVRTaskModel::FinishTake(quint64 in_id, const TaskReport &in_report)
{
    PVRImage *image = nullptr;
    bool abandoned = false;
    {
        const Document::Locker lock = m_doc.LockDoc();
        if (in_id == 0 || in_id != m_current.id)
            return;
        image = m_current.image;
        abandoned = m_current.abandoned;
        m_current = Current();
    }
    // A take that did no work still has its row.
    const int takeRow = RowOfId(in_id);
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
                m_rows[row].source = QString::fromStdString(image->GetPath());
                const QModelIndex cell = index(row, static_cast<int>(TaskColumn::Source));
                emit dataChanged(cell, cell);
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
        m_doc.AddLogLine(QStringLiteral("Re-encoded '%1': its size %2x%3 allows no lossless turn")
                             .arg(name)
                             .arg(in_report.size.width())
                             .arg(in_report.size.height()));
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
    if (abandoned && report.kind == TaskReport::Kind::NoWork)
        report.kind = TaskReport::Kind::Abandoned;
    emit taskFinished(report);
    EmitIdleIfIdle();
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
    return in_id != 0 && in_id == m_current.id && !m_current.rowDropped && !m_current.abandoned;
}

void PVRTaskModel::MarkAngleTaken(quint64 in_id)
{
    if (in_id != 0 && in_id == m_current.id)
        m_current.angleTaken = true;
}
