// Tests of PVRImage: the pending rotation follows the thumbnail's turns; its state is kept by the
// queue of the document that holds it.
#include "document.h"
#include "pvrimg.h"
#include "testjpeg.h"

#include <QTest>

namespace {
QImage marked()
{
    QImage image(6, 4, QImage::Format_RGB888);
    image.fill(Qt::gray);
    image.setPixelColor(0, 0, Qt::red);
    return image;
}

// Where the red corner of the 6x4 picture is after the image's turns.
QPoint redCorner(const LWImage &in_image)
{
    const QImage pixels = in_image.GetBitmap().pixels;
    for (const QPoint p : { QPoint(0, 0), QPoint(pixels.width() - 1, 0),
             QPoint(pixels.width() - 1, pixels.height() - 1), QPoint(0, pixels.height() - 1) }) {
        if (pixels.pixelColor(p) == QColor(Qt::red))
            return p;
    }
    return QPoint(-1, -1);
}

// A new image of in_image, held by in_doc.
PVRImage &held(Document &in_doc, const LWImage &in_image)
{
    auto *image = new PVRImage(in_image);
    in_doc.AddImage(image);
    return *image;
}
} // namespace

class TestPVRImage : public QObject
{
    Q_OBJECT

private slots:
    void constructionCopiesTheImage()
    {
        LWImage source("/photos/a.jpg", LWBitmap { marked(), 1 });
        source.SetFillColor(qRgb(10, 20, 30));
        Document doc;
        PVRImage *image = &held(doc, source);
        source.Rotate(90); // the copy is independent of its source
        QCOMPARE(image->GetPath(), std::string("/photos/a.jpg"));
        QCOMPARE(image->GetFillColor(), qRgb(10, 20, 30));
        QCOMPARE(image->GetBitmap().pixels, marked());
        QCOMPARE(image->GetPendingRotation(), 0);
        QVERIFY(!image->GetDetached());
        QVERIFY(!image->GetQueued());
        image->SetDetached(true);
        image->SetQueued(true);
        QVERIFY(image->GetDetached() && image->GetQueued());
        image->SetDetached(false);
        QVERIFY(!image->GetDetached() && image->GetQueued());
    }

    // Every cell of the pending-rotation table, through the virtual call the grid makes.
    void pendingRotationTable_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<int>("turn");
        QTest::addColumn<int>("expected");
        const int rows[][5] = {
            // pending, then the result of a turn by 90, 180, -90
            { 0, 90, 180, -90 },
            { 90, 180, -90, 0 },
            { 180, -90, 0, 90 },
            { -90, 0, 90, 180 },
        };
        const int turns[] = { 90, 180, -90 };
        for (const auto &row : rows) {
            for (int column = 0; column < 3; ++column)
                QTest::addRow("%d then %d", row[0], turns[column])
                    << row[0] << turns[column] << row[column + 1];
        }
    }

    void pendingRotationTable()
    {
        QFETCH(int, pending);
        QFETCH(int, turn);
        QFETCH(int, expected);
        Document doc;
        PVRImage &image = held(doc, LWImage("/a.jpg", LWBitmap { marked(), 1 }));
        LWImage &base = image;
        if (pending != 0)
            base.Rotate(pending);
        QCOMPARE(image.GetPendingRotation(), pending);
        base.Rotate(turn);
        QCOMPARE(image.GetPendingRotation(), expected);
        // The thumbnail shows the file as the pending rotation will leave it.
        PVRImage reference(LWImage("/a.jpg", LWBitmap { marked(), 1 }));
        if (expected != 0)
            reference.LWImage::Rotate(expected);
        QCOMPARE(image.GetBitmap().pixels, reference.GetBitmap().pixels);
    }

    void turnsAddUp()
    {
        Document doc;
        PVRImage &image = held(doc, LWImage("/a.jpg", LWBitmap { marked(), 1 }));
        const QList<QPair<int, int>> steps = { { 90, 90 }, { 90, 180 }, { 90, -90 }, { 90, 0 },
            { -90, -90 }, { 90, 0 }, { 180, 180 }, { 180, 0 } };
        for (const auto &[turn, pending] : steps) {
            image.Rotate(turn);
            QCOMPARE(image.GetPendingRotation(), pending);
        }
        QCOMPARE(redCorner(image), QPoint(0, 0));
        image.Rotate(90);
        QCOMPARE(redCorner(image), QPoint(3, 0)); // clockwise: top left goes top right
        image.ClearPendingRotation();
        QCOMPARE(image.GetPendingRotation(), 0);
        QCOMPARE(image.GetDisplaySize(), QSize(4, 6)); // the thumbnail keeps its turn
    }

    void anOtherAngleChangesNothing()
    {
        Document doc;
        PVRImage &image = held(doc, LWImage("/a.jpg", LWBitmap { marked(), 1 }));
        image.Rotate(90);
        const QByteArray debug = testjpeg::captureStderr([&] { image.Rotate(45); });
        QVERIFY(debug.contains("in_angle"));
        QCOMPARE(image.GetPendingRotation(), 90);
        QCOMPARE(image.GetDisplaySize(), QSize(4, 6));
    }
};

QTEST_MAIN(TestPVRImage)
#include "tst_pvrimg.moc"
