// MGS_ErrObj: the error object from which the rotation worker builds its error box.
#include "mgserrobj.h"

MGS_ErrObj::MGS_ErrObj(const char *in_szText, int in_nCode, const char *in_szSource, int, int)
    : m_description(in_szText ? QString::fromUtf8(in_szText) : QStringLiteral("Unknown error"))
    , m_nCode(in_nCode)
    , m_source(QString::fromUtf8(in_szSource ? in_szSource : ""))
{ }
