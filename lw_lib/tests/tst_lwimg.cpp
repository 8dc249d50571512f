// Tests of the bitmap operations, file thumbnails, LWImage, LWLoadThumbnails and LWRotateFile.
#include "lwbitmap.h"
#include "lwerr.h"
#include "lwimg.h"
#include "lwthumb.h"
#include "lwxform.h"
#include "testjpeg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <sys/stat.h>
#include <thread>

namespace {
using testjpeg::corners;
using testjpeg::solid;

// Each of red, green and blue may differ by at most tolerance, and alpha is ignored. (250, 10, 0)
// is near red at the default 24.
bool near(QColor a, QColor b, int tolerance = 24)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The picture a camera stores as its Exif thumbnail: the content fitted into a 160x120 frame
// with black bars.
QImage letterboxed(QSize content, QColor color)
{
    // The content rectangle is centred: for 160x107 the top is (120-107)/2 = 6, so rows 6 to 112
    // hold the colour and the rest is black.
    QImage frame = solid(160, 120, Qt::black);
    QPainter painter(&frame);
    painter.fillRect(
        QRect(QPoint((160 - content.width()) / 2, (120 - content.height()) / 2), content), color);
    return frame;
}

// The stored thumbnail is encoded 4:4:4 at quality 90, and only when one is given. The Exif
// segment, holding orientation and the optional thumbnail, goes right after the main picture's
// SOI.
QByteArray jpegWithStored(const QImage &main, const QImage &stored, int orientation = 1)
{
    testjpeg::ExifOptions options;
    options.orientation = orientation;
    if (!stored.isNull())
        options.thumbnail = testjpeg::encodeJpeg(stored, 90, TJSAMP_444);
    return testjpeg::insertSegmentsAfterSoi(
        testjpeg::encodeJpeg(main, 90), { testjpeg::exifSegment(options) });
}

// Errors are thrown as heap LWException pointers. The unique_ptr deletes the caught one, and its
// code is returned. 1 comes back when nothing was thrown, so callers test != 1 or a specific
// negative code.
int codeOf(const std::function<void()> &action, std::string *out_function = nullptr)
{
    try {
        action();
    } catch (LWException *raw) {
        const std::unique_ptr<LWException> error(raw);
        if (out_function)
            *out_function = error->szFunction;
        return error->nCode;
    }
    return 1;
}

// Data the loader passes through its void* to collect.
struct Collected
{
    QStringList names;
    int stopAt = -1; // 1-based call that returns false
    // Receives a close event during the first callback, so a loader that watches the window can
    // stop.
    QObject *closeOnFirst = nullptr;
};

// Records each image's file name. It returns false on the stopAt-th call: with stopAt 3, calls 1
// and 2 return true and call 3 returns false, and the default -1 never stops.
bool collect(LWImage *in_image, void *in_data)
{
    auto *collected = static_cast<Collected *>(in_data);
    collected->names << QString::fromStdString(in_image->GetFileName());
    if (collected->closeOnFirst && collected->names.size() == 1)
        QCoreApplication::postEvent(collected->closeOnFirst, new QCloseEvent);
    return collected->names.size() != collected->stopAt;
}
} // namespace

class TestLWImage : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test. Replacing the pointer deletes the previous directory and its files.
    void init()
    {
        m_tmp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_tmp->isValid());
    }

    void bitmapCopyIsIndependent()
    {
        // corners() gives red top-left, green top-right, blue bottom-left and yellow bottom-right,
        // as the rows here and in bitmapRotate_data read it. The second field is the orientation.
        LWBitmap source { corners(4, 3), 5 };
        LWBitmap copy;
        QCOMPARE(LWBitmapCopy(&copy, source), 1);
        // The source is changed after the copy and then released, so the copy's red pixel proves
        // it has its own pixels.
        source.pixels.setPixelColor(0, 0, Qt::white);
        LWBitmapRelease(&source);
        QVERIFY(source.pixels.isNull());
        QCOMPARE(copy.orientation, 5);
        QCOMPARE(copy.pixels.pixelColor(0, 0), QColor(Qt::red));

        // An ARGB32 source is expected to come out as RGB888 with its colours kept.
        LWBitmap converted;
        QImage argb = corners(4, 3).convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(LWBitmapCopy(&converted, LWBitmap { argb, 1 }), 1);
        QCOMPARE(converted.pixels.format(), QImage::Format_RGB888);
        QCOMPARE(converted.pixels.pixelColor(3, 2), QColor(Qt::yellow));
    }

    void bitmapRotate_data()
    {
        // Angles are in hundredths of a degree: 9000 is a quarter turn clockwise, which puts the
        // bottom-left blue top-left and the top-left red top-right.
        QTest::addColumn<int>("angle");
        QTest::addColumn<int>("result");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("topLeft"); // which corner of the 4x3 source lands top left
        QTest::addColumn<QColor>("topRight");
        QTest::newRow("0") << 0 << 1 << QSize(4, 3) << QColor(Qt::red) << QColor(Qt::green);
        QTest::newRow("9000 clockwise")
            << 9000 << 1 << QSize(3, 4) << QColor(Qt::blue) << QColor(Qt::red);
        QTest::newRow("18000") << 18000 << 1 << QSize(4, 3) << QColor(Qt::yellow)
                               << QColor(Qt::blue);
        QTest::newRow("27000") << 27000 << 1 << QSize(3, 4) << QColor(Qt::green)
                               << QColor(Qt::yellow);
        // Angles are taken modulo a full turn, so -9000 acts as 27000 and 36000 as 0.
        QTest::newRow("-9000 is 27000")
            << -9000 << 1 << QSize(3, 4) << QColor(Qt::green) << QColor(Qt::yellow);
        QTest::newRow("36000 is 0")
            << 36000 << 1 << QSize(4, 3) << QColor(Qt::red) << QColor(Qt::green);
        // An angle that is no multiple of 9000 returns -13 and leaves the 4x3 bitmap as it was.
        QTest::newRow("4500 refused")
            << 4500 << -13 << QSize(4, 3) << QColor(Qt::red) << QColor(Qt::green);
    }

    void bitmapRotate()
    {
        QFETCH(int, angle);
        QFETCH(int, result);
        QFETCH(QSize, size);
        QFETCH(QColor, topLeft);
        QFETCH(QColor, topRight);
        LWBitmap bitmap { corners(4, 3), 1 };
        QCOMPARE(LWBitmapRotate(&bitmap, angle, 0, qRgb(1, 2, 3)), result);
        QCOMPARE(bitmap.pixels.size(), size);
        QCOMPARE(bitmap.pixels.format(), QImage::Format_RGB888);
        QCOMPARE(bitmap.pixels.pixelColor(0, 0), topLeft);
        QCOMPARE(bitmap.pixels.pixelColor(size.width() - 1, 0), topRight);
    }

    void pathParts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("absolute") << "/photos/b.jpg"
                                  << "/photos"
                                  << "b.jpg";
        // Without a separator the whole path becomes the folder and the file name is empty. The
        // same happens when the only separator is at index 0.
        QTest::newRow("no separator") << "b.jpg"
                                      << "b.jpg"
                                      << "";
        QTest::newRow("separator at index 0 is not found") << "/b.jpg"
                                                           << "/b.jpg"
                                                           << "";
        QTest::newRow("trailing separator") << "/photos/"
                                            << "/photos"
                                            << "";
        // A backslash is an ordinary character of a name here: cutting at it would name (and
        // write) another file.
        QTest::newRow("backslash is part of the name") << "/photos/a\\b.jpg"
                                                       << "/photos"
                                                       << "a\\b.jpg";
        // toStdString gives UTF-8, so the split has to fall on the '/' byte and keep the
        // multi-byte letters whole.
        QTest::newRow("non-ASCII") << "/fotos/Ärger/ü.jpg"
                                   << "/fotos/Ärger"
                                   << "ü.jpg";
    }

    void pathParts()
    {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, fileName);
        LWImage image(path.toStdString(), LWBitmap {});
        QCOMPARE(QString::fromStdString(image.GetFolder()), folder);
        QCOMPARE(QString::fromStdString(image.GetFileName()), fileName);
        // SetPath splits the new path again, so the file name follows it.
        image.SetPath("/other/c.jpg");
        QCOMPARE(image.GetFileName(), std::string("c.jpg"));
    }

    void imageCopiesOutliveTheirSource()
    {
        QImage pixels = corners(8, 6);
        auto original = std::make_unique<LWImage>("/p/a.jpg", LWBitmap { pixels, 1 });
        // The pixels are changed after the LWImage was built from them, and the copy is expected
        // to hold the unchanged corners.
        pixels.fill(Qt::white); // the caller's bitmap stays the caller's
        original->SetFillColor(qRgb(9, 8, 7));
        const LWImage copy(*original);
        // The original is turned and then destroyed after the copy was made, and the copy must
        // keep its own path, fill colour and unturned pixels.
        original->Rotate(90);
        original.reset();
        QCOMPARE(copy.GetPath(), std::string("/p/a.jpg"));
        QCOMPARE(copy.GetFillColor(), qRgb(9, 8, 7));
        QCOMPARE(copy.GetBitmap().pixels, corners(8, 6));
    }

    void imageRotate_data()
    {
        // Turns here are in whole degrees, applied in list order, as separate calls.
        QTest::addColumn<QList<int>>("turns");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QColor>("topLeft");
        QTest::newRow("90 clockwise") << QList<int> { 90 } << QSize(3, 4) << QColor(Qt::blue);
        // A quarter turn anticlockwise puts the top-right green at the top left.
        QTest::newRow("-90 anticlockwise")
            << QList<int> { -90 } << QSize(3, 4) << QColor(Qt::green);
        QTest::newRow("180") << QList<int> { 180 } << QSize(4, 3) << QColor(Qt::yellow);
        QTest::newRow("-90 then 90") << QList<int> { -90, 90 } << QSize(4, 3) << QColor(Qt::red);
        QTest::newRow("four 90") << QList<int> { 90, 90, 90, 90 } << QSize(4, 3) << QColor(Qt::red);
    }

    void imageRotate()
    {
        QFETCH(QList<int>, turns);
        QFETCH(QSize, size);
        QFETCH(QColor, topLeft);
        LWImage image("/p/a.jpg", LWBitmap { corners(4, 3), 1 });
        image.SetFillColor(qRgb(1, 2, 3));
        // Each call turns the image already turned by the previous one.
        for (int turn : turns)
            image.Rotate(turn);
        QCOMPARE(image.GetDisplaySize(), size);
        QCOMPARE(image.GetBitmap().pixels.pixelColor(0, 0), topLeft);
        QCOMPARE(image.GetPath(), std::string("/p/a.jpg"));
        QCOMPARE(image.GetFillColor(), qRgb(1, 2, 3));
        // Four quarter turns must give back exactly the original pixels.
        if (turns == QList<int> { 90, 90, 90, 90 })
            QCOMPARE(image.GetBitmap().pixels, corners(4, 3));
    }

    void imageRotateRejectsOtherAngles()
    {
        LWImage image("/p/a.jpg", LWBitmap { corners(4, 3), 1 });
        // The refused angle is reported on stderr and nothing is thrown. The pixels stay as they
        // were.
        const QByteArray debug = testjpeg::captureStderr([&] { image.Rotate(45); });
        QVERIFY(debug.contains("in_angle"));
        QCOMPARE(image.GetBitmap().pixels, corners(4, 3));
    }

    void displayUsesTheDisplaySize_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("shown");
        for (int code = 1; code <= 8; ++code) {
            // Codes 4, 5, 7 and 8 are expected to swap width and height, so 100x60 shows as
            // 60x100. The other codes keep it.
            const bool swapped = code == 4 || code == 5 || code == 7 || code == 8;
            QTest::addRow("code %d", code) << code << (swapped ? QSize(60, 100) : QSize(100, 60));
        }
    }

    void displayUsesTheDisplaySize()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, shown);
        LWImage image("/p/a.jpg", LWBitmap { solid(100, 60, Qt::red), orientation });
        QCOMPARE(image.GetDisplaySize(), shown);
        QImage canvas = solid(200, 200, Qt::white);
        QPainter painter(&canvas);
        // Drawing at (10,20) has to cover exactly the display-size rectangle: red at both inside
        // corners and white one pixel beyond them.
        image.Display(&painter, 10, 20);
        painter.end();
        const QRect drawn(QPoint(10, 20), shown);
        QCOMPARE(canvas.pixelColor(drawn.topLeft()), QColor(Qt::red));
        QCOMPARE(canvas.pixelColor(drawn.bottomRight()), QColor(Qt::red));
        QCOMPARE(canvas.pixelColor(drawn.bottomRight() + QPoint(1, 0)), QColor(Qt::white));
        QCOMPARE(canvas.pixelColor(drawn.bottomRight() + QPoint(0, 1)), QColor(Qt::white));
        QCOMPARE(canvas.pixelColor(drawn.topLeft() - QPoint(1, 1)), QColor(Qt::white));
    }

    void displayWithoutActivePainterThrows()
    {
        LWImage image("/p/a.jpg", LWBitmap { solid(4, 4, Qt::red), 1 });
        QPainter inactive;
        std::string function;
        // Painting through an inactive painter throws, and the exception names LWImage::Display().
        QVERIFY(codeOf([&] { image.Display(&inactive, 0, 0); }, &function) != 1);
        QCOMPARE(function, std::string("LWImage::Display()"));
    }

    // The worker turns while the grid paints: painting must always see one whole bitmap.
    void displayWhileAnotherThreadTurns()
    {
        // 64x32 red on a 64x64 white canvas: wide, the top-right pixel is red; turned, the
        // bottom-left is.
        LWImage image("/p/a.jpg", LWBitmap { solid(64, 32, Qt::red), 1 });
        std::atomic<bool> stop { false };
        std::thread worker([&] {
            while (!stop)
                image.Rotate(90);
        });
        QImage canvas(64, 64, QImage::Format_RGB888);
        bool consistent = true;
        for (int i = 0; i < 300; ++i) {
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            image.Display(&painter, 0, 0);
            painter.end();
            const bool wide = canvas.pixelColor(63, 0) == QColor(Qt::red);
            const bool tall = canvas.pixelColor(0, 63) == QColor(Qt::red);
            // A frame painted whole is either wide or tall. A half-turned bitmap would show both
            // pixels red or neither.
            consistent = consistent && wide != tall;
        }
        // The flag is set before join so that the worker's loop ends.
        stop = true;
        worker.join();
        QVERIFY(consistent);
    }

    void thumbnailFitsAndCentres_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("edge");
        QTest::addColumn<QRect>("content");
        // 64*400/600 = 42.7, which the row takes as 43 rows from row 11. The portrait 400x800 in
        // 128 becomes 64x128 at x 32, and 40x20 is scaled up to 128x64 at y 32.
        QTest::newRow("landscape 3:2 in 64") << QSize(600, 400) << 64 << QRect(0, 11, 64, 43);
        QTest::newRow("portrait in 128") << QSize(400, 800) << 128 << QRect(32, 0, 64, 128);
        QTest::newRow("square in 256") << QSize(333, 333) << 256 << QRect(0, 0, 256, 256);
        QTest::newRow("smaller than the box") << QSize(40, 20) << 128 << QRect(0, 32, 128, 64);
        // 64*1000/3000 = 21.3, so 21 rows from row 21.
        QTest::newRow("large, DCT-scaled") << QSize(3000, 1000) << 64 << QRect(0, 21, 64, 21);
    }

    void thumbnailFitsAndCentres()
    {
        QFETCH(QSize, picture);
        QFETCH(int, edge);
        QFETCH(QRect, content);
        const QString path = m_tmp->filePath("p.jpg");
        QVERIFY(testjpeg::writeFile(
            path, testjpeg::encodeJpeg(solid(picture.width(), picture.height(), Qt::red))));
        LWBitmap bitmap;
        // The fields are box size, the colour around the fitted picture (blue here) and the
        // stored-thumbnail mode. Ignore forces a decode of the main image.
        const LWThumbnailSettings settings { QSize(edge, edge), qRgb(0, 0, 255),
            LWStoredThumbnail::Ignore };
        // The result is always the full box in RGB888 with orientation 1, whatever the picture's
        // shape.
        QCOMPARE(LWLoadFileThumbnail(path.toStdString(), settings, &bitmap), 1);
        QCOMPARE(bitmap.pixels.size(), QSize(edge, edge));
        QCOMPARE(bitmap.pixels.format(), QImage::Format_RGB888);
        QCOMPARE(bitmap.orientation, 1);
        for (int y = 0; y < edge; ++y) {
            for (int x = 0; x < edge; ++x) {
                const QColor expected = content.contains(x, y) ? QColor(Qt::red) : QColor(Qt::blue);
                // The edge pixels of the picture blend with nothing, but allow a row of filter
                // spill at the border between picture and matte.
                const bool border = std::abs(y - content.top()) <= 1
                    || std::abs(y - content.bottom()) <= 1 || std::abs(x - content.left()) <= 1
                    || std::abs(x - content.right()) <= 1;
                // Pixels within one of the content's edges are skipped, and the rest have to match
                // red inside and blue outside.
                if (!border && !near(bitmap.pixels.pixelColor(x, y), expected))
                    QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(y)));
            }
        }
    }

    void thumbnailOfOtherCodings_data()
    {
        QTest::addColumn<int>("subsampling");
        QTest::addColumn<bool>("progressive");
        QTest::newRow("4:2:0 progressive") << int(TJSAMP_420) << true;
        QTest::newRow("4:4:4") << int(TJSAMP_444) << false;
        QTest::newRow("4:2:2 progressive") << int(TJSAMP_422) << true;
        QTest::newRow("greyscale") << int(TJSAMP_GRAY) << false;
    }

    void thumbnailOfOtherCodings()
    {
        QFETCH(int, subsampling);
        QFETCH(bool, progressive);
        // A 640x320 picture, white left and black right, fits 64x32 in the box from row 16, which
        // puts row 4 in the blue matte.
        QImage picture = solid(640, 320, Qt::white);
        QPainter(&picture).fillRect(320, 0, 320, 320, Qt::black);
        const QString path = m_tmp->filePath("c.jpg");
        QVERIFY(
            testjpeg::writeFile(path, testjpeg::encodeJpeg(picture, 90, subsampling, progressive)));
        LWBitmap bitmap;
        // These files hold no Exif segment, so Prefer has to fall back to decoding each coding.
        QCOMPARE(LWLoadFileThumbnail(path.toStdString(),
                     { QSize(64, 64), qRgb(0, 0, 255), LWStoredThumbnail::Prefer }, &bitmap),
            1);
        QVERIFY(near(bitmap.pixels.pixelColor(8, 32), Qt::white));
        QVERIFY(near(bitmap.pixels.pixelColor(56, 32), Qt::black));
        QVERIFY(near(bitmap.pixels.pixelColor(32, 4), Qt::blue));
    }

    // CMYK JPEGs hold inverted ink values (as Adobe writes them); red is C=0 M=1 Y=1 K=0.
    void thumbnailOfCmyk()
    {
        // Each pixel is stored 255, 0, 0, 255 in C, M, Y, K order. Inverted, that is ink C=0, M=1,
        // Y=1, K=0, which is red.
        std::vector<unsigned char> cmyk(64 * 32 * 4);
        for (size_t i = 0; i < cmyk.size(); i += 4) {
            cmyk[i] = 255;
            cmyk[i + 1] = 0;
            cmyk[i + 2] = 0;
            cmyk[i + 3] = 255;
        }
        tjhandle tj = tjInitCompress();
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        QCOMPARE(
            tjCompress2(tj, cmyk.data(), 64, 0, 32, TJPF_CMYK, &jpeg, &size, TJSAMP_444, 95, 0), 0);
        const QByteArray bytes(reinterpret_cast<const char *>(jpeg), qsizetype(size));
        tjFree(jpeg);
        tjDestroy(tj);
        const QString path = m_tmp->filePath("cmyk.jpg");
        QVERIFY(testjpeg::writeFile(path, bytes));
        LWBitmap bitmap;
        QCOMPARE(LWLoadFileThumbnail(path.toStdString(),
                     { QSize(32, 32), qRgb(0, 0, 255), LWStoredThumbnail::Ignore }, &bitmap),
            1);
        QCOMPARE(bitmap.pixels.format(), QImage::Format_RGB888);
        // 64x32 in a 32x32 box fills rows 8 to 23, so (16,16) is red and (16,2) is matte.
        QVERIFY(near(bitmap.pixels.pixelColor(16, 16), Qt::red));
        QVERIFY(near(bitmap.pixels.pixelColor(16, 2), Qt::blue));
    }

    void thumbnailIgnoresOrientation()
    {
        // Left half red, right half green, tagged "turn 90 to show": the thumbnail still shows
        // the stored pixels, because the grid shows what a turn will do to them.
        QImage picture = solid(400, 200, Qt::red);
        // 400x200 fits 64x32 from row 16. Fill colour 0 is black, so row 4 is matte.
        QPainter(&picture).fillRect(200, 0, 200, 200, Qt::green);
        const QString path = m_tmp->filePath("o.jpg");
        // Orientation 6 is written with no stored thumbnail, so the result comes from decoding the
        // main picture.
        QVERIFY(testjpeg::writeFile(path, jpegWithStored(picture, QImage(), 6)));
        LWBitmap bitmap;
        QCOMPARE(LWLoadFileThumbnail(
                     path.toStdString(), { QSize(64, 64), 0, LWStoredThumbnail::Ignore }, &bitmap),
            1);
        QVERIFY(near(bitmap.pixels.pixelColor(8, 32), Qt::red));
        QVERIFY(near(bitmap.pixels.pixelColor(56, 32), Qt::green));
        QVERIFY(near(bitmap.pixels.pixelColor(32, 4), Qt::black)); // matte above
    }

    void storedThumbnail_data()
    {
        QTest::addColumn<QSize>("main");
        QTest::addColumn<QImage>("stored");
        QTest::addColumn<int>("edge");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("result");
        // An invalid QColor is used in rows that are expected to fail, where no pixel is checked.
        QTest::addColumn<QColor>("shown"); // red: decoded main picture; green: stored one
        const auto require = int(LWStoredThumbnail::Require);
        const auto prefer = int(LWStoredThumbnail::Prefer);
        const auto ignore = int(LWStoredThumbnail::Ignore);
        // 160x107 is the 3:2 content of a 160x120 frame, with black bars above and below.
        const QImage bars32 = letterboxed(QSize(160, 107), Qt::green);
        QTest::newRow("letterboxed 3:2 serves 128")
            << QSize(600, 400) << bars32 << 128 << require << 1 << QColor(Qt::green);
        QTest::newRow("letterboxed 3:2 serves 64")
            << QSize(600, 400) << bars32 << 64 << prefer << 1 << QColor(Qt::green);
        // The stored frame serves boxes up to its 160-pixel width: 160 passes, while 161 and 256
        // give -65 under Require.
        QTest::newRow("longer side equal to the box")
            << QSize(600, 400) << bars32 << 160 << require << 1 << QColor(Qt::green);
        QTest::newRow("longer side just short of the box")
            << QSize(600, 400) << bars32 << 161 << require << -65 << QColor();
        QTest::newRow("too small for 256")
            << QSize(600, 400) << bars32 << 256 << require << -65 << QColor();
        // Prefer turns the -65 of Require into a decode of the main picture, which shows red.
        QTest::newRow("too small for 256, decoded instead")
            << QSize(600, 400) << bars32 << 256 << prefer << 1 << QColor(Qt::red);
        // The main picture is portrait while the stored one is landscape, so the stored one no
        // longer matches and is refused.
        QTest::newRow("stale after a quarter turn")
            << QSize(400, 600) << bars32 << 64 << require << -65 << QColor();
        QTest::newRow("stale after a quarter turn, decoded instead")
            << QSize(400, 600) << bars32 << 64 << prefer << 1 << QColor(Qt::red);
        QTest::newRow("pillarboxed portrait")
            << QSize(400, 600) << letterboxed(QSize(80, 120), Qt::green) << 64 << require << 1
            << QColor(Qt::green);
        QTest::newRow("exact aspect, no bars") << QSize(300, 200) << solid(150, 100, Qt::green)
                                               << 128 << require << 1 << QColor(Qt::green);
        QTest::newRow("4:3 frame for a 4:3 picture")
            << QSize(640, 480) << solid(160, 120, Qt::green) << 128 << require << 1
            << QColor(Qt::green);
        QTest::newRow("none stored")
            << QSize(600, 400) << QImage() << 64 << require << -65 << QColor();
        // With Ignore the main picture is decoded even though a usable stored thumbnail is there.
        QTest::newRow("stored thumbnail not wanted")
            << QSize(600, 400) << bars32 << 64 << ignore << 1 << QColor(Qt::red);
    }

    void storedThumbnail()
    {
        QFETCH(QSize, main);
        QFETCH(QImage, stored);
        QFETCH(int, edge);
        QFETCH(int, mode);
        QFETCH(int, result);
        QFETCH(QColor, shown);
        const QString path = m_tmp->filePath("s.jpg");
        QVERIFY(testjpeg::writeFile(
            path, jpegWithStored(solid(main.width(), main.height(), Qt::red), stored)));
        LWBitmap bitmap;
        // The matte is white, so it can be told apart from the black bars in the stored frames.
        const LWThumbnailSettings settings { QSize(edge, edge), qRgb(255, 255, 255),
            LWStoredThumbnail(mode) };
        QCOMPARE(LWLoadFileThumbnail(path.toStdString(), settings, &bitmap), result);
        if (result != 1)
            return;
        QCOMPARE(bitmap.pixels.size(), QSize(edge, edge));
        // The picture's aspect decides the fitted area, whichever source filled it: the bars of
        // the stored frame are cropped away, never shown inside it.
        const QSize fitted = main.scaled(edge, edge, Qt::KeepAspectRatio);
        // For 600x400 in 128 the fitted size is 128x85 and the area starts at row (128-85)/2 = 21.
        const QRect area(QPoint((edge - fitted.width()) / 2, (edge - fitted.height()) / 2), fitted);
        // One pixel in from each edge avoids blending at the border, and the 40 tolerance covers
        // JPEG error in the green.
        const QRect inner = area.adjusted(1, 1, -1, -1);
        for (const QPoint p : { inner.topLeft(), inner.topRight(), inner.bottomLeft(),
                 inner.bottomRight(), inner.center() })
            QVERIFY2(near(bitmap.pixels.pixelColor(p), shown, 40),
                qPrintable(QString("pixel %1,%2").arg(p.x()).arg(p.y())));
        // Where at least two rows of matte lie above the picture, the top-middle pixel must be
        // white matte, not a black bar from the stored frame.
        if (area.top() > 1)
            QCOMPARE(bitmap.pixels.pixelColor(edge / 2, 0), QColor(Qt::white));
    }

    void thumbnailErrors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("result");
        const QByteArray jpeg = testjpeg::encodeJpeg(testjpeg::syntheticImage(256, 192));
        QByteArray corrupt = jpeg;
        // 64 bytes of 0xFF are written from one third into the file, in the middle of the
        // entropy-coded data.
        for (qsizetype i = corrupt.size() / 3; i < corrupt.size() / 3 + 64; ++i)
            corrupt[i] = char(0xFF);
        QTest::newRow("zero length") << QByteArray() << -9;
        QTest::newRow("text named .jpg") << QByteArray("not a picture at all\n") << -9;
        QTest::newRow("truncated") << jpeg.left(jpeg.size() / 2) << -9;
        QTest::newRow("corrupt entropy data") << corrupt << -9;
        QTest::newRow("header only") << jpeg.left(600) << -9;
    }

    void thumbnailErrors()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, result);
        const QString path = m_tmp->filePath("bad.jpg");
        QVERIFY(testjpeg::writeFile(path, content));
        // Both a decode-only mode and Prefer are expected to give the same error for a broken
        // file.
        for (const auto mode : { LWStoredThumbnail::Ignore, LWStoredThumbnail::Prefer }) {
            LWBitmap bitmap;
            QCOMPARE(LWLoadFileThumbnail(path.toStdString(), { QSize(64, 64), 0, mode }, &bitmap),
                result);
        }
    }

    void thumbnailOfWhatIsNoFile()
    {
        LWBitmap bitmap;
        const LWThumbnailSettings settings { QSize(64, 64), 0, LWStoredThumbnail::Prefer };
        QCOMPARE(
            LWLoadFileThumbnail(m_tmp->filePath("missing.jpg").toStdString(), settings, &bitmap),
            -10);
        const QString fifo = m_tmp->filePath("fifo.jpg");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Opening a FIFO for reading blocks until a writer appears, so the call has to refuse it
        // as no regular file, with -14, the same as a directory.
        QCOMPARE(LWLoadFileThumbnail(fifo.toStdString(), settings, &bitmap), -14); // no hang
        QCOMPARE(LWLoadFileThumbnail(m_tmp->path().toStdString(), settings, &bitmap), -14);
    }

    void edgeZeroDecodesNothing()
    {
        const QString path = m_tmp->filePath("z.jpg");
        QVERIFY(testjpeg::writeFile(path, QByteArray("not even a JPEG")));
        LWBitmap bitmap { solid(4, 4, Qt::red), 1 };
        // A zero box returns 1 with an empty bitmap and reads none of the file's content, so
        // non-JPEG bytes do not matter.
        QCOMPARE(LWLoadFileThumbnail(
                     path.toStdString(), { QSize(0, 0), 0, LWStoredThumbnail::Prefer }, &bitmap),
            1);
        QVERIFY(bitmap.pixels.isNull());
        // The file's existence is still checked: a missing file gives -10 even with a zero box.
        QCOMPARE(LWLoadFileThumbnail(m_tmp->filePath("none.jpg").toStdString(),
                     { QSize(0, 0), 0, LWStoredThumbnail::Prefer }, &bitmap),
            -10);
    }

    void loadThumbnailsEndsAndFails()
    {
        const QByteArray jpeg = testjpeg::encodeJpeg(solid(64, 48, Qt::red));
        // B.JPG matches "*.jpg" and comes second, so the expected order ignores letter case.
        for (const char *name : { "a.jpg", "B.JPG", "c.jpg", "d.jpg", "e.jpg" })
            QVERIFY(testjpeg::writeFile(m_tmp->filePath(name), jpeg));
        QVERIFY(testjpeg::writeFile(m_tmp->filePath("aa-broken.jpg"), jpeg.left(100)));

        Collected all;
        // Arguments: no window, folder, box size, pattern, fill colour 0, false, callback and its
        // data. The result is 1 when the whole listing was delivered.
        QCOMPARE(LWLoadThumbnails(nullptr, m_tmp->path().toStdString(), QSize(64, 64), "*.jpg", 0,
                     false, collect, &all),
            1);
        // The broken file is skipped without a report.
        QCOMPARE(all.names, QStringList({ "a.jpg", "B.JPG", "c.jpg", "d.jpg", "e.jpg" }));

        Collected three;
        three.stopAt = 3;
        // When the callback returns false the loader stops and returns 0.
        QCOMPARE(LWLoadThumbnails(nullptr, m_tmp->path().toStdString(), QSize(64, 64), "*.jpg", 0,
                     false, collect, &three),
            0);
        QCOMPARE(three.names, QStringList({ "a.jpg", "B.JPG", "c.jpg" }));

        QObject window;
        Collected closed;
        closed.closeOnFirst = &window;
        // The close event posted during the first callback has to reach the window and stop the
        // loader after one image, again returning 0.
        QCOMPARE(LWLoadThumbnails(&window, m_tmp->path().toStdString(), QSize(64, 64), "*.jpg", 0,
                     false, collect, &closed),
            0);
        QCOMPARE(closed.names, QStringList({ "a.jpg" }));

        // No file matches, so the callback is never called. That is why a null data pointer is
        // harmless here.
        QCOMPARE(LWLoadThumbnails(nullptr, m_tmp->path().toStdString(), QSize(64, 64), "*.gif", 0,
                     false, collect, nullptr),
            1);
        std::string function;
        // A missing folder throws code -10, naming LWLoadThumbnails().
        QCOMPARE(codeOf(
                     [&] {
                         LWLoadThumbnails(nullptr, m_tmp->filePath("nowhere").toStdString(),
                             QSize(64, 64), "*.jpg", 0, false, collect, nullptr);
                     },
                     &function),
            -10);
        QCOMPARE(function, std::string("LWLoadThumbnails()"));
    }

    void loadThumbnailsHandsOverUsableImages()
    {
        QVERIFY(testjpeg::writeFile(
            m_tmp->filePath("a.jpg"), testjpeg::encodeJpeg(solid(90, 60, Qt::red))));
        struct Kept
        {
            std::unique_ptr<LWImage> image;
        } kept;
        const auto keep = [](LWImage *in_image, void *in_data) {
            // The callback copies the image, since the pointer it gets is only used while the
            // callback runs.
            static_cast<Kept *>(in_data)->image = std::make_unique<LWImage>(*in_image);
            return true;
        };
        // "*.JPG" has to match a.jpg. The thumbnail's full path, box display size and blue matte
        // are checked on the kept copy.
        QCOMPARE(LWLoadThumbnails(nullptr, m_tmp->path().toStdString(), QSize(128, 128), "*.JPG",
                     qRgb(0, 0, 255), false, keep, &kept),
            1);
        QVERIFY(kept.image);
        QCOMPARE(kept.image->GetPath(), m_tmp->filePath("a.jpg").toStdString());
        QCOMPARE(kept.image->GetDisplaySize(), QSize(128, 128));
        QVERIFY(near(kept.image->GetBitmap().pixels.pixelColor(64, 64), Qt::red));
        // 90x60 fits 128x85 from row 21, so row 2 is matte.
        QVERIFY(near(kept.image->GetBitmap().pixels.pixelColor(64, 2), Qt::blue));
    }

    void rotateFile()
    {
        const QString source = m_tmp->filePath("r.jpg");
        const QString dest = m_tmp->filePath("r-out.jpg");
        const QImage picture = testjpeg::syntheticImage(64, 48);
        QVERIFY(testjpeg::writeFile(source, testjpeg::encodeJpeg(picture, 90, TJSAMP_444)));
        // Starts at Reencoded so that Lossless can only come from the call.
        LWTurnKind kind = LWTurnKind::Reencoded;
        // The 64x48 picture comes out 48x64, a quarter turn.
        QCOMPARE(LWRotateFile(source.toStdString(), dest.toStdString(), 4, &kind), 1);
        QCOMPARE(kind, LWTurnKind::Lossless);
        const QImage turned = testjpeg::decode(testjpeg::readFile(dest));
        QCOMPARE(turned.size(), QSize(48, 64));
        // Source and destination are the same path and kind is left out. Afterwards the decoded
        // pixels must equal the source's exactly.
        QCOMPARE(LWRotateFile(dest.toStdString(), dest.toStdString(), 12), 1);
        QCOMPARE(testjpeg::decode(testjpeg::readFile(dest)),
            testjpeg::decode(testjpeg::readFile(source)));

        std::string function;
        // A missing source throws code -10, naming LWRotateFile().
        QCOMPARE(codeOf(
                     [&] {
                         LWRotateFile(
                             m_tmp->filePath("gone.jpg").toStdString(), dest.toStdString(), 4);
                     },
                     &function),
            -10);
        QCOMPARE(function, std::string("LWRotateFile()"));
    }

private:
    std::unique_ptr<QTemporaryDir> m_tmp; // fresh for every test, so listings see only its files
};

QTEST_MAIN(TestLWImage)
#include "tst_lwimg.moc"
