// WindowPrompt: what the engine asks of a person, answered with message boxes and the support
// library's folder browser.
#pragma once

#include "pvrprompt.h"

class QWidget;

// User-interface thread only.
class WindowPrompt : public PVRPrompt
{
public:
    // Boxes are owned by in_owner (not owned here; it must outlive the prompt's use).
    explicit WindowPrompt(QWidget *in_owner);

    bool AskYesNo(const QString &in_text) override;
    void ShowError(const QString &in_text) override;
    void ShowMessage(const QString &in_text) override;
    bool BrowseFolder(
        const QString &in_start, const QString &in_prompt, QString *out_folder) override;

private:
    QWidget *m_pOwner;
};
