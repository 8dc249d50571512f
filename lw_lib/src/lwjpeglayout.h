// Private to the imaging library: what the marker walk learns about a JPEG in memory, what its
// frame allows, and the memory a turn, a re-save or a decode of it needs at most.
#pragma once

#include <cstddef>
#include <cstdint>

// What the marker walk learns about a JPEG held in memory.
struct LWJpegLayout
{
    int sofMarker = 0; // 0xC0 to 0xCF, the frame's coding process
    int precision = 0;
    int width = 0;
    int height = 0;
    int components = 0;
    int maxH = 1; // largest sampling factors of the frame
    int maxV = 1;
    size_t imageEnd = 0; // just past EOI; the bytes after it belong to no picture
    int segments = 0; // marker segments with a length field, in the whole file
    int scans = 0;
    int firstScanComponents = 0;
    uint8_t hSamp[4] = {}; // sampling factors of the first four components
    uint8_t vSamp[4] = {};
};

// More marker segments than any camera writes; the library keeps saved segments in a list it
// walks for each new one, so a flood of them would take minutes.
inline constexpr int kLWMaxSegments = 4096;

enum class LWJpegParse { Ok, NotJpeg, Corrupt, TooManySegments };

// Walks the markers from SOI through every scan to EOI. NotJpeg: no SOI or no valid header;
// Corrupt: the header is a JPEG's but the data is broken or ends before EOI; TooManySegments: the
// walk met more than kLWMaxSegments segments (it stops there). out_pLayout receives what the walk
// learned also when it fails, so a frame header seen before damage can still be judged.
LWJpegParse LWParseJpegLayout(const uint8_t *in_data, size_t in_size, LWJpegLayout *out_pLayout);

// Estimates, from the frame and scan headers, the bytes the library needs at most to turn the
// picture (both coefficient sets, or the re-encoder's planes and buffers), to re-save it, and to
// decode it at in_scaleNum / in_scaleDenom. The estimates are generous, never short.
uint64_t LWTurnMemoryNeed(const LWJpegLayout &in_layout, int in_code, size_t in_fileSize);
uint64_t LWResaveMemoryNeed(const LWJpegLayout &in_layout, size_t in_fileSize);
uint64_t LWDecodeMemoryNeed(const LWJpegLayout &in_layout, int in_scaleNum, int in_scaleDenom);

// True for frames the library can decode: 8-bit samples, DCT-based, a known height.
bool LWIsDecodableFrame(const LWJpegLayout &in_layout);

// True when the turn (4, 8 or 12) keeps every block whole, so the perfect transform takes it.
bool LWIsPerfectTurn(const LWJpegLayout &in_layout, int in_code);

// True when the turn keeps every 8x8 block of the luma whole (its edge that the turn brings to the
// top or the left lies on the block grid) though not every MCU, for a picture of a luma and two
// colour components of one block an MCU each (4:2:0, 4:2:2, 4:4:0, 4:1:1).
bool LWIsLumaTurn(const LWJpegLayout &in_layout, int in_code);
