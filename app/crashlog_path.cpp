// Where the crash log goes.
#include "crashlog_path.h"

#include <unistd.h>

std::string crashLogBesideProgram(const std::string &in_programPath)
{
    const size_t nameStart = in_programPath.rfind('/') + 1; // npos + 1 is 0
    const size_t dot = in_programPath.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot != std::string::npos && dot > nameStart)
        return in_programPath.substr(0, dot + 1) + "log";
    return in_programPath + ".log";
}

std::string crashLogStateFolder(const char *in_xdgStateHome, const char *in_home)
{
    if (in_xdgStateHome && in_xdgStateHome[0] == '/')
        return std::string(in_xdgStateHome) + "/Pivora";
    if (in_home && in_home[0] == '/')
        return std::string(in_home) + "/.local/state/Pivora";
    return {};
}

bool crashLogCanWrite(const std::string &in_path)
{
    if (::access(in_path.c_str(), F_OK) == 0)
        return ::access(in_path.c_str(), W_OK) == 0;
    const size_t slash = in_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
        : slash == 0                                      ? "/"
                                                          : in_path.substr(0, slash);
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

bool crashLogInSystemFolder(const std::string &in_programPath)
{
    for (const char *prefix : { "/usr/", "/opt/", "/bin/", "/sbin/" }) {
        if (in_programPath.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

CrashLogPaths crashLogChoosePaths(const std::string &in_programPath, bool in_besideWritable,
    const char *in_xdgStateHome, const char *in_home)
{
    const std::string beside = crashLogBesideProgram(in_programPath);
    const std::string folder = crashLogStateFolder(in_xdgStateHome, in_home);
    const std::string fallback
        = folder.empty() ? std::string() : folder + beside.substr(beside.rfind('/'));
    if (crashLogInSystemFolder(in_programPath))
        return { fallback, fallback };
    // Beside the program, the state folder stays the handler's second choice in case the
    // program's folder cannot be written by the time of the fault.
    if (in_besideWritable || fallback.empty())
        return { beside, fallback };
    return { fallback, fallback };
}
