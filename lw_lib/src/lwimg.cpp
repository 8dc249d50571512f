// LWImage, the folder thumbnail load over the browse, and lossless file turns.
#include "lwimg.h"
#include "lwpathparts.h"
#include "lwturn.h"

#include "lwbrowse.h"
#include "lwcodes.h"
#include "lwerr.h"
#include "lwxform.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRect>
#include <QThread>
#include <memory>

// A null bitmap leaves the thumb without pixels. A failed pack throws a pointer to a new
// LWImageException, so the catcher receives a pointer rather than an object.
LWImage::LWImage(const std::string &in_path, const LWBitmap &in_bitmap)
    : m_fillColor(0)
{
    if (!in_bitmap.pixels.isNull()) {
        m_thumb.pixels = LWPackedPixels::Pack(in_bitmap.pixels);
        if (!m_thumb.pixels)
            throw new LWImageException(lwcode::kNoMemory, "LWImage::LWImage()");
    }
    m_thumb.orientation = in_bitmap.orientation;
    m_szPath = in_path;
}

// The packed pixels are shared as they are, not packed again; browseCallback builds its images
// this way with orientation 1.
LWImage::LWImage(
    const std::string &in_path, std::shared_ptr<const LWPackedPixels> in_pixels, int in_orientation)
    : m_szPath(in_path)
    , m_fillColor(0)
{
    m_thumb.pixels = std::move(in_pixels);
    m_thumb.orientation = in_orientation;
}

// m_thumbLock is not copied, so the copy gets its own lock, and the source's thumb is read under
// the source's lock.
LWImage::LWImage(const LWImage &in_other)
    : m_szPath(in_other.m_szPath)
    , m_fillColor(in_other.m_fillColor)
    , m_thumb(in_other.GetThumb())
{ }

LWImage::~LWImage() = default;

// An angle the assertion refuses leaves turn at its default. The turn is added to the stored one,
// and the packed pixels are never changed: the sum is applied only in GetBitmap and in the thumb
// cache lookup of Display.
void LWImage::Rotate(int in_angle)
{
    Turn turn;
    if (LW_ASSERT(in_angle == -90 || in_angle == 90 || in_angle == 180))
        turn = Turn::FromDegrees(in_angle);
    const std::lock_guard lock(m_thumbLock);
    m_thumb.turn = m_thumb.turn + turn;
}

void LWImage::SetBitmap(const LWBitmap &in_bitmap)
{
    // The pack runs before the lock is taken, and a failure throws before m_thumb changes, so the
    // old thumb survives. The new thumb keeps its default turn, which drops any earlier Rotate.
    Thumb thumb;
    if (!in_bitmap.pixels.isNull()) {
        thumb.pixels = LWPackedPixels::Pack(in_bitmap.pixels);
        if (!thumb.pixels)
            throw new LWImageException(lwcode::kNoMemory, "LWImage::SetBitmap()");
    }
    thumb.orientation = in_bitmap.orientation;
    const std::lock_guard lock(m_thumbLock);
    m_thumb = std::move(thumb);
}

void LWImage::SetThumbnail(const LWImage &in_source, Turn in_extra)
{
    // Only one lock is held at a time: the source's inside GetThumb, then ours. So this works when
    // in_source is this image, and two images copying from each other cannot deadlock.
    Thumb thumb = in_source.GetThumb();
    thumb.turn = thumb.turn + in_extra;
    const std::lock_guard lock(m_thumbLock);
    m_thumb = std::move(thumb);
}

void LWImage::Display(QPainter *in_dc, int in_x, int in_y)
{
    // A copy is taken, so a concurrent SetBitmap or Rotate cannot change the pixels or the turn in
    // the middle of the paint.
    const Thumb thumb = GetThumb();
    LWBitmap bitmap;
    bitmap.orientation = thumb.orientation;
    // An unusable device context is refused by the paint below, before anything is decoded.
    if (thumb.pixels && in_dc && in_dc->isActive()) {
        bitmap.pixels = LWThumbCache::Instance().Get(thumb.pixels, thumb.turn);
        if (bitmap.pixels.isNull())
            throw new LWImageException(lwcode::kNoMemory, "LWImage::Display()");
    }
    // The paint rectangle starts at (in_x, in_y). Without pixels the bitmap stays empty and
    // LWBitmapPaint's result decides; any code but kSuccess throws.
    const QSize size = LWBitmapDisplaySize(bitmap);
    const int result = LWBitmapPaint(in_dc, bitmap, QRect(in_x, in_y, size.width(), size.height()));
    if (result != lwcode::kSuccess)
        throw new LWImageException(result, "LWImage::Display()");
}

// Null images and images without pixels are skipped. The rest are asked for with the same
// pixels-and-turn pair that Display passes to Get.
void LWImage::PrefetchDisplay(const std::vector<LWImage *> &in_images)
{
    std::vector<LWThumbCache::Request> wanted;
    wanted.reserve(in_images.size());
    for (const LWImage *image : in_images) {
        if (!image)
            continue;
        const Thumb thumb = image->GetThumb();
        if (thumb.pixels)
            wanted.push_back({ thumb.pixels, thumb.turn });
    }
    LWThumbCache::Instance().Prefetch(std::move(wanted));
}

std::string LWImage::GetPath() const
{
    return m_szPath;
}

void LWImage::SetPath(const std::string &in_path)
{
    m_szPath = in_path;
}

// A separator at index 0 counts as none: a path without one is all folder and no file name.
std::string LWImage::GetFolder() const
{
    // A path without a usable separator returns the whole path, where LWImageFile::GetFolder
    // returns an empty string.
    LWPathParts parts = LWSplitPath(m_szPath);
    return parts.nameStart > 1 ? std::move(parts.folder) : m_szPath;
}

std::string LWImage::GetFileName() const
{
    LWPathParts parts = LWSplitPath(m_szPath);
    return parts.nameStart > 1 ? std::move(parts.name) : std::string();
}

QSize LWImage::GetDisplaySize() const
{
    const Thumb thumb = GetThumb();
    if (!thumb.pixels)
        return QSize(0, 0);
    // For example, 160x120 packed pixels under a quarter turn become 120x160 before LWDisplaySize
    // applies the orientation.
    QSize size = thumb.pixels->Size();
    if (thumb.turn.IsQuarter())
        size.transpose();
    return LWDisplaySize(size, thumb.orientation);
}

LWBitmap LWImage::GetBitmap() const
{
    const Thumb thumb = GetThumb();
    LWBitmap bitmap;
    bitmap.orientation = thumb.orientation;
    if (thumb.pixels) {
        // Each call unpacks a fresh bitmap. The angle goes to LWBitmapRotate as degrees times 100,
        // so a quarter turn clockwise passes 9000. A failed unpack returns a bitmap with null
        // pixels instead of throwing.
        bitmap.pixels = thumb.pixels->Unpack();
        if (!bitmap.pixels.isNull() && !thumb.turn.IsNone())
            LWBitmapRotate(&bitmap, thumb.turn.ClockwiseDegrees() * 100, 0, m_fillColor);
    }
    return bitmap;
}

Turn LWImage::GetTurn() const
{
    return GetThumb().turn;
}

std::shared_ptr<const LWPackedPixels> LWImage::GetPackedPixels() const
{
    return GetThumb().pixels;
}

LWImage::Thumb LWImage::GetThumb() const
{
    // The returned copy holds its own shared_ptr, so its pixels stay alive even if SetBitmap
    // replaces the thumb afterwards.
    const std::lock_guard lock(m_thumbLock);
    return m_thumb;
}

namespace {
// Ends the browse on a close of the main window or a quit of the application. Installed only on
// objects of the browsing thread (event filters cannot cross threads).
class CloseWatcher : public QObject
{
public:
    explicit CloseWatcher(QObject *in_window)
        : m_window(in_window)
        , m_application(QCoreApplication::instance())
    {
        // An object on another thread gets no filter, and its close or quit is never seen.
        if (m_window && m_window->thread() == QThread::currentThread())
            m_window->installEventFilter(this);
        if (m_application && m_application->thread() == QThread::currentThread())
            m_application->installEventFilter(this);
    }

    ~CloseWatcher() override
    {
        // A QPointer becomes null when its object is destroyed, so filters are removed only from
        // objects still alive.
        if (m_window)
            m_window->removeEventFilter(this);
        if (m_application)
            m_application->removeEventFilter(this);
    }

    bool closed() const { return m_closed; }

protected:
    bool eventFilter(QObject *in_watched, QEvent *in_event) override
    {
        if ((in_watched == m_window && in_event->type() == QEvent::Close)
            || (in_watched == m_application && in_event->type() == QEvent::Quit))
            m_closed = true;
        // The events are only recorded and still reach the window and the application.
        return false;
    }

private:
    QPointer<QObject> m_window;
    QPointer<QObject> m_application;
    bool m_closed = false;
};

// Lives on LWLoadThumbnails' stack and reaches browseCallback as in_data through LWBrowseFolder.
struct BrowseContext
{
    CloseWatcher *watcher;
    LWThumbnailCallback callback;
    void *data;
    LWSkipCallback skipped;
};

// Returns 0 once the window has closed or the caller's callback declined, and 1 otherwise.
int browseCallback(const std::shared_ptr<const LWPackedPixels> &in_pixels,
    const std::string &in_path, int in_status, const char *in_reason, void *in_data)
{
    auto *context = static_cast<BrowseContext *>(in_data);
    if (context->watcher->closed())
        return 0;
    // A cancelled file is neither reported as skipped nor delivered.
    if (in_status != lwcode::kSuccess && in_status != lwcode::kCancelled && context->skipped) {
        const char *text = in_reason ? in_reason : ToolkitErrorText(in_status);
        context->skipped(in_path, in_status, text ? text : "Unknown error", context->data);
    }
    if (in_status == lwcode::kSuccess) {
        // The image lives only for this call; a callback that keeps it must copy it. The copy
        // shares the pixels.
        LWImage image(in_path, in_pixels, 1);
        if (context->callback && !context->callback(&image, context->data))
            return 0;
    }
    // Lets a pending Close or Quit reach the watcher between files, which is why closed() is
    // checked again afterwards.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    return context->watcher->closed() ? 0 : 1;
}
} // namespace

int LWLoadThumbnails(QObject *in_window, const std::string &in_folder, QSize in_size,
    const std::string &in_pattern, QRgb in_matte, bool in_subfolders,
    LWThumbnailCallback in_callback, void *in_data, LWSkipCallback in_skipped)
{
    // The filters last only for the browse: the watcher's destructor removes them whether this
    // returns or throws.
    CloseWatcher watcher(in_window);
    BrowseContext context { &watcher, in_callback, in_data, in_skipped };
    const LWThumbnailSettings settings { in_size, in_matte, LWStoredThumbnail::Prefer };
    const int result
        = LWBrowseFolder(in_folder, in_pattern, settings, in_subfolders, browseCallback, &context);
    // kEnded is returned like success; every other code throws.
    if (result == lwcode::kSuccess || result == lwcode::kEnded)
        return result;
    throw new LWImageException(result, "LWLoadThumbnails()");
}

int LWRotateFile(
    const std::string &in_source, const std::string &in_dest, int in_code, LWTurnKind *out_pKind)
{
    const LWTurnResult done
        = LWTurnFile({ in_source, in_dest, Turn::FromCode(in_code), false, {} });
    // The kind is stored even when the turn failed, before the throw.
    if (out_pKind)
        *out_pKind = done.kind;
    if (done.code != lwcode::kSuccess)
        throw new LWImageException(done.code, "LWRotateFile()");
    return done.code;
}
