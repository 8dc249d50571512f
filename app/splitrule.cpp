// The four-fifths rule of the main window's split.
#include "splitrule.h"

std::optional<SplitHeights> SplitRule::OnSize(int in_height, bool in_panesReady)
{
    if (!m_firstHeight)
        m_firstHeight = in_height;
    if (!m_bFirstApply && in_height == *m_firstHeight)
        return std::nullopt;
    if (!in_panesReady)
        return std::nullopt;
    m_bFirstApply = false;
    // Four fifths in whole numbers: 4 * h / 5 equals h * 0.8 cut toward zero without the rounding
    // of a binary 0.8.
    const int top = static_cast<int>(static_cast<long long>(in_height) * 4 / 5);
    return SplitHeights { top, in_height - top };
}
