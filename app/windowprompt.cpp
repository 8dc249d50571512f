// WindowPrompt: message boxes and the support library's folder browser.
#include "windowprompt.h"

#include "lwusr.h"
#include "pvrapp.h"

#include <QMessageBox>

WindowPrompt::WindowPrompt(QWidget *in_owner)
    : m_pOwner(in_owner)
{ }

bool WindowPrompt::AskYesNo(const QString &in_text)
{
    // Any answer other than Yes, including dismissing the box, gives false.
    return QMessageBox::question(m_pOwner, QStringLiteral("Pivora"), in_text) == QMessageBox::Yes;
}

void WindowPrompt::ShowError(const QString &in_text)
{
    QMessageBox::warning(m_pOwner, QStringLiteral("Pivora"), in_text);
}

void WindowPrompt::ShowMessage(const QString &in_text)
{
    // The text is also logged on a single line, with newlines turned into spaces, before the box
    // blocks.
    qCDebug(lcApp, "message: %s",
        qUtf8Printable(QString(in_text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    QMessageBox::information(m_pOwner, QStringLiteral("Pivora"), in_text);
}

bool WindowPrompt::BrowseFolder(
    const QString &in_start, const QString &in_prompt, QString *out_folder)
{
    // Both strings go to the support library as UTF-8. When the browse returns false, out_folder
    // is left unchanged; otherwise the choice is read back with a separate call.
    if (!LWBrowseForFolder(
            m_pOwner, in_start.toUtf8().constData(), in_prompt.toUtf8().constData(), true))
        return false;
    *out_folder = QString::fromUtf8(LWGetSelectedBrowseFolder());
    return true;
}
