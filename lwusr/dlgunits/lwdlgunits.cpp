// Dialog units to pixels.
#include "lwdlgunits.h"

#include <QFont>
#include <QFontMetrics>

// Multiplying before dividing keeps precision: with average width 8 and height 16, 62 by 10 units
// give 124 by 20 pixels.
QSize LWDialogUnitsToPixels(const QFont &in_font, int in_width, int in_height)
{
    const QFontMetrics metrics(in_font);
    return QSize(in_width * metrics.averageCharWidth() / 4, in_height * metrics.height() / 8);
}
