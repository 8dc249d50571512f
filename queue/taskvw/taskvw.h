// PVRTaskVw: the task list's widget, a report-mode list over PVRTaskModel.
#pragma once

#include <QTreeView>

class PVRTaskModel;

class PVRTaskVw : public QTreeView
{
    Q_OBJECT

public:
    // Shows in_model (not owned).
    explicit PVRTaskVw(PVRTaskModel *in_model, QWidget *in_parent = nullptr);

    static constexpr int kFixedColumnWidth = 75;
    // Width of Source and Output for a view in_width pixels wide.
    static int PathColumnWidth(int in_width) { return (in_width - 2 * (in_width / 10)) / 2; }

protected:
    void resizeEvent(QResizeEvent *in_event) override;
};
