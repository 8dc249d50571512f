// Private to the imaging library: the libjpeg plumbing the turners share (the error record that
// jumps back, a destination that writes into a vector, sample planes and their turn, the copy of
// the source's segments).
#pragma once

#include "lwturn.h"
#include "lwxform_jpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <jpeglib.h>

namespace lwjpeg {

// libjpeg reports through this record; every error and every warning ends the operation with a
// jump back to the function that set it up, so no damaged picture is ever written.
struct JpegError
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    int messageCode;
};

// Every error and every warning longjmps to out_pError->jump, which the caller must have set.
void setUpError(JpegError *out_pError);
// The toolkit code for the message that ended the operation: no memory, or else damage.
int codeOf(const JpegError &in_error);

// One component's samples, padded to whole MCUs so the raw-data calls may touch every block.
struct Plane
{
    // Not cleared: the decoder writes every sample that is read, and the padding of a turned plane
    // is filled from its edges.
    std::unique_ptr<uint8_t[]> samples;
    size_t stride = 0;
    int rowsTotal = 0;
    int width = 0; // the picture's samples; the rest is padding
    int height = 0;
    std::vector<JSAMPROW> rows; // one iMCU row of pointers for the raw-data calls

    void allocate(
        int in_blocksWide, int in_hSamp, int in_rows, int in_vSamp, int in_width, int in_height);
    // Points rows at the iMCU row that starts at sample row in_firstRow.
    JSAMPARRAY pointRows(int in_firstRow);
    uint8_t *row(int in_y) { return samples.get() + static_cast<size_t>(in_y) * stride; }
    const uint8_t *row(int in_y) const
    {
        return samples.get() + static_cast<size_t>(in_y) * stride;
    }
    // Repeats the last column and row into the padding, so the blocks on the edge hold no step
    // that would cost bits and ring into the picture.
    void replicateEdges();
};

// A decompressor and a compressor sharing one error record that longjmps. Kept on the heap by its
// user so its state survives a longjmp; the destructor is the one cleanup path, destroying each
// object only if it was created.
struct CodecPair
{
    JpegError error {};
    jpeg_decompress_struct in {};
    jpeg_compress_struct out {};
    bool inCreated = false;
    bool outCreated = false;

    CodecPair();
    ~CodecPair();
    CodecPair(const CodecPair &) = delete;
    CodecPair &operator=(const CodecPair &) = delete;
};

// Turns in_source's picture samples into in_dest (already allocated at the turned size).
void turnPlane(const Plane &in_source, Plane *out_pDest, Turn in_turn);

// Copies every saved APPn and COM segment, in the source's order; the compressor must have been
// told to write no JFIF or Adobe segment of its own (writeNoOwnSegments), so each segment keeps its
// bytes and its place among the others.
void copyMarkers(j_decompress_ptr in_source, j_compress_ptr in_dest);
// Stops the compressor from writing a JFIF or Adobe segment of its own just after SOI: the
// source's, if any, are copied where they were.
void writeNoOwnSegments(j_compress_ptr in_dest);
void saveAllMarkers(j_decompress_ptr in_info);

// A libjpeg destination that writes into in_pBytes, which must outlive the compression; the record
// lives in the library's permanent pool. The library's own memory destination keeps the caller's
// pointer at a buffer it has freed until the compression finishes, so an error in the middle could
// not release it safely; a vector is released by its owner whatever happens.
void setVectorDestination(j_compress_ptr in_info, LWBytes *in_pBytes);

} // namespace lwjpeg
