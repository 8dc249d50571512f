// The thumbnail grid with many Medium items: bench_grid [count] [grid|load]
// Times adding one item (alone and with its paint), painting one full viewport and one hover
// change, then loads count Medium thumbnails from a folder of JPEGs through the document and
// reports the resident memory. Runs on the offscreen platform at a device pixel ratio of 1.
#include "document.h"
#include "dyngriditem.h"
#include "lwimg.h"
#include "pvrimg.h"
#include "thumbvw.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

const QSize kViewport(1280, 800);

// Resident set size in MiB, from /proc.
double ResidentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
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

std::unique_ptr<PVRThumbVw> MakeView(Document &in_doc)
{
    auto view = std::make_unique<PVRThumbVw>(in_doc);
    view->OnInitialUpdate();
    view->resize(kViewport);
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

void LoadMemory(int in_count)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return;
    // One 640 by 480 photo, written under many names: one thumbnail per file all the same.
    QImage photo(640, 480, QImage::Format_RGB888);
    photo.fill(QColor(90, 140, 200));
    {
        QPainter painter(&photo);
        painter.fillRect(100, 100, 300, 200, QColor(220, 180, 40));
    }
    const QString original = dir.filePath(QStringLiteral("IMG_00000.jpg"));
    if (!photo.save(original, "JPG", 90))
        return;
    QFile file(original);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    for (int i = 1; i < in_count; ++i) {
        QFile copy(dir.filePath(QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'))));
        if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size())
            return;
    }

    Document doc;
    const std::unique_ptr<PVRThumbVw> view = MakeView(doc);
    const double before = ResidentMiB();
    QElapsedTimer clock;
    clock.start();
    doc.OpenFolder(dir.path());
    QCoreApplication::processEvents();
    const double seconds = clock.elapsed() / 1000.0;
    const double after = ResidentMiB();
    const double bitmaps = double(view->GetItemCount())
        * view->GetItem(0)->GetImage()->GetBitmap().pixels.sizeInBytes() / (1024.0 * 1024.0);
    std::printf("load %d Medium thumbnails: %.1f s; resident %.0f MiB before, %.0f MiB after "
                "(bitmaps %.0f MiB)\n",
        view->GetItemCount(), seconds, before, after, bitmaps);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    // Separate processes, so the memory the first part freed does not hide the second's.
    const QByteArray part = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    if (part.isEmpty() || part == "grid")
        GridTimes(count);
    if (part.isEmpty() || part == "load")
        LoadMemory(count);
    return 0;
}
