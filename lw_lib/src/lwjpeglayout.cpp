// The marker walk over a JPEG in memory, what its frame allows, and the memory a turn, a re-save
// or a decode of it needs at most.
#include "lwjpeglayout.h"
#include "lwturn.h"
#include "lwutil.h"

#include <algorithm>
#include <cstring>

#include <jpeglib.h>

namespace {

using lwutil::readBE16;

bool isFrameMarker(int in_code)
{
    return in_code >= 0xC0 && in_code <= 0xCF && in_code != 0xC4 && in_code != 0xC8
        && in_code != 0xCC;
}

// The sampling this turn handles: a luma component with the largest factors, two colour
// components of one block an MCU, and an MCU of at most 4 blocks each way that is a power of two,
// so a luma edge on the block grid is also on the colour samples' grid.
bool hasLumaAndColour(const LWJpegLayout &in_layout)
{
    if (in_layout.components != 3 || in_layout.hSamp[0] != in_layout.maxH
        || in_layout.vSamp[0] != in_layout.maxV)
        return false;
    const auto powerOfTwo = [](int in_n) { return in_n == 1 || in_n == 2 || in_n == 4; };
    return powerOfTwo(in_layout.maxH) && powerOfTwo(in_layout.maxV) && in_layout.hSamp[1] == 1
        && in_layout.vSamp[1] == 1 && in_layout.hSamp[2] == 1 && in_layout.vSamp[2] == 1;
}

// Every block of a Huffman-coded picture costs at least one bit (its DC difference), in at
// least one scan per component. A header that claims more blocks than the file could hold is
// damage, and is refused before any decoder allocates buffers for the size it claims.
bool claimsMoreThanItHolds(const uint8_t *in_frame, const LWJpegLayout &in_layout, size_t in_size)
{
    const bool huffman = in_layout.sofMarker >= 0xC0 && in_layout.sofMarker <= 0xC2;
    if (!huffman)
        return false;
    uint64_t fewest = UINT64_MAX;
    for (int c = 0; c < in_layout.components; ++c) {
        const int factors = in_frame[6 + 3 * c + 1];
        const uint64_t width
            = (uint64_t(in_layout.width) * (factors >> 4) + in_layout.maxH - 1) / in_layout.maxH;
        const uint64_t height
            = (uint64_t(in_layout.height) * (factors & 15) + in_layout.maxV - 1) / in_layout.maxV;
        fewest = std::min(fewest, ((width + 7) / 8) * ((height + 7) / 8));
    }
    return fewest > uint64_t(in_size) * 8;
}

// Blocks of component in_c, padded to whole MCUs as the library's buffers hold them.
uint64_t paddedBlocks(const LWJpegLayout &in_layout, int in_c)
{
    const bool single = in_layout.components == 1;
    const uint64_t h = single ? 1 : in_layout.hSamp[in_c];
    const uint64_t v = single ? 1 : in_layout.vSamp[in_c];
    const uint64_t maxH = single ? 1 : uint64_t(in_layout.maxH);
    const uint64_t maxV = single ? 1 : uint64_t(in_layout.maxV);
    const uint64_t mcusWide = (uint64_t(in_layout.width) + 8 * maxH - 1) / (8 * maxH);
    const uint64_t mcusHigh = (uint64_t(in_layout.height) + 8 * maxV - 1) / (8 * maxV);
    return mcusWide * h * mcusHigh * v;
}

// Bytes of one whole set of DCT coefficients (64 of 2 bytes a block).
uint64_t coefficientBytes(const LWJpegLayout &in_layout)
{
    uint64_t blocks = 0;
    for (int c = 0; c < std::min(in_layout.components, 4); ++c)
        blocks += paddedBlocks(in_layout, c);
    return blocks * 128;
}

// A decoder buffers the whole picture's coefficients when the data comes in more than one scan.
bool buffersWholePicture(const LWJpegLayout &in_layout)
{
    const int sof = in_layout.sofMarker;
    const bool progressive = sof == 0xC2 || sof == 0xC6 || sof == 0xCA || sof == 0xCE;
    return progressive || in_layout.firstScanComponents < in_layout.components
        || in_layout.scans > 1;
}

// Pixel rows of one MCU row, for the decoders and encoders that work row by row (with room for
// the library's context rows).
uint64_t rowBytes(const LWJpegLayout &in_layout)
{
    return uint64_t(in_layout.width + 64) * 4 * 8 * std::max(in_layout.maxV, 1) * 4;
}

} // namespace

uint64_t LWTurnMemoryNeed(const LWJpegLayout &in_layout, int in_code, size_t in_fileSize)
{
    const uint64_t coefficients = coefficientBytes(in_layout);
    const uint64_t output = 2 * uint64_t(in_fileSize) + 65536;
    if (LWIsPerfectTurn(in_layout, in_code))
        return 2 * coefficients + output; // the source's set and the turned set
    // The re-encoder: its decoder's buffer, both sample planes (a byte a sample, half the bytes of
    // the coefficients), the encoder's buffer for a progressive output.
    uint64_t need = coefficients + output + rowBytes(in_layout);
    if (buffersWholePicture(in_layout))
        need += coefficients;
    const int sof = in_layout.sofMarker;
    if (sof == 0xC2 || sof == 0xCA)
        need += coefficients;
    if (!LWIsLumaTurn(in_layout, in_code))
        return need;
    // The turn that keeps the luma runs first, and the re-encoder after it only when it fails, so
    // the larger of the two is needed. It holds the source's coefficients, the turned luma (in the
    // turned frame's padding), the colour planes before and after the turn (a byte a sample), the
    // colour JPEGs in between (counted at twice their coefficients, more than any encoding of
    // them takes), the turned colour's coefficients and the output.
    LWJpegLayout turned = in_layout;
    if (Turn::FromCode(in_code) != kLWHalfTurn) {
        std::swap(turned.width, turned.height);
        std::swap(turned.maxH, turned.maxV);
        std::swap(turned.hSamp, turned.vSamp);
    }
    const uint64_t luma = paddedBlocks(in_layout, 0) * 128;
    const uint64_t colour = coefficients - luma;
    const uint64_t lumaNeed = coefficients + paddedBlocks(turned, 0) * 128 + colour + 2 * colour
        + colour + output + rowBytes(in_layout);
    return std::max(need, lumaNeed);
}

uint64_t LWResaveMemoryNeed(const LWJpegLayout &in_layout, size_t in_fileSize)
{
    // The encoder optimizes its Huffman tables, so it keeps every block: no subsampling.
    const uint64_t encoded = uint64_t(in_layout.width + 15) * uint64_t(in_layout.height + 15)
        * uint64_t(std::min(in_layout.components, 4)) * 2;
    uint64_t need = encoded + 2 * uint64_t(in_fileSize) + 65536 + rowBytes(in_layout);
    if (buffersWholePicture(in_layout))
        need += coefficientBytes(in_layout);
    return need;
}

uint64_t LWDecodeMemoryNeed(const LWJpegLayout &in_layout, int in_scaleNum, int in_scaleDenom)
{
    const uint64_t scaledW
        = (uint64_t(in_layout.width) * in_scaleNum + in_scaleDenom - 1) / in_scaleDenom;
    const uint64_t scaledH
        = (uint64_t(in_layout.height) * in_scaleNum + in_scaleDenom - 1) / in_scaleDenom;
    // The decoded picture as RGB32 and one converted copy of it.
    uint64_t need = scaledW * scaledH * 8 + rowBytes(in_layout);
    if (buffersWholePicture(in_layout))
        need += coefficientBytes(in_layout);
    return need;
}

LWJpegParse LWParseJpegLayout(const uint8_t *in_data, size_t in_size, LWJpegLayout *out_pLayout)
{
    LWJpegLayout &layout = *out_pLayout;
    layout = LWJpegLayout {};
    if (in_size < 4 || in_data[0] != 0xFF || in_data[1] != 0xD8)
        return LWJpegParse::NotJpeg;
    // Damage before the frame header means the file is not a picture we know; after it, a broken
    // one.
    bool frameSeen = false;
    bool scanSeen = false;
    const auto broken = [&] { return frameSeen ? LWJpegParse::Corrupt : LWJpegParse::NotJpeg; };
    size_t pos = 2;
    for (;;) {
        if (pos >= in_size || in_data[pos] != 0xFF)
            return broken();
        while (pos < in_size && in_data[pos] == 0xFF)
            ++pos;
        if (pos >= in_size)
            return broken();
        const int code = in_data[pos++];
        if (code == 0xD9) {
            if (!scanSeen)
                return broken();
            layout.imageEnd = pos;
            return LWJpegParse::Ok;
        }
        if (code == 0xD8 || code == 0x00)
            return broken();
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;
        if (pos + 2 > in_size)
            return broken();
        const size_t length = readBE16(in_data + pos);
        if (length < 2 || pos + length > in_size)
            return broken();
        const uint8_t *payload = in_data + pos + 2;
        const size_t payloadLength = length - 2;
        pos += length;
        if (++layout.segments > kLWMaxSegments)
            return LWJpegParse::TooManySegments;
        if (isFrameMarker(code)) {
            if (frameSeen || payloadLength < 6)
                return broken();
            const int components = payload[5];
            if (components == 0 || payloadLength != 6 + 3 * static_cast<size_t>(components))
                return broken();
            layout.sofMarker = code;
            layout.precision = payload[0];
            layout.height = readBE16(payload + 1);
            layout.width = readBE16(payload + 3);
            layout.components = components;
            for (int c = 0; c < components; ++c) {
                const int factors = payload[6 + 3 * c + 1];
                const int h = factors >> 4;
                const int v = factors & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return broken();
                layout.maxH = std::max(layout.maxH, h);
                layout.maxV = std::max(layout.maxV, v);
                if (c < 4) {
                    layout.hSamp[c] = uint8_t(h);
                    layout.vSamp[c] = uint8_t(v);
                }
            }
            frameSeen = true;
            if (claimsMoreThanItHolds(payload, layout, in_size))
                return LWJpegParse::Corrupt;
        } else if (code == 0xDA) {
            if (!frameSeen || payloadLength < 1)
                return broken();
            scanSeen = true;
            if (layout.scans++ == 0)
                layout.firstScanComponents = payload[0];
            // Entropy-coded data: 0xFF is followed by 0x00 (a stuffed byte), RSTn or fill bytes;
            // anything else starts the next marker.
            for (;;) {
                const auto *ff
                    = static_cast<const uint8_t *>(std::memchr(in_data + pos, 0xFF, in_size - pos));
                if (!ff || ff + 1 >= in_data + in_size)
                    return LWJpegParse::Corrupt;
                pos = static_cast<size_t>(ff - in_data);
                const uint8_t next = ff[1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                    pos += 2;
                else if (next == 0xFF)
                    pos += 1;
                else
                    break;
            }
        }
    }
}

bool LWIsDecodableFrame(const LWJpegLayout &in_layout)
{
    const int sof = in_layout.sofMarker;
    const bool dctProcess = sof == 0xC0 || sof == 0xC1 || sof == 0xC2 || sof == 0xC9 || sof == 0xCA;
    return dctProcess && in_layout.precision == 8 && in_layout.width > 0 && in_layout.height > 0
        && in_layout.components <= 4;
}

bool LWIsPerfectTurn(const LWJpegLayout &in_layout, int in_code)
{
    // A picture of one component is coded in blocks of 8 whatever its sampling factors say.
    const int blockW = in_layout.components == 1 ? DCTSIZE : in_layout.maxH * DCTSIZE;
    const int blockH = in_layout.components == 1 ? DCTSIZE : in_layout.maxV * DCTSIZE;
    const bool wholeWidth = in_layout.width % blockW == 0;
    const bool wholeHeight = in_layout.height % blockH == 0;
    const Turn turn = Turn::FromCode(in_code);
    if (turn == kLWClockwise)
        return wholeHeight;
    if (turn == kLWAnticlockwise)
        return wholeWidth;
    return wholeWidth && wholeHeight;
}

bool LWIsLumaTurn(const LWJpegLayout &in_layout, int in_code)
{
    if (!hasLumaAndColour(in_layout))
        return false;
    const bool wholeWidth = in_layout.width % DCTSIZE == 0;
    const bool wholeHeight = in_layout.height % DCTSIZE == 0;
    const Turn turn = Turn::FromCode(in_code);
    if (turn == kLWClockwise)
        return wholeHeight;
    if (turn == kLWAnticlockwise)
        return wholeWidth;
    return turn == kLWHalfTurn && wholeWidth && wholeHeight;
}
