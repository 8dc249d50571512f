// Lossless JPEG turns, the re-encode path for sizes that allow none, the re-save, and the
// temporary files through which every one of them writes.
#include "lwxform.h"
#include "lwcodes.h"

#include "lwexif.h"
#include "lwfile.h"
#include "lwijpg.h"
#include "lwimgfl.h"
#include "lwtemp.h"
#include "lwxform_exif.h"
#include "lwxform_jpeg.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace lwcode;

constexpr uint16_t kOrientationTag = 274;

class FileDescriptor
{
public:
    explicit FileDescriptor(int in_fd)
        : m_fd(in_fd)
    { }
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

struct Source
{
    LWBytes bytes;
    struct stat st
    {
    };
};

int readSource(const std::string &in_path, Source *out_pSource)
{
    const FileDescriptor fd(LWOpenRegularFile(in_path, O_RDONLY));
    if (fd.get() < 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
            return kFileNotFound;
        case EINVAL:
        case EISDIR:
            return kInvalidFormat; // a FIFO, device, socket or folder is no JPEG
        default:
            return kReadError;
        }
    }
    if (::fstat(fd.get(), &out_pSource->st) != 0)
        return kReadError;
    LWBytes &bytes = out_pSource->bytes;
    bytes.resize(static_cast<size_t>(out_pSource->st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n
            = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return kReadError;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return kSuccess;
}

struct Destination
{
    std::string path; // the real file: a link named as destination stays a link
    std::string folder;
    bool exists = false;
    struct stat st
    {
    };
};

// Read-only rules on permission bits, because root may write anything: the owner's write bit
// decides for the file and for the folder, and for other users access() must allow it too.
int checkDestination(const std::string &in_dest, Destination *out_pDest)
{
    std::error_code error;
    const std::filesystem::path real
        = std::filesystem::weakly_canonical(std::filesystem::absolute(in_dest, error), error);
    if (error || !real.has_filename())
        return kFileNotFound;
    out_pDest->path = real.string();
    out_pDest->folder = real.parent_path().string();
    const bool root = ::geteuid() == 0;

    struct stat folderStat
    {
    };
    if (::stat(out_pDest->folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
        return kFileNotFound;
    if (!(folderStat.st_mode & S_IWUSR)
        || (!root && ::access(out_pDest->folder.c_str(), W_OK | X_OK) != 0))
        return kReadOnly;

    if (::stat(out_pDest->path.c_str(), &out_pDest->st) == 0) {
        out_pDest->exists = true;
        if (!S_ISREG(out_pDest->st.st_mode))
            return kWriteError;
        if (!(out_pDest->st.st_mode & S_IWUSR)
            || (!root && ::access(out_pDest->path.c_str(), W_OK) != 0))
            return kReadOnly;
    } else if (errno != ENOENT) {
        return kWriteError;
    }
    return kSuccess;
}

int checkLayout(const Source &in_source, LWJpegLayout *out_pLayout)
{
    switch (LWParseJpegLayout(in_source.bytes.data(), in_source.bytes.size(), out_pLayout)) {
    case LWJpegParse::NotJpeg:
        return kInvalidFormat;
    case LWJpegParse::Corrupt:
        return kReadError;
    case LWJpegParse::Ok:
        break;
    }
    return LWIsDecodableFrame(*out_pLayout) ? kSuccess : kUnsupportedSubtype;
}

// Sets the Orientation entry at in_entry (an offset found by walking IFD0) to 1 in the written
// temporary file. The metadata functions do it when their scan meets that very entry; where an
// earlier word happens to equal the tag number, the entry is written through the descriptor, so
// no other byte can be hit.
bool resetOrientation(
    LWTempFile *inout_pFile, const LWBytes &in_jpeg, size_t in_exifOffset, size_t in_entry)
{
    const bool bigEndian = in_jpeg[in_exifOffset + 10] == 'M';
    const uint8_t *value = &in_jpeg[in_entry + 8];
    if ((bigEndian ? value[0] << 8 | value[1] : value[1] << 8 | value[0]) == 1)
        return true;
    {
        LWImageFile file;
        if (file.Open(inout_pFile->path(), 3)) {
            LWIFDTag tag {};
            tag.tag = kOrientationTag;
            FILE *stream = file.GetFile();
            if (LWFindIFDTag(stream, &tag) && std::ftell(stream) == long(in_entry) + 12) {
                tag.value = (tag.value & 0xFFFF0000u) | 1u;
                return LWUpdateIFDTag(stream, &tag) && std::fflush(stream) == 0;
            }
        }
    }
    const uint8_t one[2] = { uint8_t(bigEndian ? 0 : 1), uint8_t(bigEndian ? 1 : 0) };
    return ::pwrite(inout_pFile->descriptor(), one, 2, static_cast<off_t>(in_entry + 8)) == 2;
}

// Writes in_jpeg, then the source's bytes from in_trailingFrom on (what follows its EOI, such as
// the video of a motion photo, travels unchanged), over the destination through a temporary file
// in its folder. The new file takes the attributes of the file it replaces, or of the source when
// there is none.
int writeReplacing(const Destination &in_dest, const Source &in_source,
    const std::string &in_sourcePath, const LWBytes &in_jpeg, size_t in_trailingFrom,
    size_t in_exifOffset, size_t in_orientationEntry)
{
    int result = kWriteError;
    for (const bool unnamed : { true, false }) {
        LWTempFile file;
        result = file.create(in_dest.folder, unnamed);
        if (result == kSuccess)
            result = file.write(in_jpeg.data(), in_jpeg.size());
        if (result == kSuccess)
            result = file.write(
                in_source.bytes.data() + in_trailingFrom, in_source.bytes.size() - in_trailingFrom);
        if (result == kSuccess && in_orientationEntry != 0
            && !resetOrientation(&file, in_jpeg, in_exifOffset, in_orientationEntry))
            result = kWriteError;
        if (result != kSuccess)
            return result;
        if (in_dest.exists)
            file.copyAttributes(in_dest.path, in_dest.st);
        else
            file.copyAttributes(in_sourcePath, in_source.st);
        result = file.commit(in_dest.path);
        if (!file.linkFailed())
            break;
    }
    return result;
}

// The checks every rewrite of a photo starts with, in the order that decides its code: the source
// is read, the destination may be written, the source is a JPEG the library can decode.
int prepare(const std::string &in_source, const std::string &in_dest, Source *out_pSource,
    Destination *out_pDest, LWJpegLayout *out_pLayout)
{
    int result = readSource(in_source, out_pSource);
    if (result == kSuccess)
        result = checkDestination(in_dest, out_pDest);
    if (result == kSuccess)
        result = checkLayout(*out_pSource, out_pLayout);
    return result;
}

int transformFile(
    const std::string &in_source, const std::string &in_dest, int in_code, bool *out_pReencoded)
{
    if (in_code != 4 && in_code != 8 && in_code != 12)
        return kInvalidParameter;
    Source source;
    Destination dest;
    LWJpegLayout layout;
    int result = prepare(in_source, in_dest, &source, &dest, &layout);
    if (result != kSuccess)
        return result;

    LWBytes turned;
    bool reencoded = false;
    result = LWTurnJpeg(source.bytes.data(), layout.imageEnd, layout, in_code, &turned, &reencoded);
    if (result != kSuccess)
        return result;
    const size_t exifOffset = LWFindExifSegment(turned.data(), turned.size());
    size_t orientationEntry = 0;
    if (exifOffset != 0) {
        // A thumbnail that cannot be turned was unreadable before; the picture still turns.
        LWTurnExifThumbnail(&turned, exifOffset, in_code);
        orientationEntry = LWFindOrientationEntry(turned, exifOffset);
    }
    result = writeReplacing(
        dest, source, in_source, turned, layout.imageEnd, exifOffset, orientationEntry);
    if (result == kSuccess && out_pReencoded)
        *out_pReencoded = reencoded;
    return result;
}

int resaveFile(const std::string &in_source, const std::string &in_dest)
{
    Source source;
    Destination dest;
    LWJpegLayout layout;
    int result = prepare(in_source, in_dest, &source, &dest, &layout);
    if (result != kSuccess)
        return result;
    LWBytes resaved;
    result = LWResaveJpeg(source.bytes.data(), layout.imageEnd, &resaved);
    if (result != kSuccess)
        return result;
    return writeReplacing(dest, source, in_source, resaved, layout.imageEnd, 0, 0);
}

} // namespace

int LWTransformJpegFile(
    const std::string &in_source, const std::string &in_dest, int in_code, bool *out_pReencoded)
{
    if (out_pReencoded)
        *out_pReencoded = false;
    try {
        return transformFile(in_source, in_dest, in_code, out_pReencoded);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
}

int LWResaveJpegFile(const std::string &in_source, const std::string &in_dest)
{
    try {
        return resaveFile(in_source, in_dest);
    } catch (const std::bad_alloc &) {
        return kNoMemory;
    }
}
