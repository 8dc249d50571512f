// LWImage, the folder thumbnail load over the browse, and lossless file turns.
#include "lwimg.h"
#include "lwturn.h"

#include "lwbrowse.h"
#include "lwcodes.h"
#include "lwerr.h"
#include "lwxform.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QThread>
#include <memory>
#include <optional>

LWImage::LWImage(const std::string &in_path, const LWBitmap &in_bitmap)
    : m_fillColor(0)
{
    const int result = LWBitmapCopy(&m_bitmap, in_bitmap);
    if (result != lwcode::kSuccess)
        throw new LWImageException(result, "LWImage::LWImage()");
    m_szPath = in_path;
}

LWImage::LWImage(const LWImage &in_other)
    : m_fillColor(0)
{
    const int result = LWBitmapCopy(&m_bitmap, in_other.GetBitmap());
    if (result != lwcode::kSuccess)
        throw new LWImageException(result, "LWImage::LWImage()");
    m_szPath = in_other.m_szPath;
    m_fillColor = in_other.m_fillColor;
}

LWImage::~LWImage()
{
    LWBitmapRelease(&m_bitmap);
}

void LWImage::Rotate(int in_angle)
{
    Turn turn;
    if (LW_ASSERT(in_angle == -90 || in_angle == 90 || in_angle == 180))
        turn = Turn::FromDegrees(in_angle);
    // The pixels are shared with the copy until the rotation writes new ones, so the turn itself
    // runs outside the lock.
    LWBitmap turned = GetBitmap();
    const int result = LWBitmapRotate(&turned, turn.ClockwiseDegrees() * 100, 0, m_fillColor);
    if (result != lwcode::kSuccess)
        throw new LWImageException(result, "LWImage::Rotate()");
    const std::lock_guard lock(m_bitmapLock);
    m_bitmap = std::move(turned);
}

void LWImage::SetBitmap(const LWBitmap &in_bitmap)
{
    const std::lock_guard lock(m_bitmapLock);
    m_bitmap = in_bitmap;
}

void LWImage::Display(QPainter *in_dc, int in_x, int in_y)
{
    const LWBitmap bitmap = GetBitmap();
    const QSize size = LWBitmapDisplaySize(bitmap);
    const int result = LWBitmapPaint(in_dc, bitmap, QRect(in_x, in_y, size.width(), size.height()));
    if (result != lwcode::kSuccess)
        throw new LWImageException(result, "LWImage::Display()");
}

std::string LWImage::GetPath() const
{
    return m_szPath;
}

void LWImage::SetPath(const std::string &in_path)
{
    m_szPath = in_path;
}

namespace {
// Index of the last separator, searched from the end down to index 1; 0 when there is none.
// Only '/' separates: on this platform a backslash is an ordinary character of a file name.
size_t lastSeparator(const std::string &in_path)
{
    for (size_t i = in_path.size(); i-- > 1;) {
        if (in_path[i] == '/')
            return i;
    }
    return 0;
}
} // namespace

std::string LWImage::GetFolder() const
{
    const size_t separator = lastSeparator(m_szPath);
    return separator ? m_szPath.substr(0, separator) : m_szPath;
}

std::string LWImage::GetFileName() const
{
    const size_t separator = lastSeparator(m_szPath);
    return separator ? m_szPath.substr(separator + 1) : std::string();
}

QSize LWImage::GetDisplaySize() const
{
    return LWBitmapDisplaySize(GetBitmap());
}

LWBitmap LWImage::GetBitmap() const
{
    const std::lock_guard lock(m_bitmapLock);
    return m_bitmap;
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
        if (m_window && m_window->thread() == QThread::currentThread())
            m_window->installEventFilter(this);
        if (m_application && m_application->thread() == QThread::currentThread())
            m_application->installEventFilter(this);
    }

    ~CloseWatcher() override
    {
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
        return false;
    }

private:
    QPointer<QObject> m_window;
    QPointer<QObject> m_application;
    bool m_closed = false;
};

struct BrowseContext
{
    CloseWatcher *watcher;
    LWThumbnailCallback callback;
    void *data;
    LWSkipCallback skipped;
};

int browseCallback(const LWBitmap &in_bitmap, const std::string &in_path, int in_status,
    const char *in_reason, void *in_data)
{
    auto *context = static_cast<BrowseContext *>(in_data);
    if (context->watcher->closed())
        return 0;
    if (in_status != lwcode::kSuccess && in_status != lwcode::kCancelled && context->skipped) {
        const char *text = in_reason ? in_reason : ToolkitErrorText(in_status);
        context->skipped(in_path, in_status, text ? text : "Unknown error", context->data);
    }
    if (in_status == lwcode::kSuccess) {
        std::optional<LWImage> image;
        try {
            image.emplace(in_path, in_bitmap);
        } catch (LWException *raw) {
            const std::unique_ptr<LWException> error(raw);
        }
        if (image && context->callback && !context->callback(&*image, context->data))
            return 0;
    }
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    return context->watcher->closed() ? 0 : 1;
}
} // namespace

int LWLoadThumbnails(QObject *in_window, const std::string &in_folder, QSize in_size,
    const std::string &in_pattern, QRgb in_matte, bool in_subfolders,
    LWThumbnailCallback in_callback, void *in_data, LWSkipCallback in_skipped)
{
    CloseWatcher watcher(in_window);
    BrowseContext context { &watcher, in_callback, in_data, in_skipped };
    const LWThumbnailSettings settings { in_size, in_matte, LWStoredThumbnail::Prefer };
    const int result
        = LWBrowseFolder(in_folder, in_pattern, settings, in_subfolders, browseCallback, &context);
    if (result == lwcode::kSuccess || result == lwcode::kEnded)
        return result;
    throw new LWImageException(result, "LWLoadThumbnails()");
}

int LWRotateFile(
    const std::string &in_source, const std::string &in_dest, int in_code, LWTurnKind *out_pKind)
{
    const int result = LWTransformJpegFile(in_source, in_dest, in_code, out_pKind);
    if (result != lwcode::kSuccess)
        throw new LWImageException(result, "LWRotateFile()");
    return result;
}
