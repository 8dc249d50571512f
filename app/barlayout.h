// The control bar's row of controls laid out to a width: pure geometry, no widgets.
#pragma once

#include <QRect>

#include <array>

// The bar's controls in their order from left to right; new entries go at the end only together
// with a new place in LayoutControlBar.
enum class BarSlot : int {
    SourceLabel = 0,
    SourceBrowse,
    IncludeSubdirs,
    DestLabel,
    DestBrowse,
    Inplace,
    ThumbSize,
    AutoRotate,
};
inline constexpr int kBarSlotCount = 8;

using BarRects = std::array<QRect, kBarSlotCount>;

// Pixels kept free at each end of the row and between neighbours.
inline constexpr int kBarEndMargin = 10;
inline constexpr int kBarGap = 5;

// Places the controls for a bar in_width pixels wide. in_current gives each control's present
// rectangle: the widths of all but the two folder labels, and every control's top and height,
// are kept. Both "..." buttons take the width of the source one. The two folder labels share what
// is left equally (the quotient cut toward zero), and never get a negative width: a bar too
// narrow for the row gives them 0 and the row runs past the right edge.
BarRects LayoutControlBar(int in_width, const BarRects &in_current);
