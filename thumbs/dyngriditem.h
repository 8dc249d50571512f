// DynGridItem: one cell of the grid, showing an image it does not own.
#pragma once

#include <QMargins>
#include <QRect>

class LWImage;
class QPainter;

class DynGridItem
{
public:
    explicit DynGridItem(LWImage *in_image);
    // Leaves the image alone: its owner is elsewhere.
    virtual ~DynGridItem();
    DynGridItem(const DynGridItem &) = delete;
    DynGridItem &operator=(const DynGridItem &) = delete;

    // The image at its own size at the inner box's top-left, then the 1-pixel black outline
    // over exactly the cell's pixels. in_dc paints in document coordinates.
    virtual void Draw(QPainter *in_dc);

    QRect GetRect() const { return m_rect; }
    void SetRect(const QRect &in_rect) { m_rect = in_rect; }
    QMargins GetPadding() const { return m_padding; }
    void SetPadding(const QMargins &in_padding) { m_padding = in_padding; }
    LWImage *GetImage() const { return m_pImage; }
    int GetIndex() const { return m_nIndex; }
    void SetIndex(int in_index) { m_nIndex = in_index; }

    // The outline of a half-open rectangle: its outermost pixels and nothing beyond.
    static void DrawOutline(QPainter *in_dc, const QRect &in_rect);

private:
    QRect m_rect;
    QMargins m_padding;
    LWImage *m_pImage;
    int m_nIndex = -1;
};
