// DynGridView: a scrolling grid of equal cells that paints its items itself, highlights the item
// under the mouse and passes presses, moves and new rows to a derived view.
#pragma once

#include "dyngridlayout.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QList>
#include <memory>
#include <vector>

class DynGridItem;
class LWImage;
class QPainter;

class DynGridView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    // The grid's fixed background colour.
    static inline const QColor kBackground = QColor(100, 100, 100);

    explicit DynGridView(QWidget *in_parent = nullptr);
    ~DynGridView() override;

    // Appends an item for the image (not owned), places it, starts a row when it is the first of
    // one, and asks for a repaint of its cell. Its index, or -1 when it cannot be stored.
    int AddItem(LWImage *in_image);
    void RemoveAllItems();
    DynGridItem *GetItem(int in_index) const;
    int GetItemCount() const { return static_cast<int>(m_items.size()); }

    // Each setter but SetPaddings lays out again; paddings reach the cells at the next
    // SetCellSize and the items at the next AddItem.
    void SetMargins(int in_left, int in_top, int in_right, int in_bottom);
    void SetSpacing(int in_horizontal, int in_vertical);
    void SetCellSize(int in_width, int in_height);
    void SetPaddings(int in_left, int in_top, int in_right, int in_bottom);
    void SetHoverHighlight(bool in_on) { m_bHoverHighlight = in_on; }
    const DynGridLayout &GetLayout() const { return m_layout; }

    // In document coordinates.
    DynGridItem *HitTest(const QPoint &in_point) const;
    QRect GetRowRect(int in_row) const { return m_layout.GetRowRect(in_row); }

    // Replaces the highlight set; the caller asks for the repaint of the added items.
    void HighlightItems(const QList<int> &in_indices);
    // Empties the set, last first, asking for a repaint of each cell.
    void ClearHighlights();
    bool IsHighlighted(int in_index) const;
    QList<int> GetHighlighted() const;

    void UpdateScrollSizes();
    // Document coordinates of the viewport's top-left corner.
    QPoint GetScrollPosition() const;
    // Asks for a repaint of a rectangle given in document coordinates.
    void UpdateDocRect(const QRect &in_rect);

protected:
    // Paints what meets in_rect (document coordinates): every such item, then its highlight.
    virtual void OnDraw(QPainter *in_dc, const QRect &in_rect);
    virtual void DrawHighlight(QPainter *in_dc, DynGridItem *in_item);
    // The points are in document coordinates; in_buttons are the buttons down with the event.
    virtual void OnItemClick(
        DynGridItem *in_item, const QPoint &in_point, Qt::MouseButtons in_buttons);
    virtual void OnItemMouseMove(
        DynGridItem *in_item, const QPoint &in_point, Qt::MouseButtons in_buttons);
    // A row of cells has begun: in_row is the number of rows now in the grid.
    virtual void OnNewRow(int in_row, const QRect &in_rowRect);

    // The hover rule at a viewport point, as for a mouse move there.
    void HoverAt(const QPoint &in_viewportPoint, Qt::MouseButtons in_buttons);

    void paintEvent(QPaintEvent *in_event) override;
    void resizeEvent(QResizeEvent *in_event) override;
    void mousePressEvent(QMouseEvent *in_event) override;
    void mouseMoveEvent(QMouseEvent *in_event) override;
    void mouseReleaseEvent(QMouseEvent *in_event) override;
    void scrollContentsBy(int in_dx, int in_dy) override;
    bool viewportEvent(QEvent *in_event) override;

private:
    // Has the pictures of the screen the scroll heads for decoded ahead, off this thread.
    void PrefetchAround(const QPoint &in_scroll);
    void LayOut();

    DynGridLayout m_layout;
    std::vector<std::unique_ptr<DynGridItem>> m_items;
    QList<DynGridItem *> m_highlights; // in the order highlighted; only items of the grid
    bool m_bHoverHighlight = false;
    // The last pointer position in the viewport, for the hover rule after a scroll.
    QPoint m_lastPointer;
    bool m_bPointerInside = false;
    QPoint m_prefetchedAt { -1, -1 }; // the scroll position of the last prefetch
};
