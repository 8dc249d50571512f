// Test fixtures made at test time: JPEGs compressed with TurboJPEG and Exif/XMP segments built
// byte by byte.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

#include <turbojpeg.h>

#include <functional>

namespace testjpeg {

// Compresses image (converted to RGB888) with TurboJPEG. Empty on failure.
QByteArray encodeJpeg(
    const QImage &image, int quality = 90, int subsamp = TJSAMP_420, bool progressive = false);

// A deterministic picture with detail in every block (gradients, stripes and a disc), so
// lossless operations and orientation mistakes show in the decoded pixels.
QImage syntheticImage(int width, int height, int seed = 0);

// A picture of one colour (RGB888).
QImage solid(int width, int height, QColor color);

// A grey picture whose four corner pixels differ (red, green, blue, yellow, clockwise from the
// top left), so every turn and mirror shows.
QImage corners(int width, int height);

struct ExifOptions
{
    bool bigEndian = false;
    int orientation = 6; // -1: no Orientation entry
    // An ImageDescription entry before Orientation whose count is 274 (the Orientation tag's
    // number), with its 274 bytes of text placed after IFD0.
    bool count274Before = false;
    QByteArray thumbnail; // IFD1 JPEG (empty: no IFD1)
    // Bytes placed right after the thumbnail data, referenced by a MakerNote entry in an Exif
    // sub-IFD (empty: no Exif sub-IFD).
    QByteArray makerNote;
};

// The whole Exif APP1 segment, from the 0xFF 0xE1 marker on. IFD0 holds, in tag order: the
// optional ImageDescription, Orientation (SHORT, count 1), ResolutionUnit (SHORT 2) and the
// optional Exif sub-IFD pointer. Empty if the segment would exceed 65535 bytes.
QByteArray exifSegment(const ExifOptions &options = {});

// A marker segment: 0xFF, marker, the big-endian length and payload. Empty if the payload is longer
// than a segment can hold.
QByteArray segment(quint8 marker, const QByteArray &payload);
// A COM segment holding text.
QByteArray commentSegment(const QByteArray &text);

// An APP1 segment with the XMP namespace header and a small packet (orientation 1).
QByteArray xmpSegment();

// Returns jpeg with segments inserted right after SOI, in the given order. A JFIF APP0 directly
// after SOI is dropped, as Exif files carry the Exif APP1 first. Empty if jpeg has no SOI.
QByteArray insertSegmentsAfterSoi(const QByteArray &jpeg, const QList<QByteArray> &segments);

bool writeFile(const QString &path, const QByteArray &data);
QByteArray readFile(const QString &path); // empty when unreadable

// Decompresses to RGB888 without applying any Orientation. Null on error.
QImage decode(const QByteArray &jpeg);

// Runs action and returns what it wrote to stderr (the debug output of the assertions).
QByteArray captureStderr(const std::function<void()> &action);

} // namespace testjpeg
