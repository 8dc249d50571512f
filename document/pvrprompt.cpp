// The terminal and scripted versions of the person interface.
#include "pvrprompt.h"

PVRPrompt::~PVRPrompt() = default;

PVRTerminalPrompt::PVRTerminalPrompt(FILE *in_input, FILE *in_output)
    : m_pInput(in_input)
    , m_pOutput(in_output)
{ }

// Only "y" or "yes" counts as yes, in any case and after trimming. Anything else is a no, and so
// is a missing input stream or end of input. fgets reads at most 63 bytes, and the rest of a
// longer line stays in the stream for the next read.
bool PVRTerminalPrompt::AskYesNo(const QString &in_text)
{
    std::fprintf(m_pOutput, "%s [y/N] ", in_text.toLocal8Bit().constData());
    std::fflush(m_pOutput);
    char line[64] = {};
    if (!m_pInput || !std::fgets(line, sizeof line, m_pInput))
        return false;
    const QString answer = QString::fromLocal8Bit(line).trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

void PVRTerminalPrompt::ShowError(const QString &in_text)
{
    // One error, one line: the box's line breaks would split it.
    QString line = in_text;
    // Double breaks are replaced first, so a paragraph break becomes one space rather than two.
    line.replace(QLatin1String("\n\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(m_pOutput, "%s\n", line.toLocal8Bit().constData());
    std::fflush(m_pOutput);
}

void PVRTerminalPrompt::ShowMessage(const QString &in_text)
{
    std::fprintf(m_pOutput, "%s\n", in_text.toLocal8Bit().constData());
    std::fflush(m_pOutput);
}

// A terminal offers no folder picker: this always reports a cancel and leaves the output folder
// untouched.
bool PVRTerminalPrompt::BrowseFolder(const QString &, const QString &, QString *)
{
    return false;
}

// Each question is recorded, then the queued answers are handed out in order; once they run out,
// the answer is no.
bool PVRScriptedPrompt::AskYesNo(const QString &in_text)
{
    m_questions.append(in_text);
    if (m_yesNoAnswers.empty())
        return false;
    const bool answer = m_yesNoAnswers.front();
    m_yesNoAnswers.pop_front();
    return answer;
}

void PVRScriptedPrompt::ShowError(const QString &in_text)
{
    m_errors.append(in_text);
}

void PVRScriptedPrompt::ShowMessage(const QString &in_text)
{
    m_messages.append(in_text);
}

// Each call takes the next queued answer. An empty answer, or none left, counts as a cancel and
// leaves out_folder as it was.
bool PVRScriptedPrompt::BrowseFolder(const QString &in_start, const QString &, QString *out_folder)
{
    m_browseStarts.append(in_start);
    if (m_browseAnswers.empty())
        return false;
    const QString answer = m_browseAnswers.front();
    m_browseAnswers.pop_front();
    if (answer.isEmpty())
        return false;
    if (out_folder)
        *out_folder = answer;
    return true;
}
