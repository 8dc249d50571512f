// PVRThumbVw: the thumbnail grid of the document's images.
#include "thumbvw.h"

#include "autorotate.h"
#include "dyngriditem.h"
#include "lwerr.h"
#include "pvrconfig.h"
#include "pvrimg.h"
#include "pvrprompt.h"

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QToolTip>
#include <memory>

namespace {

// Asked only while a load runs; a yes answer asks the document to cancel that load.
const char *const kEscapeQuestion = "You have chosen to terminate loading of the current path.\n\n"
                                    "Do you wish to terminate loading of the current path?";
const char *const kSourcePrompt = "Select source folder and press OK when done.";
// Fill for the one handle side under the pointer; every other handle gets the grid background.
const QColor kHotHandle(255, 255, 200);

// Keeps the wait cursor up while Auto Rotate reads the tags.
struct WaitCursor
{
    // The override cursor is set here and restored in the destructor, so it is restored even when
    // Auto Rotate throws; copying is deleted so each set pairs with exactly one restore.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// Fills first, then draws the outline in black with no brush, so the outline does not paint over
// the fill.
void DrawHandle(QPainter *in_dc, const QRect &in_rect, bool in_hot)
{
    in_dc->fillRect(in_rect, in_hot ? kHotHandle : DynGridView::kBackground);
    in_dc->setPen(Qt::black);
    in_dc->setBrush(Qt::NoBrush);
    DynGridItem::DrawOutline(in_dc, in_rect);
}

// The cast relies on every grid item being created from a PVRImage, as OnUpdate does through
// AddItem.
PVRImage *ImageOf(const DynGridItem *in_item)
{
    return static_cast<PVRImage *>(in_item->GetImage());
}

} // namespace

// Load signals drive the Auto Rotate state: loadStarted disables it, and a finished or stopped
// load enables it again only if the document no longer reports a load.
PVRThumbVw::PVRThumbVw(Document &in_doc, QWidget *in_parent)
    : DynGridView(in_parent)
    , m_doc(in_doc)
{
    setFocusPolicy(Qt::StrongFocus);
    m_doc.AddView(this);
    connect(&m_doc, &Document::loadStarted, this, [this] { SetAutoRotateEnabled(false); });
    connect(&m_doc, &Document::loadFinished, this, [this] { OnLoadEnded(); });
    connect(&m_doc, &Document::loadStopped, this, [this] { OnLoadEnded(); });
    // Acts only when this view's Exit started the deferred close; the flag is cleared before
    // emitting, so one Exit gives one closeRequested.
    connect(&m_doc, &Document::closeDeferred, this, [this] {
        if (!m_bExitPending)
            return;
        m_bExitPending = false;
        emit closeRequested();
    });
}

PVRThumbVw::~PVRThumbVw()
{
    m_doc.RemoveView(this);
}

void PVRThumbVw::OnInitialUpdate()
{
    ApplySettings();
    // The flag starts false, so this emits autoRotateEnabledChanged(true) only when no load is
    // running; otherwise it emits nothing.
    SetAutoRotateEnabled(!m_doc.IsLoading());
}

void PVRThumbVw::ApplySettings()
{
    const PVRConfig &config = m_doc.GetConfig();
    SetHoverHighlight(true);
    SetMargins(config.LeftMargin, config.TopMargin, config.RightMargin, config.BottomMargin);
    SetSpacing(config.HorzSpacing, config.VertSpacing);
    // Before the cell size, which adds the paddings in force.
    SetPaddings(config.LeftPadding, config.TopPadding, config.RightPadding, config.BottomPadding);
    // Cells are square, with the same edge in both directions.
    const int edge = ThumbSizeToPixels(config.ThumbSize);
    SetCellSize(edge, edge);
    // Scroll sizes and handles are rebuilt after all the geometry, because the handles take their
    // rects from the rows of the new layout.
    UpdateScrollSizes();
    RebuildHandles();
    viewport()->update();
}

// Middle wins over everything, and left plus right also gives 180; for example, middle plus left
// gives 180, and left alone gives -90.
int PVRThumbVw::AngleFromMouseFlags(Qt::MouseButtons in_buttons)
{
    const bool left = in_buttons.testFlag(Qt::LeftButton);
    const bool right = in_buttons.testFlag(Qt::RightButton);
    if ((left && right) || in_buttons.testFlag(Qt::MiddleButton))
        return 180;
    if (left)
        return -90;
    if (right)
        return 90;
    return 0;
}

int PVRThumbVw::ThumbSizeToPixels(int in_size)
{
    return PVRThumbEdge(in_size);
}

void PVRThumbVw::OnUpdate(DocView *in_sender, DocHint in_hint, PVRImage *in_image)
{
    // TurnItem notifies with this view as the sender, so the view skips its own notifications.
    if (in_sender == this)
        return;
    switch (in_hint) {
    case DocHint::ContentsEmptied:
        // A running load is cancelled before the grid empties; the handles go first, so no hover
        // state points at a removed row.
        if (m_doc.IsLoading())
            m_doc.RequestCancel();
        ClearHandles();
        RemoveAllItems();
        UpdateScrollSizes();
        viewport()->update();
        // A load follows: Escape must reach the grid at once.
        setFocus();
        break;
    case DocHint::ImageAdded: {
        if (!in_image)
            return;
        // The item is added while the document lock is held; the lock is released when the case
        // block ends.
        const Document::Locker lock = m_doc.LockDoc();
        AddItem(in_image);
        break;
    }
    default:
        break;
    }
}

void PVRThumbVw::ClearThumbnails()
{
    RemoveAllItems();
    ClearHandles();
    // Auto Rotate stays disabled until OnLoadEnded or OnInitialUpdate finds no load running.
    SetAutoRotateEnabled(false);
    UpdateScrollSizes();
    viewport()->update();
}

void PVRThumbVw::LoadFolder(const QString &in_path)
{
    ClearThumbnails();
    m_doc.SetSourceFolder(in_path);
    // While a load runs the document stops it at its next thumbnail and opens this path once it
    // has returned; a second open never runs inside the first.
    try {
        m_doc.OpenFolder(in_path);
    } catch (LWException *raw) {
        // The exception arrives as a heap pointer; wrapping it deletes it at the end of the
        // handler, so the failure is dropped here.
        const std::unique_ptr<LWException> error(raw);
    } catch (...) {
        // The thumbnails that arrived stay; the document reports what it must.
    }
}

void PVRThumbVw::OnLoadEnded()
{
    SetAutoRotateEnabled(!m_doc.IsLoading());
}

void PVRThumbVw::SetAutoRotateEnabled(bool in_enabled)
{
    // Emits only on a real change, so repeated load signals do not re-emit the same state.
    if (m_bAutoRotateEnabled == in_enabled)
        return;
    m_bAutoRotateEnabled = in_enabled;
    emit autoRotateEnabledChanged(in_enabled);
}

void PVRThumbVw::OnBrowseSource()
{
    PVRPrompt *prompt = m_doc.GetPrompt();
    QString folder;
    // With no prompt, or when browsing is cancelled, nothing is loaded.
    if (prompt
        && prompt->BrowseFolder(
            m_doc.GetConfig().RootPath, QString::fromLatin1(kSourcePrompt), &folder))
        LoadFolder(folder);
}

void PVRThumbVw::OnIncludeSubDirs(bool in_checked)
{
    // The settings are copied, changed and stored back before the reload, so the reload reads the
    // new subfolder setting.
    PVRConfig config = m_doc.GetConfig();
    config.IncludeSubDirs = in_checked ? 1 : 0;
    m_doc.SetConfig(config);
    LoadFolder(config.RootPath);
}

void PVRThumbVw::OnThumbSizeChanged(int in_index)
{
    // The cell size changes before the reload, so the new thumbnails are laid out at the new edge.
    const int edge = ThumbSizeToPixels(in_index);
    SetCellSize(edge, edge);
    PVRConfig config = m_doc.GetConfig();
    config.ThumbSize = in_index;
    m_doc.SetConfig(config);
    LoadFolder(config.RootPath);
}

void PVRThumbVw::OnRefresh()
{
    // Ignored during a load, whereas LoadFolder would stop the load and reload.
    if (!m_doc.IsLoading())
        LoadFolder(m_doc.GetConfig().RootPath);
}

void PVRThumbVw::OnExit()
{
    // With no load running, the close is requested at once and no flag is set.
    if (!m_doc.IsLoading()) {
        emit closeRequested();
        return;
    }
    // The document's deferred close ends the load and drops a reload waiting for it: the exit
    // wins over the reload, and closeDeferred tells when the load has returned.
    m_bExitPending = true;
    m_doc.OnCloseDocument();
}

void PVRThumbVw::OnEscape()
{
    // Escape outside a load does nothing.
    if (!m_doc.IsLoading())
        return;
    PVRPrompt *prompt = m_doc.GetPrompt();
    if (prompt && prompt->AskYesNo(QString::fromLatin1(kEscapeQuestion)))
        m_doc.RequestCancel();
}

void PVRThumbVw::OnAutoRotate()
{
    // Nothing runs during a load or on an empty grid, and no summary is shown.
    if (m_doc.IsLoading() || GetItemCount() == 0)
        return;
    QList<PVRImage *> images;
    images.reserve(GetItemCount());
    // Images are collected in item order; the callback below ignores its image argument and pairs
    // each call with the item at a running count, so it expects one call per image in that order.
    for (int i = 0; i < GetItemCount(); ++i)
        images.append(ImageOf(GetItem(i)));
    AutoRotateCounts counts;
    {
        const WaitCursor wait;
        int index = 0;
        counts = AutoRotate(
            m_doc, images, this, [this, &index](PVRImage *, AutoRotateOutcome in_outcome) {
                // Only a queued outcome repaints its cell; the count still advances for every
                // other outcome.
                if (in_outcome == AutoRotateOutcome::Queued)
                    UpdateDocRect(GetItem(index)->GetRect());
                ++index;
            });
    }
    // The summary is shown after the wait cursor is restored.
    if (PVRPrompt *prompt = m_doc.GetPrompt())
        prompt->ShowMessage(AutoRotateSummary(counts));
}

void PVRThumbVw::OnTaskFinished(const QString &in_source, const QString &in_output)
{
    // Only a visible cell needs painting now; the others are painted when they come into view.
    const QRect visible = viewport()->rect().translated(GetScrollPosition());
    const DynGridLayout::Range range = GetLayout().ItemsMeeting(visible);
    const std::string source = in_source.toStdString();
    const std::string output = in_output.toStdString();
    const Document::Locker lock = m_doc.LockDoc();
    // The range is half-open: items first up to last - 1.
    for (int i = range.first; i < range.last; ++i) {
        DynGridItem *item = GetItem(i);
        const std::string path = ImageOf(item)->GetPath();
        // A cell matches if its path is either the task's source or its output.
        if (path == source || path == output)
            UpdateDocRect(item->GetRect());
    }
}

bool PVRThumbVw::TurnItem(DynGridItem *in_item, int in_angle)
{
    PVRImage *image = ImageOf(in_item);
    int pending = 0;
    QString name;
    {
        // The lock covers only the turn and the reads; the repaint, log and notify run after it is
        // released.
        const Document::Locker lock = m_doc.LockDoc();
        try {
            image->Rotate(in_angle);
        } catch (LWException *raw) {
            // The bitmap did not turn, so the pending rotation is as it was.
            const std::unique_ptr<LWException> error(raw);
            // A failed turn returns before the repaint, the log line and the notification.
            return false;
        }
        // Read under the lock: the worker may take the rotation as soon as it is released.
        pending = image->GetPendingRotation();
        name = QString::fromStdString(image->GetFileName());
    }
    UpdateDocRect(in_item->GetRect());
    m_doc.AddLogLine(
        QStringLiteral("Queueing image '%1' for %2 degree rotation").arg(name).arg(pending));
    // Sent with this view as the sender, so this view's own OnUpdate ignores it.
    m_doc.Notify(this, DocHint::RotationChanged, image);
    return true;
}

void PVRThumbVw::OnItemClick(
    DynGridItem *in_item, const QPoint &in_point, Qt::MouseButtons in_buttons)
{
    const int angle = AngleFromMouseFlags(in_buttons);
    // No button maps to a turn, for example an extra button alone.
    if (angle == 0)
        return;
    // A press on a thumbnail turns only that thumbnail.
    if (in_item) {
        TurnItem(in_item, angle);
        return;
    }
    // The row whose handle holds the press point itself: after a scroll under a still pointer
    // the row last hovered is another one.
    int row = -1;
    {
        // The handle lock is released before TurnItem takes the document lock, which keeps the
        // rule that the handle lock is never held when the document lock is taken.
        const std::lock_guard lock(m_handleLock);
        row = m_handles.HitTest(in_point, nullptr);
    }
    if (row < 0)
        return;
    const DynGridLayout &layout = GetLayout();
    const int first = layout.GetRowStart(row);
    // The row's items run from its start for one row width, capped by the item count; for example,
    // with 5 columns and 12 items, row 2 covers items 10 and 11.
    for (int i = first; i < first + layout.GetColumns() && i < GetItemCount(); ++i)
        TurnItem(GetItem(i), angle);
}

void PVRThumbVw::OnItemMouseMove(DynGridItem *in_item, const QPoint &in_point, Qt::MouseButtons)
{
    const std::lock_guard lock(m_handleLock);
    // Over a thumbnail, the hovered row's handles are repainted plain; the row highlight is left
    // as it is.
    if (in_item) {
        if (m_nHoverRow != -1) {
            UpdateHandles(m_nHoverRow);
            m_nHoverRow = -1;
            m_hotSide = RowHandleList::Side::None;
        }
        return;
    }
    RowHandleList::Side side = RowHandleList::Side::None;
    const int row = m_handles.HitTest(in_point, &side);
    if (row >= 0) {
        // The same row with another side only repaints the handles to move the hot shading.
        if (row == m_nHoverRow) {
            if (side != m_hotSide) {
                m_hotSide = side;
                UpdateHandles(row);
            }
            return;
        }
        // On a new row, the old row is repainted plain, the new row's handles are painted hot, and
        // its items are highlighted.
        if (m_nHoverRow != -1)
            UpdateHandles(m_nHoverRow);
        m_nHoverRow = row;
        m_hotSide = side;
        UpdateHandles(row);
        const DynGridLayout &layout = GetLayout();
        const int first = layout.GetRowStart(row);
        QList<int> indices;
        for (int i = first; i < first + layout.GetColumns() && i < GetItemCount(); ++i)
            indices.append(i);
        HighlightItems(indices);
        UpdateDocRect(GetRowRect(row));
        return;
    }
    // Off every thumbnail and handle, highlights and hover state are cleared.
    ClearHighlights();
    if (m_nHoverRow != -1)
        UpdateHandles(m_nHoverRow);
    m_nHoverRow = -1;
    m_hotSide = RowHandleList::Side::None;
}

void PVRThumbVw::OnNewRow(int, const QRect &in_rowRect)
{
    // Appends one handle pair for the new row and paints it; the row rect supplies the handle
    // geometry.
    const std::lock_guard lock(m_handleLock);
    m_handles.Append(in_rowRect);
    UpdateHandles(m_handles.GetCount() - 1);
}

// Callers hold m_handleLock; the row must be an index already in the list.
void PVRThumbVw::UpdateHandles(int in_row)
{
    const RowHandlePair pair = m_handles.GetAt(in_row);
    UpdateDocRect(pair.left.rect);
    UpdateDocRect(pair.right.rect);
}

void PVRThumbVw::ClearHandles()
{
    const std::lock_guard lock(m_handleLock);
    m_handles.Clear();
    m_nHoverRow = -1;
    m_hotSide = RowHandleList::Side::None;
}

void PVRThumbVw::RebuildHandles()
{
    ClearHandles();
    // One handle pair per layout row; each OnNewRow call takes the handle lock on its own.
    const int rows = GetLayout().GetRows();
    for (int row = 0; row < rows; ++row)
        OnNewRow(row, GetRowRect(row));
}

void PVRThumbVw::OnDraw(QPainter *in_dc, const QRect &in_rect)
{
    // Handles are painted first, and the grid's own drawing follows on top of them.
    const RowHandleList::Range rows = m_handles.RowsMeeting(in_rect);
    for (int row = rows.first; row < rows.last; ++row) {
        const RowHandlePair pair = m_handles.GetAt(row);
        const bool hotRow = row == m_nHoverRow;
        DrawHandle(in_dc, pair.left.rect, hotRow && m_hotSide == RowHandleList::Side::Left);
        DrawHandle(in_dc, pair.right.rect, hotRow && m_hotSide == RowHandleList::Side::Right);
    }
    DynGridView::OnDraw(in_dc, in_rect);
}

void PVRThumbVw::keyPressEvent(QKeyEvent *in_event)
{
    // Escape is consumed here and never reaches the base view.
    if (in_event->key() == Qt::Key_Escape) {
        OnEscape();
        return;
    }
    DynGridView::keyPressEvent(in_event);
}

void PVRThumbVw::resizeEvent(QResizeEvent *in_event)
{
    // The base class runs first, so the layout reflects the new size before the handles are
    // rebuilt from its rows.
    DynGridView::resizeEvent(in_event);
    RebuildHandles();
}

bool PVRThumbVw::viewportEvent(QEvent *in_event)
{
    if (in_event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(in_event);
        // The event position is in viewport coordinates; adding the scroll position gives document
        // coordinates for HitTest.
        const DynGridItem *item = HitTest(help->pos() + GetScrollPosition());
        if (!item) {
            QToolTip::hideText();
            in_event->ignore();
            // Returning true with the event ignored keeps the base view from showing a tip over
            // empty space.
            return true;
        }
        QString name;
        {
            const Document::Locker lock = m_doc.LockDoc();
            name = QString::fromStdString(ImageOf(item)->GetFileName());
        }
        QToolTip::showText(
            help->globalPos(), name, viewport(), item->GetRect().translated(-GetScrollPosition()));
        return true;
    }
    return DynGridView::viewportEvent(in_event);
}
