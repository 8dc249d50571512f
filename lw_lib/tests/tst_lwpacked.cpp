// Tests of the packed thumbnail store and the cache that drawing goes through.
#include "lwimg.h"
#include "lwpacked.h"
#include "testjpeg.h"

#include <QPainter>
#include <QRandomGenerator>
#include <QTest>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using testjpeg::corners;
using testjpeg::solid;

// Like a photograph's thumbnail: smooth shapes with a little sensor noise, on a matte bar.
QImage photoLike(int width, int height, int seed)
{
    QImage image
        = testjpeg::syntheticImage(width, height, seed).convertToFormat(QImage::Format_RGB888);
    QRandomGenerator random(quint32(seed + 1));
    for (int y = 0; y < height; ++y) {
        uint8_t *line = image.scanLine(y);
        for (int x = 0; x < width * 3; ++x)
            line[x] = uint8_t(std::clamp(int(line[x]) + int(random.bounded(13)) - 6, 0, 255));
    }
    QPainter painter(&image);
    painter.fillRect(0, 0, width, height / 8, Qt::black);
    return image;
}

// Peak signal-to-noise ratio over all channels; infinity for equal pictures.
double psnr(const QImage &in_a, const QImage &in_b)
{
    const QImage a = in_a.convertToFormat(QImage::Format_RGB888);
    const QImage b = in_b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const uint8_t *p = a.constScanLine(y);
        const uint8_t *q = b.constScanLine(y);
        for (int x = 0; x < a.width() * 3; ++x)
            sum += double(p[x] - q[x]) * (p[x] - q[x]);
    }
    if (sum == 0)
        return INFINITY;
    const double mse = sum / (double(a.width()) * a.height() * 3);
    return 10 * std::log10(255.0 * 255.0 / mse);
}

// What Display draws for the image on a grey canvas of its display size.
QImage drawn(LWImage &inout_image)
{
    QImage canvas(inout_image.GetDisplaySize(), QImage::Format_RGB888);
    canvas.fill(Qt::darkGray);
    QPainter painter(&canvas);
    inout_image.Display(&painter, 0, 0);
    painter.end();
    return canvas;
}

size_t bytesOf(QSize in_size)
{
    return size_t(QImage(in_size, QImage::Format_RGB32).sizeInBytes());
}

} // namespace

class TestLWPacked : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        LWThumbCache::Instance().WaitForPrefetch();
        LWThumbCache::Instance().Clear();
        LWThumbCache::Instance().SetCapacity(LWThumbCache::kDefaultCapacity);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<int>("codec");
        QTest::addColumn<double>("minPsnr"); // infinity: exact; a wrong stride or channel order
        // gives about 10 dB
        QTest::newRow("photo Large")
            << photoLike(256, 192, 1) << int(LWPackedPixels::Codec::Jpeg) << 32.0;
        QTest::newRow("photo Small")
            << photoLike(64, 48, 2) << int(LWPackedPixels::Codec::Jpeg) << 32.0;
        QTest::newRow("flat fill") << solid(256, 256, QColor(100, 150, 200))
                                   << int(LWPackedPixels::Codec::Deflate) << double(INFINITY);
        QTest::newRow("tiny") << corners(4, 3) << int(LWPackedPixels::Codec::Deflate)
                              << double(INFINITY);
        QImage drawing = solid(128, 96, Qt::white);
        {
            QPainter painter(&drawing);
            painter.fillRect(10, 10, 50, 30, Qt::red);
            painter.drawLine(0, 95, 127, 0);
        }
        QTest::newRow("drawing") << drawing << int(LWPackedPixels::Codec::Deflate)
                                 << double(INFINITY);
        QImage argb(32, 16, QImage::Format_ARGB32);
        argb.fill(qRgb(10, 200, 30));
        QTest::newRow("other format")
            << argb << int(LWPackedPixels::Codec::Deflate) << double(INFINITY);
    }

    // What is drawn is the packed picture: exact where packed losslessly, close for a photograph,
    // and far smaller than the bitmap.
    void roundTrip()
    {
        QFETCH(QImage, picture);
        QFETCH(int, codec);
        QFETCH(double, minPsnr);
        const auto packed = LWPackedPixels::Pack(picture);
        QVERIFY(packed);
        QCOMPARE(int(packed->GetCodec()), codec);
        QCOMPARE(packed->Size(), picture.size());
        const QImage unpacked = packed->Unpack();
        QCOMPARE(unpacked.format(), QImage::Format_RGB888);
        // The form drawing uses holds the same pixels, opaque.
        const QImage forDrawing = packed->Unpack(QImage::Format_RGB32);
        QCOMPARE(forDrawing.format(), QImage::Format_RGB32);
        QCOMPARE(forDrawing.pixel(0, 0) >> 24, 0xffu);
        QCOMPARE(forDrawing.convertToFormat(QImage::Format_RGB888), unpacked);
        QCOMPARE(unpacked.size(), picture.size());
        const QImage expected = picture.convertToFormat(QImage::Format_RGB888);
        if (std::isinf(minPsnr))
            QCOMPARE(unpacked, expected);
        else
            QVERIFY2(psnr(unpacked, expected) >= minPsnr,
                qPrintable(QString::number(psnr(unpacked, expected))));
        if (picture.width() >= 64)
            QVERIFY2(packed->ByteSize() * 2 < size_t(expected.sizeInBytes()),
                qPrintable(QString::number(packed->ByteSize())));

        LWImage image("/p/a.jpg", LWBitmap { picture, 1 });
        QCOMPARE(image.GetBitmap().pixels, unpacked);
        QCOMPARE(drawn(image), unpacked);
    }

    void emptyBitmapDrawsNothing()
    {
        LWImage image("/p/a.jpg", LWBitmap {});
        QVERIFY(!image.GetPackedPixels());
        QCOMPARE(image.GetDisplaySize(), QSize(0, 0));
        QVERIFY(image.GetBitmap().pixels.isNull());
        QImage canvas(4, 4, QImage::Format_RGB888);
        QPainter painter(&canvas);
        image.Display(&painter, 0, 0);
        QCOMPARE(LWThumbCache::Instance().GetStats().entries, size_t(0));
    }

    // A turn is kept as an angle and applied when drawn: the picture, its size and the cache entry
    // all show it, and every way back gives the upright picture again.
    void turnShowsTurned_data()
    {
        QTest::addColumn<QList<int>>("turns");
        QTest::addColumn<int>("clockwise");
        QTest::newRow("right") << QList<int> { 90 } << 90;
        QTest::newRow("left") << QList<int> { -90 } << 270;
        QTest::newRow("half") << QList<int> { 180 } << 180;
        QTest::newRow("right twice") << QList<int> { 90, 90 } << 180;
        QTest::newRow("left then right") << QList<int> { -90, 90 } << 0;
    }

    void turnShowsTurned()
    {
        QFETCH(QList<int>, turns);
        QFETCH(int, clockwise);
        const QImage picture = corners(8, 6);
        LWImage image("/p/a.jpg", LWBitmap { picture, 1 });
        QCOMPARE(drawn(image), picture); // the upright picture is cached first
        for (const int turn : turns)
            image.Rotate(turn);
        const QImage expected = picture.transformed(QTransform().rotate(clockwise));
        QCOMPARE(image.GetTurn().ClockwiseDegrees(), clockwise);
        QCOMPARE(image.GetDisplaySize(), expected.size());
        QCOMPARE(drawn(image), expected.convertToFormat(QImage::Format_RGB888));
        QCOMPARE(image.GetBitmap().pixels, expected.convertToFormat(QImage::Format_RGB888));
        // Turned from the cached upright picture, not decoded again.
        QCOMPARE(LWThumbCache::Instance().GetStats().decodes, uint64_t(1));

        // A copy, as the document makes from a delivered thumbnail, shares the pixels and the turn.
        LWImage copy(image);
        QCOMPARE(copy.GetPackedPixels(), image.GetPackedPixels());
        QCOMPARE(drawn(copy), drawn(image));
    }

    // Pixels adopted from a reload share the reload's packed pixels and add their own turn.
    void adoptedThumbnailKeepsItsTurn()
    {
        LWImage shown("/p/a.jpg", LWBitmap { corners(4, 2), 1 });
        shown.Rotate(90);
        const LWImage fresh("/p/a.jpg", LWBitmap { corners(8, 4), 1 });
        shown.SetThumbnail(fresh, Turn::FromDegrees(90));
        QCOMPARE(shown.GetPackedPixels(), fresh.GetPackedPixels());
        QCOMPARE(shown.GetDisplaySize(), QSize(4, 8));
        QCOMPARE(drawn(shown),
            corners(8, 4)
                .transformed(QTransform().rotate(90))
                .convertToFormat(QImage::Format_RGB888));
    }

    // The cache keeps at most its budget, drops the least recently drawn first, and a dropped
    // thumbnail is decoded again and drawn as before.
    void cacheEvictsAndRedraws()
    {
        LWThumbCache &cache = LWThumbCache::Instance();
        const QSize size(64, 48);
        cache.SetCapacity(2 * bytesOf(size));
        std::vector<std::unique_ptr<LWImage>> images;
        std::vector<QImage> first;
        for (int i = 0; i < 3; ++i) {
            images.push_back(
                std::make_unique<LWImage>("/p/a.jpg", LWBitmap { photoLike(64, 48, i), 1 }));
            first.push_back(drawn(*images.back()));
        }
        LWThumbCache::Stats stats = cache.GetStats();
        QCOMPARE(stats.entries, size_t(2));
        QVERIFY(stats.bytes <= cache.Capacity());
        QCOMPARE(stats.decodes, uint64_t(3));

        QCOMPARE(drawn(*images[2]), first[2]); // the newest is kept
        QCOMPARE(cache.GetStats().decodes, uint64_t(3));
        QCOMPARE(cache.GetStats().hits, uint64_t(1));
        QCOMPARE(drawn(*images[0]), first[0]); // the oldest was dropped: decoded again
        QCOMPARE(cache.GetStats().decodes, uint64_t(4));
        QCOMPARE(drawn(*images[2]), first[2]); // drawn last but one: still there
        QCOMPARE(cache.GetStats().decodes, uint64_t(4));
        QCOMPARE(drawn(*images[1]), first[1]); // dropped by the redraw of the first
        QCOMPARE(cache.GetStats().decodes, uint64_t(5));

        cache.SetCapacity(0);
        QCOMPARE(cache.GetStats().entries, size_t(0));
        QCOMPARE(cache.GetStats().bytes, size_t(0));
        QCOMPARE(drawn(*images[1]), first[1]); // without a cache, still drawn right
    }

    // What a scroll is about to show is decoded ahead, off the calling thread; a later request
    // replaces what an earlier one left, and drawing then finds the pictures decoded.
    void prefetchDecodesAhead()
    {
        LWThumbCache &cache = LWThumbCache::Instance();
        std::vector<std::unique_ptr<LWImage>> images;
        std::vector<LWThumbCache::Request> wanted;
        for (int i = 0; i < 6; ++i) {
            images.push_back(
                std::make_unique<LWImage>("/p/a.jpg", LWBitmap { photoLike(64, 48, i), 1 }));
            images.back()->Rotate(i % 2 ? 90 : 180);
            wanted.push_back({ images.back()->GetPackedPixels(), images.back()->GetTurn() });
        }
        cache.Prefetch({ wanted.begin(), wanted.begin() + 3 });
        cache.Prefetch({ wanted.begin() + 3, wanted.end() });
        cache.WaitForPrefetch();
        const LWThumbCache::Stats ahead = cache.GetStats();
        QVERIFY(ahead.prefetched >= 3 && ahead.prefetched <= 6);
        QCOMPARE(ahead.decodes, ahead.prefetched);
        for (size_t i = 3; i < images.size(); ++i) {
            const QImage expected = images[i]->GetBitmap().pixels;
            QCOMPARE(drawn(*images[i]), expected);
        }
        QCOMPARE(cache.GetStats().decodes, ahead.decodes); // all three were there
        QCOMPARE(cache.GetStats().hits, uint64_t(3));
    }

    // A thumbnail freed and another packed, perhaps at the same address, never shows the first's
    // cached picture.
    void freedPixelsNeverShowAgain()
    {
        QImage before;
        {
            LWImage red("/p/a.jpg", LWBitmap { solid(16, 16, Qt::red), 1 });
            before = drawn(red);
        }
        LWImage blue("/p/b.jpg", LWBitmap { solid(16, 16, Qt::blue), 1 });
        QCOMPARE(drawn(blue), solid(16, 16, Qt::blue));
        QVERIFY(before != drawn(blue));
    }

    // The load packs on its threads and turns images (as the worker turns them back) while the
    // user-interface thread draws: every draw shows one of the picture's four turns, whole.
    void concurrentPackTurnAndDraw()
    {
        LWThumbCache::Instance().SetCapacity(8 * bytesOf(QSize(48, 32)));
        const QImage picture = corners(48, 32);
        std::vector<QImage> allowed;
        for (const int turn : { 0, 90, 180, 270 })
            allowed.push_back(picture.transformed(QTransform().rotate(turn))
                                  .convertToFormat(QImage::Format_RGB888));
        std::vector<std::unique_ptr<LWImage>> images;
        for (int i = 0; i < 16; ++i)
            images.push_back(std::make_unique<LWImage>("/p/a.jpg", LWBitmap { picture, 1 }));

        std::atomic<bool> stop { false };
        std::atomic<int> packed { 0 };
        std::vector<std::thread> workers;
        for (int t = 0; t < 2; ++t) {
            workers.emplace_back([&, t] {
                int round = 0;
                while (!stop) {
                    LWImage &image = *images[size_t((round * 7 + t) % 16)];
                    if (round % 5 == 0) {
                        const LWImage fresh("/p/a.jpg", LWBitmap { picture, 1 });
                        image.SetThumbnail(fresh, Turn::FromDegrees(90 * (round % 4)));
                    } else {
                        image.Rotate(round % 2 ? 90 : 180);
                    }
                    if (const auto pixels = LWPackedPixels::Pack(photoLike(32, 24, round))) {
                        ++packed;
                        LWThumbCache::Instance().Prefetch({ { pixels, Turn::FromDegrees(90) },
                            { image.GetPackedPixels(), image.GetTurn() } });
                    }
                    ++round;
                }
            });
        }
        // Keep drawing until the workers have packed a few times too: on a busy machine they may
        // not have been scheduled before sixty rounds of drawing are over.
        int draws = 0;
        for (int round = 0; round < 60 || (packed < 32 && round < 200000); ++round) {
            for (const auto &image : images) {
                QImage canvas(48, 48, QImage::Format_RGB888);
                canvas.fill(Qt::black);
                QPainter painter(&canvas);
                image->Display(&painter, 0, 0);
                painter.end();
                const QImage shown = image->GetBitmap().pixels;
                QVERIFY(std::find(allowed.begin(), allowed.end(), shown) != allowed.end());
                const bool whole
                    = std::any_of(allowed.begin(), allowed.end(), [&](const QImage &in_turned) {
                          return canvas.copy(QRect(QPoint(0, 0), in_turned.size())) == in_turned;
                      });
                QVERIFY(whole);
                ++draws;
            }
        }
        stop = true;
        for (std::thread &worker : workers)
            worker.join();
        LWThumbCache::Instance().WaitForPrefetch();
        QVERIFY(packed >= 32);
        QVERIFY(draws >= 60 * 16);
        QVERIFY(LWThumbCache::Instance().GetStats().bytes <= LWThumbCache::Instance().Capacity());
    }
};

QTEST_MAIN(TestLWPacked)
#include "tst_lwpacked.moc"
