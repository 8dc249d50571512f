// PVRThumbVw: the thumbnail grid of the document's images. Presses turn thumbnails and rows, the
// row handles turn whole rows, and the control bar's source, subfolder, size, Refresh, Exit and
// Auto Rotate commands arrive here as slots.
#pragma once

#include "document.h"
#include "dyngridview.h"
#include "rowhandles.h"

#include <mutex>

class PVRImage;

class PVRThumbVw : public DynGridView, public DocView
{
    Q_OBJECT

public:
    // Adds itself to the document's views; the document must outlive the view.
    explicit PVRThumbVw(Document &in_doc, QWidget *in_parent = nullptr);
    ~PVRThumbVw() override;

    // Applies the document's settings; call once they are read. Auto Rotate is enabled exactly
    // while no load runs.
    void OnInitialUpdate();
    void OnUpdate(DocView *in_sender, DocHint in_hint, PVRImage *in_image) override;

    // Empties the grid, stores the source folder and loads it; while a load runs, that load is
    // stopped at its next thumbnail and this one starts once it has returned.
    void LoadFolder(const QString &in_path);
    void ClearThumbnails();
    // The grid geometry from the document's settings.
    void ApplySettings();

    // The turn for a press: left and right together or middle 180, left -90, right 90, else 0.
    // Keyboard modifiers play no part.
    static int AngleFromMouseFlags(Qt::MouseButtons in_buttons);
    // 0 gives 64, 1 gives 128, 2 gives 256, anything else 0.
    static int ThumbSizeToPixels(int in_size);

    // Auto Rotate may run: no load is running.
    bool IsAutoRotateEnabled() const { return m_bAutoRotateEnabled; }

public slots:
    // "..." beside the source folder: browse from the current source folder, load the choice.
    void OnBrowseSource();
    // "Include subdirectories" was toggled: store it and load the source folder again.
    void OnIncludeSubDirs(bool in_checked);
    // The thumbnail-size combo's selection (0 Small, 1 Medium, 2 Large) changed.
    void OnThumbSizeChanged(int in_index);
    // View/Refresh: load the source folder again; nothing while a load runs.
    void OnRefresh();
    // File/Exit: emits closeRequested now, or, while a load runs, once that load has stopped (the
    // document's deferred close; a reload waiting for the load is dropped, the exit wins). The
    // main window closes on closeRequested only, not on the document's closeDeferred.
    void OnExit();
    // Queues the turn each image's Orientation tag asks for and shows the summary.
    void OnAutoRotate();
    // Escape: while a load runs, asks whether to stop it.
    void OnEscape();
    // A task of the rotation queue finished (paths as the task list reports them): a failed or
    // skipped task has turned the thumbnail back, so its cell is repainted.
    void OnTaskFinished(const QString &in_source, const QString &in_output);

signals:
    // The "Auto Rotate" button's enabled state changed.
    void autoRotateEnabledChanged(bool enabled);
    // The main window should close now (its close handling asks about queued rotations). Emitted
    // once per Exit.
    void closeRequested();

protected:
    void OnDraw(QPainter *in_dc, const QRect &in_rect) override;
    void OnItemClick(
        DynGridItem *in_item, const QPoint &in_point, Qt::MouseButtons in_buttons) override;
    void OnItemMouseMove(
        DynGridItem *in_item, const QPoint &in_point, Qt::MouseButtons in_buttons) override;
    void OnNewRow(int in_row, const QRect &in_rowRect) override;

    void keyPressEvent(QKeyEvent *in_event) override;
    void resizeEvent(QResizeEvent *in_event) override;
    bool viewportEvent(QEvent *in_event) override;

private:
    // Turns one thumbnail, logs and queues it; false when its bitmap could not be turned.
    bool TurnItem(DynGridItem *in_item, int in_angle);
    void ClearHandles();
    void RebuildHandles();
    void UpdateHandles(int in_row);
    void SetAutoRotateEnabled(bool in_enabled);
    void OnLoadEnded();

    Document &m_doc;
    RowHandleList m_handles; // guarded by m_handleLock
    // Taken only after the document lock, never before it.
    std::mutex m_handleLock;
    int m_nHoverRow = -1;
    RowHandleList::Side m_hotSide = RowHandleList::Side::None;
    bool m_bExitPending = false;
    bool m_bAutoRotateEnabled = false;
};
