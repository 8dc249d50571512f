// Opening photos safely: only regular files, never blocking on a FIFO or a device.
#include "lwfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int LWOpenRegularFile(const std::string &in_path, int in_flags)
{
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer; the type is checked on the
    // descriptor itself, so nothing can be swapped in between the check and the use. A
    // truncation waits until the descriptor is known to be a regular file.
    const bool truncate = (in_flags & O_TRUNC) != 0;
    const int fd = ::open(in_path.c_str(), (in_flags & ~O_TRUNC) | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0)
        return -1;
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (truncate && ::ftruncate(fd, 0) != 0)) {
        const int error = S_ISREG(st.st_mode) ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        errno = error;
        return -1;
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

bool LWIsRegularFile(const std::string &in_path)
{
    struct stat st
    {
    };
    return ::stat(in_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
