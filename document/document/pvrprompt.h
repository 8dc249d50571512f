// PVRPrompt: what the engine needs from a person (a yes/no question, an error box, a folder
// browse), injected so that the engine links no widget code.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdio>
#include <deque>

class PVRPrompt
{
public:
    virtual ~PVRPrompt();

    // A Yes/No question; true for Yes. Called on the user-interface thread, never under the
    // document lock.
    virtual bool AskYesNo(const QString &in_text) = 0;
    // An error box with an OK button. Called on the user-interface thread, never under the
    // document lock.
    virtual void ShowError(const QString &in_text) = 0;
    // A message box with an OK button that tells what was done (the Auto Rotate summary). Called
    // on the user-interface thread, never under the document lock.
    virtual void ShowMessage(const QString &in_text) = 0;
    // A folder browse starting at in_start; true with the chosen folder in out_folder, false when
    // the person cancelled. Called on the user-interface thread.
    virtual bool BrowseFolder(
        const QString &in_start, const QString &in_prompt, QString *out_folder)
        = 0;
};

// The batch version: questions are asked on the terminal (read from in_input; end of input or
// anything but "y"/"yes" answers No), errors become lines on standard error, a browse always
// cancels.
class PVRTerminalPrompt : public PVRPrompt
{
public:
    explicit PVRTerminalPrompt(FILE *in_input = stdin, FILE *in_output = stderr);

    bool AskYesNo(const QString &in_text) override;
    void ShowError(const QString &in_text) override;
    void ShowMessage(const QString &in_text) override;
    bool BrowseFolder(
        const QString &in_start, const QString &in_prompt, QString *out_folder) override;

private:
    FILE *m_pInput;
    FILE *m_pOutput;
};

// The test version: answers from queues that the test fills, records every call.
// Thread-unsafe by design: tests call it on one thread.
class PVRScriptedPrompt : public PVRPrompt
{
public:
    bool AskYesNo(const QString &in_text) override;
    void ShowError(const QString &in_text) override;
    void ShowMessage(const QString &in_text) override;
    bool BrowseFolder(
        const QString &in_start, const QString &in_prompt, QString *out_folder) override;

    // Answers given in order; when a queue is empty, questions answer No and browses cancel.
    std::deque<bool> m_yesNoAnswers;
    std::deque<QString> m_browseAnswers; // an empty string means "cancelled"

    QStringList m_questions; // texts of AskYesNo, in order
    QStringList m_errors; // texts of ShowError, in order
    QStringList m_messages; // texts of ShowMessage, in order
    QStringList m_browseStarts; // starting folders of BrowseFolder, in order
};
