// Thumbnail throughput of the folder browse at 64, 128 and 256 pixels, from stored Exif thumbnails
// and from full decodes, beside one `djpeg -scale 1/8` at a time over the same files.
// Usage: bench_thumbs [folder] [repeats]   (folder made by scripts/make-bench-photos.sh)
#include "lwbrowse.h"
#include "lwthumb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {
struct Tally
{
    std::vector<std::string> paths;
    int good = 0;
};

int tally(const std::shared_ptr<const LWPackedPixels> &, const std::string &in_path, int in_status,
    const char *, void *in_data)
{
    auto *counted = static_cast<Tally *>(in_data);
    counted->paths.push_back(in_path);
    counted->good += in_status == 1;
    return 1;
}

double cpuSeconds(int in_who)
{
    rusage usage {};
    getrusage(in_who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Timing
{
    double wall = 1e30; // best of the runs, seconds
    double cpu = 0; // CPU seconds of that run (this process and the children it waited for)
};

// Wall time is what the user sees, but it depends on what else the machine runs; CPU time per
// file does not, so both are reported.
template <typename Run> Timing bestOf(int in_repeats, Run in_run)
{
    Timing best;
    for (int i = 0; i < in_repeats; ++i) {
        const double cpu = cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
        QElapsedTimer timer;
        timer.start();
        in_run();
        const double wall = timer.nsecsElapsed() / 1e9;
        if (wall < best.wall)
            best = Timing { wall, cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN) - cpu };
    }
    return best;
}

bool runDjpeg(const std::string &in_path)
{
    const char *argv[]
        = { "djpeg", "-scale", "1/8", "-outfile", "/dev/null", in_path.c_str(), nullptr };
    pid_t pid = 0;
    if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const std::string folder = argc > 1 ? argv[1] : "bench-photos";
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    // An edge of 0 lists the files without decoding them.
    Tally listed;
    const int listResult
        = LWBrowseFolder(folder, "*.jpg", LWThumbnailSettings {}, false, tally, &listed);
    if (listResult != 1 || listed.paths.empty()) {
        std::fprintf(stderr, "No JPEG files in '%s'; make them with scripts/make-bench-photos.sh\n",
            folder.c_str());
        return 1;
    }
    const int count = int(listed.paths.size());
    qint64 bytes = 0;
    for (const std::string &path : listed.paths) { // into the page cache
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll().size();
    }
    std::printf("%d files, %.1f MB, %d threads, best of %d runs\n\n", count, bytes / 1e6,
        QThread::idealThreadCount(), repeats);

    bool djpegFailed = false;
    const Timing djpeg = bestOf(repeats, [&] {
        for (const std::string &path : listed.paths)
            djpegFailed = !runDjpeg(path) || djpegFailed;
    });
    if (djpegFailed) {
        std::fprintf(stderr, "djpeg failed (is libjpeg-turbo-progs installed?)\n");
        return 1;
    }
    const double djpegRate = count / djpeg.wall;
    std::printf("%-33s %8.1f thumbnails/s %7.2f CPU ms each\n\n", "djpeg -scale 1/8, one at a time",
        djpegRate, 1000 * djpeg.cpu / count);

    std::printf("%-7s %-17s %13s %9s %12s %7s\n", "size", "source", "thumbnails/s", "vs djpeg",
        "CPU ms each", "stored");
    const struct
    {
        const char *name;
        int edge;
    } sizes[] = { { "Small", 64 }, { "Medium", 128 }, { "Large", 256 } };
    const struct
    {
        const char *name;
        LWStoredThumbnail mode;
    } sources[] = { { "stored if usable", LWStoredThumbnail::Prefer },
        { "full decode", LWStoredThumbnail::Ignore } };
    for (const auto &size : sizes) {
        for (const auto &source : sources) {
            const LWThumbnailSettings settings { QSize(size.edge, size.edge), 0, source.mode };
            // How many files a stored thumbnail serves at this size.
            int stored = 0;
            for (const std::string &path : listed.paths) {
                LWBitmap bitmap;
                const LWThumbnailSettings only { settings.box, 0, LWStoredThumbnail::Require };
                stored += source.mode != LWStoredThumbnail::Ignore
                    && LWLoadFileThumbnail(path, only, &bitmap) == 1;
            }
            int good = 0;
            const Timing timing = bestOf(repeats, [&] {
                Tally run;
                LWBrowseFolder(folder, "*.jpg", settings, false, tally, &run);
                good = run.good;
            });
            if (good != count) {
                std::fprintf(
                    stderr, "%s %s: %d of %d thumbnails\n", size.name, source.name, good, count);
                return 1;
            }
            const double rate = count / timing.wall;
            std::printf("%-7s %-17s %13.1f %8.2fx %12.2f %4d/%d\n", size.name, source.name, rate,
                rate / djpegRate, 1000 * timing.cpu / count, stored, count);
        }
    }

    // The same full decodes on the calling thread alone: the pool's share of the gain.
    const LWThumbnailSettings medium { QSize(128, 128), 0, LWStoredThumbnail::Ignore };
    const Timing single = bestOf(repeats, [&] {
        for (const std::string &path : listed.paths) {
            LWBitmap bitmap;
            LWLoadFileThumbnail(path, medium, &bitmap);
        }
    });
    std::printf("\n%-33s %8.1f thumbnails/s %7.2f CPU ms each (%.2fx djpeg)\n",
        "Medium full decode, one thread", count / single.wall, 1000 * single.cpu / count,
        count / single.wall / djpegRate);
    return 0;
}
