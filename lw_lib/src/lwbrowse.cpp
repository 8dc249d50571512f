// Folder thumbnail browse: a lazy walk of the folder tree feeding a decode-ahead thread pool
// whose results are handed out strictly in walk order.
#include "lwbrowse.h"
#include "lwcodes.h"

#include "lwerr.h"
#include "lwimg.h"
#include "lwpath.h"
#include "lwutil.h"
#include "lwxform.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QString>
#include <QStringDecoder>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

using namespace lwcode;

using FileId = std::pair<dev_t, ino_t>;

bool isValidUtf8(const char *in_name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(QByteArrayView(in_name));
    return !decoder.hasError();
}

std::string joinPath(const std::string &in_folder, const std::string &in_name)
{
    if (!in_folder.empty() && in_folder.back() == '/')
        return in_folder + in_name;
    return in_folder + '/' + in_name;
}

// Depth-first walk: a folder's own matching files in name order, then each subfolder in name
// order. Folders are read only when the walk reaches them.
class FolderWalker
{
public:
    FolderWalker(const std::string &in_pattern, bool in_subfolders)
        : m_pattern(
            QRegularExpression::wildcardToRegularExpression(QString::fromStdString(in_pattern)),
            QRegularExpression::CaseInsensitiveOption)
        , m_subfolders(in_subfolders)
    { }

    // Called before each subfolder is read: a walk that finds nothing to hand out in folder
    // after folder would otherwise read them all in one go.
    void setBetweenFolders(std::function<void()> in_hook) { m_between = std::move(in_hook); }

    bool start(const std::string &in_root)
    {
        struct stat st = {};
        if (in_root.empty() || ::stat(in_root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        m_seenFolders.insert({ st.st_dev, st.st_ino });
        return readFolder(in_root);
    }

    // What the walk hands out next: a file to decode (status 0), or one it refused.
    struct Item
    {
        std::string path;
        int status = 0;
        std::string reason;
    };

    // The next item, or false at the end of the walk.
    bool next(Item *out_pItem)
    {
        while (m_nextFile == m_files.size()) {
            if (m_folders.empty())
                return false;
            if (m_between)
                m_between();
            const std::string folder = std::move(m_folders.back());
            m_folders.pop_back();
            if (!readFolder(folder)) {
                m_files.clear();
                m_nextFile = 0;
                m_files.push_back({ folder, kCannotOpen, "the folder could not be read" });
            }
        }
        *out_pItem = std::move(m_files[m_nextFile++]);
        return true;
    }

private:
    struct Entry
    {
        QString key;
        std::string path;
        FileId id;
        int status = 0;
        std::string reason;
    };

    static bool before(const Entry &in_a, const Entry &in_b)
    {
        const int order = QString::compare(in_a.key, in_b.key, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : in_a.path < in_b.path;
    }

    // False when the folder cannot be read; its files replace the finished list, its subfolders
    // go on the stack so that the first in name order is read next.
    bool readFolder(const std::string &in_folder)
    {
        const lwutil::Dir dir(::opendir(in_folder.c_str()));
        if (!dir)
            return false;
        const int dirFd = ::dirfd(dir.get());
        std::vector<Entry> files;
        std::vector<Entry> folders;
        while (const dirent *entry = ::readdir(dir.get())) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            const std::string path = joinPath(in_folder, name);
            const QString key = QString::fromUtf8(name);
            struct stat own = {};
            if (::fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) != 0)
                continue; // gone since the listing
            struct stat followed = {};
            const bool isFolder
                = ::fstatat(dirFd, name, &followed, 0) == 0 && S_ISDIR(followed.st_mode);
            // Whether a refused name would have been listed: a folder (when walking them), or a
            // name the pattern takes.
            const bool wanted = (m_subfolders && isFolder)
                || (!isFolder && !LWIsTempFileName(name) && m_pattern.match(key).hasMatch());
            const auto refuse = [&](int in_status, const std::string &in_reason) {
                if (wanted)
                    files.push_back(
                        { key, path, { own.st_dev, own.st_ino }, in_status, in_reason });
            };
            if (!isValidUtf8(name)) {
                refuse(kInvalidFileName, "its name is not valid UTF-8");
                continue;
            }
            if (path.size() >= PATH_MAX) {
                refuse(kCannotOpen, "its path is longer than the system allows");
                continue;
            }
            if (S_ISLNK(own.st_mode)) {
                LWLocation target;
                std::string reason;
                const LWLocate located = LWLocateFile(path, true, &target, &reason);
                if (located == LWLocate::Untrusted) {
                    refuse(kAccessDenied, reason);
                    continue;
                }
                if (located != LWLocate::Ok)
                    continue; // a dangling link
            }
            struct stat st = {};
            if (::stat(path.c_str(), &st) != 0)
                continue; // a dangling link or a name gone since the listing
            if (S_ISREG(st.st_mode)) {
                if (!LWIsTempFileName(name) && m_pattern.match(key).hasMatch())
                    files.push_back({ key, path, { st.st_dev, st.st_ino }, 0, {} });
            } else if (S_ISDIR(st.st_mode) && m_subfolders) {
                folders.push_back({ key, path, { st.st_dev, st.st_ino }, 0, {} });
            }
        }
        std::sort(files.begin(), files.end(), before);
        std::sort(folders.begin(), folders.end(), before);
        m_files.clear();
        m_nextFile = 0;
        for (Entry &file : files) {
            if (file.status != 0 || m_seenFiles.insert(file.id).second)
                m_files.push_back({ std::move(file.path), file.status, std::move(file.reason) });
        }
        // Marked when met, so a link back up the tree (a cycle) or a second name of the same
        // folder is never walked again; the first name in order wins.
        std::vector<std::string> fresh;
        for (Entry &folder : folders) {
            if (m_seenFolders.insert(folder.id).second)
                fresh.push_back(std::move(folder.path));
        }
        std::move(fresh.rbegin(), fresh.rend(), std::back_inserter(m_folders));
        return true;
    }

    QRegularExpression m_pattern;
    bool m_subfolders;
    std::vector<Item> m_files;
    size_t m_nextFile = 0;
    std::vector<std::string> m_folders; // stack: back() is walked next
    std::set<FileId> m_seenFiles;
    std::set<FileId> m_seenFolders;
    std::function<void()> m_between;
};
} // namespace

namespace {
std::atomic<void (*)()> g_threadStartHook { nullptr };

// One decode started ahead; done and the result are written under the browse's mutex.
struct Job
{
    std::string path;
    std::string reason; // of a file the walk refused
    std::shared_ptr<const LWPackedPixels> pixels;
    int status = 0;
    bool done = false;
};

struct Pipeline
{
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<bool> cancelled { false };
    // The browsing thread's event dispatcher when it has an application's events to keep
    // flowing; null otherwise.
    QAbstractEventDispatcher *events = nullptr;

    // Tells the browsing thread that a job is done; called after the result was written under
    // the mutex.
    void signal()
    {
        finished.notify_all();
        if (events)
            events->wakeUp();
    }
};

// Waits for the job. With an event dispatcher the thread sleeps in it rather than on the
// condition: every event is handled as it arrives, and the job's signal() wakes it the moment
// the result is in.
void waitFor(Pipeline &inout_pipeline, const Job &in_job)
{
    const auto done = [&] { return in_job.done; };
    std::unique_lock lock(inout_pipeline.mutex);
    if (!inout_pipeline.events) {
        inout_pipeline.finished.wait(lock, done);
        return;
    }
    while (!done()) {
        lock.unlock();
        inout_pipeline.events->processEvents(QEventLoop::WaitForMoreEvents);
        lock.lock();
    }
}
} // namespace

int LWBrowseFolder(const std::string &in_folder, const std::string &in_pattern,
    const LWThumbnailSettings &in_settings, bool in_subfolders, LWBrowseCallback in_callback,
    void *in_data)
{
    if (!LW_ASSERT(in_callback))
        return kInvalidParameter;
    Pipeline pipeline;
    if (QCoreApplication::instance())
        pipeline.events = QAbstractEventDispatcher::instance();
    FolderWalker walker(in_pattern, in_subfolders);
    // Each folder is still listed in one go, between events, never while they are handled.
    if (pipeline.events)
        walker.setBetweenFolders(
            [&pipeline] { pipeline.events->processEvents(QEventLoop::AllEvents); });
    if (!walker.start(in_folder))
        return kFileNotFound;

    const int threads = std::max(1, QThread::idealThreadCount());
    // Two files per thread in flight: a thread never idles while the callback runs.
    const size_t depth = size_t(threads) * 2;
    std::deque<std::shared_ptr<Job>> ahead;
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    // Declared after the pool, so it runs first on every way out (a false callback, an exception
    // from it): queued decodes are dropped and running ones finish before anything is freed.
    const auto drain = qScopeGuard([&] {
        pipeline.cancelled = true;
        pool.clear();
        pool.waitForDone();
    });

    const auto fill = [&] {
        FolderWalker::Item item;
        while (ahead.size() < depth && walker.next(&item)) {
            auto job = std::make_shared<Job>();
            job->path = std::move(item.path);
            ahead.push_back(job);
            if (item.status != 0) {
                job->status = item.status;
                job->reason = std::move(item.reason);
                job->done = true;
                continue;
            }
            pool.start([job, &pipeline, in_settings] {
                if (const auto hook = g_threadStartHook.load())
                    hook();
                LWLowerThreadPriority();
                std::shared_ptr<const LWPackedPixels> pixels;
                int status = kCancelled;
                if (!pipeline.cancelled) {
                    LWBitmap bitmap;
                    status = LWLoadFileThumbnail(job->path, in_settings, &bitmap);
                    // Packed here, so the browsing thread only ever holds the small form.
                    if (status == kSuccess && !bitmap.pixels.isNull()) {
                        pixels = LWPackedPixels::Pack(bitmap.pixels);
                        if (!pixels)
                            status = kNoMemory;
                    }
                }
                {
                    const std::lock_guard lock(pipeline.mutex);
                    job->pixels = std::move(pixels);
                    job->status = status;
                    job->done = true;
                }
                pipeline.signal();
            });
        }
    };

    fill();
    while (!ahead.empty()) {
        const std::shared_ptr<Job> job = std::move(ahead.front());
        ahead.pop_front();
        waitFor(pipeline, *job);
        fill();
        const char *reason = job->reason.empty() ? nullptr : job->reason.c_str();
        if (in_callback(job->pixels, job->path, job->status, reason, in_data) == 0)
            return kEnded;
    }
    return kSuccess;
}

void LWSetThreadStartHook(void (*in_hook)())
{
    g_threadStartHook.store(in_hook);
}
