// Thumbnail pixels kept compressed in memory, and the small cache of decoded pictures that
// drawing goes through: a folder of thousands of thumbnails holds bitmaps only for what was drawn
// lately.
#pragma once

#include "lwturn.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QThreadPool>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

// Lowers the calling thread's scheduling priority a little (a nice value of 5), once: the
// threads that decode thumbnails ahead then yield the processor to the user-interface thread,
// so a paint never waits for them. For threads made for that work only.
void LWLowerThreadPriority();

// Immutable once packed, so any number of images and threads share one.
class LWPackedPixels
{
public:
    enum class Codec {
        Deflate, // lossless: pictures of few colours (drawings, flat fills, tiny pictures)
        Jpeg, // photographs: TurboJPEG at kJpegQuality, no chroma subsampling
    };
    static constexpr int kJpegQuality = 95;

    // Packs in_pixels (any format; kept as RGB888): losslessly when that takes at most an eighth
    // of the raw size or no more than the JPEG would, else as a JPEG (about a tenth of the raw
    // size for a photograph at 256x256, 40 dB PSNR). Null for a null picture or
    // when memory runs out. Any thread (the folder load packs on its decoding threads).
    static std::shared_ptr<const LWPackedPixels> Pack(const QImage &in_pixels);
    // The same, choosing the codec (for measurements).
    static std::shared_ptr<const LWPackedPixels> Pack(
        const QImage &in_pixels, Codec in_codec, int in_quality = kJpegQuality);

    // The picture as RGB888, or as RGB32, which paints without a conversion; null when memory
    // runs out or for another format. Any thread.
    QImage Unpack(QImage::Format in_format = QImage::Format_RGB888) const;

    QSize Size() const { return m_size; }
    // The bytes held for the pixels.
    size_t ByteSize() const { return size_t(m_data.size()); }
    Codec GetCodec() const { return m_codec; }
    // Unique for the life of the process and never reused, unlike an address: the cache's key.
    uint64_t Id() const { return m_id; }

    LWPackedPixels(QSize in_size, Codec in_codec, QByteArray in_data);

private:
    QSize m_size;
    Codec m_codec;
    QByteArray m_data;
    uint64_t m_id;
};

// The turned pictures drawn lately, up to a byte budget; the least recently drawn go first.
// One short lock guards the table; decoding and turning run outside it. Used for drawing, on
// the user-interface thread.
class LWThumbCache
{
public:
    // Room for a few screens of Large thumbnails (a 256x256 picture takes 256 KiB).
    static constexpr size_t kDefaultCapacity = size_t(64) << 20;

    static LWThumbCache &Instance();

    // in_pixels turned clockwise by in_turn (a quarter turn moves pixels exactly), as RGB32:
    // from the cache, from a cached turn of the same pixels, or decoded. Null for null pixels or
    // when memory runs out.
    QImage Get(const std::shared_ptr<const LWPackedPixels> &in_pixels, Turn in_turn);

    struct Request
    {
        std::shared_ptr<const LWPackedPixels> pixels;
        Turn turn;
    };
    // Decodes the requests the cache lacks on a thread of its own, in order, so that the next
    // paint finds them: what a scroll is about to show. A later call replaces what is left of an
    // earlier one. Returns at once; any thread.
    void Prefetch(std::vector<Request> in_wanted);
    // Waits until no prefetch runs (for tests and measurements).
    void WaitForPrefetch();

    // Bytes of decoded pictures kept at most; a smaller budget drops the oldest at once.
    void SetCapacity(size_t in_bytes);
    size_t Capacity() const;
    void Clear();

    struct Stats
    {
        size_t entries = 0;
        size_t bytes = 0;
        uint64_t hits = 0;
        uint64_t decodes = 0; // misses that decoded the packed pixels (prefetched ones too)
        uint64_t turns = 0; // misses served by turning a cached picture of the same pixels
        uint64_t prefetched = 0; // decodes made ahead by Prefetch
    };
    Stats GetStats() const;

private:
    struct Entry
    {
        uint64_t key;
        QImage image;
    };
    static uint64_t KeyOf(uint64_t in_id, Turn in_turn);
    QImage Fetch(
        const std::shared_ptr<const LWPackedPixels> &in_pixels, Turn in_turn, bool in_ahead);
    void EvictLocked();

    LWThumbCache();
    ~LWThumbCache();

    mutable std::mutex m_lock;
    std::vector<Request> m_ahead; // guarded by m_lock; what Prefetch has left to do, in order
    size_t m_nextAhead = 0; // guarded by m_lock
    std::unique_ptr<QThreadPool> m_prefetcher; // one thread
    std::list<Entry> m_recent; // front: drawn last
    std::unordered_map<uint64_t, std::list<Entry>::iterator> m_index;
    size_t m_capacity = kDefaultCapacity;
    Stats m_stats;
};
