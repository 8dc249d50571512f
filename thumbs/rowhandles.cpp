// Row handles: geometry and hit test of the strips at both ends of each grid row.
#include "rowhandles.h"

#include <algorithm>

RowHandlePair RowHandleList::PairFor(const QRect &in_rowRect)
{
    RowHandlePair pair;
    // Strips of kWidth sit just outside the half-open row: a row at left 10 and width 460 with
    // kWidth 8 gets a left strip from 2 to 9 and a right one from 470 to 477.
    pair.left.rect
        = QRect(in_rowRect.left() - kWidth, in_rowRect.top(), kWidth, in_rowRect.height());
    pair.right.rect = QRect(
        in_rowRect.left() + in_rowRect.width(), in_rowRect.top(), kWidth, in_rowRect.height());
    return pair;
}

void RowHandleList::Clear()
{
    m_pairs.clear();
    m_bOrdered = true;
}

void RowHandleList::Append(const QRect &in_rowRect)
{
    const RowHandlePair pair = PairFor(in_rowRect);
    if (!m_pairs.empty()) {
        const QRect &last = m_pairs.back().left.rect;
        // Binary search needs rising bottoms, which tops that never fall and equal heights
        // guarantee; once unset the flag stays off until Clear.
        if (pair.left.rect.top() < last.top() || pair.left.rect.height() != last.height())
            m_bOrdered = false;
    }
    m_pairs.push_back(pair);
}

RowHandlePair RowHandleList::GetAt(int in_row) const
{
    if (in_row < 0 || in_row >= GetCount())
        return {};
    return m_pairs[static_cast<size_t>(in_row)];
}

int RowHandleList::FirstRowEndingBelow(int in_y) const
{
    // The first row whose exclusive bottom lies below y: with tops 0 and 120 and height 100, y =
    // 100 gives row 1.
    const auto it = std::upper_bound(
        m_pairs.begin(), m_pairs.end(), in_y, [](int y, const RowHandlePair &pair) {
            return y < pair.left.rect.top() + pair.left.rect.height();
        });
    return static_cast<int>(it - m_pairs.begin());
}

int RowHandleList::HitTest(const QPoint &in_point, Side *out_side) const
{
    Side side = Side::None;
    int found = -1;
    // Only rows that end below the point can hold it, and the search may stop at the first row
    // that starts below it.
    const int first = m_bOrdered ? FirstRowEndingBelow(in_point.y()) : 0;
    for (int row = first; row < GetCount(); ++row) {
        const RowHandlePair &pair = m_pairs[static_cast<size_t>(row)];
        if (m_bOrdered && pair.left.rect.top() > in_point.y())
            break;
        // Left is tried before right, and the first row in order wins.
        if (pair.left.rect.contains(in_point))
            side = Side::Left;
        else if (pair.right.rect.contains(in_point))
            side = Side::Right;
        if (side != Side::None) {
            found = row;
            break;
        }
    }
    // side stays None when nothing is hit.
    if (out_side)
        *out_side = side;
    return found;
}

RowHandleList::Range RowHandleList::RowsMeeting(const QRect &in_rect) const
{
    if (in_rect.isEmpty())
        return {};
    // Unordered rows may lie anywhere, so all are returned.
    if (!m_bOrdered)
        return { 0, GetCount() };
    const int first = FirstRowEndingBelow(in_rect.top());
    int last = first;
    const int bottom = in_rect.top() + in_rect.height();
    // Rows are taken while they start above the rectangle's exclusive bottom.
    while (last < GetCount() && m_pairs[static_cast<size_t>(last)].left.rect.top() < bottom)
        ++last;
    return { first, last };
}
