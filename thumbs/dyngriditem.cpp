// DynGridItem: one cell of the grid.
#include "dyngriditem.h"

#include "lwerr.h"
#include "lwimg.h"

#include <QPainter>
#include <memory>

DynGridItem::DynGridItem(LWImage *in_image)
    : m_pImage(in_image)
{ }

DynGridItem::~DynGridItem() = default;

void DynGridItem::Draw(QPainter *in_dc)
{
    if (m_pImage) {
        const QRect inner = m_rect.marginsRemoved(m_padding);
        try {
            m_pImage->Display(in_dc, inner.left(), inner.top());
        } catch (LWException *raw) {
            // A picture that cannot be drawn leaves its cell empty; the outline still shows.
            const std::unique_ptr<LWException> error(raw);
        }
    }
    in_dc->setPen(Qt::black);
    in_dc->setBrush(Qt::NoBrush);
    DrawOutline(in_dc, m_rect);
}

void DynGridItem::DrawOutline(QPainter *in_dc, const QRect &in_rect)
{
    if (in_rect.width() <= 0 || in_rect.height() <= 0)
        return;
    // drawRect with a 1-pixel pen covers one pixel more to the right and below.
    in_dc->drawRect(in_rect.adjusted(0, 0, -1, -1));
}
