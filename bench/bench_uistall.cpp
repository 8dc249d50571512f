// The user-interface thread's longest stall while the document loads a folder and the worker
// turns a queue: bench_uistall <folder of large JPEGs> [count]
// The files are copied into a temporary folder first; the originals are never touched.
// And while the grid scrolls: bench_uistall scroll <folder tree> [size 0-2] [turns]
// scrolls a 1920x1080 grid of the tree's thumbnails (2: Large) from top to bottom, alone, while
// the tree loads, and while the worker turns the first [turns] files of it (in place).
#include "document.h"
#include "dyngridlayout.h"
#include "lwpacked.h"
#include "pvrimg.h"
#include "rotatethread.h"
#include "taskmodel.h"
#include "thumbvw.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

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

void QueueAll(Document &in_doc, int in_limit = -1)
{
    for (PVRImage *image : in_doc.GetImages()) {
        if (in_limit-- == 0)
            break;
        {
            const Document::Locker lock = in_doc.LockDoc();
            image->Rotate(90);
        }
        in_doc.Notify(nullptr, DocHint::RotationChanged, image);
    }
}

// VmRSS and VmHWM in MiB, from /proc.
std::pair<double, double> ResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    double rss = -1, hwm = -1;
    if (!status.open(QIODevice::ReadOnly))
        return { rss, hwm };
    for (const QByteArray &line : status.readAll().split('\n')) {
        const double mib = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        if (line.startsWith("VmRSS:"))
            rss = mib;
        else if (line.startsWith("VmHWM:"))
            hwm = mib;
    }
    return { rss, hwm };
}

// The longest paint of the grid's viewport: the part of a stall that drawing thumbnails costs.
class PaintMeter : public QObject
{
public:
    qint64 worstUs = 0;
    std::vector<qint64> all; // every paint's time in microseconds

    // The time that in_share of the paints stayed within, in milliseconds.
    double Percentile(double in_share)
    {
        if (all.empty())
            return 0;
        std::sort(all.begin(), all.end());
        return double(all[std::min(all.size() - 1, size_t(in_share * double(all.size())))]) / 1000;
    }
    int Over(qint64 in_us) const
    {
        return int(std::count_if(all.begin(), all.end(), [&](qint64 us) { return us > in_us; }));
    }

protected:
    bool eventFilter(QObject *in_watched, QEvent *in_event) override
    {
        if (in_event->type() != QEvent::Paint || m_inside)
            return false;
        // Runs the paint here (the nested delivery passes this filter) to time it.
        QElapsedTimer clock;
        clock.start();
        m_inside = true;
        QCoreApplication::sendEvent(in_watched, in_event);
        m_inside = false;
        const qint64 us = clock.nsecsElapsed() / 1000;
        worstUs = std::max(worstUs, us);
        all.push_back(us);
        return true;
    }

private:
    bool m_inside = false;
};

// Scrolls the grid down by one wheel notch (three rows) every 16 ms, starting over at the top;
// counts the passes that reached the bottom.
class Scroller
{
public:
    explicit Scroller(QScrollBar *in_bar)
        : m_bar(in_bar)
    {
        m_timer.setInterval(16);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_bar->value() >= m_bar->maximum() && m_bar->maximum() > 0) {
                ++passes;
                m_bar->setValue(0);
            } else {
                m_bar->setValue(m_bar->value() + 3 * m_bar->singleStep());
            }
            ++ticks;
        });
    }
    void Start()
    {
        passes = 0;
        ticks = 0;
        m_bar->setValue(0);
        m_timer.start();
    }
    void Stop() { m_timer.stop(); }
    int passes = 0;
    int ticks = 0;

private:
    QScrollBar *m_bar;
    QTimer m_timer;
};

int ScrollMain(const QString &in_tree, int in_size, int in_turns)
{
    Document doc;
    PVRConfig config = doc.GetConfig();
    config.ThumbSize = in_size;
    config.IncludeSubDirs = 1;
    doc.SetConfig(config);
    PVRThumbVw view(doc);
    view.OnInitialUpdate();
    view.resize(1920, 1080);
    view.show();
    QCoreApplication::processEvents();
    PaintMeter paints;
    view.viewport()->installEventFilter(&paints);
    PVRTaskModel model(doc);
    RotateWorker worker(doc);
    if (!worker.Start()) {
        std::fprintf(stderr, "the worker did not start\n");
        return 1;
    }
    StallMeter meter;
    Scroller scroller(view.verticalScrollBar());
    const auto report = [&](const char *in_what, qint64 in_ms, qint64 in_stall) {
        const LWThumbCache::Stats cache = LWThumbCache::Instance().GetStats();
        const auto [rss, hwm] = ResidentMiB();
        std::printf("%-22s %7lld ms, %5d ticks, %4d passes; longest stall %3lld ms\n"
                    "    %zu paints: median %.1f ms, 99%% within %.1f ms, longest %.1f ms, %d over "
                    "16 ms; cache %zu entries %.0f MiB, %llu decodes (%llu ahead); VmRSS %.0f "
                    "MiB, VmHWM %.0f MiB\n",
            in_what, static_cast<long long>(in_ms), scroller.ticks, scroller.passes,
            static_cast<long long>(in_stall), paints.all.size(), paints.Percentile(0.5),
            paints.Percentile(0.99), double(paints.worstUs) / 1000.0, paints.Over(16000),
            cache.entries, double(cache.bytes) / (1 << 20),
            static_cast<unsigned long long>(cache.decodes),
            static_cast<unsigned long long>(cache.prefetched), rss, hwm);
        paints.all.clear();
        paints.worstUs = 0;
    };
    QElapsedTimer clock;

    // 1. Scrolling while the tree loads.
    meter.Start();
    scroller.Start();
    clock.start();
    doc.OpenFolder(in_tree);
    scroller.Stop();
    report("scroll during load:", clock.elapsed(), meter.Stop());
    std::printf("thumbnails: %d, %d columns, edge %d\n", view.GetItemCount(),
        view.GetLayout().GetColumns(), PVRThumbVw::ThumbSizeToPixels(in_size));

    // 2. One whole pass, top to bottom, with nothing else running.
    QEventLoop pass;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (scroller.passes > 0)
            pass.quit();
    });
    meter.Start();
    scroller.Start();
    watch.start();
    clock.start();
    pass.exec();
    scroller.Stop();
    report("scroll alone:", clock.elapsed(), meter.Stop());

    // 3. One whole pass while the worker turns the first files.
    QueueAll(doc, in_turns);
    meter.Start();
    scroller.Start();
    clock.start();
    pass.exec();
    scroller.Stop();
    const int left = model.rowCount();
    report("scroll during turns:", clock.elapsed(), meter.Stop());
    std::printf("turns queued %d, still queued after the pass %d\n", in_turns, left);
    worker.Stop();
    view.viewport()->removeEventFilter(&paints);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "scroll")
        return ScrollMain(QString::fromLocal8Bit(argv[2]), argc > 3 ? atoi(argv[3]) : 2,
            argc > 4 ? atoi(argv[4]) : 1000);
    if (argc < 2) {
        std::fprintf(stderr,
            "usage: bench_uistall <folder of JPEGs> [count]\n"
            "       bench_uistall scroll <folder tree> [size 0-2] [turns]\n");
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
    RotateWorker worker(doc);
    if (!worker.Start()) {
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
    QObject::connect(&doc.Queue(), &RotationQueue::idle, &idleLoop, &QEventLoop::quit);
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
    if (!doc.Queue().IsIdle())
        idleLoop.exec();
    reloadTimer.stop();
    const qint64 turnMs = clock.elapsed();
    const qint64 turnStall = meter.Stop();
    worker.Stop();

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
