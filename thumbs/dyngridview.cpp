// DynGridView: the scrolling grid that paints its items itself.
#include "dyngridview.h"

#include "dyngriditem.h"
#include "lwimg.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Debug messages such as the new-row trace stay off unless the category is enabled.
Q_LOGGING_CATEGORY(lcGrid, "pivora.grid", QtWarningMsg)

// A document point outside every cell and handle, for the hover rule when the pointer left.
const QPoint kNowhere(INT_MIN / 2, INT_MIN / 2);

} // namespace

DynGridView::DynGridView(QWidget *in_parent)
    : QAbstractScrollArea(in_parent)
{
    // Columns wrap to the viewport width, which resizeEvent hands to the layout, so only vertical
    // scrolling is needed.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The paint handler fills the exposed area itself; nothing is erased for it.
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, moves with no button down would not arrive and the hover highlight could
    // not follow the pointer.
    viewport()->setMouseTracking(true);
    UpdateScrollSizes();
}

DynGridView::~DynGridView() = default;

int DynGridView::AddItem(LWImage *in_image)
{
    // Indices are int, so one more item could not be numbered.
    if (GetItemCount() == INT_MAX)
        return -1;
    try {
        m_items.push_back(std::make_unique<DynGridItem>(in_image));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    DynGridItem *item = m_items.back().get();
    const int index = GetItemCount() - 1;
    // The count goes in before the cell rectangle is asked for: with a count of 0 the layout may
    // report 0 columns and return an empty rectangle.
    m_layout.SetItemCount(GetItemCount());
    item->SetRect(m_layout.GetCellRect(index));
    item->SetIndex(index);
    item->SetPadding(m_layout.GetPaddings());
    const int columns = m_layout.GetColumns();
    // An index divisible by the column count starts a row: with 4 columns, index 8 makes 3 rows
    // and calls OnNewRow(3, rect of row 2).
    if (columns > 0 && index % columns == 0) {
        const int rows = m_layout.GetRows();
        OnNewRow(rows, m_layout.GetRowRect(rows - 1));
    }
    // The cell is repainted only when on screen; the total height may have grown, hence the scroll
    // update.
    UpdateDocRect(item->GetRect());
    UpdateScrollSizes();
    return index;
}

void DynGridView::RemoveAllItems()
{
    // m_highlights holds raw pointers into m_items, so it is emptied too, here without the
    // per-cell repaint ClearHighlights asks for.
    m_highlights.clear();
    m_items.clear();
    m_layout.SetItemCount(0);
}

DynGridItem *DynGridView::GetItem(int in_index) const
{
    if (in_index < 0 || in_index >= GetItemCount())
        return nullptr;
    // Items live behind unique_ptr, so their addresses survive vector growth and the pointers in
    // m_highlights stay valid.
    return m_items[static_cast<size_t>(in_index)].get();
}

void DynGridView::SetMargins(int in_left, int in_top, int in_right, int in_bottom)
{
    m_layout.SetMargins(in_left, in_top, in_right, in_bottom);
    LayOut();
}

void DynGridView::SetSpacing(int in_horizontal, int in_vertical)
{
    m_layout.SetSpacing(in_horizontal, in_vertical);
    LayOut();
}

void DynGridView::SetCellSize(int in_width, int in_height)
{
    m_layout.SetCellSize(in_width, in_height);
    LayOut();
}

void DynGridView::SetPaddings(int in_left, int in_top, int in_right, int in_bottom)
{
    m_layout.SetPaddings(in_left, in_top, in_right, in_bottom);
}

void DynGridView::LayOut()
{
    for (int i = 0; i < GetItemCount(); ++i)
        m_items[static_cast<size_t>(i)]->SetRect(m_layout.GetCellRect(i));
}

DynGridItem *DynGridView::HitTest(const QPoint &in_point) const
{
    // A miss gives -1, which GetItem turns into nullptr.
    return GetItem(m_layout.HitTest(in_point));
}

void DynGridView::HighlightItems(const QList<int> &in_indices)
{
    ClearHighlights();
    // Out-of-range indices are dropped; a repeated index is appended again.
    for (const int index : in_indices) {
        if (DynGridItem *item = GetItem(index))
            m_highlights.append(item);
    }
}

void DynGridView::ClearHighlights()
{
    while (!m_highlights.isEmpty())
        UpdateDocRect(m_highlights.takeLast()->GetRect());
}

bool DynGridView::IsHighlighted(int in_index) const
{
    for (const DynGridItem *item : m_highlights) {
        if (item->GetIndex() == in_index)
            return true;
    }
    return false;
}

QList<int> DynGridView::GetHighlighted() const
{
    QList<int> indices;
    for (const DynGridItem *item : m_highlights)
        indices.append(item->GetIndex());
    return indices;
}

void DynGridView::UpdateScrollSizes()
{
    // One step is one row of cells; a page is what the viewport shows. The wheel is Qt's own:
    // it gathers partial deltas and honours the desktop's lines per notch.
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    // A total height of 1000 with a 300-pixel viewport gives a range of 0 to 700; cell 100 plus
    // spacing 20 makes a step of 120.
    bar->setRange(0, std::max(0, m_layout.GetTotalHeight() - page));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(
        std::max(1, m_layout.GetCellSize().height() + m_layout.GetSpacing().height()));
}

QPoint DynGridView::GetScrollPosition() const
{
    return QPoint(0, verticalScrollBar()->value());
}

void DynGridView::UpdateDocRect(const QRect &in_rect)
{
    // Document to viewport means subtracting the scroll; a rectangle off screen asks for nothing.
    const QRect client = in_rect.translated(-GetScrollPosition());
    if (client.intersects(viewport()->rect()))
        viewport()->update(client);
}

void DynGridView::OnDraw(QPainter *in_dc, const QRect &in_rect)
{
    // ItemsMeeting gives whole rows, so cells beside the rectangle are skipped by the intersect
    // test.
    const DynGridLayout::Range range = m_layout.ItemsMeeting(in_rect);
    for (int i = range.first; i < range.last; ++i) {
        DynGridItem *item = m_items[static_cast<size_t>(i)].get();
        if (!item->GetRect().intersects(in_rect))
            continue;
        item->Draw(in_dc);
        // With hover highlighting off, a set made by HighlightItems is kept but not drawn.
        if (m_bHoverHighlight && m_highlights.contains(item))
            DrawHighlight(in_dc, item);
    }
}

void DynGridView::DrawHighlight(QPainter *in_dc, DynGridItem *in_item)
{
    in_dc->setPen(QColor(255, 0, 0));
    in_dc->setBrush(Qt::NoBrush);
    // Same pixels as the item's black outline, so the red one covers it.
    DynGridItem::DrawOutline(in_dc, in_item->GetRect());
}

void DynGridView::OnItemClick(DynGridItem *, const QPoint &, Qt::MouseButtons) { }

void DynGridView::OnItemMouseMove(DynGridItem *, const QPoint &, Qt::MouseButtons) { }

void DynGridView::OnNewRow(int in_row, const QRect &)
{
    qCDebug(lcGrid, "OnNewRow(%d)", in_row);
}

void DynGridView::paintEvent(QPaintEvent *in_event)
{
    QPainter painter(viewport());
    // Each rectangle of the region is filled rather than the bounding one: with an opaque paint
    // event Qt erases nothing first.
    for (const QRect &rect : in_event->region())
        painter.fillRect(rect, kBackground);
    const QPoint scroll = GetScrollPosition();
    painter.translate(-scroll);
    // The painter now works in document coordinates, so the exposed rectangle is moved by the
    // scroll as well.
    OnDraw(&painter, in_event->rect().translated(scroll));
    // Prefetches only when the scroll moved since the last one; the initial (-1, -1) makes the
    // first paint at 0 prefetch.
    if (scroll != m_prefetchedAt)
        PrefetchAround(scroll);
}

void DynGridView::PrefetchAround(const QPoint &in_scroll)
{
    // The screen the scroll is heading for: below after a scroll down or at the start, above
    // after a scroll up.
    const int step = in_scroll.y() >= m_prefetchedAt.y() ? 1 : -1;
    m_prefetchedAt = in_scroll;
    const QRect screen(in_scroll, viewport()->size());
    // Scrolled to 600 with a 300-pixel viewport going down, the screen is 600 to 899 and the next
    // one 900 to 1199.
    const QRect next = screen.translated(0, step * screen.height());
    std::vector<LWImage *> ahead;
    const DynGridLayout::Range range = m_layout.ItemsMeeting(next);
    for (int i = range.first; i < range.last; ++i) {
        const DynGridItem *item = m_items[static_cast<size_t>(i)].get();
        // Items already partly on screen are left out; only those meeting the next screen alone
        // are queued.
        if (item->GetRect().intersects(next) && !item->GetRect().intersects(screen))
            ahead.push_back(item->GetImage());
    }
    if (step < 0)
        std::reverse(ahead.begin(), ahead.end()); // the nearest row first
    LWImage::PrefetchDisplay(ahead);
}

void DynGridView::resizeEvent(QResizeEvent *)
{
    const QSize size = viewport()->size();
    // The new width can change the column count, so every cell is placed again, the scroll range
    // redone and the whole viewport repainted.
    m_layout.SetClientSize(size.width(), size.height());
    LayOut();
    UpdateScrollSizes();
    viewport()->update();
}

void DynGridView::mousePressEvent(QMouseEvent *in_event)
{
    const QPoint point = in_event->position().toPoint() + GetScrollPosition();
    // A press in a gap passes a null item.
    OnItemClick(HitTest(point), point, in_event->buttons());
}

void DynGridView::mouseReleaseEvent(QMouseEvent *in_event)
{
    // The press did the work; the release belongs to the grid all the same.
    in_event->accept();
}

void DynGridView::mouseMoveEvent(QMouseEvent *in_event)
{
    m_lastPointer = in_event->position().toPoint();
    m_bPointerInside = true;
    HoverAt(m_lastPointer, in_event->buttons());
}

bool DynGridView::viewportEvent(QEvent *in_event)
{
    // The flag makes only the first Leave after a move count.
    if (in_event->type() == QEvent::Leave && m_bPointerInside) {
        // The pointer is nowhere on the grid now: the rule for a move off every item.
        m_bPointerInside = false;
        DynGridItem *none = nullptr;
        // Only a single-item set, such as the hover rule makes, is cleared; a larger set from
        // HighlightItems stays.
        if (m_highlights.size() == 1)
            ClearHighlights();
        OnItemMouseMove(none, kNowhere, Qt::NoButton);
    }
    return QAbstractScrollArea::viewportEvent(in_event);
}

void DynGridView::HoverAt(const QPoint &in_viewportPoint, Qt::MouseButtons in_buttons)
{
    const QPoint point = in_viewportPoint + GetScrollPosition();
    DynGridItem *item = HitTest(point);
    if (item) {
        // The set is rebuilt only when it is not already this one item, so moving inside a cell
        // asks for no repaint.
        if (m_bHoverHighlight && (m_highlights.size() != 1 || m_highlights.first() != item)) {
            ClearHighlights();
            m_highlights.append(item);
            UpdateDocRect(item->GetRect());
        }
    } else if (m_highlights.size() == 1) {
        ClearHighlights();
    }
    OnItemMouseMove(item, point, in_buttons);
}

void DynGridView::scrollContentsBy(int in_dx, int in_dy)
{
    // Qt moves the pixels already drawn and asks for a paint of the exposed strip only.
    viewport()->scroll(in_dx, in_dy);
    // The pointer stayed where it was, so no move arrives: the cells under it changed.
    if (m_bPointerInside)
        HoverAt(m_lastPointer, QGuiApplication::mouseButtons());
}
