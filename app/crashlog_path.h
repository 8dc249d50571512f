// Where the crash log goes: beside the program, or in the user's state folder.
#pragma once

#include <string>

// The program path with its file name's extension replaced by "log", or with ".log" added when the
// file name has none. Dots in folder names are left alone: /opt/my.tools/pivora gives
// /opt/my.tools/pivora.log.
std::string crashLogBesideProgram(const std::string &in_programPath);

// The fallback folder: in_xdgStateHome when it is an absolute path, else in_home/.local/state,
// then "Pivora". Empty when neither is usable.
std::string crashLogStateFolder(const char *in_xdgStateHome, const char *in_home);

// True when the file can be written: it exists and is writable, or its folder is.
bool crashLogCanWrite(const std::string &in_path);

// True for a program installed under a system prefix (/usr, /usr/local, /opt, /bin, /sbin): its
// folder is the package manager's or the administrator's, whoever may write it.
bool crashLogInSystemFolder(const std::string &in_programPath);

struct CrashLogPaths
{
    std::string log; // where a report is written; empty: nowhere
    std::string
        fallback; // tried when the log cannot be opened at the time of a fault; may be empty
};

// Where the crash log of the program at in_programPath goes: beside it when in_besideWritable and
// it is not under a system prefix, else in the state folder (crashLogStateFolder), under the name
// it would have had beside the program. A system program without a usable state folder writes no
// log rather than one beside itself.
CrashLogPaths crashLogChoosePaths(const std::string &in_programPath, bool in_besideWritable,
    const char *in_xdgStateHome, const char *in_home);
