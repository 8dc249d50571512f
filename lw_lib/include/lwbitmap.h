// The toolkit's bitmap record: 24 bits per pixel, held by value.
#pragma once

#include <QImage>

struct LWBitmap
{
    QImage pixels; // QImage::Format_RGB888; null for an empty bitmap (thumbnail edge 0)
    int orientation = 1; // codes 4, 5, 7 and 8 are displayed with width and height swapped
};
