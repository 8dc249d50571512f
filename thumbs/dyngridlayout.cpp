// DynGridLayout: the geometry of the thumbnail grid.
#include "dyngridlayout.h"

#include <algorithm>

namespace {

// Division rounding toward negative infinity, for positions left of or above the first cell.
int FloorDiv(int in_a, int in_b)
{
    // C++ division truncates toward zero, so a negative dividend with a remainder comes out one
    // too high: FloorDiv(-1, 120) gets quotient 0 and remainder -1 with signs differing, and
    // returns -1, while FloorDiv(119, 120) stays 0.
    const int quotient = in_a / in_b;
    return (in_a % in_b != 0 && ((in_a < 0) != (in_b < 0))) ? quotient - 1 : quotient;
}

} // namespace

void DynGridLayout::SetItemCount(int in_count)
{
    m_nCount = std::max(0, in_count);
}

void DynGridLayout::SetClientSize(int in_width, int in_height)
{
    m_client = QSize(in_width, in_height);
}

void DynGridLayout::SetMargins(int in_left, int in_top, int in_right, int in_bottom)
{
    m_margins = QMargins(in_left, in_top, in_right, in_bottom);
}

void DynGridLayout::SetSpacing(int in_horizontal, int in_vertical)
{
    m_spacing = QSize(in_horizontal, in_vertical);
}

void DynGridLayout::SetPaddings(int in_left, int in_top, int in_right, int in_bottom)
{
    m_paddings = QMargins(in_left, in_top, in_right, in_bottom);
}

void DynGridLayout::SetCellSize(int in_width, int in_height)
{
    m_cell = QSize(in_width + m_paddings.left() + m_paddings.right(),
        in_height + m_paddings.top() + m_paddings.bottom());
}

int DynGridLayout::GetColumns() const
{
    // n cells fit when n * cell + (n - 1) * spacing fits between the margins, that is n * step <=
    // width - margins + spacing: width 500, margins 10 + 10, cell 100 and spacing 20 give 500 /
    // 120 = 4 columns using 460 pixels.
    const int step = m_cell.width() + m_spacing.width();
    const int quotient = step == 0
        ? 0
        : (m_client.width() - m_margins.left() - m_margins.right() + m_spacing.width()) / step;
    if (quotient >= 1)
        return quotient;
    // When not even one cell fits, a non-empty grid still gets one column, so its cells stick out
    // past the client width instead of vanishing.
    return m_nCount > 0 ? 1 : 0;
}

int DynGridLayout::GetRows() const
{
    const int columns = GetColumns();
    if (m_nCount == 0 || columns == 0)
        return 0;
    // Rounds up: 10 items in 4 columns make 3 rows.
    return m_nCount / columns + (m_nCount % columns != 0 ? 1 : 0);
}

int DynGridLayout::GetRowStart(int in_row) const
{
    return in_row * GetColumns();
}

QRect DynGridLayout::GetCellRect(int in_index) const
{
    const int columns = GetColumns();
    if (columns == 0)
        return QRect(0, 0, 0, 0);
    const int column = in_index % columns;
    const int row = in_index / columns;
    return QRect(column * (m_cell.width() + m_spacing.width()) + m_margins.left(),
        row * (m_cell.height() + m_spacing.height()) + m_margins.top(), m_cell.width(),
        m_cell.height());
}

QRect DynGridLayout::GetRowRect(int in_row) const
{
    const QRect first = GetCellRect(GetRowStart(in_row));
    const int right = GetTotalWidth() - m_margins.right();
    // The right edge comes from the column count, not the row's items, so a short last row still
    // spans the full width.
    return QRect(first.left(), first.top(), right - first.left(), first.height());
}

int DynGridLayout::GetTotalWidth() const
{
    const int columns = GetColumns();
    return columns * m_cell.width() + (columns - 1) * m_spacing.width() + m_margins.left()
        + m_margins.right();
}

int DynGridLayout::GetTotalHeight() const
{
    const int rows = GetRows();
    if (rows == 0)
        return m_margins.bottom();
    const QRect last = GetCellRect(GetRowStart(rows - 1));
    return last.top() + last.height() + m_margins.bottom();
}

int DynGridLayout::HitTest(const QPoint &in_point) const
{
    const int columns = GetColumns();
    if (columns == 0)
        return -1;
    const int stepX = m_cell.width() + m_spacing.width();
    const int stepY = m_cell.height() + m_spacing.height();
    // Overlapping or degenerate cells: the cell is not unique, so search in index order.
    if (m_spacing.width() < 0 || m_spacing.height() < 0 || stepX <= 0 || stepY <= 0)
        return HitTestByScan(in_point);
    // Floor division sends points above or left of the first cell to -1, which the range check
    // rejects, instead of folding them into row or column 0.
    const int column = FloorDiv(in_point.x() - m_margins.left(), stepX);
    const int row = FloorDiv(in_point.y() - m_margins.top(), stepY);
    if (column < 0 || column >= columns || row < 0 || row >= GetRows())
        return -1;
    const int index = row * columns + column;
    // The point may lie in the spacing after a cell (offset 110 with cell 100 and step 120 is
    // column 0 but outside it) or in the empty part of the last row.
    if (index >= m_nCount || !GetCellRect(index).contains(in_point))
        return -1;
    return index;
}

int DynGridLayout::HitTestByScan(const QPoint &in_point) const
{
    for (int i = 0; i < m_nCount; ++i) {
        if (GetCellRect(i).contains(in_point))
            return i;
    }
    return -1;
}

DynGridLayout::Range DynGridLayout::ItemsMeeting(const QRect &in_rect) const
{
    const int columns = GetColumns();
    const int rows = GetRows();
    if (rows == 0 || in_rect.isEmpty())
        return {};
    const int stepY = m_cell.height() + m_spacing.height();
    // Rows that do not move down all share one band, so any item may meet the rectangle.
    if (stepY <= 0)
        return { 0, m_nCount };
    // Row r spans [top + r * step, top + r * step + cell height).
    const int y0 = in_rect.top() - m_margins.top();
    const int y1 = y0 + in_rect.height();
    // First row ending below y0: row r ends at r * step + cell height, so r > (y0 - cell height) /
    // step; with cell 100 and step 120, y0 = 100 gives row 1 and y0 = 99 gives row 0.
    const int firstRow = std::max(0, FloorDiv(y0 - m_cell.height(), stepY) + 1);
    // Last row starting above y1: y1 = 120 gives row 0, since row 1 starts at 120.
    const int lastRow = std::min(rows - 1, FloorDiv(y1 - 1, stepY));
    // The rectangle lies wholly in a gap between rows.
    if (firstRow > lastRow)
        return {};
    // Capped at the count for a partly filled last row.
    return { firstRow * columns, std::min(m_nCount, (lastRow + 1) * columns) };
}
