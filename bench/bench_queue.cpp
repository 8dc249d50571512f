// Queueing cost: bench_queue [rounds]
// queues 2,500, 10,000 and 100,000 decided turns the way Auto Rotate does (under the document
// lock: the thumbnail's turn, the log line and hint 102), once with the engine alone (the batch
// mode) and once with the task list's model over the queue (the window), and prints the cost per
// turn, best of [rounds] (3), and its ratio to the cost at 2,500; as a baseline, the same turns
// and log lines without hint 102, which queues nothing. The cost is the thread's CPU
// time, so other programs on a busy machine do not count. No file is read or written.
#include "document.h"
#include "lwimg.h"
#include "pvrimg.h"
#include "taskmodel.h"

#include <QCoreApplication>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

namespace {

qint64 ThreadCpuNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

enum class Mode { Baseline, Engine, WithModel };

// Nanoseconds per queued turn for in_count images.
double QueueOnce(int in_count, Mode in_mode)
{
    Document doc;
    std::unique_ptr<PVRTaskModel> model;
    if (in_mode == Mode::WithModel)
        model = std::make_unique<PVRTaskModel>(doc);
    LWBitmap bitmap;
    bitmap.pixels = QImage(4, 3, QImage::Format_RGB888);
    bitmap.pixels.fill(Qt::gray);
    QList<PVRImage *> images;
    images.reserve(in_count);
    for (int i = 0; i < in_count; ++i) {
        auto *image = new PVRImage(LWImage(
            QStringLiteral("/photos/IMG_%1.JPG").arg(i, 6, 10, QLatin1Char('0')).toStdString(),
            bitmap));
        doc.AddImage(image);
        images.append(image);
    }
    const qint64 start = ThreadCpuNs();
    for (PVRImage *image : images) {
        const Document::Locker lock = doc.LockDoc();
        image->Rotate(90);
        doc.AddLogLine(QStringLiteral("Auto - Queueing image '%1' for %2 degree rotation")
                           .arg(QString::fromStdString(image->GetFileName()))
                           .arg(image->GetPendingRotation()));
        if (in_mode != Mode::Baseline)
            doc.Notify(nullptr, DocHint::RotationChanged, image);
    }
    QCoreApplication::processEvents();
    const qint64 elapsed = ThreadCpuNs() - start;
    const int expected = in_mode == Mode::Baseline ? 0 : in_count;
    if (doc.Queue().RowCount() != expected || (model && model->rowCount() != in_count))
        std::fprintf(
            stderr, "bench_queue: %d turns queued, %d rows\n", in_count, doc.Queue().RowCount());
    return double(elapsed) / in_count;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 3;
    const int counts[] = { 2500, 10000, 100000 };
    for (const Mode mode : { Mode::Baseline, Mode::Engine, Mode::WithModel }) {
        std::printf("%s\n",
            mode == Mode::Baseline     ? "baseline: the turns and log lines without queueing"
                : mode == Mode::Engine ? "engine alone"
                                       : "with the task list model");
        double first = 0;
        for (const int count : counts) {
            double best = 0;
            for (int round = 0; round < rounds; ++round) {
                const double cost = QueueOnce(count, mode);
                best = round == 0 ? cost : std::min(best, cost);
            }
            if (first == 0)
                first = best;
            std::printf("  %7d turns: %8.2f us per turn, %.2fx the cost at %d\n", count,
                best / 1000.0, best / first, counts[0]);
        }
    }
    return 0;
}
