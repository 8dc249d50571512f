// Atomic replacement of a file: a temporary file in the destination's folder, written, flushed
// and renamed over the destination.
#pragma once

#include "lwxform.h" // LWTempFileName

#include <cstddef>
#include <cstdint>
#include <string>

struct stat;

// One temporary file. Unnamed (O_TMPFILE) where the file system allows it, linked in only once
// complete; else named with LWTempFileName. Discarded by the destructor unless committed.
class LWTempFile
{
public:
    LWTempFile() = default;
    ~LWTempFile();
    LWTempFile(const LWTempFile &) = delete;
    LWTempFile &operator=(const LWTempFile &) = delete;

    // Creates the file in in_folder, unnamed when in_allowUnnamed and the file system allows.
    // Returns 1, or -805 when the folder refuses new files, -10 when it does not exist, -5
    // otherwise.
    int create(const std::string &in_folder, bool in_allowUnnamed = true);
    // Returns 1 or -5 (a full disk, an I/O error).
    int write(const uint8_t *in_data, size_t in_size);
    // A path that opens this very file, also while it is unnamed.
    std::string path() const;
    int descriptor() const { return m_fd; }
    // Gives the file the permission bits, (as root) owner and group, and extended attributes of
    // in_reference. What the file system cannot hold is left out; that is no failure.
    void copyAttributes(const std::string &in_reference, const struct stat &in_referenceStat);
    // Flushes the data, puts the file at in_dest in one rename and flushes the folder. Returns 1
    // or -5; on failure in_dest is untouched and the temporary file is gone.
    int commit(const std::string &in_dest);
    // True after a commit that failed because the unnamed file could not be linked in (some
    // network and FUSE file systems); a named temporary file may then still succeed.
    bool linkFailed() const { return m_linkFailed; }

private:
    void discard();

    int m_fd = -1;
    std::string m_folder;
    std::string m_name; // empty while the file is unnamed
    bool m_linkFailed = false;
};

// Test and benchmark switches, process-wide: whether O_TMPFILE is tried, and whether data is
// flushed to disk before the rename. Both default to true.
void LWSetTempFileOptions(bool in_useUnnamed, bool in_flush);
