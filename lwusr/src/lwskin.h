// The look of the library's own dialogs: its style sheet, icon, and sizes in dialog units.
#pragma once

class QSize;
class QWidget;
class QString;

namespace lwusr {

// Loads the style sheet from the library's resources; unloadSkin drops it again.
void loadSkin();
void unloadSkin();
const QString &skinStyleSheet();

// Gives a dialog of the library its style sheet (when loaded) and the library's big icon.
void applySkin(QWidget *inout_dialog);

// Dialog units in the widget's font (LWDialogUnitsToPixels), so the dialogs keep their templates'
// proportions.
QSize dialogUnits(const QWidget *in_widget, int in_width, int in_height);

} // namespace lwusr
