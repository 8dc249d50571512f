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
