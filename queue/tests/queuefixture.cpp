// Fixtures of the queue tests.
#include "queuefixture.h"

#include "document.h"
#include "lwijpg.h"
#include "lwimgfl.h"
#include "pvrimg.h"
#include "testjpeg.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>

namespace queuetest {

QByteArray makeJpeg(int in_width, int in_height, int in_orientation, int in_seed, int in_subsamp)
{
    // Encoded at quality 90. The seed varies the synthetic pixels, so files made with different
    // seeds decode differently.
    const QByteArray jpeg = testjpeg::encodeJpeg(
        testjpeg::syntheticImage(in_width, in_height, in_seed), 90, in_subsamp);
    // Orientation 0 returns the bare JPEG. Any other value, -1 included, gets an Exif segment
    // built from the options, placed right after the start-of-image marker.
    if (in_orientation == 0)
        return jpeg;
    testjpeg::ExifOptions options;
    options.orientation = in_orientation;
    return testjpeg::insertSegmentsAfterSoi(jpeg, { testjpeg::exifSegment(options) });
}

bool writeJpeg(const QString &in_path, int in_orientation, int in_seed, int in_width, int in_height)
{
    // The parameter order differs from makeJpeg's: here the orientation and seed come before the
    // size.
    return testjpeg::writeFile(in_path, makeJpeg(in_width, in_height, in_orientation, in_seed));
}

uint32_t orientationOf(const QString &in_path)
{
    LWImageFile file;
    // A file that cannot be opened reads as 0, the same as a file with no Orientation entry.
    if (!file.Open(in_path.toStdString(), 0))
        return 0;
    LWIFDTag entry {};
    // 274 is the Exif Orientation tag. When found, the entry's value field is filled in.
    entry.tag = 274;
    const bool found = LWFindIFDTag(file.GetFile(), &entry);
    return found ? entry.value : 0;
}

QImage perfectTurn(const QString &in_path, int in_angle)
{
    if (in_angle == 0)
        return decodeFile(in_path);
    QProcess jpegtran;
    // -perfect makes jpegtran fail instead of trimming edge blocks when the size allows no exact
    // lossless turn. -copy all keeps the markers. A negative angle is mapped into 0–360, so -90
    // becomes 270.
    jpegtran.start(QStringLiteral("jpegtran"),
        { QStringLiteral("-perfect"), QStringLiteral("-copy"), QStringLiteral("all"),
            QStringLiteral("-rotate"), QString::number(in_angle < 0 ? 360 + in_angle : in_angle),
            in_path });
    // A run that takes more than 30 seconds or exits non-zero gives a null image, which the tests
    // check for.
    if (!jpegtran.waitForFinished(30000) || jpegtran.exitCode() != 0)
        return {};
    // No output file is named, so the turned JPEG is read from jpegtran's standard output.
    return testjpeg::decode(jpegtran.readAllStandardOutput());
}

QImage decodeFile(const QString &in_path)
{
    return testjpeg::decode(testjpeg::readFile(in_path));
}

PVRImage *addImage(Document &in_doc, const QString &in_path)
{
    LWBitmap bitmap;
    // A 6×4 synthetic bitmap in RGB888 stands in for the thumbnail. Its pixels change with each
    // turn, so tests can compare them before and after.
    bitmap.pixels = testjpeg::syntheticImage(6, 4, 7).convertToFormat(QImage::Format_RGB888);
    auto *image = new PVRImage(LWImage(in_path.toStdString(), bitmap));
    in_doc.AddImage(image);
    return image;
}

void press(Document &in_doc, PVRImage *in_image, int in_angle)
{
    {
        // The turn happens under the document lock, but the notification is sent only after the
        // lock is released.
        const Document::Locker lock = in_doc.LockDoc();
        in_image->Rotate(in_angle);
    }
    in_doc.Notify(nullptr, DocHint::RotationChanged, in_image);
}

int pendingOf(Document &in_doc, PVRImage *in_image)
{
    const Document::Locker lock = in_doc.LockDoc();
    return in_image->GetPendingRotation();
}

bool queuedOf(Document &in_doc, PVRImage *in_image)
{
    const Document::Locker lock = in_doc.LockDoc();
    return in_image->GetQueued();
}

QString pathOf(Document &in_doc, PVRImage *in_image)
{
    const Document::Locker lock = in_doc.LockDoc();
    return QString::fromStdString(in_image->GetPath());
}

QStringList leftoverTemporaries(const QString &in_folder)
{
    // Hidden and system files are included in the search. Any file whose name does not end in .jpg
    // or .jpeg counts as a leftover, at any depth.
    QStringList found;
    QDirIterator it(
        in_folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (!name.endsWith(QLatin1String(".jpg"), Qt::CaseInsensitive)
            && !name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
            found << path;
    }
    return found;
}

LWTurnResult ScriptedToolkit::TurnFile(const LWTurnRequest &in_request)
{
    const QPair<QString, QString> call
        = { QString::fromStdString(in_request.source), QString::fromStdString(in_request.dest) };
    // Re-save requests are only recorded and answered. They never wait at the gate and never count
    // against m_minus16.
    if (in_request.resaveFirst) {
        {
            const std::lock_guard lock(m_mutex);
            m_resaveCalls.append(call);
        }
        // A non-zero m_resaveResult is returned as a scripted failure code. Zero runs the real
        // re-save and turn.
        const int result = m_resaveResult.load();
        return result != 0 ? LWTurnResult { result, LWTurnKind::Lossless, {}, {} }
                           : m_real.TurnFile(in_request);
    }
    {
        std::unique_lock lock(m_mutex);
        m_rotateCalls.append(call);
        // m_waiting counts callers blocked at the gate so tests can poll waitingAtGate. It rises
        // before the wait and falls after it under the same mutex.
        ++m_waiting;
        m_gateOpened.wait(lock, [this] { return !m_gateClosed; });
        --m_waiting;
    }
    // Takes one of the scripted -16 answers without going below zero. On failure,
    // compare_exchange_weak reloads expected, and the loop retries. Example: m_minus16 = 1 makes
    // the first turn get -16 and leaves 0, so the next turns reach the real library.
    int expected = m_minus16.load();
    while (expected > 0) {
        if (m_minus16.compare_exchange_weak(expected, expected - 1))
            return LWTurnResult { -16, LWTurnKind::Lossless, {}, {} };
    }
    return m_real.TurnFile(in_request);
}

void ScriptedToolkit::closeGate()
{
    const std::lock_guard lock(m_mutex);
    m_gateClosed = true;
}

void ScriptedToolkit::openGate()
{
    {
        const std::lock_guard lock(m_mutex);
        m_gateClosed = false;
    }
    // Waiters are notified after the mutex is released. The predicate in TurnFile rereads
    // m_gateClosed under the lock, so no opening is missed.
    m_gateOpened.notify_all();
}

QList<QPair<QString, QString>> ScriptedToolkit::rotateCalls() const
{
    const std::lock_guard lock(m_mutex);
    // Returns a copy taken under the mutex, so the list can be read while worker threads keep
    // appending.
    return m_rotateCalls;
}

QList<QPair<QString, QString>> ScriptedToolkit::resaveCalls() const
{
    const std::lock_guard lock(m_mutex);
    return m_resaveCalls;
}

} // namespace queuetest
