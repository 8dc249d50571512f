// PVRTaskModel: the task list as an item model, a thin view over the rotation queue's rows in the
// order the images were first queued; row 0 is the next task.
#pragma once

#include "rotationqueue.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <deque>

class Document;
class PVRImage;

// The columns of the list, in order; new entries go at the end.
enum class TaskColumn : int { Status = 0, Source = 1, Output = 2, Rotation = 3 };

// Lives on the document's thread. Starts from the queue's snapshot and follows its recorded
// changes with the model's insert, remove and change signals, each change costing the same
// whatever the length of the list.
class PVRTaskModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // The document must outlive the model.
    explicit PVRTaskModel(Document &in_doc, QObject *in_parent = nullptr);
    ~PVRTaskModel() override;

    int rowCount(const QModelIndex &in_parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &in_parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &in_index, int in_role = Qt::DisplayRole) const override;
    QVariant headerData(int in_section, Qt::Orientation in_orientation,
        int in_role = Qt::DisplayRole) const override;

    // The texts and image of a row as the views see it.
    QString GetText(int in_row, TaskColumn in_column) const;
    PVRImage *GetImage(int in_row) const;

private:
    void OnRowsChanged();
    void ApplyChanges();
    // The row's index by id, or -1; ids grow down the list.
    int IndexOf(RotationQueue::Id in_id) const;

    RotationQueue &m_queue;
    QList<RotationQueue::Row> m_shown;
    std::deque<RotationQueue::RowChange> m_waiting;
};
