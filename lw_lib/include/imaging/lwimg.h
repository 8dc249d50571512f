// LWImage (a file path with its thumbnail bitmap), folder thumbnail loading and lossless file
// turns.
#pragma once

#include "lwbitmap.h"
#include "lwpacked.h"

#include <QRgb>
#include <QSize>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QObject;
class QPainter;
enum class LWTurnKind;

class LWImage
{
public:
    // Both constructors copy the bitmap (the source stays with its owner): packed into memory
    // (see LWPackedPixels); failure throws LWImageException* with "LWImage::LWImage()".
    LWImage(const std::string &in_path, const LWBitmap &in_bitmap);
    // Takes pixels packed already (by the folder load's decoding threads); null for none.
    // in_orientation as LWBitmap's.
    LWImage(const std::string &in_path, std::shared_ptr<const LWPackedPixels> in_pixels,
        int in_orientation);
    // Shares the other image's packed pixels (they never change) and takes its turn.
    LWImage(const LWImage &in_other);
    LWImage &operator=(const LWImage &) = delete;
    virtual ~LWImage();

    // -90, 90 or 180; throws LWImageException* with "LWImage::Rotate()". The turn is kept with
    // the packed pixels and applied when they are drawn, so it costs no decode and Display on
    // another thread never waits for it.
    virtual void Rotate(int in_angle);
    // Draws the whole bitmap, turned, with its top-left corner at (x, y), decoding it through
    // LWThumbCache; never takes the document lock. Called on the user-interface thread.
    virtual void Display(QPainter *in_dc, int in_x, int in_y);
    // Has LWThumbCache decode the pictures of in_images ahead, in order, off the calling thread
    // (see LWThumbCache::Prefetch): those a scroll is about to show. User-interface thread.
    static void PrefetchDisplay(const std::vector<LWImage *> &in_images);

    std::string GetPath() const;
    void SetPath(const std::string &in_path);
    std::string GetFolder() const;
    std::string GetFileName() const;
    // From the packed size and the turn: decodes nothing.
    QSize GetDisplaySize() const;
    void SetFillColor(QRgb in_color) { m_fillColor = in_color; }
    QRgb GetFillColor() const { return m_fillColor; }

    // The bitmap as drawn (turned), decoded afresh (safe from any thread; not for drawing).
    LWBitmap GetBitmap() const;
    // Replaces the bitmap whole, packing it, with no turn (safe from any thread).
    void SetBitmap(const LWBitmap &in_bitmap);
    // Takes in_source's packed pixels (shared) with its turn and in_extra on top (safe from any
    // thread).
    void SetThumbnail(const LWImage &in_source, Turn in_extra);
    // The turn applied when the packed pixels are drawn.
    Turn GetTurn() const;
    std::shared_ptr<const LWPackedPixels> GetPackedPixels() const;

protected:
    // Guarded by its owner's lock: for a PVRImage the document lock (the worker points the image
    // at the written file under it); a bare LWImage belongs to one thread.
    std::string m_szPath;
    QRgb m_fillColor; // set before the image is shared, then only read

private:
    struct Thumb
    {
        std::shared_ptr<const LWPackedPixels> pixels; // null: nothing to draw
        int orientation = 1; // codes 4, 5, 7 and 8 are displayed with width and height swapped
        Turn turn; // clockwise, applied when drawn
    };
    Thumb GetThumb() const;

    // The image's own short lock: the worker turns the image back while the grid paints.
    mutable std::mutex m_thumbLock;
    Thumb m_thumb; // guarded by m_thumbLock; replaced whole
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
