// Thumbnail pixels kept compressed in memory, and the small cache of decoded pictures that
// drawing goes through: a folder of thousands of thumbnails holds bitmaps only for what was drawn
// lately.
#pragma once

#include "lwturn.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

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

    // The picture as RGB888; null when memory runs out. Any thread.
    QImage Unpack() const;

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
    // Room for a few screens of Large thumbnails (a 256x256 picture takes 192 KiB).
    static constexpr size_t kDefaultCapacity = size_t(64) << 20;

    static LWThumbCache &Instance();

    // in_pixels turned clockwise by in_turn (a quarter turn moves pixels exactly): from the
    // cache, from a cached turn of the same pixels, or decoded. Null for null pixels or when
    // memory runs out.
    QImage Get(const std::shared_ptr<const LWPackedPixels> &in_pixels, Turn in_turn);

    // Bytes of decoded pictures kept at most; a smaller budget drops the oldest at once.
    void SetCapacity(size_t in_bytes);
    size_t Capacity() const;
    void Clear();

    struct Stats
    {
        size_t entries = 0;
        size_t bytes = 0;
        uint64_t hits = 0;
        uint64_t decodes = 0; // misses that decoded the packed pixels
        uint64_t turns = 0; // misses served by turning a cached picture of the same pixels
    };
    Stats GetStats() const;

private:
    struct Entry
    {
        uint64_t key;
        QImage image;
    };
    static uint64_t KeyOf(uint64_t in_id, Turn in_turn);
    void EvictLocked();

    mutable std::mutex m_lock;
    std::list<Entry> m_recent; // front: drawn last
    std::unordered_map<uint64_t, std::list<Entry>::iterator> m_index;
    size_t m_capacity = kDefaultCapacity;
    Stats m_stats;
};
