// Atomic replacement of a file: a temporary file in the destination's folder, written, flushed
// and renamed over the destination.
#include "lwtemp.h"
#include "lwcodes.h"
#include "lwpathparts.h"
#include "lwutil.h"
#include "lwxform.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace lwcode;

// ".pivora-<pid>-<boot id, 32 hex digits>-<sequence>.tmp"
constexpr char kPrefix[] = ".pivora-";
constexpr char kSuffix[] = ".tmp";
constexpr size_t kBootIdLength = 32;
// Files from another boot must be left untouched for an hour before removal.
constexpr time_t kOtherBootGraceSeconds = 3600;

std::atomic<bool> g_useUnnamed { true };
std::atomic<bool> g_flush { true };
// The sequence is printed in lowercase hex and starts at 0 in each process.
std::atomic<unsigned> g_sequence { 0 };

const std::string &bootId()
{
    // The id is read once per process. Only lowercase hex digits are kept, so separators drop out,
    // and reading stops at 32 digits.
    static const std::string id = [] {
        std::string hex;
        if (FILE *file = std::fopen("/proc/sys/kernel/random/boot_id", "re")) {
            for (int c; (c = std::fgetc(file)) != EOF && hex.size() < kBootIdLength;)
                if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                    hex.push_back(static_cast<char>(c));
            std::fclose(file);
        }
        if (hex.size() != kBootIdLength)
            hex.assign(kBootIdLength, '0');
        return hex;
    }();
    return id;
}

// An empty text fails. Hex accepts lowercase only, as LWTempFileName and bootId produce.
bool allDigits(const std::string &in_text, bool in_hex)
{
    if (in_text.empty())
        return false;
    for (char c : in_text) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && !(in_hex && c >= 'a' && c <= 'f'))
            return false;
    }
    return true;
}

// Splits a temporary file's name into its writer's pid and boot id.
bool parseTempName(const std::string &in_name, long *out_pPid, std::string *out_pBoot)
{
    // Example: ".pivora-1234-" plus 32 hex digits plus "-1f.tmp" gives pid 1234 and sequence "1f".
    // Capping the pid at nine digits keeps stol within range of a long.
    const size_t prefix = sizeof(kPrefix) - 1;
    const size_t suffix = sizeof(kSuffix) - 1;
    if (in_name.size() <= prefix + suffix || in_name.compare(0, prefix, kPrefix) != 0
        || in_name.compare(in_name.size() - suffix, suffix, kSuffix) != 0)
        return false;
    const std::string middle = in_name.substr(prefix, in_name.size() - prefix - suffix);
    const size_t first = middle.find('-');
    const size_t second = first == std::string::npos ? first : middle.find('-', first + 1);
    if (second == std::string::npos)
        return false;
    const std::string pid = middle.substr(0, first);
    const std::string boot = middle.substr(first + 1, second - first - 1);
    const std::string sequence = middle.substr(second + 1);
    if (!allDigits(pid, false) || pid.size() > 9 || boot.size() != kBootIdLength
        || !allDigits(boot, true) || !allDigits(sequence, true))
        return false;
    *out_pPid = std::stol(pid);
    *out_pBoot = boot;
    return true;
}

bool processAlive(long in_pid)
{
    // Signal 0 only tests for the process. EPERM means it exists but belongs to another user. A
    // pid of 0 or below would address a process group, so it is refused.
    return in_pid > 0 && (::kill(static_cast<pid_t>(in_pid), 0) == 0 || errno == EPERM);
}

bool unnamedFilesUsable()
{
    // The link step goes through /proc; without it an unnamed file could never be linked in.
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

int codeForCreateError(int in_errno)
{
    switch (in_errno) {
    case EACCES:
    case EPERM:
    case EROFS:
        return kReadOnly;
    case ENOENT:
    case ENOTDIR:
        return kFileNotFound;
    default:
        return kWriteError;
    }
}

// Sizes are asked for first, then values are read. The name list is a run of nul-terminated
// strings. An attribute that cannot be read is skipped, and failures to set one are ignored.
void copyExtendedAttributes(int in_referenceFd, int in_fd)
{
    ssize_t listSize = ::flistxattr(in_referenceFd, nullptr, 0);
    if (listSize <= 0)
        return;
    std::vector<char> names(static_cast<size_t>(listSize));
    listSize = ::flistxattr(in_referenceFd, names.data(), names.size());
    if (listSize <= 0)
        return;
    std::vector<char> value;
    for (size_t at = 0; at < static_cast<size_t>(listSize); at += std::strlen(&names[at]) + 1) {
        const char *name = &names[at];
        const ssize_t valueSize = ::fgetxattr(in_referenceFd, name, nullptr, 0);
        if (valueSize < 0)
            continue;
        value.resize(static_cast<size_t>(valueSize));
        const ssize_t got = ::fgetxattr(in_referenceFd, name, value.data(), value.size());
        if (got >= 0)
            ::fsetxattr(in_fd, name, value.data(), static_cast<size_t>(got), 0);
    }
}

} // namespace

void LWSetTempFileOptions(bool in_useUnnamed, bool in_flush)
{
    // The options are process-wide and apply to every later create, link and folder flush.
    g_useUnnamed = in_useUnnamed;
    g_flush = in_flush;
}

void LWFlushFolder(int in_folderFd)
{
    if (g_flush)
        ::fsync(in_folderFd);
}

std::string LWTempFileName()
{
    char sequence[16];
    std::snprintf(sequence, sizeof sequence, "%x", g_sequence.fetch_add(1));
    // Each call takes a new sequence number, so repeated calls in one process give different
    // names.
    return kPrefix + std::to_string(::getpid()) + "-" + bootId() + "-" + sequence + kSuffix;
}

bool LWIsTempFileName(const std::string &in_fileName)
{
    long pid = 0;
    std::string boot;
    // Only the last path component is checked, so a full path can be passed.
    return parseTempName(LWSplitPath(in_fileName).name, &pid, &boot);
}

// Files from this boot are removed only when their pid is dead. Only regular files are removed,
// and links are not followed.
void LWRemoveStaleTempFiles(const std::string &in_folder)
{
    const lwutil::Dir folder(::opendir(in_folder.c_str()));
    if (!folder)
        return;
    const int folderFd = ::dirfd(folder.get());
    while (const dirent *entry = ::readdir(folder.get())) {
        long pid = 0;
        std::string boot;
        if (!parseTempName(entry->d_name, &pid, &boot))
            continue;
        const bool thisBoot = boot == bootId();
        if (thisBoot && processAlive(pid))
            continue;
        struct stat st
        {
        };
        if (::fstatat(folderFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode))
            continue;
        // Another boot id may also be another machine writing to a shared folder right now;
        // only its files that have been left alone for a while are surely stale.
        if (!thisBoot && ::time(nullptr) - st.st_mtime < kOtherBootGraceSeconds)
            continue;
        ::unlinkat(folderFd, entry->d_name, 0);
    }
}

LWTempFile::~LWTempFile()
{
    discard();
}

// Closing an unnamed file makes it vanish. A named one is also unlinked from its folder.
void LWTempFile::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_name.empty())
        ::unlinkat(m_folderFd, m_name.c_str(), 0);
    m_name.clear();
}

// A name-less O_TMPFILE file is tried first. If that is unavailable, up to 100 fresh names are
// tried with O_EXCL and O_NOFOLLOW, so neither an existing file nor a link is ever opened.
int LWTempFile::create(int in_folderFd, bool in_allowUnnamed)
{
    discard();
    m_folderFd = in_folderFd;
    m_linkFailed = false;
    if (in_allowUnnamed && g_useUnnamed && unnamedFilesUsable()) {
        m_fd = ::openat(in_folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (m_fd >= 0)
            return kSuccess;
        // File systems without unnamed files (vfat, exFAT, many network shares) refuse with one
        // of these; everything else is a real failure.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return codeForCreateError(errno);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = LWTempFileName();
        m_fd = ::openat(
            in_folderFd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            m_name = name;
            return kSuccess;
        }
        if (errno != EEXIST)
            return codeForCreateError(errno);
    }
    return kWriteError;
}

int LWTempFile::write(const uint8_t *in_data, size_t in_size)
{
    // Short writes and interruptions are resumed until every byte is written.
    while (in_size > 0) {
        const ssize_t written = ::write(m_fd, in_data, in_size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return kWriteError;
        }
        in_data += written;
        in_size -= static_cast<size_t>(written);
    }
    return kSuccess;
}

// Only root can change the owner, so other users copy only the group, which may fail. Every
// failure here is ignored, and the mode keeps the set-id and sticky bits.
void LWTempFile::copyAttributes(int in_referenceFd, const struct stat &in_referenceStat)
{
    // Order matters: a change of owner clears set-id bits, so the mode comes last.
    copyExtendedAttributes(in_referenceFd, m_fd);
    if (::geteuid() == 0)
        (void)::fchown(m_fd, in_referenceStat.st_uid, in_referenceStat.st_gid);
    else
        (void)::fchown(m_fd, static_cast<uid_t>(-1), in_referenceStat.st_gid);
    (void)::fchmod(m_fd, in_referenceStat.st_mode & 07777);
}

int LWTempFile::link()
{
    // The data reaches the disk before the file gets a name, so a name never stands for unflushed
    // contents.
    if (g_flush && ::fsync(m_fd) != 0) {
        discard();
        return kWriteError;
    }
    if (!m_name.empty())
        return kSuccess;
    // An unnamed file is linked in through /proc: linkat with AT_EMPTY_PATH needs a privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
    // Each try takes a fresh name; only EEXIST moves on to the next one. Once linked, the file has
    // a name, so a later discard unlinks it.
    for (int attempt = 0; attempt < 100 && m_name.empty(); ++attempt) {
        const std::string name = LWTempFileName();
        if (::linkat(AT_FDCWD, self.c_str(), m_folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            m_name = name;
        else if (errno != EEXIST)
            break;
    }
    if (m_name.empty()) {
        m_linkFailed = true;
        discard();
        return kWriteError;
    }
    return kSuccess;
}
