// The user-interface thread's longest stall while the document loads a folder and the worker
// turns a queue: bench_uistall <folder of large JPEGs> [count]
// The files are copied into a temporary folder first; the originals are never touched.
#include "document.h"
#include "pvrimg.h"
#include "taskmodel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// Counts the thumbnails the load announces, as the grid would.
class CountingView : public DocView
{
public:
    void OnUpdate(DocView *, DocHint in_hint, PVRImage *) override
    {
        if (in_hint == DocHint::ImageAdded)
            ++added;
    }
    int added = 0;
};

// A 2 ms timer on the user-interface thread; lateness is how much later than due a tick came.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_worst = std::max(m_worst, now - m_last - kIntervalMs);
            m_last = now;
        });
    }
    void Start()
    {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    qint64 Stop()
    {
        m_timer.stop();
        return m_worst;
    }

private:
    static constexpr int kIntervalMs = 2;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

void QueueAll(Document &in_doc)
{
    for (PVRImage *image : in_doc.GetImages()) {
        {
            const Document::Locker lock = in_doc.LockDoc();
            image->Rotate(90);
        }
        in_doc.Notify(nullptr, DocHint::RotationChanged, image);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_uistall <folder of JPEGs> [count]\n");
        return 2;
    }
    const int count = argc > 2 ? std::max(1, atoi(argv[2])) : 12;
    QStringList names = QDir(QString::fromLocal8Bit(argv[1]))
                            .entryList({ QStringLiteral("*.jpg"), QStringLiteral("*.JPG") },
                                QDir::Files, QDir::Name);
    names = names.mid(0, count);
    if (names.isEmpty()) {
        std::fprintf(stderr, "no JPEG files in %s\n", argv[1]);
        return 2;
    }
    QTemporaryDir work;
    for (const QString &name : names) {
        if (!QFile::copy(
                QString::fromLocal8Bit(argv[1]) + QLatin1Char('/') + name, work.filePath(name))) {
            std::fprintf(stderr, "cannot copy %s\n", qPrintable(name));
            return 2;
        }
    }

    Document doc;
    CountingView view;
    doc.AddView(&view);
    PVRTaskModel model(doc);
    if (!model.StartWorker()) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }
    StallMeter meter;
    QElapsedTimer clock;

    // 1. A load alone.
    meter.Start();
    clock.start();
    doc.OpenFolder(work.path());
    const qint64 loadMs = clock.elapsed();
    const qint64 loadStall = meter.Stop();

    // 2. The whole folder queued, then loaded again every 100 ms while the worker turns it, as
    // a user who keeps reloading would; each reload adopts the images still queued.
    QueueAll(doc);
    QEventLoop idleLoop;
    QObject::connect(&model, &PVRTaskModel::idle, &idleLoop, &QEventLoop::quit);
    int reloads = 0;
    qint64 reloadMs = 0;
    QTimer reloadTimer;
    reloadTimer.setInterval(100);
    QObject::connect(&reloadTimer, &QTimer::timeout, [&] {
        QElapsedTimer one;
        one.start();
        doc.OpenFolder(work.path());
        reloadMs = std::max(reloadMs, one.elapsed());
        ++reloads;
    });
    meter.Start();
    clock.start();
    reloadTimer.start();
    if (!model.IsIdle())
        idleLoop.exec();
    reloadTimer.stop();
    const qint64 turnMs = clock.elapsed();
    const qint64 turnStall = meter.Stop();
    model.StopWorker();

    std::printf("files: %d, thumbnails announced: %d\n", int(names.size()), view.added);
    std::printf("load alone:             %6lld ms, longest stall %4lld ms\n",
        static_cast<long long>(loadMs), static_cast<long long>(loadStall));
    std::printf("turning, %d reloads: %lld ms, longest stall %lld ms, longest reload %lld ms\n",
        reloads, static_cast<long long>(turnMs), static_cast<long long>(turnStall),
        static_cast<long long>(reloadMs));
    std::printf("per file turned: %.3f s\n", double(turnMs) / 1000.0 / double(names.size()));
    const qint64 worst = std::max(loadStall, turnStall);
    std::printf(
        "longest stall overall: %lld ms (goal: under 50 ms)\n", static_cast<long long>(worst));
    return 0;
}
