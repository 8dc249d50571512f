// A file's identity by its path.
#include "fileidentity.h"

#include <QFile>
#include <QString>
#include <sys/stat.h>

// An empty path or a failed stat gives a default identity. stat follows links, so a link gives the
// identity of the file it points at.
LWFileIdentity PVRFileIdentityOf(const QString &in_path)
{
    struct stat info = {};
    if (in_path.isEmpty() || ::stat(QFile::encodeName(in_path).constData(), &info) != 0)
        return {};
    LWFileIdentity identity;
    identity.dev = static_cast<uint64_t>(info.st_dev);
    identity.ino = static_cast<uint64_t>(info.st_ino);
    identity.size = static_cast<int64_t>(info.st_size);
    identity.mtimeSec = static_cast<int64_t>(info.st_mtim.tv_sec);
    identity.mtimeNsec = static_cast<int64_t>(info.st_mtim.tv_nsec);
    return identity;
}
