// Locating photos under the owner-match rule for links, relative to open folder descriptors.
#include "lwpath.h"
#include "lwpathparts.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// Following at most 40 links, a chain of 40 resolves and a 41st ends in Loop.
constexpr int kMaxLinks = 40; // as the system's own limit for one path

// readlinkat neither ends the text with a nul nor reports truncation, so a result that fills the
// buffer may be cut short. The buffer therefore doubles until the length fits with room to spare.
// Example: a 300-byte target fills 256 bytes, then reads whole into 512.
bool readLink(int in_folder, const std::string &in_name, std::string *out_pTarget)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t got = ::readlinkat(in_folder, in_name.c_str(), buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (size_t(got) < buffer.size()) {
            out_pTarget->assign(buffer.data(), size_t(got));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

bool LWLinkIsTrusted(const struct stat &in_link, const struct stat &in_target)
{
    // The check uses the effective uid, so a link owned by the running user is always followed.
    return in_link.st_uid == ::geteuid() || in_link.st_uid == in_target.st_uid;
}

LWLocate LWLocateFile(const std::string &in_path, bool in_followLast, LWLocation *out_pLocation,
    std::string *out_pReason)
{
    std::string path = in_path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
        const LWPathParts parts = LWSplitPath(path);
        const std::string folder = parts.nameStart > 0 ? parts.folder : std::string(".");
        const std::string &name = parts.name;
        if (name.empty() || name == "." || name == "..")
            return LWLocate::Invalid;
        // Each hop reopens the folder. The name is then examined relative to that descriptor, and
        // the same descriptor is handed back on success.
        lwutil::Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folderFd)
            return errno == ENOENT || errno == ENOTDIR ? LWLocate::Missing : LWLocate::Unreadable;
        struct stat link
        {
        };
        const bool exists
            = ::fstatat(folderFd.get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0;
        if (!exists && errno != ENOENT)
            return LWLocate::Unreadable;
        if (!exists || !in_followLast || !S_ISLNK(link.st_mode)) {
            // Without in_followLast a missing name is still located, and so is a link, which is
            // never followed.
            if (!exists && in_followLast)
                return LWLocate::Missing;
            out_pLocation->folder = std::move(folderFd);
            out_pLocation->folderPath = folder;
            out_pLocation->name = name;
            return LWLocate::Ok;
        }
        std::string target;
        if (!readLink(folderFd.get(), name, &target))
            return LWLocate::Unreadable;
        struct stat pointee
        {
        };
        // The target is looked up without following, relative to the link's folder. When it is
        // itself a link, the rule compares with that link's owner, and that link is checked at its
        // own hop.
        if (::fstatat(folderFd.get(), target.c_str(), &pointee, AT_SYMLINK_NOFOLLOW) != 0)
            return LWLocate::Missing;
        if (!LWLinkIsTrusted(link, pointee)) {
            if (out_pReason)
                *out_pReason = "it is reached through a link of another user (uid "
                    + std::to_string(link.st_uid) + ") to a file of uid "
                    + std::to_string(pointee.st_uid);
            return LWLocate::Untrusted;
        }
        // An absolute target replaces the path; a relative one is joined to the link's folder.
        // Example: folder "/a", target "b/c" gives "/a/b/c"; folder "/" gives "/b/c".
        path = !target.empty() && target[0] == '/' ? target
            : folder == "/"                        ? "/" + target
                                                   : folder + "/" + target;
    }
    return LWLocate::Loop;
}
