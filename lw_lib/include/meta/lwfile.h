// Opening photos safely: only regular files, never blocking on a FIFO or a device.
#pragma once

#include <string>

// Opens in_path with in_flags (O_RDONLY, O_RDWR, ...; O_CLOEXEC is added) only when it is a
// regular file after following links. Returns the descriptor, or -1 with errno set (EINVAL for
// a FIFO, device, socket or folder). Never blocks on a FIFO. A file made by O_CREAT gets 0666
// less the umask; O_TRUNC truncates only a regular file.
int LWOpenRegularFile(const std::string &in_path, int in_flags);

// True when in_path names a regular file after following links (stat only, never opens it).
bool LWIsRegularFile(const std::string &in_path);
