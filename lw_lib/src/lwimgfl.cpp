// LWImageFile: owner of one open binary file stream and the path it was opened with.
#include "lwimgfl.h"
#include "lwpathparts.h"

#include "lwerr.h"
#include "lwfile.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct OpenMode
{
    const char *stream;
    int flags;
    bool creates;
};

// Indexed by LWImageFile::Mode.
constexpr OpenMode kModes[] = {
    { "rb", O_RDONLY, false },
    { "wb", O_WRONLY | O_CREAT | O_TRUNC, true },
    { "w+b", O_RDWR | O_CREAT | O_TRUNC, true },
    { "r+b", O_RDWR, false },
    { "a+b", O_RDWR | O_CREAT | O_APPEND, true },
};
static_assert(std::size(kModes) == LWImageFile::Append + 1);

// Opens or creates a regular file without blocking. A name that exists but is not a regular
// file is refused before it is opened, so a device is never opened for writing.
int openCreatingRegularFile(const std::string &in_path, int in_flags)
{
    struct stat st
    {
    };
    if (::stat(in_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    return LWOpenRegularFile(in_path, in_flags);
}

} // namespace

LWImageFile::LWImageFile()
    : m_pFile(nullptr)
{ }

LWImageFile::~LWImageFile()
{
    Close();
}

bool LWImageFile::Open(const std::string &in_path, int in_mode)
{
    if (!LW_ASSERT(m_pFile == NULL))
        return false;
    if (in_mode < 0 || in_mode >= int(std::size(kModes))) {
        LW_ASSERT(false);
        return false;
    }
    const OpenMode &mode = kModes[in_mode];
    // Stored before opening: after a failed open the object names the path that failed.
    m_szPath = in_path;

    const int fd = mode.creates ? openCreatingRegularFile(in_path, mode.flags)
                                : LWOpenRegularFile(in_path, mode.flags);
    if (fd < 0)
        return false;
    m_pFile = ::fdopen(fd, mode.stream);
    if (!m_pFile)
        ::close(fd);
    return m_pFile != nullptr;
}

void LWImageFile::Close()
{
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

// A separator at index 0 counts as none, and a path without one has neither folder nor name.
std::string LWImageFile::GetFolder() const
{
    LWPathParts parts = LWSplitPath(m_szPath);
    return parts.nameStart > 1 ? std::move(parts.folder) : std::string();
}

std::string LWImageFile::GetFileName() const
{
    LWPathParts parts = LWSplitPath(m_szPath);
    return parts.nameStart > 1 ? std::move(parts.name) : std::string();
}

// The record's own rule: the last full stop of the whole path, one at index 0 not counted.
std::string LWImageFile::GetExtension() const
{
    const size_t dot = m_szPath.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : m_szPath.substr(dot + 1);
}
