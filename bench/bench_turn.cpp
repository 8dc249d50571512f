// Milliseconds per lossless 90° turn of one photo beside `jpegtran -rotate 90 -perfect -copy all`,
// with the flush to disk reported apart; the re-encode path on a size that allows no lossless
// turn (time and PSNR); and on a 4000x3000 4:2:0 photo, whose luma blocks line up though its
// MCUs do not, the turn that keeps the luma exact beside the whole re-encode (time, and the PSNR
// of luma and colour planes against the source's planes turned).
// Usage: bench_turn [folder] [repeats]   (folder made by scripts/make-bench-photos.sh)
#include "lwtemp.h"
#include "lwxform.h"
#include "lwxform_jpeg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawnp below, so each spawned tool gets this process's environment, including
// the PATH it is looked up on.
extern char **environ;

namespace {

// Milliseconds per run. best and median read an element, so call them only when ms holds at least
// one; report checks for this, and main's loops add one entry per repeat, with repeats at least 1.
struct Timings
{
    std::vector<double> ms;
    double best() const { return *std::min_element(ms.begin(), ms.end()); }
    double median() const
    {
        std::vector<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        // With an even count this takes the upper middle: four runs sorted as 1, 2, 3 and 4 ms
        // give index 2, so 3 ms.
        return sorted[sorted.size() / 2];
    }
};

// Times in_run in_repeats times. One failed run throws away all earlier times and returns empty
// Timings, which report prints as failed and main treats as an error.
template <typename Run> Timings timeRuns(int in_repeats, Run in_run)
{
    Timings timings;
    for (int i = 0; i < in_repeats; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!in_run())
            return {};
        timings.ms.push_back(timer.nsecsElapsed() / 1e6);
    }
    return timings;
}

// Runs in_args[0], found on PATH, and waits for it. Returns true only on a normal exit with status
// 0. The argv pointers point into in_args, which outlives the child's start.
bool run(const std::vector<std::string> &in_args)
{
    std::vector<char *> argv;
    for (const std::string &arg : in_args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Lets unique_ptr free the TurboJPEG handle on every return path, including the early failures.
struct TjDeleter
{
    void operator()(void *in_handle) const { tjDestroy(in_handle); }
};

// Decoded RGB pixels of a JPEG file; empty on failure.
std::vector<unsigned char> decodeFile(const QString &in_path, int *out_pWidth, int *out_pHeight)
{
    QFile file(in_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray jpeg = file.readAll();
    const std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
    auto *data = reinterpret_cast<const unsigned char *>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int subsamp = 0;
    int colorspace = 0;
    // The header is read first to size the buffer: three bytes per pixel, so a 4000x3000 photo
    // needs 36,000,000 bytes.
    if (tjDecompressHeader3(
            handle.get(), data, size, out_pWidth, out_pHeight, &subsamp, &colorspace)
        != 0)
        return {};
    std::vector<unsigned char> pixels(static_cast<size_t>(*out_pWidth) * *out_pHeight * 3);
    // A pitch of 0 packs the rows tightly at width * 3 bytes, which the index arithmetic in
    // quarterTurnPsnr relies on.
    if (tjDecompress2(
            handle.get(), data, size, pixels.data(), *out_pWidth, 0, *out_pHeight, TJPF_RGB, 0)
        != 0)
        return {};
    return pixels;
}

// PSNR of in_turned against in_source's pixels turned a quarter clockwise.
double quarterTurnPsnr(const QString &in_source, const QString &in_turned)
{
    int w = 0, h = 0, tw = 0, th = 0;
    const auto source = decodeFile(in_source, &w, &h);
    const auto turned = decodeFile(in_turned, &tw, &th);
    // A quarter turn swaps the sides, so a w x h source must come back as h x w. Anything else, or
    // a failed decode, returns 0, which stands for "no comparison" in the printed PSNR.
    if (source.empty() || turned.empty() || tw != h || th != w)
        return 0;
    double sum = 0;
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            for (int c = 0; c < 3; ++c) {
                // Clockwise: turned (x, y) shows source (y, h - 1 - x).
                const double d = double(turned[(size_t(y) * tw + x) * 3 + c])
                    - source[(size_t(h - 1 - x) * w + y) * 3 + c];
                sum += d * d;
            }
    const double mse = sum / (double(tw) * th * 3);
    // Identical pictures have an MSE of 0, so 99 is returned in place of an infinite log.
    // Otherwise an MSE of 1 gives 10 * log10(65025), about 48.1 dB.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The flush alone: in_bytes written to a fresh file in in_folder, then the file and the folder
// flushed; only the two fsync calls are timed.
Timings timeFlush(const QByteArray &in_bytes, const QString &in_folder, int in_repeats)
{
    // One probe file is reused: O_TRUNC empties it at the start of each repeat.
    const std::string probe = (in_folder + "/flush.jpg").toStdString();
    Timings timings;
    for (int i = 0; i < in_repeats; ++i) {
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // The folder is opened so that its entry, the new file's name, can be flushed too.
        const int folder = ::open(QFile::encodeName(in_folder).constData(), O_RDONLY | O_DIRECTORY);
        bool ok = fd >= 0 && folder >= 0
            && ::write(fd, in_bytes.constData(), size_t(in_bytes.size())) == in_bytes.size();
        QElapsedTimer timer;
        timer.start();
        // The write happens before the timer starts, so only the two fsync calls are counted. If
        // the first fsync fails, the second one is skipped.
        ok = ok && ::fsync(fd) == 0 && ::fsync(folder) == 0;
        const double ms = timer.nsecsElapsed() / 1e6;
        // Both descriptors are closed before a failure returns, so a failed repeat leaks none.
        if (fd >= 0)
            ::close(fd);
        if (folder >= 0)
            ::close(folder);
        if (!ok)
            return {};
        timings.ms.push_back(ms);
    }
    return timings;
}

// The decoded planes of a 4:2:0 JPEG without upsampling: luma, then the two colour planes.
struct Planes
{
    // Per-component sizes from tjPlaneWidth and tjPlaneHeight. In 4:2:0 a 4000x3000 luma plane has
    // 2000x1500 colour planes.
    int width[3] = {};
    int height[3] = {};
    std::vector<unsigned char> plane[3];
};

Planes decodePlanes(const LWBytes &in_jpeg)
{
    Planes planes;
    const std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
    const auto size = static_cast<unsigned long>(in_jpeg.size());
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(
            handle.get(), in_jpeg.data(), size, &width, &height, &subsamp, &colorspace)
        != 0)
        return {};
    unsigned char *rows[3];
    // Each stride equals its plane's width, so every plane is packed with no padding between rows.
    int strides[3];
    for (int c = 0; c < 3; ++c) {
        planes.width[c] = tjPlaneWidth(c, width, subsamp);
        planes.height[c] = tjPlaneHeight(c, height, subsamp);
        planes.plane[c].resize(size_t(planes.width[c]) * planes.height[c]);
        rows[c] = planes.plane[c].data();
        strides[c] = planes.width[c];
    }
    // Decodes without colour conversion or upsampling, so each plane is compared on its own grid.
    // A kept luma plane can then show as exact even while the colour planes differ.
    if (tjDecompressToYUVPlanes(handle.get(), in_jpeg.data(), size, rows, width, strides, height, 0)
        != 0)
        return {};
    return planes;
}

// PSNR of plane in_c of in_turned against the same plane of in_source turned a quarter clockwise.
double quarterTurnPsnr(const Planes &in_source, const Planes &in_turned, int in_c)
{
    const int w = in_source.width[in_c];
    const int h = in_source.height[in_c];
    if (in_turned.width[in_c] != h || in_turned.height[in_c] != w)
        return 0;
    double sum = 0;
    for (int y = 0; y < w; ++y)
        for (int x = 0; x < h; ++x) {
            const double d = double(in_turned.plane[in_c][size_t(y) * h + x])
                - in_source.plane[in_c][size_t(h - 1 - x) * w + y];
            sum += d * d;
        }
    const double mse = sum / (double(w) * h);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Returns empty bytes when the file cannot be opened; LWParseJpegLayout is then expected to reject
// them in main.
LWBytes readBytes(const std::string &in_path)
{
    QFile file(QString::fromStdString(in_path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return LWBytes(bytes.begin(), bytes.end());
}

// The 46-column label keeps the medians and best times of all rows in line.
void report(const char *in_what, const Timings &in_timings)
{
    if (in_timings.ms.empty())
        std::printf("%-46s failed\n", in_what);
    else
        std::printf("%-46s median %7.1f ms   best %7.1f ms\n", in_what, in_timings.median(),
            in_timings.best());
}

} // namespace

int main(int argc, char **argv)
{
    const QString folder
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("bench-photos");
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    // Sorted by name, so the same photo, the first, is measured on every run.
    const QStringList photos
        = QDir(folder).entryList({ "*.JPG", "*.jpg" }, QDir::Files, QDir::Name);
    if (photos.isEmpty()) {
        std::fprintf(stderr, "No photos in %s; run scripts/make-bench-photos.sh first\n",
            qPrintable(folder));
        return 1;
    }
    // Work beside the photos, so the flush goes to the same disk.
    QTemporaryDir work(QDir(folder).filePath(".bench-turn-XXXXXX"));
    const QString source = work.filePath("source.jpg");
    // The timed turns read a copy in the work folder, so the photos themselves are never written.
    // QTemporaryDir removes the folder and everything in it when work goes out of scope.
    if (!work.isValid() || !QFile::copy(QDir(folder).filePath(photos.first()), source)) {
        std::fprintf(stderr, "Cannot set up a work folder in %s\n", qPrintable(folder));
        return 1;
    }
    const std::string in = source.toStdString();
    const std::string ours = work.filePath("ours.jpg").toStdString();
    const std::string theirs = work.filePath("theirs.jpg").toStdString();
    std::printf("Lossless 90° turn of %s (%lld bytes), %d runs each\n", qPrintable(photos.first()),
        static_cast<long long>(QFile(source).size()), repeats);

    const auto jpegtran = [&] {
        return run(
            { "jpegtran", "-rotate", "90", "-perfect", "-copy", "all", "-outfile", theirs, in });
    };
    // Returns true only when LWTransformJpegFile returns 1. Passing nullptr means no turn kind is
    // asked for here, unlike the re-encode case below.
    const auto turn = [&] { return LWTransformJpegFile(in, ours, 4, nullptr) == 1; };
    // One untimed run of each warms the page cache and the libraries; then the three runs take
    // turns, so that a busy machine slows all of them alike.
    jpegtran();
    turn();
    Timings reference, unflushed, flushed;
    // Each timeRuns(1, ...) gives one sample. Taking samples from the three runs in turn keeps a
    // change in machine load from falling on only one of them.
    for (int i = 0; i < repeats; ++i) {
        const Timings a = timeRuns(1, jpegtran);
        // By the labels reported below, the second argument switches the flush off for b and back
        // on for c. It stays on after the loop.
        LWSetTempFileOptions(true, false);
        const Timings b = timeRuns(1, turn);
        LWSetTempFileOptions(true, true);
        const Timings c = timeRuns(1, turn);
        if (a.ms.empty() || b.ms.empty() || c.ms.empty()) {
            std::fprintf(stderr, "A turn failed\n");
            return 1;
        }
        reference.ms.push_back(a.ms[0]);
        unflushed.ms.push_back(b.ms[0]);
        flushed.ms.push_back(c.ms[0]);
    }
    report("jpegtran -rotate 90 -perfect -copy all", reference);
    report("LWTransformJpegFile, not counting the flush", unflushed);
    report("LWTransformJpegFile, flushed to disk", flushed);
    // Ratios below 1 mean LWTransformJpegFile was faster than jpegtran. Both ratios leave the
    // flush out.
    std::printf("ours / jpegtran without flush: %.2f (medians), %.2f (best runs)\n",
        unflushed.median() / reference.median(), unflushed.best() / reference.best());
    // The file is the output of the last flushed turn, so the flush is timed on bytes of the real
    // size.
    QFile turnedFile(QString::fromStdString(ours));
    if (turnedFile.open(QIODevice::ReadOnly))
        report("flush of the turned file alone (fsync)",
            timeFlush(turnedFile.readAll(), work.path(), repeats));

    // A 4:2:0 picture 4 rows short of whole MCUs allows no lossless quarter turn, not even of its
    // luma: the whole picture is re-encoded.
    const std::string cropped = work.filePath("cropped.jpg").toStdString();
    int width = 0, height = 0;
    // The whole picture is decoded here only to learn its size.
    decodeFile(source, &width, &height);
    // The crop keeps the full width and drops the bottom 4 rows: a 6000x4000 photo gives
    // "6000x3996+0+0".
    const std::string crop = std::to_string(width) + "x" + std::to_string(height - 4) + "+0+0";
    if (!run({ "jpegtran", "-crop", crop, "-copy", "all", "-outfile", cropped, in })) {
        std::fprintf(stderr, "jpegtran -crop failed\n");
        return 1;
    }
    // kind starts as Lossless, so the check below proves that the call itself reported Reencoded.
    LWTurnKind kind = LWTurnKind::Lossless;
    const std::string reencodedOut = work.filePath("reencoded.jpg").toStdString();
    LWSetTempFileOptions(true, false);
    // Re-encoding is slower, so it takes half the repeats, at least one: 7 repeats give 3 runs.
    const Timings reencode = timeRuns(std::max(1, repeats / 2), [&] {
        return LWTransformJpegFile(cropped, reencodedOut, 4, &kind) == 1
            && kind == LWTurnKind::Reencoded;
    });
    // Switches the flush back on, as after the first loop.
    LWSetTempFileOptions(true, true);
    std::printf("\nRe-encoded 90° turn of the same photo cropped to %s\n", crop.c_str());
    report("LWTransformJpegFile (re-encode), no flush", reencode);
    // A printed 0 dB means the decode failed or the sizes did not swap, not that no pixel matched.
    std::printf("PSNR against the decoded source turned: %.1f dB\n",
        quarterTurnPsnr(QString::fromStdString(cropped), QString::fromStdString(reencodedOut)));

    // 4000x3000 in 4:2:0: its height is 8 rows off the 16-row MCU grid, on the 8-row luma grid.
    const std::string phone = work.filePath("phone.jpg").toStdString();
    if (!run({ "jpegtran", "-crop", "4000x3000+0+0", "-copy", "all", "-outfile", phone, in })) {
        std::fprintf(stderr, "jpegtran -crop 4000x3000 failed\n");
        return 1;
    }
    const LWBytes phoneJpeg = readBytes(phone);
    LWJpegLayout layout;
    // The checks make sure the crop really produced a 4000x3000 picture with luma sampled twice
    // each way, which is the case the heading describes. layout.imageEnd is then passed on as the
    // length of the JPEG data.
    if (LWParseJpegLayout(phoneJpeg.data(), phoneJpeg.size(), &layout) != LWJpegParse::Ok
        || layout.width != 4000 || layout.height != 3000 || layout.maxH != 2 || layout.maxV != 2) {
        std::fprintf(stderr, "%s is no 4000x3000 4:2:0 JPEG\n", phone.c_str());
        return 1;
    }
    LWBytes keptLuma, whole;
    const auto lumaTurn = [&] {
        LWTurnKind turnKind = LWTurnKind::Lossless;
        // Any kind other than ColourReencoded counts as a failure, so the timings below come only
        // from the path that keeps the luma.
        return LWTurnJpeg(phoneJpeg.data(), layout.imageEnd, layout, 4, &keptLuma, &turnKind) == 1
            && turnKind == LWTurnKind::ColourReencoded;
    };
    const auto wholeTurn
        = [&] { return LWReencodeTurned(phoneJpeg.data(), layout.imageEnd, 4, &whole) == 1; };
    // Untimed warm-up runs, as in the first comparison.
    lumaTurn();
    wholeTurn();
    Timings luma, reencoded;
    for (int i = 0; i < repeats; ++i) {
        const Timings a = timeRuns(1, lumaTurn);
        const Timings b = timeRuns(1, wholeTurn);
        if (a.ms.empty() || b.ms.empty()) {
            std::fprintf(stderr, "A turn of the 4000x3000 photo failed\n");
            return 1;
        }
        luma.ms.push_back(a.ms[0]);
        reencoded.ms.push_back(b.ms[0]);
    }
    std::printf("\n90° turn of the photo cropped to 4000x3000 (4:2:0, %zu bytes), in memory\n",
        phoneJpeg.size());
    report("LWTurnJpeg, luma kept (colour re-encoded)", luma);
    report("LWReencodeTurned (whole re-encode)", reencoded);
    // Below 1 means keeping the luma was faster than re-encoding everything.
    std::printf(
        "luma kept / whole re-encode: %.2f (medians)\n", luma.median() / reencoded.median());
    // keptLuma and whole hold the output of the last timed runs.
    const Planes sourcePlanes = decodePlanes(phoneJpeg);
    const Planes lumaPlanes = decodePlanes(keptLuma);
    const Planes wholePlanes = decodePlanes(whole);
    std::printf("PSNR against the source's planes turned   luma      Cb      Cr\n");
    std::printf("  luma kept (colour re-encoded)        %6.1f dB %6.1f dB %6.1f dB\n",
        quarterTurnPsnr(sourcePlanes, lumaPlanes, 0), quarterTurnPsnr(sourcePlanes, lumaPlanes, 1),
        quarterTurnPsnr(sourcePlanes, lumaPlanes, 2));
    std::printf("  whole re-encode                      %6.1f dB %6.1f dB %6.1f dB\n",
        quarterTurnPsnr(sourcePlanes, wholePlanes, 0),
        quarterTurnPsnr(sourcePlanes, wholePlanes, 1),
        quarterTurnPsnr(sourcePlanes, wholePlanes, 2));
    // Sizes of the two in-memory results, for comparing their bytes alongside the PSNR.
    std::printf("output size: %zu bytes luma kept, %zu bytes whole re-encode\n", keptLuma.size(),
        whole.size());
    return 0;
}
