// Fixtures of the queue tests: photos made at test time, presses on images, the reference turn,
// and a toolkit double that can answer -16 or hold the worker at a gate.
#pragma once

#include "rotatetoolkit.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Document;
class PVRImage;

namespace queuetest {

// A JPEG of in_width x in_height with an Exif segment holding Orientation in_orientation (-1: the
// segment without an Orientation entry; 0: no Exif segment at all).
QByteArray makeJpeg(int in_width, int in_height, int in_orientation, int in_seed = 0,
    int in_subsamp = 0 /* TJSAMP_444 */);
// Writes makeJpeg(...) to in_path; false on failure.
bool writeJpeg(const QString &in_path, int in_orientation, int in_seed = 0, int in_width = 48,
    int in_height = 32);
// The Orientation value in the file, or 0 when it has none (or does not open).
uint32_t orientationOf(const QString &in_path);
// The decoded pixels of jpegtran's perfect turn of in_path by in_angle (90, 180, -90; 0 gives the
// file's own pixels). Null when jpegtran fails.
QImage perfectTurn(const QString &in_path, int in_angle);
QImage decodeFile(const QString &in_path);

// An image of the file with a small bitmap of its own (its turns show in the pixels), appended to
// the document (hint 101).
PVRImage *addImage(Document &in_doc, const QString &in_path);
// What a press on the thumbnail does: turn under the document lock, then hint 102.
void press(Document &in_doc, PVRImage *in_image, int in_angle);
int pendingOf(Document &in_doc, PVRImage *in_image);
bool queuedOf(Document &in_doc, PVRImage *in_image);
QString pathOf(Document &in_doc, PVRImage *in_image);
// Our temporary files left in in_folder (and its subfolders).
QStringList leftoverTemporaries(const QString &in_folder);

// Delegates to the imaging library, answering -16 to the first m_minus16 turns and holding every
// turn at the gate while it is closed. Thread-safe.
class ScriptedToolkit : public RotateToolkit
{
public:
    LWTurnResult TurnFile(const LWTurnRequest &in_request) override;

    void closeGate();
    void openGate();
    int waitingAtGate() const { return m_waiting.load(); }
    QList<QPair<QString, QString>> rotateCalls() const;
    QList<QPair<QString, QString>> resaveCalls() const;

    std::atomic<int> m_minus16 { 0 };
    std::atomic<int> m_resaveResult { 0 }; // 0: the real re-save and turn

private:
    LWRotateToolkit m_real;
    mutable std::mutex m_mutex;
    std::condition_variable m_gateOpened;
    bool m_gateClosed = false;
    std::atomic<int> m_waiting { 0 };
    QList<QPair<QString, QString>> m_rotateCalls;
    QList<QPair<QString, QString>> m_resaveCalls;
};

} // namespace queuetest
