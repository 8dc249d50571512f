// The thumbnail grid with many items: bench_grid grid [count]
// times adding one Medium item (alone and with its paint), painting one full viewport and one
// hover change. bench_grid load <folder tree> [size 0-2]
// loads every JPEG of the tree (subfolders included) into a 1920x1080 grid at the size given
// (2: Large) through the document and reports the resident memory (VmRSS, and its peak VmHWM).
// Runs on the offscreen platform at a device pixel ratio of 1.
#include "document.h"
#include "dyngriditem.h"
#include "lwimg.h"
#include "lwpacked.h"
#include "pvrimg.h"
#include "thumbvw.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QSize kViewport(1280, 800);

// A line of /proc/self/status in MiB ("VmRSS:", "VmHWM:").
double StatusMiB(const char *in_key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(in_key))
            return line.mid(int(qstrlen(in_key))).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// A 4:3 photo's Medium thumbnail: 128 by 96, with a little detail.
LWBitmap MediumBitmap(int in_seed)
{
    LWBitmap bitmap;
    bitmap.pixels = QImage(128, 96, QImage::Format_RGB888);
    bitmap.pixels.fill(QColor::fromHsv(in_seed % 360, 120, 200));
    QPainter painter(&bitmap.pixels);
    painter.fillRect(10 + in_seed % 50, 20, 40, 30, Qt::darkGreen);
    return bitmap;
}

std::unique_ptr<PVRThumbVw> MakeView(Document &in_doc, QSize in_size = kViewport)
{
    auto view = std::make_unique<PVRThumbVw>(in_doc);
    view->OnInitialUpdate();
    view->resize(in_size);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

void MoveTo(QWidget *in_viewport, const QPoint &in_point)
{
    QMouseEvent move(QEvent::MouseMove, in_point, in_viewport->mapToGlobal(in_point), Qt::NoButton,
        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(in_viewport, &move);
}

double Micro(qint64 in_ns, int in_count)
{
    return double(in_ns) / 1000.0 / std::max(1, in_count);
}

void GridTimes(int in_count)
{
    Document doc;
    const std::unique_ptr<PVRThumbVw> view = MakeView(doc);
    QWidget *viewport = view->viewport();

    QElapsedTimer clock;
    qint64 worst = 0;
    qint64 total = 0;
    for (int i = 0; i < in_count; ++i) {
        auto *image = new PVRImage(
            LWImage(QStringLiteral("/photos/IMG_%1.JPG").arg(i).toStdString(), MediumBitmap(i)));
        clock.start();
        doc.AddImage(image);
        const qint64 ns = clock.nsecsElapsed();
        total += ns;
        worst = std::max(worst, ns);
    }
    QCoreApplication::processEvents();
    std::printf("items %d, %d columns, viewport %dx%d\n", view->GetItemCount(),
        view->GetLayout().GetColumns(), viewport->width(), viewport->height());
    std::printf("add one item (hint 101 to placed):   mean %8.1f us, worst %8.1f us\n",
        Micro(total, in_count), Micro(worst, 1));

    // Adding where the new cell is in view, with its paint.
    const int extra = 200;
    total = 0;
    for (int i = 0; i < extra; ++i) {
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        auto *image = new PVRImage(LWImage("/photos/extra.jpg", MediumBitmap(i)));
        clock.start();
        doc.AddImage(image);
        QCoreApplication::processEvents();
        total += clock.nsecsElapsed();
    }
    std::printf("add one item in view, with its paint: mean %8.1f us\n", Micro(total, extra));

    // A full viewport in the middle of the grid.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    const int paints = 200;
    clock.start();
    for (int i = 0; i < paints; ++i)
        viewport->repaint();
    std::printf("paint one full viewport:              mean %8.1f us\n",
        Micro(clock.nsecsElapsed(), paints));

    // The pointer between two neighbouring thumbnails, and between a thumbnail and a row handle.
    const QPoint scroll = view->GetScrollPosition();
    const DynGridItem *first = view->HitTest(scroll + QPoint(300, 300));
    if (!first) {
        std::printf("no item under the pointer\n");
        return;
    }
    const int index = first->GetIndex();
    const QPoint a = first->GetRect().center() - scroll;
    const QPoint b = view->GetItem(index + 1)->GetRect().center() - scroll;
    const int row = index / view->GetLayout().GetColumns();
    const QPoint handle(view->GetRowRect(row).left() - 10, a.y());
    const int moves = 1000;
    for (const auto &[name, other] : { std::pair { "hover change, thumbnail to thumbnail:", b },
             std::pair { "hover change, thumbnail to row handle:", handle } }) {
        qint64 handling = 0;
        clock.start();
        for (int i = 0; i < moves; ++i) {
            QElapsedTimer one;
            one.start();
            MoveTo(viewport, i % 2 ? other : a);
            handling += one.nsecsElapsed();
            QCoreApplication::processEvents();
        }
        std::printf("%-38s mean %8.1f us with its paint (%.1f us handling)\n", name,
            Micro(clock.nsecsElapsed(), moves), Micro(handling, moves));
    }
}

// The thumbnails' own memory: the packed pixels and the cache of decoded ones.
void PrintThumbnailBytes(const PVRThumbVw &in_view)
{
    double packed = 0;
    int jpegs = 0;
    for (int i = 0; i < in_view.GetItemCount(); ++i) {
        if (const auto pixels = in_view.GetItem(i)->GetImage()->GetPackedPixels()) {
            packed += double(pixels->ByteSize());
            jpegs += pixels->GetCodec() == LWPackedPixels::Codec::Jpeg;
        }
    }
    const LWThumbCache::Stats cache = LWThumbCache::Instance().GetStats();
    std::printf("packed pixels %.0f MiB (%.1f KiB each, %d as JPEG); cache %zu decoded, %.0f MiB "
                "of %.0f MiB\n",
        packed / (1 << 20), packed / 1024 / std::max(1, in_view.GetItemCount()), jpegs,
        cache.entries, double(cache.bytes) / (1 << 20),
        double(LWThumbCache::Instance().Capacity()) / (1 << 20));
}

void LoadMemory(const QString &in_tree, int in_size)
{
    Document doc;
    PVRConfig config = doc.GetConfig();
    config.ThumbSize = in_size;
    config.IncludeSubDirs = 1;
    doc.SetConfig(config);
    const std::unique_ptr<PVRThumbVw> view = MakeView(doc, QSize(1920, 1080));
    const double before = StatusMiB("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    doc.OpenFolder(in_tree);
    QCoreApplication::processEvents();
    const double seconds = clock.elapsed() / 1000.0;
    // A pass over the whole grid, a screen at a time, as a user looking through it would.
    QScrollBar *bar = view->verticalScrollBar();
    for (int value = 0; value < bar->maximum(); value += bar->pageStep()) {
        bar->setValue(value);
        view->viewport()->repaint();
    }
    std::printf("load %d thumbnails of %d pixels: %.1f s; VmRSS %.0f MiB before, %.0f MiB after "
                "load and a scroll through, VmHWM %.0f MiB\n",
        view->GetItemCount(), PVRThumbVw::ThumbSizeToPixels(in_size), seconds, before,
        StatusMiB("VmRSS:"), StatusMiB("VmHWM:"));
    PrintThumbnailBytes(*view);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray part = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (part == "grid") {
        GridTimes(argc > 2 ? std::max(1, atoi(argv[2])) : 20000);
        return 0;
    }
    if (part == "load" && argc > 2) {
        LoadMemory(QString::fromLocal8Bit(argv[2]), argc > 3 ? atoi(argv[3]) : 2);
        return 0;
    }
    std::fprintf(stderr,
        "usage: bench_grid grid [count]\n       bench_grid load <folder tree> [size 0-2]\n");
    return 2;
}
