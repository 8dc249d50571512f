// MGS_ErrObj: the error object from which the rotation worker builds its error box.
#pragma once

#include <QString>

class MGS_ErrObj
{
public:
    // in_szText may be null (a code the toolkit's table has no row for); the description is then
    // "Unknown error". in_szSource names the reporting module; the two numbers are accepted for
    // the caller's sake and carry nothing this program reads.
    MGS_ErrObj(
        const char *in_szText, int in_nCode, const char *in_szSource, int in_nLine, int in_nFlags);

    QString GetDescription() const { return m_description; }
    int GetCode() const { return m_nCode; }
    QString GetSource() const { return m_source; }

private:
    QString m_description;
    int m_nCode;
    QString m_source;
};
