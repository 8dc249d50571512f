// LWImageFile: owner of one open binary file stream and the path it was opened with.
#include "lwimgfl.h"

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

// Index of the last in_separator at index 1 or later, or npos; one at index 0 counts as none.
std::string::size_type lastSeparator(const std::string &in_path, char in_separator)
{
    const std::string::size_type p = in_path.rfind(in_separator);
    return (p == std::string::npos || p == 0) ? std::string::npos : p;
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

std::string LWImageFile::GetFolder() const
{
    const std::string::size_type p = lastSeparator(m_szPath, '/');
    return p == std::string::npos ? std::string() : m_szPath.substr(0, p);
}

std::string LWImageFile::GetFileName() const
{
    const std::string::size_type p = lastSeparator(m_szPath, '/');
    return p == std::string::npos ? std::string() : m_szPath.substr(p + 1);
}

std::string LWImageFile::GetExtension() const
{
    const std::string::size_type p = lastSeparator(m_szPath, '.');
    return p == std::string::npos ? std::string() : m_szPath.substr(p + 1);
}
