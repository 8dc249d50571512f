// The four-fifths rule of the main window's split: pure arithmetic, no widgets.
#pragma once

#include <optional>

// The heights the split's two panes are given.
struct SplitHeights
{
    int top; // the thumbnails
    int bottom; // the task list

    bool operator==(const SplitHeights &) const = default;
};

// Every size change puts the split back to four fifths for the thumbnails, except a change back
// to the height of the very first size event, which leaves the rows as the user dragged them.
// One rule per main window; user-interface thread.
class SplitRule
{
public:
    // A size event with the client height in_height (the window below its menu bar).
    // in_panesReady: both panes exist. Returns the heights to give the panes, or nothing when the
    // split stays as it is: top is in_height * 0.8 cut toward zero, bottom the rest of
    // in_height.
    std::optional<SplitHeights> OnSize(int in_height, bool in_panesReady);

private:
    std::optional<int> m_firstHeight;
    bool m_bFirstApply = true;
};
