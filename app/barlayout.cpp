// The control bar's row of controls laid out to a width.
#include "barlayout.h"

#include <algorithm>

namespace {
int WidthOf(const BarRects &in_rects, BarSlot in_slot)
{
    return in_rects[static_cast<size_t>(in_slot)].width();
}
} // namespace

BarRects LayoutControlBar(int in_width, const BarRects &in_current)
{
    const int browse = WidthOf(in_current, BarSlot::SourceBrowse);
    const int subdirs = WidthOf(in_current, BarSlot::IncludeSubdirs);
    const int inplace = WidthOf(in_current, BarSlot::Inplace);
    const int size = WidthOf(in_current, BarSlot::ThumbSize);
    const int autoRotate = WidthOf(in_current, BarSlot::AutoRotate);
    // Everything but the two folder labels: the source "..." width is counted twice because both
    // buttons take it, plus both end margins and the seven gaps between eight controls.
    const int fixed = subdirs + 2 * browse + inplace + size + autoRotate + 2 * kBarEndMargin
        + (kBarSlotCount - 1) * kBarGap;
    // For example, in_width 800 and fixed 601 give each label 99 pixels, leaving one spare pixel
    // at the right.
    const int label = std::max(0, (in_width - fixed) / 2);

    const std::array<int, kBarSlotCount> widths
        = { label, browse, subdirs, label, browse, inplace, size, autoRotate };
    BarRects placed;
    int x = kBarEndMargin;
    for (size_t i = 0; i < placed.size(); ++i) {
        // Only x and the width change; top and height stay as in in_current.
        placed[i] = QRect(x, in_current[i].top(), widths[i], in_current[i].height());
        x += widths[i] + kBarGap;
    }
    return placed;
}
