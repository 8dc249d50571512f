// PVRTaskVw: the task list's widget, a report-mode list over PVRTaskModel.
#include "taskvw.h"

#include "taskmodel.h"

#include <QHeaderView>
#include <QResizeEvent>

PVRTaskVw::PVRTaskVw(PVRTaskModel *in_model, QWidget *in_parent)
    : QTreeView(in_parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setTextElideMode(Qt::ElideMiddle);
    setModel(in_model);
    QHeaderView *columns = header();
    columns->setStretchLastSection(false);
    columns->setSectionsMovable(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Status and Rotation keep kFixedColumnWidth whatever the widget's width. Only the two path
    // columns follow resizes.
    for (const TaskColumn column : { TaskColumn::Status, TaskColumn::Rotation }) {
        columns->setSectionResizeMode(static_cast<int>(column), QHeaderView::Fixed);
        columns->resizeSection(static_cast<int>(column), kFixedColumnWidth);
    }
    // The path columns start at zero width and get their real width from the first resizeEvent.
    for (const TaskColumn column : { TaskColumn::Source, TaskColumn::Output })
        columns->resizeSection(static_cast<int>(column), 0);
}

void PVRTaskVw::resizeEvent(QResizeEvent *in_event)
{
    QTreeView::resizeEvent(in_event);
    // Example: a view 800 pixels wide takes 2 × 80 off and leaves 320 for each path column.
    const int width = PathColumnWidth(this->width());
    header()->resizeSection(static_cast<int>(TaskColumn::Source), width);
    header()->resizeSection(static_cast<int>(TaskColumn::Output), width);
}
