// LWImage (a file path with its thumbnail bitmap), folder thumbnail loading and lossless file
// turns.
#pragma once

#include "lwbitmap.h"

#include <QRgb>
#include <QSize>
#include <mutex>
#include <string>

class QObject;
class QPainter;
enum class LWTurnKind;

class LWImage
{
public:
    // Both constructors copy the bitmap (the source stays with its owner); failure throws
    // LWImageException* with "LWImage::LWImage()".
    LWImage(const std::string &in_path, const LWBitmap &in_bitmap);
    LWImage(const LWImage &in_other);
    LWImage &operator=(const LWImage &) = delete;
    virtual ~LWImage();

    // -90, 90 or 180; throws LWImageException* with "LWImage::Rotate()". The turned bitmap is
    // built aside and swapped in whole, so Display on another thread never waits for the turn.
    virtual void Rotate(int in_angle);
    // Draws the whole bitmap with its top-left corner at (x, y); never takes the document lock.
    virtual void Display(QPainter *in_dc, int in_x, int in_y);

    std::string GetPath() const;
    void SetPath(const std::string &in_path);
    std::string GetFolder() const;
    std::string GetFileName() const;
    QSize GetDisplaySize() const;
    void SetFillColor(QRgb in_color) { m_fillColor = in_color; }
    QRgb GetFillColor() const { return m_fillColor; }

    // A copy of the current bitmap (safe from any thread).
    LWBitmap GetBitmap() const;
    // Replaces the bitmap whole (safe from any thread).
    void SetBitmap(const LWBitmap &in_bitmap);

protected:
    // Guarded by its owner's lock: for a PVRImage the document lock (the worker points the image
    // at the written file under it); a bare LWImage belongs to one thread.
    std::string m_szPath;
    LWBitmap m_bitmap; // guarded by m_bitmapLock; replaced whole, never changed in place
    QRgb m_fillColor; // set before the image is shared, then only read

private:
    // The image's own short lock: the worker swaps a turned bitmap in while the grid paints.
    mutable std::mutex m_bitmapLock;
};

// Called once per thumbnail on the browsing thread; the image lives only during the call.
// Return false to end the browse.
using LWThumbnailCallback = bool (*)(LWImage *in_image, void *in_data);

// Called on the browsing thread for each matching file that gives no image: in_status is the
// toolkit code, in_reason a sentence saying why.
using LWSkipCallback = void (*)(
    const std::string &in_path, int in_status, const std::string &in_reason, void *in_data);

// Walks a folder and hands one LWImage per matching file to the callback, processing events
// between files; a close of in_window (or a quit) ends it. Files that give no image go to
// in_skipped when it is set (with the same in_data). Returns 1 or 0; throws LWImageException*
// with "LWLoadThumbnails()" on any other result (-10: folder not found).
int LWLoadThumbnails(QObject *in_window, const std::string &in_folder, QSize in_size,
    const std::string &in_pattern, QRgb in_matte, bool in_subfolders,
    LWThumbnailCallback in_callback, void *in_data, LWSkipCallback in_skipped = nullptr);

// Transform codes: 4 (+90), 8 (180), 12 (-90). Returns 1 once the destination holds the turned
// JPEG; throws LWImageException* with "LWRotateFile()" otherwise. out_pKind, when given, tells
// how the turn was made (see LWTurnKind in lwxform.h).
int LWRotateFile(const std::string &in_source, const std::string &in_dest, int in_code,
    LWTurnKind *out_pKind = nullptr);

// Called at the start of every task on the library's own threads (the thumbnail decode pool), so
// the program can prepare each thread (e.g. its alternate signal stack). Set once at start-up.
void LWSetThreadStartHook(void (*in_hook)());
