// DynGridLayout: the geometry of the thumbnail grid (columns, rows, cell rectangles, hit tests),
// with no widget, so it is tested with plain numbers.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// Rectangles are half-open: QRect(left, top, width, height) covers left to left + width - 1, so a
// point on the right or bottom edge (left + width, top + height) lies outside. All coordinates
// are document coordinates: the origin is the top-left corner of the whole grid.
class DynGridLayout
{
public:
    // Item i occupies the cell of index i; the layout knows only how many there are.
    void SetItemCount(int in_count);
    int GetItemCount() const { return m_nCount; }

    void SetClientSize(int in_width, int in_height);
    void SetMargins(int in_left, int in_top, int in_right, int in_bottom);
    void SetSpacing(int in_horizontal, int in_vertical);
    // Stored only: the paddings reach the cell size at the next SetCellSize.
    void SetPaddings(int in_left, int in_top, int in_right, int in_bottom);
    // Stores in_width + left and right padding by in_height + top and bottom padding, with the
    // paddings in force now.
    void SetCellSize(int in_width, int in_height);

    QSize GetClientSize() const { return m_client; }
    QMargins GetMargins() const { return m_margins; }
    QMargins GetPaddings() const { return m_paddings; }
    QSize GetSpacing() const { return m_spacing; }
    QSize GetCellSize() const { return m_cell; }

    // As many columns as fit across the client width; at least 1 while there are items.
    int GetColumns() const;
    int GetRows() const;
    int GetRowStart(int in_row) const;
    QRect GetCellRect(int in_index) const;
    // From the left edge of the row's first cell to the right edge of the last column.
    QRect GetRowRect(int in_row) const;
    int GetTotalWidth() const;
    // The bottom of the last row plus the bottom margin; the bottom margin for an empty grid.
    int GetTotalHeight() const;

    // The first item, in index order, whose cell contains the point, or -1. Computed from the
    // geometry, so it costs the same for any number of items.
    int HitTest(const QPoint &in_point) const;
    // The indices [first, last) of the rows of cells that meet in_rect; an item in that range
    // may still miss the rectangle sideways. Empty when no row meets it.
    struct Range
    {
        int first = 0;
        int last = 0;
    };
    Range ItemsMeeting(const QRect &in_rect) const;

private:
    int HitTestByScan(const QPoint &in_point) const;

    int m_nCount = 0;
    QSize m_client { 0, 0 };
    QMargins m_margins;
    QMargins m_paddings;
    QSize m_spacing { 0, 0 };
    QSize m_cell { 0, 0 };
};
