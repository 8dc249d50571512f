// How thumbnails pack: bench_packed <folder of JPEGs> [count]
// Makes each file's thumbnail at Small, Medium and Large, packs it with each codec and reports
// the mean bytes held, the mean pack and unpack times and the worst PSNR against the bitmap.
#include "lwpacked.h"
#include "lwthumb.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

double psnr(const QImage &in_a, const QImage &in_b)
{
    double sum = 0;
    for (int y = 0; y < in_a.height(); ++y) {
        const uint8_t *p = in_a.constScanLine(y);
        const uint8_t *q = in_b.constScanLine(y);
        for (int x = 0; x < in_a.width() * 3; ++x)
            sum += double(p[x] - q[x]) * (p[x] - q[x]);
    }
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * in_a.width() * in_a.height() * 3 / sum);
}

// One row of the report: a label plus the codec and quality handed to Pack.
struct Way
{
    const char *name;
    int codec; // -1: the store's own choice
    int quality;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_packed <folder of JPEGs> [count]\n");
        return 2;
    }
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 200;
    std::vector<std::string> paths;
    QDirIterator it(QString::fromLocal8Bit(argv[1]),
        { QStringLiteral("*.jpg"), QStringLiteral("*.JPG") }, QDir::Files,
        QDirIterator::Subdirectories);
    // The first count files the iterator meets are taken and then sorted. The sample is those
    // files, not the first count by name.
    while (it.hasNext() && int(paths.size()) < count)
        paths.push_back(it.next().toStdString());
    std::sort(paths.begin(), paths.end());

    const Way ways[] = { { "deflate", int(LWPackedPixels::Codec::Deflate), 0 },
        { "jpeg q85", int(LWPackedPixels::Codec::Jpeg), 85 },
        { "jpeg q90", int(LWPackedPixels::Codec::Jpeg), 90 },
        { "jpeg q92", int(LWPackedPixels::Codec::Jpeg), 92 },
        { "jpeg q95", int(LWPackedPixels::Codec::Jpeg), 95 }, { "chosen (Pack)", -1, 0 } };
    std::printf("%zu files\n%-7s %-14s %10s %8s %10s %10s %9s\n", paths.size(), "size", "codec",
        "bytes", "of raw", "pack us", "unpack us", "min PSNR");
    // The three thumbnail boxes, Small, Medium and Large, each requested as a square of that edge.
    for (const int edge : { 64, 128, 256 }) {
        std::vector<QImage> thumbs;
        for (const std::string &path : paths) {
            LWBitmap bitmap;
            // A file counts only when the loader returns 1 and the bitmap has pixels.
            if (LWLoadFileThumbnail(
                    path, { QSize(edge, edge), 0, LWStoredThumbnail::Prefer }, &bitmap)
                    == 1
                && !bitmap.pixels.isNull())
                thumbs.push_back(bitmap.pixels);
        }
        // A size where no file produced a thumbnail prints no rows at all.
        if (thumbs.empty())
            continue;
        // The "of raw" column divides by the first thumbnail's size, not by each thumbnail's own
        // size.
        const double raw = double(thumbs[0].sizeInBytes());
        std::printf("%-7d %-14s %10.0f\n", edge, "raw bitmap", raw);
        for (const Way &way : ways) {
            double bytes = 0, worst = 99;
            qint64 packNs = 0, unpackNs = 0;
            int jpegs = 0;
            for (const QImage &thumb : thumbs) {
                QElapsedTimer clock;
                clock.start();
                // A codec of -1 lets Pack choose; how often it chose JPEG is counted below.
                const auto packed = way.codec < 0
                    ? LWPackedPixels::Pack(thumb)
                    : LWPackedPixels::Pack(thumb, LWPackedPixels::Codec(way.codec), way.quality);
                packNs += clock.nsecsElapsed();
                clock.start();
                const QImage back = packed->Unpack();
                unpackNs += clock.nsecsElapsed();
                bytes += double(packed->ByteSize());
                jpegs += packed->GetCodec() == LWPackedPixels::Codec::Jpeg;
                // worst starts at the 99 cap for identical images, and each thumbnail can only
                // lower it.
                worst = std::min(worst, psnr(back, thumb));
            }
            const double n = double(thumbs.size());
            std::printf("%-7d %-14s %10.0f %7.1f%% %10.0f %10.0f %9.1f", edge, way.name, bytes / n,
                100 * bytes / n / raw, double(packNs) / 1000 / n, double(unpackNs) / 1000 / n,
                worst);
            // Only the row for the store's own choice says how many thumbnails went to JPEG.
            if (way.codec < 0)
                std::printf("  (%d of %d as JPEG)", jpegs, int(thumbs.size()));
            std::printf("\n");
        }
    }
    return 0;
}
