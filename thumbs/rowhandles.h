// Row handles: the strips at both ends of each grid row that turn a whole row, kept without a
// widget so their geometry and hit test are tested with numbers.
#pragma once

#include <QRect>
#include <vector>

struct RowHandle
{
    QRect rect; // document coordinates, half-open
    bool hot = false;
};

struct RowHandlePair
{
    RowHandle left;
    RowHandle right;
};

class RowHandleList
{
public:
    static constexpr int kWidth = 20;

    enum class Side { None, Left, Right };

    // The pair of a row: kWidth-wide strips just outside the row rectangle, as high as it.
    static RowHandlePair PairFor(const QRect &in_rowRect);

    void Clear();
    void Append(const QRect &in_rowRect);
    int GetCount() const { return static_cast<int>(m_pairs.size()); }
    // The stored pair of row in_row (never hot); a zero pair for a row that has none.
    RowHandlePair GetAt(int in_row) const;

    // The first row, in row order, with a handle containing the point (the left one is tested
    // first); -1 and Side::None when there is none.
    int HitTest(const QPoint &in_point, Side *out_side) const;
    // The rows [first, last) whose pairs may meet in_rect (document coordinates).
    struct Range
    {
        int first = 0;
        int last = 0;
    };
    Range RowsMeeting(const QRect &in_rect) const;

private:
    // The first row whose strips end below in_y; valid while the rows go down the grid.
    int FirstRowEndingBelow(int in_y) const;

    std::vector<RowHandlePair> m_pairs;
    // True while each row lies no higher than the one before and all are equally high, so the
    // rows are sorted by both top and bottom and a binary search finds them.
    bool m_bOrdered = true;
};
