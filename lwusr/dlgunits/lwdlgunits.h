// Dialog units to pixels, shared by the support library and the main program so that both size
// their controls from the same rule.
#pragma once

#include <QSize>

class QFont;

// Dialog units as the dialog templates count them: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its character height. Results are cut
// toward zero.
QSize LWDialogUnitsToPixels(const QFont &in_font, int in_width, int in_height);
