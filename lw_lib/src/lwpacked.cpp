// Packed thumbnail pixels (deflate or TurboJPEG in memory) and the cache of decoded ones.
#include "lwpacked.h"

#include "lwutil.h"

#include <QSysInfo>
#include <QTransform>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace {

// Ids start at 1 and only ever grow. Relaxed order is enough because each id only has to differ
// from every other; no other memory is ordered by it.
std::atomic<uint64_t> g_nextId { 1 };

// One handle per thread and direction, made on first use: a thumbnail is packed on the load's
// decoding threads and unpacked where it is drawn.
tjhandle compressor()
{
    // The handle is made once per thread. If tjInitCompress fails, the null is kept for that
    // thread's whole life, so every later encodeJpeg on the thread returns an empty array at once.
    thread_local const lwutil::TjHandle handle(tjInitCompress());
    return handle.get();
}

tjhandle decompressor()
{
    thread_local const lwutil::TjHandle handle(tjInitDecompress());
    return handle.get();
}

// Returns the image itself when it is already RGB888 and a converted copy otherwise. Both packers,
// and every step after them, count on three bytes per pixel with no alpha.
QImage asRgb888(const QImage &in_pixels)
{
    return in_pixels.format() == QImage::Format_RGB888
        ? in_pixels
        : in_pixels.convertToFormat(QImage::Format_RGB888);
}

// Every in_step-th row without its padding, then deflated. The fastest level: a photograph
// barely deflates at any level, and a flat picture shrinks far enough at this one.
QByteArray deflate(const QImage &in_rgb, int in_step = 1)
{
    // QImage pads each scanline to a multiple of four bytes, so rows are copied one by one to drop
    // that padding. Example: width 101, height 20, step 8 gives row = 303, ceil(20/8) = 3 kept
    // rows (0, 8, 16) and 909 raw bytes.
    const qsizetype row = qsizetype(in_rgb.width()) * 3;
    QByteArray raw(row * ((in_rgb.height() + in_step - 1) / in_step), Qt::Uninitialized);
    char *out = raw.data();
    for (int y = 0; y < in_rgb.height(); y += in_step, out += row)
        std::memcpy(out, in_rgb.constScanLine(y), size_t(row));
    // The array is kept for as long as the packed pixels live, so squeeze drops the capacity that
    // compression left over.
    QByteArray packed = qCompress(raw, 1);
    packed.squeeze();
    return packed;
}

// Whether a sample of the rows deflates to a quarter or less: a photograph's does not, and then
// the whole picture is not deflated at all (that costs ten times the JPEG).
bool mayDeflateWell(const QImage &in_rgb)
{
    // Pictures under 16 rows skip the sample test and are always deflated in full. Example:
    // 400×300 samples ceil(300/8) = 38 rows, so sampled = 400·3·38 = 45600, and the test passes
    // when the deflated sample is at most 11400 bytes.
    constexpr int kStep = 8;
    if (in_rgb.height() < 2 * kStep)
        return true;
    const qsizetype sampled
        = qsizetype(in_rgb.width()) * 3 * ((in_rgb.height() + kStep - 1) / kStep);
    return deflate(in_rgb, kStep).size() * 4 <= sampled;
}

QByteArray encodeJpeg(const QImage &in_rgb, int in_quality)
{
    // The pitch comes from bytesPerLine, so scanline padding is skipped. The sampling is 4:4:4
    // with no flags. The buffer TurboJPEG allocates is handed to owned before any return, and its
    // bytes are copied into the QByteArray.
    tjhandle tj = compressor();
    if (!tj)
        return {};
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const int failed
        = tjCompress2(tj, in_rgb.constBits(), in_rgb.width(), int(in_rgb.bytesPerLine()),
            in_rgb.height(), TJPF_RGB, &buffer, &size, TJSAMP_444, in_quality, 0);
    const lwutil::TjBuffer owned(buffer);
    if (failed != 0 || !buffer)
        return {};
    return QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
}

// Anything whose inflated length is not exactly width·3·height gives a null image. That covers
// data that fails to inflate, since qUncompress then returns an empty array. The packed rows are
// then spread into the padded scanlines.
QImage inflate(const QByteArray &in_data, QSize in_size)
{
    const QByteArray raw = qUncompress(in_data);
    const qsizetype row = qsizetype(in_size.width()) * 3;
    if (raw.size() != row * in_size.height())
        return {};
    QImage image(in_size, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    for (int y = 0; y < in_size.height(); ++y)
        std::memcpy(image.scanLine(y), raw.constData() + row * y, size_t(row));
    return image;
}

// Decodes to RGB888, or to RGB32 (opaque alpha written by the decoder itself).
QImage decodeJpeg(const QByteArray &in_data, QSize in_size, QImage::Format in_format)
{
    // RGB32 pixels are 32-bit words 0xffRRGGBB, so in memory they are B,G,R,A on little-endian and
    // A,R,G,B on big-endian. The two TurboJPEG layouts match those orders, and the pitch comes
    // from the image's own bytesPerLine.
    tjhandle tj = decompressor();
    if (!tj)
        return {};
    QImage image(in_size, in_format);
    if (image.isNull())
        return {};
    const int layout = in_format == QImage::Format_RGB888 ? TJPF_RGB
        : QSysInfo::ByteOrder == QSysInfo::LittleEndian   ? TJPF_BGRA
                                                          : TJPF_ARGB;
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char *>(in_data.constData()),
            static_cast<unsigned long>(in_data.size()), image.bits(), in_size.width(),
            int(image.bytesPerLine()), in_size.height(), layout, 0)
        != 0)
        return {};
    return image;
}

// A null image or no turn gives back the input unchanged.
QImage turned(const QImage &in_image, Turn in_turn)
{
    if (in_turn.IsNone() || in_image.isNull())
        return in_image;
    // Quarter turns are exact pixel moves in Qt (no resampling) and keep the format.
    return in_image.transformed(QTransform().rotate(in_turn.ClockwiseDegrees()));
}
} // namespace

// The lowering runs once per thread. Its flag is set first, so a failure is not retried. errno is
// cleared because getpriority can legitimately return -1. A thread already at nice 5 or above is
// left as it is.
void LWLowerThreadPriority()
{
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    // Linux keeps a nice value per thread; failing leaves the thread as it was.
    const auto self = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0 && nice < 5)
        ::setpriority(PRIO_PROCESS, self, 5);
}

// Every instance takes a fresh id, so two packings of the same pixels never share cache entries.
LWPackedPixels::LWPackedPixels(QSize in_size, Codec in_codec, QByteArray in_data)
    : m_size(in_size)
    , m_codec(in_codec)
    , m_data(std::move(in_data))
    , m_id(g_nextId.fetch_add(1, std::memory_order_relaxed))
{ }

// Deflate wins outright at an eighth of the raw size or less. Example: 200×150 is 90000 raw bytes,
// so a deflate of 11250 bytes or fewer is kept without any JPEG. Otherwise the smaller of the two
// wins, and a tie goes to deflate.
std::shared_ptr<const LWPackedPixels> LWPackedPixels::Pack(const QImage &in_pixels)
{
    if (in_pixels.isNull())
        return {};
    const QImage rgb = asRgb888(in_pixels);
    if (rgb.isNull())
        return {};
    QByteArray lossless = mayDeflateWell(rgb) ? deflate(rgb) : QByteArray();
    const size_t raw = size_t(rgb.width()) * 3 * size_t(rgb.height());
    if (!lossless.isEmpty() && size_t(lossless.size()) <= raw / 8)
        return std::make_shared<const LWPackedPixels>(
            rgb.size(), Codec::Deflate, std::move(lossless));
    QByteArray jpeg = encodeJpeg(rgb, kJpegQuality);
    // The JPEG failed and the sample had ruled out deflate, so the whole picture is deflated after
    // all. Null comes back only when both codecs fail.
    if (jpeg.isEmpty() && lossless.isEmpty())
        lossless = deflate(rgb);
    if (jpeg.isEmpty() || (!lossless.isEmpty() && lossless.size() <= jpeg.size())) {
        if (lossless.isEmpty())
            return {};
        return std::make_shared<const LWPackedPixels>(
            rgb.size(), Codec::Deflate, std::move(lossless));
    }
    return std::make_shared<const LWPackedPixels>(rgb.size(), Codec::Jpeg, std::move(jpeg));
}

// The chosen codec is used with no size comparison; in_quality matters only for Jpeg.
std::shared_ptr<const LWPackedPixels> LWPackedPixels::Pack(
    const QImage &in_pixels, Codec in_codec, int in_quality)
{
    if (in_pixels.isNull())
        return {};
    const QImage rgb = asRgb888(in_pixels);
    if (rgb.isNull())
        return {};
    QByteArray data = in_codec == Codec::Deflate ? deflate(rgb) : encodeJpeg(rgb, in_quality);
    if (data.isEmpty())
        return {};
    return std::make_shared<const LWPackedPixels>(rgb.size(), in_codec, std::move(data));
}

// Any format other than RGB888 or RGB32 gives a null image. JPEG decodes straight into the target
// format, while deflated pixels are converted after inflating.
QImage LWPackedPixels::Unpack(QImage::Format in_format) const
{
    if (in_format != QImage::Format_RGB888 && in_format != QImage::Format_RGB32)
        return {};
    if (m_codec == Codec::Jpeg)
        return decodeJpeg(m_data, m_size, in_format);
    QImage image = inflate(m_data, m_size);
    if (in_format != QImage::Format_RGB888 && !image.isNull())
        image = std::move(image).convertToFormat(in_format);
    return image;
}

// A function-local static is built once, safely under C++11, on the first call. At exit its
// destructor waits for any prefetch still running.
LWThumbCache &LWThumbCache::Instance()
{
    static LWThumbCache cache;
    return cache;
}

// The low two bits hold the number of quarter turns. Example: id 5 turned 270° gives 5<<2 | 3 =
// 23.
uint64_t LWThumbCache::KeyOf(uint64_t in_id, Turn in_turn)
{
    return in_id << 2 | uint64_t(in_turn.ClockwiseDegrees() / 90);
}

QImage LWThumbCache::Get(const std::shared_ptr<const LWPackedPixels> &in_pixels, Turn in_turn)
{
    return Fetch(in_pixels, in_turn, false);
}

// A hit moves its entry to the front of the recency list. On a miss, the cached image of another
// turn is preferred to decoding. The decode or turn runs without the lock so that other threads
// can use the cache meanwhile. The result is then inserted under the lock again.
QImage LWThumbCache::Fetch(
    const std::shared_ptr<const LWPackedPixels> &in_pixels, Turn in_turn, bool in_ahead)
{
    if (!in_pixels)
        return {};
    const uint64_t id = in_pixels->Id();
    QImage source;
    Turn sourceTurn;
    {
        const std::lock_guard lock(m_lock);
        const auto found = m_index.find(KeyOf(id, in_turn));
        if (found != m_index.end()) {
            m_recent.splice(m_recent.begin(), m_recent, found->second);
            ++m_stats.hits;
            return found->second->image;
        }
        // Another turn of the same pixels, as right after a press: turning it beats decoding.
        for (const Turn other : { Turn::FromDegrees(0), Turn::FromDegrees(90),
                 Turn::FromDegrees(180), Turn::FromDegrees(-90) }) {
            const auto cached = m_index.find(KeyOf(id, other));
            if (cached != m_index.end()) {
                source = cached->second->image;
                sourceTurn = other;
                break;
            }
        }
    }
    QImage image;
    if (!source.isNull()) {
        // The turn applied is the one that takes the cached turn to the wanted turn, so the cached
        // copy is never decoded again.
        image = turned(source, in_turn + sourceTurn.Inverse());
    } else {
        // Every cached image is RGB32, whichever codec packed it.
        image = turned(in_pixels->Unpack(QImage::Format_RGB32), in_turn);
    }
    if (image.isNull())
        return {};
    const std::lock_guard lock(m_lock);
    // decodes and turns split the misses by how they were filled; prefetched counts only the
    // decodes done ahead of drawing.
    ++(source.isNull() ? m_stats.decodes : m_stats.turns);
    if (in_ahead && source.isNull())
        ++m_stats.prefetched;
    const uint64_t key = KeyOf(id, in_turn);
    const auto found = m_index.find(key);
    if (found != m_index.end()) {
        // Another thread drew the same picture meanwhile.
        m_recent.splice(m_recent.begin(), m_recent, found->second);
        return found->second->image;
    }
    // Insertion comes before eviction. An image larger than the whole capacity is evicted at once
    // but is still returned to the caller.
    m_recent.push_front({ key, image });
    m_index.emplace(key, m_recent.begin());
    m_stats.bytes += size_t(image.sizeInBytes());
    EvictLocked();
    return image;
}

LWThumbCache::LWThumbCache()
    : m_prefetcher(std::make_unique<QThreadPool>())
{
    // One worker thread, so prefetch requests are fetched one at a time in list order.
    m_prefetcher->setMaxThreadCount(1);
}

// The list is emptied before the wait so that a running task finds nothing left and returns.
// Without this, the wait would last for the whole remaining list.
LWThumbCache::~LWThumbCache()
{
    {
        const std::lock_guard lock(m_lock);
        m_ahead.clear();
        m_nextAhead = 0;
    }
    m_prefetcher->waitForDone();
}

// A task that runs out of entries empties the list under the lock, so start is true exactly when
// no task still has entries left. If a task is finishing its last Fetch, a second task is queued;
// with one pool thread it runs after the first.
void LWThumbCache::Prefetch(std::vector<Request> in_wanted)
{
    bool start = false;
    {
        const std::lock_guard lock(m_lock);
        // A run in progress goes on with the new list; otherwise one is started.
        start = m_nextAhead >= m_ahead.size();
        m_ahead = std::move(in_wanted);
        m_nextAhead = 0;
    }
    if (!start)
        return;
    m_prefetcher->start([this] {
        LWLowerThreadPriority();
        for (;;) {
            Request next;
            {
                const std::lock_guard lock(m_lock);
                while (m_nextAhead < m_ahead.size()) {
                    // Entries without pixels or already cached are skipped. A chosen entry is
                    // moved out of the list, and Fetch runs outside the lock.
                    Request &candidate = m_ahead[m_nextAhead++];
                    if (candidate.pixels
                        && !m_index.contains(KeyOf(candidate.pixels->Id(), candidate.turn))) {
                        next = std::move(candidate);
                        break;
                    }
                }
                if (!next.pixels) {
                    m_ahead.clear();
                    m_nextAhead = 0;
                    return;
                }
            }
            Fetch(next.pixels, next.turn, true);
        }
    });
}

// This returns only once the task has drained the list. That includes any list handed to Prefetch
// while it ran.
void LWThumbCache::WaitForPrefetch()
{
    m_prefetcher->waitForDone();
}

// The caller must hold m_lock. Entries leave from the back, the least recently used, until the
// total fits; a capacity of 0 empties the cache.
void LWThumbCache::EvictLocked()
{
    while (m_stats.bytes > m_capacity && !m_recent.empty()) {
        const Entry &oldest = m_recent.back();
        m_stats.bytes -= size_t(oldest.image.sizeInBytes());
        m_index.erase(oldest.key);
        m_recent.pop_back();
    }
    m_stats.entries = m_recent.size();
}

// Shrinking evicts at once; growing brings nothing back.
void LWThumbCache::SetCapacity(size_t in_bytes)
{
    const std::lock_guard lock(m_lock);
    m_capacity = in_bytes;
    EvictLocked();
}

size_t LWThumbCache::Capacity() const
{
    const std::lock_guard lock(m_lock);
    return m_capacity;
}

// The counters are reset as well. The prefetch list is not touched, so a running task goes on
// filling the cache.
void LWThumbCache::Clear()
{
    const std::lock_guard lock(m_lock);
    m_recent.clear();
    m_index.clear();
    m_stats = Stats {};
}

LWThumbCache::Stats LWThumbCache::GetStats() const
{
    const std::lock_guard lock(m_lock);
    Stats stats = m_stats;
    // entries is taken from the list itself rather than from the last eviction.
    stats.entries = m_recent.size();
    return stats;
}
