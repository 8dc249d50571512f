// Toolkit failures: the error record, the exceptions thrown by pointer, the code-to-text table.
#pragma once

#include <cstdint>

// One failed toolkit call. Plain record: a pointer to any exception below is also a pointer to it,
// and its first field is the toolkit's result code.
struct tagLW_ERRSTRUCT
{
    int32_t nCode;
    char szDescription[1024];
    char szFile[260];
    char szFunction[256];
};

class LWException : public tagLW_ERRSTRUCT
{
public:
    LWException();
    LWException(
        int32_t in_code, const char *in_description, const char *in_file, const char *in_function);

    // Frees an exception caught by pointer; the catcher calls it once it is done with the code.
    // Neither class adds a field, so this frees an LWImageException whole as well.
    void Delete() { delete this; }
};

// Thrown as `new LWImageException(...)`; the catcher takes the pointer over and frees it.
class LWImageException : public LWException
{
public:
    // Description "LEAD Tools Error", module "lwimg", function as given (e.g. "LWRotateFile()").
    LWImageException(int32_t in_code, const char *in_function);
};

// The toolkit's message for a result code, or nullptr when the table has no row for it.
const char *ToolkitErrorText(int in_code);

// Programming errors: the expression text goes to the debug output (stderr) and the caller then
// returns the documented result. Usable in every build, so the edge cases stay testable.
void LWAssertFailed(const char *in_expression, const char *in_file, int in_line);
#define LW_ASSERT(expr) ((expr) ? true : (LWAssertFailed(#expr, __FILE__, __LINE__), false))
