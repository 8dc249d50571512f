// Toolkit exceptions and the assertion hook for programming errors.
#include "lwerr.h"

#include <cstdio>
#include <cstring>

namespace {

// Copies a text into a fixed field; a missing text leaves the field empty, a longer one is cut
// so the field always stays terminated.
template <std::size_t N> void copyField(char (&out_field)[N], const char *in_text)
{
    out_field[0] = '\0';
    if (in_text) {
        std::strncpy(out_field, in_text, N - 1);
        out_field[N - 1] = '\0';
    }
}

} // namespace

LWException::LWException()
    : tagLW_ERRSTRUCT {}
{ }

LWException::LWException(
    int32_t in_code, const char *in_description, const char *in_file, const char *in_function)
    : tagLW_ERRSTRUCT {}
{
    nCode = in_code;
    copyField(szDescription, in_description);
    copyField(szFile, in_file);
    copyField(szFunction, in_function);
}

LWImageException::LWImageException(int32_t in_code, const char *in_function)
    : LWException(in_code, "LEAD Tools Error", "lwimg", in_function)
{ }

void LWAssertFailed(const char *in_expression, const char *in_file, int in_line)
{
    std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n",
        in_expression ? in_expression : "", in_file ? in_file : "", in_line);
    std::fflush(stderr);
}
