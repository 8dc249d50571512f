// A file's identity by its path, as the queue and the batch mode compare files: device and inode.
#pragma once

#include "lwxform.h"

class QString;

// The identity of the file at in_path (links followed) from its status alone: device, inode, size
// and modification time; the Orientation is not read. Invalid when there is no such file.
LWFileIdentity PVRFileIdentityOf(const QString &in_path);

// True when both name one existing file: same device and inode.
inline bool PVRSameFile(const LWFileIdentity &in_a, const LWFileIdentity &in_b)
{
    return in_a.IsValid() && in_b.IsValid() && in_a.dev == in_b.dev && in_a.ino == in_b.ino;
}
