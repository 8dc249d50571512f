// The libjpeg plumbing the turners share.
#include "lwjpegcodec.h"
#include "lwcodes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <jerror.h>

namespace {

using lwjpeg::JpegError;

[[noreturn]] void jumpBack(j_common_ptr in_info)
{
    // The cast needs pub to be JpegError's first member. msg_code is saved before the jump so that
    // codeOf can still tell running out of memory from damage.
    auto *error = reinterpret_cast<JpegError *>(in_info->err);
    error->messageCode = error->pub.msg_code;
    std::longjmp(error->jump, 1);
}

void onMessage(j_common_ptr in_info, int in_level)
{
    // libjpeg passes a negative level for a warning, so warnings abort too. Trace levels, 0 and
    // up, are ignored.
    if (in_level < 0)
        jumpBack(in_info);
}

// Messages are never printed.
void onOutput(j_common_ptr) { }

struct VectorDestination
{
    jpeg_destination_mgr pub;
    LWBytes *bytes;
};

void startVector(j_compress_ptr in_info)
{
    auto *dest = reinterpret_cast<VectorDestination *>(in_info->dest);
    bool grown = true;
    try {
        dest->bytes->resize(65536);
    } catch (const std::bad_alloc &) {
        grown = false;
    }
    // The error exit is taken outside the handler, so the longjmp leaves no exception still
    // active. JERR_OUT_OF_MEMORY makes codeOf answer kNoMemory.
    if (!grown)
        ERREXIT1(in_info, JERR_OUT_OF_MEMORY, 0);
    dest->pub.next_output_byte = dest->bytes->data();
    dest->pub.free_in_buffer = dest->bytes->size();
}

boolean growVector(j_compress_ptr in_info)
{
    // Called when the buffer is full: all of it has been written.
    auto *dest = reinterpret_cast<VectorDestination *>(in_info->dest);
    const size_t used = dest->bytes->size();
    bool grown = true;
    try {
        // For example, a full 65536-byte buffer grows to 131072, and writing resumes at offset
        // 65536 with 65536 bytes free.
        dest->bytes->resize(used * 2);
    } catch (const std::bad_alloc &) {
        grown = false;
    }
    if (!grown)
        ERREXIT1(in_info, JERR_OUT_OF_MEMORY, 1);
    dest->pub.next_output_byte = dest->bytes->data() + used;
    dest->pub.free_in_buffer = dest->bytes->size() - used;
    // TRUE tells libjpeg there is room now; compression never suspends.
    return TRUE;
}

void endVector(j_compress_ptr in_info)
{
    auto *dest = reinterpret_cast<VectorDestination *>(in_info->dest);
    // For example, 131072 bytes with 10000 still free are trimmed to the 121072 written.
    dest->bytes->resize(dest->bytes->size() - dest->pub.free_in_buffer);
}

} // namespace

lwjpeg::CodecPair::CodecPair()
{
    // The error record must be installed before jpeg_create_* uses err. The users create the
    // objects themselves and set inCreated and outCreated.
    setUpError(&error);
    in.err = &error.pub;
    out.err = &error.pub;
}

lwjpeg::CodecPair::~CodecPair()
{
    if (outCreated)
        jpeg_destroy_compress(&out);
    if (inCreated)
        jpeg_destroy_decompress(&in);
}

void lwjpeg::setUpError(JpegError *out_pError)
{
    jpeg_std_error(&out_pError->pub);
    out_pError->pub.error_exit = jumpBack;
    out_pError->pub.emit_message = onMessage;
    out_pError->pub.output_message = onOutput;
    out_pError->messageCode = 0;
}

int lwjpeg::codeOf(const JpegError &in_error)
{
    // Any message code other than running out of memory counts as damage.
    return in_error.messageCode == JERR_OUT_OF_MEMORY ? lwcode::kNoMemory : lwcode::kReadError;
}

void lwjpeg::Plane::allocate(
    int in_blocksWide, int in_hSamp, int in_rows, int in_vSamp, int in_width, int in_height)
{
    // Rounds up to whole MCUs: 11 blocks with hSamp 2 become 12, a stride of 96 samples. rows gets
    // vSamp*DCTSIZE pointers, one iMCU row.
    const int blocks = (in_blocksWide + in_hSamp - 1) / in_hSamp * in_hSamp;
    stride = static_cast<size_t>(blocks) * DCTSIZE;
    samples = std::make_unique_for_overwrite<uint8_t[]>(stride * in_rows);
    rowsTotal = in_rows;
    width = in_width;
    height = in_height;
    rows.resize(static_cast<size_t>(in_vSamp) * DCTSIZE);
}

JSAMPARRAY lwjpeg::Plane::pointRows(int in_firstRow)
{
    // in_firstRow plus the row count must stay within rowsTotal; nothing here checks it.
    for (size_t r = 0; r < rows.size(); ++r)
        rows[r] = samples.get() + (in_firstRow + r) * stride;
    return rows.data();
}

void lwjpeg::Plane::replicateEdges()
{
    for (int y = 0; y < height; ++y) {
        uint8_t *line = row(y);
        // Needs width and height of at least 1. Rows below height copy the whole last row,
        // including its already filled padding.
        std::fill(line + width, line + stride, line[width - 1]);
    }
    for (int y = height; y < rowsTotal; ++y)
        std::memcpy(row(y), row(height - 1), stride);
}

void lwjpeg::turnPlane(const Plane &in_source, Plane *out_pDest, Turn in_turn)
{
    const int w = in_source.width;
    const int h = in_source.height;
    // A half turn sends (x, y) to (w - 1 - x, h - 1 - y).
    if (in_turn == kLWHalfTurn) {
        for (int y = 0; y < h; ++y) {
            const uint8_t *src = in_source.row(h - 1 - y);
            uint8_t *dst = out_pDest->row(y);
            for (int x = 0; x < w; ++x)
                dst[x] = src[w - 1 - x];
        }
        return;
    }
    // Quarter turns go tile by tile so that reads and writes both stay within the cache.
    constexpr int tile = 64;
    // Destination rows run to w - 1 and columns to h - 1, so out_pDest must be at least h wide and
    // w tall. Its padding is not written here.
    for (int ty = 0; ty < h; ty += tile) {
        for (int tx = 0; tx < w; tx += tile) {
            const int yEnd = std::min(ty + tile, h);
            const int xEnd = std::min(tx + tile, w);
            for (int y = ty; y < yEnd; ++y) {
                const uint8_t *src = in_source.row(y);
                for (int x = tx; x < xEnd; ++x) {
                    // Clockwise: (x, y) goes to (h - 1 - y, x); anticlockwise: to (y, w - 1 - x).
                    if (in_turn == kLWClockwise)
                        out_pDest->row(x)[h - 1 - y] = src[x];
                    else
                        out_pDest->row(w - 1 - x)[y] = src[x];
                }
            }
        }
    }
}

void lwjpeg::copyMarkers(j_decompress_ptr in_source, j_compress_ptr in_dest)
{
    // Only segments saved by saveAllMarkers before the header was read are on the list. libjpeg
    // accepts jpeg_write_marker only after jpeg_start_compress and before the first data is
    // written.
    for (jpeg_saved_marker_ptr m = in_source->marker_list; m; m = m->next)
        jpeg_write_marker(in_dest, m->marker, m->data, m->data_length);
}

void lwjpeg::writeNoOwnSegments(j_compress_ptr in_dest)
{
    in_dest->write_JFIF_header = FALSE;
    in_dest->write_Adobe_marker = FALSE;
}

void lwjpeg::saveAllMarkers(j_decompress_ptr in_info)
{
    // 0xFFFF is the largest length a segment can have, so each segment is saved whole.
    jpeg_save_markers(in_info, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i)
        jpeg_save_markers(in_info, JPEG_APP0 + i, 0xFFFF);
}

void lwjpeg::setVectorDestination(j_compress_ptr in_info, LWBytes *in_pBytes)
{
    // JPOOL_PERMANENT keeps the record until jpeg_destroy_compress. libjpeg does not free the
    // vector, which stays with in_pBytes's owner.
    auto *dest = static_cast<VectorDestination *>((*in_info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(in_info), JPOOL_PERMANENT, sizeof(VectorDestination)));
    dest->pub.init_destination = startVector;
    dest->pub.empty_output_buffer = growVector;
    dest->pub.term_destination = endVector;
    dest->bytes = in_pBytes;
    in_info->dest = &dest->pub;
}
