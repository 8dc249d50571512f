// Lossless JPEG turns, the re-encode path for sizes that allow none, the re-save, and the
// temporary files through which every one of them writes.
#include "lwxform.h"
#include "lwcodes.h"

#include "lwexif.h"
#include "lwfile.h"
#include "lwijpg.h"
#include "lwimgfl.h"
#include "lwtemp.h"
#include "lwturn.h"
#include "lwxform_exif.h"
#include "lwxform_jpeg.h"
#include "lwxform_meta.h"

#include "lwpath.h"
#include "lwutil.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace lwcode;
using lwutil::Fd;

constexpr uint64_t kMiB = uint64_t(1) << 20;
constexpr uint64_t kDefaultThumbnailBudget = 256 * kMiB;
constexpr uint64_t kTurnBudgetCap = uint64_t(4) << 30;

std::atomic<uint64_t> g_thumbnailBudget { 0 };
std::atomic<uint64_t> g_turnBudget { 0 };
std::atomic<int> g_runningTurns { 0 };
std::function<void(LWTurnStage, const std::string &)> g_turnHook;

uint64_t defaultTurnBudget()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return kTurnBudgetCap;
    return std::min(uint64_t(pages) * uint64_t(pageSize) / 2, kTurnBudgetCap);
}

// Counts the turns running at once, so that each gets its share of the budget.
class RunningTurn
{
public:
    RunningTurn() { ++g_runningTurns; }
    ~RunningTurn() { --g_runningTurns; }
    RunningTurn(const RunningTurn &) = delete;
    RunningTurn &operator=(const RunningTurn &) = delete;
};

void setReason(std::string *out_pReason, const std::string &in_text)
{
    if (out_pReason)
        *out_pReason = in_text;
}

bool sameFile(const struct stat &in_a, const struct stat &in_b)
{
    return in_a.st_dev == in_b.st_dev && in_a.st_ino == in_b.st_ino;
}

// Size and modification time: what a program that rewrites the file changes.
bool sameContent(const struct stat &in_a, const struct stat &in_b)
{
    return in_a.st_size == in_b.st_size && in_a.st_mtim.tv_sec == in_b.st_mtim.tv_sec
        && in_a.st_mtim.tv_nsec == in_b.st_mtim.tv_nsec;
}

// The Orientation value of IFD0 in a JPEG's bytes (or its header's first bytes); 0 when none.
int orientationIn(const LWBytes &in_jpeg)
{
    const size_t exifOffset = LWFindExifSegment(in_jpeg.data(), in_jpeg.size());
    if (exifOffset == 0)
        return 0;
    const size_t entry = LWFindOrientationEntry(in_jpeg, exifOffset);
    if (entry == 0)
        return 0;
    return lwutil::read16(&in_jpeg[entry + 8], in_jpeg[exifOffset + 10] == 'M');
}

LWFileIdentity identityOf(const struct stat &in_st, int in_orientation)
{
    LWFileIdentity identity;
    identity.dev = uint64_t(in_st.st_dev);
    identity.ino = uint64_t(in_st.st_ino);
    identity.size = int64_t(in_st.st_size);
    identity.mtimeSec = int64_t(in_st.st_mtim.tv_sec);
    identity.mtimeNsec = int64_t(in_st.st_mtim.tv_nsec);
    identity.orientation = in_orientation;
    return identity;
}

int codeForLocate(LWLocate in_locate)
{
    switch (in_locate) {
    case LWLocate::Ok:
        return kSuccess;
    case LWLocate::Missing:
    case LWLocate::Invalid:
        return kFileNotFound;
    case LWLocate::Untrusted:
        return kAccessDenied;
    case LWLocate::Loop:
        return kCannotOpen;
    case LWLocate::Unreadable:
        break;
    }
    return kReadError;
}

struct Source
{
    LWLocation where;
    Fd fd;
    LWBytes bytes;
    struct stat st
    {
    };
};

int readSource(const std::string &in_path, const LWFileIdentity *in_pExpected, Source *out_pSource,
    std::string *out_pReason)
{
    const LWLocate located = LWLocateFile(in_path, true, &out_pSource->where, out_pReason);
    if (located != LWLocate::Ok)
        return codeForLocate(located);
    // O_NOFOLLOW: a link swapped in since the name was checked is refused, not followed.
    // O_NONBLOCK keeps an open of a FIFO from waiting for a writer.
    out_pSource->fd.reset(::openat(out_pSource->where.folder.get(), out_pSource->where.name.c_str(),
        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const int fd = out_pSource->fd.get();
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
            return kFileNotFound;
        case ELOOP:
            setReason(out_pReason, "it was replaced by a link while it was being read");
            return kAccessDenied;
        default:
            return kReadError;
        }
    }
    if (::fstat(fd, &out_pSource->st) != 0)
        return kReadError;
    if (!S_ISREG(out_pSource->st.st_mode))
        return kInvalidFormat; // a FIFO, device, socket or folder is no JPEG
    if (g_turnHook)
        g_turnHook(LWTurnStage::SourceOpened, in_path);
    // Held from the read to the replacement: another turn of this file (another run) waits here,
    // and then finds that the name no longer holds the file it opened.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            break;
    }
    struct stat named
    {
    };
    if (::fstatat(out_pSource->where.folder.get(), out_pSource->where.name.c_str(), &named,
            AT_SYMLINK_NOFOLLOW)
            != 0
        || !sameFile(named, out_pSource->st) || ::fstat(fd, &out_pSource->st) != 0) {
        setReason(out_pReason, kLWChangedSinceRead);
        return kReadError;
    }
    // Another program (or another run) may have rewritten the file since its tag was read: the
    // angle decided then would be wrong now.
    const auto unlikeExpected = [&](int in_orientation) {
        return in_pExpected && in_pExpected->IsValid()
            && !(identityOf(out_pSource->st, in_orientation) == *in_pExpected);
    };
    if (unlikeExpected(in_pExpected ? in_pExpected->orientation : 0)) {
        setReason(out_pReason, kLWChangedSinceRead);
        return kReadError;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    LWBytes &bytes = out_pSource->bytes;
    bytes.resize(static_cast<size_t>(out_pSource->st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n
            = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return kReadError;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    if (unlikeExpected(orientationIn(bytes))) {
        setReason(out_pReason, kLWChangedSinceRead);
        return kReadError;
    }
    return kSuccess;
}

struct Destination
{
    LWLocation where;
    bool exists = false; // something is at the name: a file to replace, or a link
    bool inPlace = false; // the name holds the source itself
    struct stat st
    {
    };
};

// Read-only rules on permission bits, because root may write anything: the owner's write bit
// decides for the file and for the folder, and for other users access must be allowed too. A
// file of another user is not replaced by a non-root runner: the output could not keep its owner.
int checkDestination(const std::string &in_source, const std::string &in_dest,
    const Source &in_sourceFile, Destination *out_pDest, std::string *out_pReason)
{
    const bool root = ::geteuid() == 0;
    if (in_dest == in_source) {
        out_pDest->where.folder.reset(
            ::fcntl(in_sourceFile.where.folder.get(), F_DUPFD_CLOEXEC, 0));
        if (!out_pDest->where.folder)
            return kWriteError;
        out_pDest->where.folderPath = in_sourceFile.where.folderPath;
        out_pDest->where.name = in_sourceFile.where.name;
    } else {
        const LWLocate located = LWLocateFile(in_dest, false, &out_pDest->where, nullptr);
        if (located == LWLocate::Unreadable)
            return kReadOnly;
        if (located != LWLocate::Ok)
            return codeForLocate(located);
    }
    const int folder = out_pDest->where.folder.get();
    const char *name = out_pDest->where.name.c_str();

    struct stat folderStat
    {
    };
    if (::fstat(folder, &folderStat) != 0)
        return kFileNotFound;
    if (!(folderStat.st_mode & S_IWUSR) || (!root && ::faccessat(folder, ".", W_OK | X_OK, 0) != 0))
        return kReadOnly;

    if (::fstatat(folder, name, &out_pDest->st, AT_SYMLINK_NOFOLLOW) == 0) {
        out_pDest->exists = true;
        out_pDest->inPlace = sameFile(out_pDest->st, in_sourceFile.st);
        if (S_ISLNK(out_pDest->st.st_mode))
            return kSuccess; // the link itself is replaced
        if (!S_ISREG(out_pDest->st.st_mode))
            return kWriteError;
        if (!(out_pDest->st.st_mode & S_IWUSR)
            || (!root && ::faccessat(folder, name, W_OK, 0) != 0))
            return kReadOnly;
        if (!root && out_pDest->st.st_uid != ::geteuid()) {
            setReason(out_pReason,
                "it belongs to another user (uid " + std::to_string(out_pDest->st.st_uid)
                    + "), whose ownership a new file could not keep");
            return kAccessDenied;
        }
    } else if (errno != ENOENT) {
        return kWriteError;
    }
    return kSuccess;
}

int checkLayout(const Source &in_source, LWJpegLayout *out_pLayout, std::string *out_pReason)
{
    switch (LWParseJpegLayout(in_source.bytes.data(), in_source.bytes.size(), out_pLayout)) {
    case LWJpegParse::NotJpeg:
        return kInvalidFormat;
    case LWJpegParse::Corrupt:
        return kReadError;
    case LWJpegParse::TooManySegments:
        setReason(out_pReason,
            "its header holds more than " + std::to_string(kLWMaxSegments) + " marker segments");
        return kInvalidFormat;
    case LWJpegParse::Ok:
        break;
    }
    return LWIsDecodableFrame(*out_pLayout) ? kSuccess : kUnsupportedSubtype;
}

int checkMemory(uint64_t in_need, std::string *out_pReason)
{
    const uint64_t budget = LWTurnMemoryBudget();
    if (in_need <= budget)
        return kSuccess;
    setReason(out_pReason,
        "turning it needs about " + std::to_string((in_need + kMiB - 1) / kMiB)
            + " MB, more than the " + std::to_string(budget / kMiB) + " MB allowed");
    return kNoMemory;
}

// Sets IFD0's Orientation entry to 1 in the written temporary file through the metadata functions.
// They walk the same segments and the same IFD as LWFindOrientationEntry did on the bytes written,
// so they meet the entry at in_entry. Without /proc the entry is written through the descriptor.
bool resetOrientation(int in_fd, const LWBytes &in_jpeg, size_t in_exifOffset, size_t in_entry)
{
    const bool bigEndian = in_jpeg[in_exifOffset + 10] == 'M';
    if (lwutil::read16(&in_jpeg[in_entry + 8], bigEndian) == 1)
        return true;
    LWImageFile file;
    if (file.Open("/proc/self/fd/" + std::to_string(in_fd), LWImageFile::ReadWrite)) {
        LWIFDTag tag {};
        tag.tag = kLWOrientationTag;
        FILE *stream = file.GetFile();
        if (!LWFindIFDTag(stream, &tag))
            return false;
        tag.value = (tag.value & 0xFFFF0000u) | 1u;
        return LWUpdateIFDTag(stream, &tag) && std::fflush(stream) == 0;
    }
    uint8_t one[2];
    lwutil::write16(one, 1, bigEndian);
    return ::pwrite(in_fd, one, 2, static_cast<off_t>(in_entry + 8)) == 2;
}

// Puts the linked-in temporary at the destination's name. An existing target is exchanged with
// it, so nothing is ever lost: when the file that left the name is not the one checked, or the
// source changed since it was read, the exchange is undone.
int replaceTarget(LWTempFile *inout_pFile, const Destination &in_dest, const Source &in_source,
    std::string *out_pReason)
{
    const int folder = in_dest.where.folder.get();
    const char *temp = inout_pFile->name().c_str();
    const char *name = in_dest.where.name.c_str();
    const auto sourceChanged = [&] {
        struct stat now
        {
        };
        return ::fstat(in_source.fd.get(), &now) != 0 || !sameContent(now, in_source.st);
    };
    const auto changedReason = [&] {
        setReason(out_pReason, "changed while it was being turned");
        return kWriteError;
    };

    if (!in_dest.exists) {
        if (::renameat2(folder, temp, folder, name, RENAME_NOREPLACE) == 0) {
            inout_pFile->forget();
            return kSuccess;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // No RENAME_NOREPLACE here; a hard link never replaces either.
            if (::linkat(folder, temp, folder, name, 0) == 0)
                return kSuccess; // the discard removes the temporary name
        }
        if (errno == EEXIST) {
            setReason(out_pReason, "its name was taken by another file meanwhile");
            return kFileExists;
        }
        return kWriteError;
    }

    if (::renameat2(folder, temp, folder, name, RENAME_EXCHANGE) == 0) {
        struct stat left
        {
        };
        const bool same = ::fstatat(folder, temp, &left, AT_SYMLINK_NOFOLLOW) == 0
            && sameFile(left, in_dest.st);
        if (!same || (in_dest.inPlace && sourceChanged())) {
            // Whatever took the name meanwhile gets it back; our output is discarded.
            if (::renameat2(folder, temp, folder, name, RENAME_EXCHANGE) != 0)
                return kWriteError;
            if (!same) {
                setReason(out_pReason, "it was replaced by another file while it was being turned");
                return kWriteError;
            }
            return changedReason();
        }
        // The temporary name now holds the replaced file.
        ::unlinkat(folder, temp, 0);
        inout_pFile->forget();
        return kSuccess;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return kWriteError;
    // The file system cannot exchange: check the target just before a plain rename.
    struct stat now
    {
    };
    if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(now, in_dest.st)) {
        setReason(out_pReason, "it was replaced by another file while it was being turned");
        return kWriteError;
    }
    if (in_dest.inPlace && sourceChanged())
        return changedReason();
    if (::renameat(folder, temp, folder, name) != 0)
        return kWriteError;
    inout_pFile->forget();
    return kSuccess;
}

// Writes in_jpeg, then in_trailing (what follows its EOI, such as the video of a motion photo),
// to the destination through a temporary file in its folder. The new file takes the source's
// attributes.
int writeReplacing(const Destination &in_dest, const Source &in_source, const LWBytes &in_jpeg,
    const LWTrailing &in_trailing, size_t in_exifOffset, size_t in_orientationEntry,
    const std::string &in_destPath, std::string *out_pReason,
    LWFileIdentity *out_pWritten = nullptr)
{
    int result = kWriteError;
    for (const bool unnamed : { true, false }) {
        LWTempFile file;
        result = file.create(in_dest.where.folder.get(), unnamed);
        if (result == kSuccess)
            result = file.write(in_jpeg.data(), in_jpeg.size());
        for (const LWTrailing::Piece &piece : in_trailing.pieces())
            if (result == kSuccess)
                result = file.write(piece.data, piece.size);
        if (result == kSuccess && in_orientationEntry != 0
            && !resetOrientation(file.descriptor(), in_jpeg, in_exifOffset, in_orientationEntry))
            result = kWriteError;
        if (result != kSuccess)
            return result;
        file.copyAttributes(in_source.fd.get(), in_source.st);
        // A file replaced in place keeps its owner and group, or it is not replaced.
        struct stat written
        {
        };
        if (in_dest.inPlace
            && (::fstat(file.descriptor(), &written) != 0 || written.st_uid != in_dest.st.st_uid
                || written.st_gid != in_dest.st.st_gid)) {
            setReason(out_pReason, "a new file could not keep its owner and group");
            return kAccessDenied;
        }
        // Neither the link nor the rename changes what is recorded here.
        if (out_pWritten && ::fstat(file.descriptor(), &written) == 0)
            *out_pWritten = identityOf(written, in_orientationEntry != 0 ? 1 : 0);
        result = file.link();
        if (result != kSuccess) {
            if (file.linkFailed())
                continue;
            return result;
        }
        if (g_turnHook)
            g_turnHook(LWTurnStage::Replacing, in_destPath);
        result = replaceTarget(&file, in_dest, in_source, out_pReason);
        if (result == kSuccess)
            LWFlushFolder(in_dest.where.folder.get());
        else if (out_pWritten)
            *out_pWritten = LWFileIdentity();
        return result;
    }
    return result;
}

// The checks every rewrite of a photo starts with, in the order that decides its code: the source
// is read, the destination may be written, the source is a JPEG the library can decode.
int prepare(const std::string &in_source, const std::string &in_dest,
    const LWFileIdentity *in_pExpected, Source *out_pSource, Destination *out_pDest,
    LWJpegLayout *out_pLayout, std::string *out_pReason)
{
    int result = readSource(in_source, in_pExpected, out_pSource, out_pReason);
    if (result == kSuccess)
        result = checkDestination(in_source, in_dest, *out_pSource, out_pDest, out_pReason);
    if (result == kSuccess)
        result = checkLayout(*out_pSource, out_pLayout, out_pReason);
    return result;
}

// Turns in_jpeg (a whole JPEG of in_layout) into the destination; the trailing bytes come from
// the source after in_trailingFrom.
int turnInto(const Source &in_source, const Destination &in_dest, const uint8_t *in_jpeg,
    const LWJpegLayout &in_layout, size_t in_trailingFrom, int in_code, LWTurnKind *out_pKind,
    const std::string &in_destPath, std::string *out_pReason, LWFileIdentity *out_pWritten)
{
    int result = checkMemory(LWTurnMemoryNeed(in_layout, in_code, in_layout.imageEnd), out_pReason);
    if (result != kSuccess)
        return result;
    LWBytes turned;
    // Why the turn was not lossless (or was refused); told only for a file that is written.
    std::string why;
    result = LWTurnJpeg(in_jpeg, in_layout.imageEnd, in_layout, in_code, &turned, out_pKind, &why);
    if (result != kSuccess) {
        if (!why.empty())
            setReason(out_pReason, why);
        return result;
    }
    const size_t exifOffset = LWFindExifSegment(turned.data(), turned.size());
    size_t orientationEntry = 0;
    if (exifOffset != 0) {
        // A thumbnail that cannot be turned was unreadable before; the picture still turns.
        LWTurnExifThumbnail(&turned, exifOffset, in_code);
    }
    // The rest of the metadata is made to agree with the turn, and the further pictures turned.
    LWTrailing trailing;
    LWFollowTurn(in_source.bytes.data(), in_source.bytes.size(), in_trailingFrom, in_code, &turned,
        &trailing);
    if (exifOffset != 0)
        orientationEntry = LWFindOrientationEntry(turned, exifOffset);
    result = writeReplacing(in_dest, in_source, turned, trailing, exifOffset, orientationEntry,
        in_destPath, out_pReason, out_pWritten);
    if (result == kSuccess && !why.empty())
        setReason(out_pReason, why);
    return result;
}

// The re-save of the picture read into source, in memory, within the memory budget.
int resaveInMemory(const Source &in_source, const LWJpegLayout &in_layout, LWBytes *out_pResaved,
    std::string *out_pReason)
{
    const int result = checkMemory(LWResaveMemoryNeed(in_layout, in_layout.imageEnd), out_pReason);
    if (result != kSuccess)
        return result;
    return LWResaveJpeg(in_source.bytes.data(), in_layout.imageEnd, out_pResaved);
}

int transformFile(const std::string &in_source, const std::string &in_dest, int in_code,
    bool in_resaveFirst, LWTurnKind *out_pKind, std::string *out_pReason,
    const LWFileIdentity *in_pExpected, LWFileIdentity *out_pWritten)
{
    if (Turn::FromCode(in_code).IsNone())
        return kInvalidParameter;
    const RunningTurn running;
    Source source;
    Destination dest;
    LWJpegLayout layout;
    int result = prepare(in_source, in_dest, in_pExpected, &source, &dest, &layout, out_pReason);
    if (result != kSuccess)
        return result;
    if (!in_resaveFirst)
        return turnInto(source, dest, source.bytes.data(), layout, layout.imageEnd, in_code,
            out_pKind, in_dest, out_pReason, out_pWritten);

    LWBytes resaved;
    result = resaveInMemory(source, layout, &resaved, out_pReason);
    if (result != kSuccess)
        return result;
    LWJpegLayout resavedLayout;
    if (LWParseJpegLayout(resaved.data(), resaved.size(), &resavedLayout) != LWJpegParse::Ok)
        return kReadError;
    result = turnInto(source, dest, resaved.data(), resavedLayout, layout.imageEnd, in_code,
        out_pKind, in_dest, out_pReason, out_pWritten);
    if (result == kSuccess) {
        // Whatever the turn of the re-save was, the picture was encoded again.
        *out_pKind = LWTurnKind::Reencoded;
        setReason(out_pReason, kLWResavedFirst);
    }
    return result;
}

int resaveFile(const std::string &in_source, const std::string &in_dest)
{
    const RunningTurn running;
    Source source;
    Destination dest;
    LWJpegLayout layout;
    int result = prepare(in_source, in_dest, nullptr, &source, &dest, &layout, nullptr);
    if (result != kSuccess)
        return result;
    LWBytes resaved;
    result = resaveInMemory(source, layout, &resaved, nullptr);
    if (result != kSuccess)
        return result;
    LWTrailing trailing;
    trailing.addView(source.bytes.data() + layout.imageEnd, source.bytes.size() - layout.imageEnd);
    return writeReplacing(dest, source, resaved, trailing, 0, 0, in_dest, nullptr);
}

} // namespace

LWTurnResult LWTurnFile(const LWTurnRequest &in_request)
{
    LWTurnResult done;
    done.code = kNoMemory;
    try {
        done.code = transformFile(in_request.source, in_request.dest, in_request.turn.Code(),
            in_request.resaveFirst, &done.kind, &done.reason,
            in_request.expected.IsValid() ? &in_request.expected : nullptr, &done.written);
    } catch (const std::bad_alloc &) { }
    if (done.code != kSuccess)
        done.kind = LWTurnKind::Lossless;
    return done;
}

namespace {

int turnByCode(const std::string &in_source, const std::string &in_dest, int in_code,
    bool in_resaveFirst, LWTurnKind *out_pKind, std::string *out_pReason,
    const LWFileIdentity *in_pExpected, LWFileIdentity *out_pWritten)
{
    LWTurnRequest request { in_source, in_dest, Turn::FromCode(in_code), in_resaveFirst,
        in_pExpected ? *in_pExpected : LWFileIdentity() };
    LWTurnResult done = LWTurnFile(request);
    if (out_pKind)
        *out_pKind = done.kind;
    if (out_pReason)
        *out_pReason = std::move(done.reason);
    if (out_pWritten)
        *out_pWritten = done.written;
    return done.code;
}

} // namespace

int LWTransformJpegFile(const std::string &in_source, const std::string &in_dest, int in_code,
    LWTurnKind *out_pKind, std::string *out_pReason, const LWFileIdentity *in_pExpected,
    LWFileIdentity *out_pWritten)
{
    return turnByCode(
        in_source, in_dest, in_code, false, out_pKind, out_pReason, in_pExpected, out_pWritten);
}

int LWTransformResavedJpegFile(const std::string &in_source, const std::string &in_dest,
    int in_code, LWTurnKind *out_pKind, std::string *out_pReason,
    const LWFileIdentity *in_pExpected, LWFileIdentity *out_pWritten)
{
    return turnByCode(
        in_source, in_dest, in_code, true, out_pKind, out_pReason, in_pExpected, out_pWritten);
}

int LWResaveJpegFile(const std::string &in_source, const std::string &in_dest)
{
    try {
        return resaveFile(in_source, in_dest);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
}

bool LWReadFileIdentity(int in_fd, LWFileIdentity *out_pIdentity)
{
    struct stat st
    {
    };
    if (::fstat(in_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // The Exif segment comes first and is at most 64 KB; its start is enough.
    LWBytes head(static_cast<size_t>(std::min<off_t>(st.st_size, 256 * 1024)));
    size_t got = 0;
    while (got < head.size()) {
        const ssize_t n
            = ::pread(in_fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    head.resize(got);
    *out_pIdentity = identityOf(st, orientationIn(head));
    return true;
}

bool LWReadFileIdentity(const std::string &in_path, LWFileIdentity *out_pIdentity)
{
    const Fd fd(::open(in_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd && LWReadFileIdentity(fd.get(), out_pIdentity);
}

void LWSetMemoryBudgets(uint64_t in_thumbnailBytes, uint64_t in_turnBytes)
{
    g_thumbnailBudget = in_thumbnailBytes;
    g_turnBudget = in_turnBytes;
}

uint64_t LWThumbnailMemoryBudget()
{
    const uint64_t set = g_thumbnailBudget;
    return set ? set : kDefaultThumbnailBudget;
}

uint64_t LWTurnMemoryBudget()
{
    static const uint64_t fallback = defaultTurnBudget();
    const uint64_t set = g_turnBudget;
    return (set ? set : fallback) / uint64_t(std::max(1, g_runningTurns.load()));
}

void LWSetTurnHook(std::function<void(LWTurnStage, const std::string &)> in_hook)
{
    g_turnHook = std::move(in_hook);
}
