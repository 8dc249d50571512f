// The look of the library's own dialogs.
#include "lwskin.h"

#include "lwdlgunits.h"

#include <QFile>
#include <QIcon>
#include <QSize>
#include <QString>
#include <QWidget>

namespace lwusr {

namespace {
// A function-local static shared by every dialog. It is empty until loadSkin reads the resource.
QString &styleSheet()
{
    static QString sheet;
    return sheet;
}
} // namespace

void loadSkin()
{
    QFile file(QStringLiteral(":/lwusr/skin.qss"));
    // If the resource cannot be opened, whatever sheet was there before stays unchanged.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text))
        styleSheet() = QString::fromUtf8(file.readAll());
}

void unloadSkin()
{
    styleSheet().clear();
}

const QString &skinStyleSheet()
{
    return styleSheet();
}

void applySkin(QWidget *inout_dialog)
{
    // After unloadSkin this sets an empty sheet, so the dialog falls back to the application's
    // sheet.
    inout_dialog->setStyleSheet(styleSheet());
    inout_dialog->setWindowIcon(QIcon(QStringLiteral(":/lwusr/icon.png")));
}

QSize dialogUnits(const QWidget *in_widget, int in_width, int in_height)
{
    // Measured in the widget's own font, so the result follows whatever font the widget has when
    // this is called.
    return LWDialogUnitsToPixels(in_widget->font(), in_width, in_height);
}

} // namespace lwusr
