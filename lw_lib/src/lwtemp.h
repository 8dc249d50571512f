// Atomic replacement of a file: a temporary file in the destination's folder, written, flushed
// and renamed over the destination.
#pragma once

#include "lwxform.h" // LWTempFileName

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

// One temporary file in a folder given by its open descriptor. Unnamed (O_TMPFILE) where the file
// system allows it, linked in only once complete; else named with LWTempFileName. Discarded by
// the destructor unless it has replaced its target.
class LWTempFile
{
public:
    LWTempFile() = default;
    ~LWTempFile();
    LWTempFile(const LWTempFile &) = delete;
    LWTempFile &operator=(const LWTempFile &) = delete;

    // Creates the file in the folder in_folderFd (borrowed: it must outlive this object), unnamed
    // when in_allowUnnamed and the file system allows. Returns 1, or -805 when the folder refuses
    // new files, -10 when it is gone, -5 otherwise.
    int create(int in_folderFd, bool in_allowUnnamed = true);
    // Returns 1 or -5 (a full disk, an I/O error).
    int write(const uint8_t *in_data, size_t in_size);
    int descriptor() const { return m_fd; }
    // Gives the file the permission bits, (as root) owner and group, else the group where the
    // runner may set it, and the extended attributes of the open file in_referenceFd. What the
    // file system cannot hold is left out; the caller checks what it must keep.
    void copyAttributes(int in_referenceFd, const struct stat &in_referenceStat);
    // Flushes the data and links the file in under a temporary name. Returns 1 or -5; linkFailed
    // tells whether an unnamed file could not be linked in (some network and FUSE file systems).
    int link();
    bool linkFailed() const { return m_linkFailed; }
    // The name link() gave it.
    const std::string &name() const { return m_name; }
    // The temporary has taken its target's place: its name is no longer the discard's to remove.
    void forget() { m_name.clear(); }
    void discard();

private:
    int m_folderFd = -1;
    int m_fd = -1;
    std::string m_name; // empty while the file is unnamed
    bool m_linkFailed = false;
};

// Flushes a folder after a rename in it, unless flushing is switched off.
void LWFlushFolder(int in_folderFd);

// Test and benchmark switches, process-wide: whether O_TMPFILE is tried, and whether data is
// flushed to disk before the rename. Both default to true.
void LWSetTempFileOptions(bool in_useUnnamed, bool in_flush);
