// PVRTaskModel: the task list as an item model over the rotation queue.
#include "taskmodel.h"

#include "document.h"

#include <algorithm>

namespace {

// Header texts indexed by section in headerData, in the same order as the TaskColumn values, so
// entry 2 heads the Output column.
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

// m_queue is bound once to the document's queue. Each later row change reaches the model only
// through that queue's recorded changes.
PVRTaskModel::PVRTaskModel(Document &in_doc, QObject *in_parent)
    : QAbstractTableModel(in_parent)
    , m_queue(in_doc.Queue())
{
    {
        // The snapshot and the start of the recording in one hold of the lock: no change is
        // missed or seen twice.
        const Document::Locker lock = in_doc.LockDoc();
        m_queue.SetRecording(true);
        m_shown = m_queue.Rows();
    }
    // Connected after the lock is released. Changes recorded since the snapshot stay in the queue
    // until a rowsChanged signal lets OnRowsChanged take them, so none is lost in that gap.
    connect(&m_queue, &RotationQueue::rowsChanged, this, &PVRTaskModel::OnRowsChanged);
}

PVRTaskModel::~PVRTaskModel()
{
    // Recording stops first so the queue keeps no more changes for this model. Removals still
    // waiting had their images left pinned for the views, so they are unpinned here instead of in
    // ApplyChanges.
    m_queue.SetRecording(false);
    for (const RotationQueue::RowChange &change : m_waiting) {
        if (change.kind == RotationQueue::RowChange::Kind::Removed)
            m_queue.Unpin(change.row.image);
    }
}

int PVRTaskModel::rowCount(const QModelIndex &in_parent) const
{
    // A flat table: any valid parent is a cell, and cells have no children.
    return in_parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

int PVRTaskModel::columnCount(const QModelIndex &in_parent) const
{
    return in_parent.isValid() ? 0 : kColumnCount;
}

QVariant PVRTaskModel::data(const QModelIndex &in_index, int in_role) const
{
    // Only the row is checked here. A column outside TaskColumn falls through GetText's switch and
    // yields an empty string.
    if (!in_index.isValid() || in_index.row() >= m_shown.size())
        return {};
    // The tooltip carries the same text as the cell, so a path shortened in the middle by the view
    // can still be read in full.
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
    const RotationQueue::Row &row = m_shown.at(in_row);
    switch (in_column) {
    case TaskColumn::Status:
        // The status comes only from the row's taken flag. A row the worker has taken but not yet
        // removed shows "Processing...".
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
    // Out-of-range rows give null rather than asserting, since callers ask for row 0 of a list
    // that may be empty.
    return (in_row >= 0 && in_row < m_shown.size()) ? m_shown.at(in_row).image : nullptr;
}

int PVRTaskModel::IndexOf(RotationQueue::Id in_id) const
{
    // The binary search relies on m_shown being sorted by id. Appending insertions with growing
    // ids keeps it sorted. Example: shown ids 3, 5, 9: looking up 5 gives 1. Looking up 4 lands on
    // 5, the ids differ, and the result is -1.
    const auto it = std::lower_bound(m_shown.cbegin(), m_shown.cend(), in_id,
        [](const RotationQueue::Row &in_row, RotationQueue::Id in_wanted) {
            return in_row.id < in_wanted;
        });
    return (it != m_shown.cend() && it->id == in_id) ? static_cast<int>(it - m_shown.cbegin()) : -1;
}

void PVRTaskModel::OnRowsChanged()
{
    // Taken changes are appended after any left over, so they are applied in the order the queue
    // recorded them.
    for (RotationQueue::RowChange &change : m_queue.TakeChanges())
        m_waiting.push_back(std::move(change));
    ApplyChanges();
}

void PVRTaskModel::ApplyChanges()
{
    using Kind = RotationQueue::RowChange::Kind;
    // Every case pops at least one waiting change before it continues, so the loop always drains
    // m_waiting.
    while (!m_waiting.empty()) {
        RotationQueue::RowChange &change = m_waiting.front();
        switch (change.kind) {
        case Kind::Inserted: {
            // Rows are appended: a run of insertions is one range.
            qsizetype count = 0;
            // Counts the leading run of insertions. Example: 4 rows shown and 3 insertions waiting
            // give one beginInsertRows for rows 4 to 6.
            while (count < qsizetype(m_waiting.size())
                && m_waiting[size_t(count)].kind == Kind::Inserted)
                ++count;
            const int first = static_cast<int>(m_shown.size());
            beginInsertRows(QModelIndex(), first, first + static_cast<int>(count) - 1);
            for (qsizetype i = 0; i < count; ++i) {
                m_shown.append(std::move(m_waiting.front().row));
                m_waiting.pop_front();
            }
            endInsertRows();
            continue;
        }
        case Kind::Changed: {
            // A change to a row already removed from the view gives -1 and is dropped without a
            // signal.
            const int index = IndexOf(change.row.id);
            if (index >= 0) {
                m_shown[index] = std::move(change.row);
                emit dataChanged(this->index(index, 0), this->index(index, kColumnCount - 1));
            }
            m_waiting.pop_front();
            continue;
        }
        case Kind::Removed: {
            // A run of removals of neighbouring rows is one range. Their images stay pinned
            // until the rows are gone from the views.
            QList<PVRImage *> left { change.row.image };
            // first is -1 when the row was never shown or is already gone. Then nothing is
            // removed, but its image is still unpinned below.
            const int first = IndexOf(change.row.id);
            m_waiting.pop_front();
            int last = first;
            // The run grows only while the next waiting removal is the very next shown row.
            // Example: shown ids 2, 4, 7 and removals 4 then 7 give first 1, last 2, one range.
            // Removals 2 then 7 give two ranges.
            while (first >= 0 && !m_waiting.empty() && m_waiting.front().kind == Kind::Removed
                && last + 1 < m_shown.size()
                && m_waiting.front().row.id == m_shown.at(last + 1).id) {
                ++last;
                left.append(m_waiting.front().row.image);
                m_waiting.pop_front();
            }
            if (first >= 0) {
                beginRemoveRows(QModelIndex(), first, last);
                m_shown.remove(first, last - first + 1);
                endRemoveRows();
            }
            // Unpinning waits until endRemoveRows, so no view can still be drawing a row whose
            // image was released.
            for (PVRImage *image : left)
                m_queue.Unpin(image);
            continue;
        }
        }
    }
}
