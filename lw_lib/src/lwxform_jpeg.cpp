// JPEG work in memory: the frame layout, the lossless turn, the re-encode with the source's own
// tables and sampling for sizes that allow no lossless turn, and the re-save.
#include "lwxform_jpeg.h"
#include "lwcodes.h"
#include "lwturn.h"
#include "lwutil.h"
#include "lwxform.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace {

using namespace lwcode;

using lwutil::readBE16;
using lwutil::TjBuffer;
using lwutil::TjHandle;

bool isFrameMarker(int in_code)
{
    return in_code >= 0xC0 && in_code <= 0xCF && in_code != 0xC4 && in_code != 0xC8
        && in_code != 0xCC;
}

constexpr Turn kClockwise = Turn::FromDegrees(90);
constexpr Turn kHalfTurn = Turn::FromDegrees(180);
constexpr Turn kAnticlockwise = kClockwise.Inverse();

// The one place that ties a turn to TurboJPEG's operation; callers pass a turn that is not none.
TJXOP turnOperation(Turn in_turn)
{
    if (in_turn == kClockwise)
        return TJXOP_ROT90;
    if (in_turn == kHalfTurn)
        return TJXOP_ROT180;
    return TJXOP_ROT270;
}

// libjpeg reports through this record; every error and every warning ends the operation with a
// jump back to the function that set it up, so no damaged picture is ever written.
struct JpegError
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    int messageCode;
};

[[noreturn]] void jumpBack(j_common_ptr in_info)
{
    auto *error = reinterpret_cast<JpegError *>(in_info->err);
    error->messageCode = error->pub.msg_code;
    std::longjmp(error->jump, 1);
}

void onMessage(j_common_ptr in_info, int in_level)
{
    if (in_level < 0)
        jumpBack(in_info);
}

void onOutput(j_common_ptr) { }

void setUpError(JpegError *out_pError)
{
    jpeg_std_error(&out_pError->pub);
    out_pError->pub.error_exit = jumpBack;
    out_pError->pub.emit_message = onMessage;
    out_pError->pub.output_message = onOutput;
    out_pError->messageCode = 0;
}

int codeOf(const JpegError &in_error)
{
    return in_error.messageCode == JERR_OUT_OF_MEMORY ? kNoMemory : kReadError;
}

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
        int in_blocksWide, int in_hSamp, int in_rows, int in_vSamp, int in_width, int in_height)
    {
        const int blocks = (in_blocksWide + in_hSamp - 1) / in_hSamp * in_hSamp;
        stride = static_cast<size_t>(blocks) * DCTSIZE;
        samples = std::make_unique_for_overwrite<uint8_t[]>(stride * in_rows);
        rowsTotal = in_rows;
        width = in_width;
        height = in_height;
        rows.resize(static_cast<size_t>(in_vSamp) * DCTSIZE);
    }

    JSAMPARRAY pointRows(int in_firstRow)
    {
        for (size_t r = 0; r < rows.size(); ++r)
            rows[r] = samples.get() + (in_firstRow + r) * stride;
        return rows.data();
    }

    uint8_t *row(int in_y) { return samples.get() + static_cast<size_t>(in_y) * stride; }
    const uint8_t *row(int in_y) const
    {
        return samples.get() + static_cast<size_t>(in_y) * stride;
    }

    // Repeats the last column and row into the padding, so the blocks on the edge hold no step
    // that would cost bits and ring into the picture.
    void replicateEdges()
    {
        for (int y = 0; y < height; ++y) {
            uint8_t *line = row(y);
            std::fill(line + width, line + stride, line[width - 1]);
        }
        for (int y = height; y < rowsTotal; ++y)
            std::memcpy(row(y), row(height - 1), stride);
    }
};

// Turns in_source's picture samples into in_dest (already allocated at the turned size).
void turnPlane(const Plane &in_source, Plane *out_pDest, Turn in_turn)
{
    const int w = in_source.width;
    const int h = in_source.height;
    if (in_turn == kHalfTurn) {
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
    for (int ty = 0; ty < h; ty += tile) {
        for (int tx = 0; tx < w; tx += tile) {
            const int yEnd = std::min(ty + tile, h);
            const int xEnd = std::min(tx + tile, w);
            for (int y = ty; y < yEnd; ++y) {
                const uint8_t *src = in_source.row(y);
                for (int x = tx; x < xEnd; ++x) {
                    // Clockwise: (x, y) goes to (h - 1 - y, x); anticlockwise: to (y, w - 1 - x).
                    if (in_turn == kClockwise)
                        out_pDest->row(x)[h - 1 - y] = src[x];
                    else
                        out_pDest->row(w - 1 - x)[y] = src[x];
                }
            }
        }
    }
}

bool isJfifMarker(const jpeg_saved_marker_ptr in_marker)
{
    return in_marker->marker == JPEG_APP0 && in_marker->data_length >= 5
        && std::memcmp(in_marker->data, "JFIF", 5) == 0;
}

bool isAdobeMarker(const jpeg_saved_marker_ptr in_marker)
{
    return in_marker->marker == JPEG_APP0 + 14 && in_marker->data_length >= 5
        && std::memcmp(in_marker->data, "Adobe", 5) == 0;
}

// Copies every saved APPn and COM segment except those the compressor writes itself.
void copyMarkers(j_decompress_ptr in_source, j_compress_ptr in_dest)
{
    for (jpeg_saved_marker_ptr m = in_source->marker_list; m; m = m->next) {
        if ((in_dest->write_JFIF_header && isJfifMarker(m))
            || (in_dest->write_Adobe_marker && isAdobeMarker(m)))
            continue;
        jpeg_write_marker(in_dest, m->marker, m->data, m->data_length);
    }
}

void copyJfifFields(j_decompress_ptr in_source, j_compress_ptr in_dest)
{
    in_dest->write_JFIF_header = in_source->saw_JFIF_marker;
    in_dest->JFIF_major_version = in_source->JFIF_major_version;
    in_dest->JFIF_minor_version = in_source->JFIF_minor_version;
    in_dest->density_unit = in_source->density_unit;
    in_dest->X_density = in_source->X_density;
    in_dest->Y_density = in_source->Y_density;
    in_dest->write_Adobe_marker = in_source->saw_Adobe_marker;
}

void saveAllMarkers(j_decompress_ptr in_info)
{
    jpeg_save_markers(in_info, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i)
        jpeg_save_markers(in_info, JPEG_APP0 + i, 0xFFFF);
}

// A libjpeg destination that writes into an LWBytes. The library's own memory destination keeps
// the caller's pointer at a buffer it has freed until the compression finishes, so an error in
// the middle could not release it safely; a vector is released by its owner whatever happens.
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
        dest->bytes->resize(used * 2);
    } catch (const std::bad_alloc &) {
        grown = false;
    }
    if (!grown)
        ERREXIT1(in_info, JERR_OUT_OF_MEMORY, 1);
    dest->pub.next_output_byte = dest->bytes->data() + used;
    dest->pub.free_in_buffer = dest->bytes->size() - used;
    return TRUE;
}

void endVector(j_compress_ptr in_info)
{
    auto *dest = reinterpret_cast<VectorDestination *>(in_info->dest);
    dest->bytes->resize(dest->bytes->size() - dest->pub.free_in_buffer);
}

// in_pBytes must outlive the compression; the record lives in the library's permanent pool.
void setVectorDestination(j_compress_ptr in_info, LWBytes *in_pBytes)
{
    auto *dest = static_cast<VectorDestination *>((*in_info->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(in_info), JPOOL_PERMANENT, sizeof(VectorDestination)));
    dest->pub.init_destination = startVector;
    dest->pub.empty_output_buffer = growVector;
    dest->pub.term_destination = endVector;
    dest->bytes = in_pBytes;
    in_info->dest = &dest->pub;
}

// Everything one libjpeg decode-and-encode owns. Lives on the heap so that the state survives
// a longjmp unchanged; the destructor is the one cleanup path for every outcome.
struct Recoder
{
    JpegError error {};
    jpeg_decompress_struct in {};
    jpeg_compress_struct out {};
    bool inCreated = false;
    bool outCreated = false;
    LWBytes encoded;
    std::vector<Plane> source;
    std::vector<Plane> turned;
    std::vector<JSAMPARRAY> rowSets;
    std::vector<uint8_t> scanlines;

    Recoder()
    {
        setUpError(&error);
        in.err = &error.pub;
        out.err = &error.pub;
    }
    ~Recoder()
    {
        if (outCreated)
            jpeg_destroy_compress(&out);
        if (inCreated)
            jpeg_destroy_decompress(&in);
    }
    Recoder(const Recoder &) = delete;
    Recoder &operator=(const Recoder &) = delete;

    void startDecode(const uint8_t *in_data, size_t in_size)
    {
        jpeg_create_decompress(&in);
        inCreated = true;
        jpeg_mem_src(&in, in_data, static_cast<unsigned long>(in_size));
        saveAllMarkers(&in);
        if (jpeg_read_header(&in, TRUE) != JPEG_HEADER_OK)
            ERREXIT(&in, JERR_NO_IMAGE);
        in.dct_method = JDCT_ISLOW;
    }

    void startEncode(int in_width, int in_height)
    {
        jpeg_create_compress(&out);
        outCreated = true;
        setVectorDestination(&out, &encoded);
        out.image_width = static_cast<JDIMENSION>(in_width);
        out.image_height = static_cast<JDIMENSION>(in_height);
        out.input_components = in.num_components;
        out.in_color_space = in.jpeg_color_space;
        jpeg_set_defaults(&out);
        jpeg_set_colorspace(&out, in.jpeg_color_space);
        copyJfifFields(&in, &out);
        out.dct_method = JDCT_ISLOW;
    }

    void finish(LWBytes *out_pJpeg)
    {
        jpeg_finish_compress(&out);
        // Reads up to EOI, so damage after the last scan line still fails the whole operation.
        jpeg_finish_decompress(&in);
        out_pJpeg->swap(encoded);
    }
};

// Where each coefficient of a block comes from, and whether it changes sign, for one turn. Index
// [v * 8 + u] holds vertical frequency v and horizontal frequency u. A quarter turn swaps the two;
// a mirror along an axis negates the odd frequencies of that axis: clockwise mirrors the source's
// rows, anticlockwise its columns, a half turn both.
struct BlockTurn
{
    uint8_t from[DCTSIZE2];
    JCOEF sign[DCTSIZE2]; // 1 or -1

    explicit BlockTurn(Turn in_turn)
    {
        for (int v = 0; v < DCTSIZE; ++v) {
            for (int u = 0; u < DCTSIZE; ++u) {
                const int to = in_turn == kHalfTurn ? v * DCTSIZE + u : u * DCTSIZE + v;
                const int odd = in_turn == kHalfTurn ? u + v : in_turn == kClockwise ? v : u;
                from[to] = uint8_t(v * DCTSIZE + u);
                sign[to] = odd & 1 ? -1 : 1;
            }
        }
    }

    void apply(const JCOEF *in_source, JCOEF *out_pDest) const
    {
        for (int i = 0; i < DCTSIZE2; ++i)
            out_pDest[i] = JCOEF(in_source[from[i]] * sign[i]);
    }
};

// The turn that keeps the luma exact: the luma's coefficients are moved as a lossless turn moves
// them, the colour planes go through samples. Every libjpeg object and buffer it uses lives here,
// on the heap, so the state survives a longjmp and the destructor is the one cleanup path.
//
// The colour takes four steps, all with the source's colour tables: its coefficients are written
// as a JPEG of the two colour planes alone, which decodes to their samples without the luma; the
// samples are turned and encoded as such a JPEG again; that one's coefficients are read back and
// written beside the luma's. Samples, tables and padding are those of a whole re-encode, so the
// colour comes out as the whole re-encode would make it.
struct LumaTurner
{
    JpegError error {};
    jpeg_decompress_struct source {}; // the picture, read as coefficients
    jpeg_compress_struct packer {}; // its colour coefficients as a JPEG of their own
    jpeg_decompress_struct unpacker {}; // that JPEG decoded to samples
    jpeg_compress_struct repacker {}; // the turned samples encoded again
    jpeg_decompress_struct colour {}; // and read back as coefficients
    jpeg_compress_struct out {};
    bool created[6] = {};
    LWBytes packed;
    LWBytes repacked;
    LWBytes result;
    std::vector<Plane> planes;
    std::vector<Plane> turned;
    std::vector<JSAMPARRAY> rowSets;
    std::vector<JBLOCKROW> fromRows;
    std::vector<JBLOCKROW> toRows;

    LumaTurner()
    {
        setUpError(&error);
        source.err = &error.pub;
        packer.err = &error.pub;
        unpacker.err = &error.pub;
        repacker.err = &error.pub;
        colour.err = &error.pub;
        out.err = &error.pub;
    }
    ~LumaTurner()
    {
        if (created[5])
            jpeg_destroy_compress(&out);
        if (created[4])
            jpeg_destroy_decompress(&colour);
        destroyStep(&repacker, 3);
        destroyStep(&unpacker, 2);
        destroyStep(&packer, 1);
        if (created[0])
            jpeg_destroy_decompress(&source);
    }
    LumaTurner(const LumaTurner &) = delete;
    LumaTurner &operator=(const LumaTurner &) = delete;

    void destroyStep(jpeg_compress_struct *in_info, int in_step)
    {
        if (created[in_step])
            jpeg_destroy_compress(in_info);
        created[in_step] = false;
    }
    void destroyStep(jpeg_decompress_struct *in_info, int in_step)
    {
        if (created[in_step])
            jpeg_destroy_decompress(in_info);
        created[in_step] = false;
    }

    void openDecode(
        jpeg_decompress_struct *in_info, int in_step, const uint8_t *in_data, size_t in_size)
    {
        jpeg_create_decompress(in_info);
        created[in_step] = true;
        jpeg_mem_src(in_info, in_data, static_cast<unsigned long>(in_size));
    }

    // A compressor for the two colour planes alone, at in_width x in_height samples, one block an
    // MCU, with quantization tables 0 and 1 taken from in_tables (transposed if asked).
    void openColourEncode(jpeg_compress_struct *in_info, int in_step, LWBytes *in_pBytes,
        JDIMENSION in_width, JDIMENSION in_height, const JQUANT_TBL *const in_tables[2],
        bool in_transpose)
    {
        jpeg_create_compress(in_info);
        created[in_step] = true;
        setVectorDestination(in_info, in_pBytes);
        in_info->image_width = in_width;
        in_info->image_height = in_height;
        in_info->input_components = 2;
        in_info->in_color_space = JCS_UNKNOWN;
        jpeg_set_defaults(in_info);
        jpeg_set_colorspace(in_info, JCS_UNKNOWN);
        in_info->dct_method = JDCT_ISLOW;
        for (int c = 0; c < 2; ++c) {
            jpeg_component_info &info = in_info->comp_info[c];
            info.h_samp_factor = 1;
            info.v_samp_factor = 1;
            info.quant_tbl_no = c;
            JQUANT_TBL *to = in_info->quant_tbl_ptrs[c];
            for (int row = 0; row < DCTSIZE; ++row)
                for (int col = 0; col < DCTSIZE; ++col)
                    to->quantval[in_transpose ? col * DCTSIZE + row : row * DCTSIZE + col]
                        = in_tables[c]->quantval[row * DCTSIZE + col];
            to->sent_table = FALSE;
        }
    }
};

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

// Turns a picture whose luma LWIsLumaTurn allows. Returns 1 or a code; out_pUnsuited is set when
// the file's own tables rule this turn out (a quantization step of 0, which no encoder can use).
int turnKeepingLuma(
    const uint8_t *in_data, size_t in_size, int in_code, LWBytes *out_pJpeg, bool *out_pUnsuited)
{
    const auto turner = std::make_unique<LumaTurner>();
    LumaTurner *const t = turner.get();
    if (setjmp(t->error.jump))
        return codeOf(t->error);
    const Turn turn = Turn::FromCode(in_code);
    const bool quarter = turn.IsQuarter();

    j_decompress_ptr src = &t->source;
    t->openDecode(src, 0, in_data, in_size);
    saveAllMarkers(src);
    if (jpeg_read_header(src, TRUE) != JPEG_HEADER_OK)
        ERREXIT(src, JERR_NO_IMAGE);
    const JDIMENSION width = src->image_width;
    const JDIMENSION height = src->image_height;
    const JDIMENSION turnedWidth = quarter ? height : width;
    const JDIMENSION turnedHeight = quarter ? width : height;
    const jpeg_component_info &luma = src->comp_info[0];
    const int lumaH = quarter ? luma.v_samp_factor : luma.h_samp_factor;
    const int lumaV = quarter ? luma.h_samp_factor : luma.v_samp_factor;
    // The turned luma, padded to whole MCUs of the turned frame as the writer reads it; requested
    // before the coefficients are read so that both live in the same pool.
    const auto wholeUnits
        = [](JDIMENSION in_n, int in_unit) { return (in_n + in_unit - 1) / in_unit; };
    jvirt_barray_ptr turnedLuma
        = (*src->mem->request_virt_barray)(reinterpret_cast<j_common_ptr>(src), JPOOL_IMAGE, TRUE,
            wholeUnits(turnedWidth, lumaH * DCTSIZE) * lumaH,
            wholeUnits(turnedHeight, lumaV * DCTSIZE) * lumaV, static_cast<JDIMENSION>(lumaV));
    jvirt_barray_ptr *coefficients = jpeg_read_coefficients(src);
    if (!coefficients)
        ERREXIT(src, JERR_NO_IMAGE);
    const JQUANT_TBL *colourTables[2]
        = { src->comp_info[1].quant_table, src->comp_info[2].quant_table };
    for (int c = 0; c < 3; ++c) {
        const JQUANT_TBL *table = src->comp_info[c].quant_table;
        if (!table
            || std::find(table->quantval, table->quantval + DCTSIZE2, 0)
                != table->quantval + DCTSIZE2) {
            *out_pUnsuited = true;
            return kNotSupported;
        }
    }

    // The luma, block by block. Rows of a virtual array are handed out in order once; the arrays
    // live wholly in memory, so the row pointers stay valid.
    const auto lumaRows = [&](jvirt_barray_ptr in_array, JDIMENSION in_rows, boolean in_writable,
                              std::vector<JBLOCKROW> *out_pRows) {
        out_pRows->resize(in_rows);
        for (JDIMENSION row = 0; row < in_rows; ++row)
            (*out_pRows)[row] = (*src->mem->access_virt_barray)(
                reinterpret_cast<j_common_ptr>(src), in_array, row, 1, in_writable)[0];
    };
    const JDIMENSION sourceWide = luma.width_in_blocks;
    const JDIMENSION sourceHigh = luma.height_in_blocks;
    const JDIMENSION turnedWide = wholeUnits(turnedWidth, DCTSIZE);
    const JDIMENSION turnedHigh = wholeUnits(turnedHeight, DCTSIZE);
    if (turnedWide != (quarter ? sourceHigh : sourceWide)
        || turnedHigh != (quarter ? sourceWide : sourceHigh))
        ERREXIT(src, JERR_CONVERSION_NOTIMPL);
    lumaRows(coefficients[0], sourceHigh, FALSE, &t->fromRows);
    // Every row of the turned luma, the padding too, so the writer finds all of them defined.
    lumaRows(turnedLuma, wholeUnits(turnedHeight, lumaV * DCTSIZE) * lumaV, TRUE, &t->toRows);
    // In tiles, so that the rows read and the rows written both stay in the cache.
    const BlockTurn blockTurn(turn);
    constexpr JDIMENSION tile = 16;
    for (JDIMENSION ty = 0; ty < turnedHigh; ty += tile) {
        for (JDIMENSION tx = 0; tx < turnedWide; tx += tile) {
            const JDIMENSION yEnd = std::min(ty + tile, turnedHigh);
            const JDIMENSION xEnd = std::min(tx + tile, turnedWide);
            for (JDIMENSION y = ty; y < yEnd; ++y) {
                for (JDIMENSION x = tx; x < xEnd; ++x) {
                    JDIMENSION fromX = sourceWide - 1 - x;
                    JDIMENSION fromY = sourceHigh - 1 - y;
                    if (turn == kClockwise) {
                        fromX = y;
                        fromY = sourceHigh - 1 - x;
                    } else if (turn == kAnticlockwise) {
                        fromX = sourceWide - 1 - y;
                        fromY = x;
                    }
                    blockTurn.apply(t->fromRows[fromY][fromX], t->toRows[y][x]);
                }
            }
        }
    }

    // The source's colour coefficients, as a JPEG of their own, decoded to samples.
    const JDIMENSION colourWidth = src->comp_info[1].downsampled_width;
    const JDIMENSION colourHeight = src->comp_info[1].downsampled_height;
    t->openColourEncode(&t->packer, 1, &t->packed, colourWidth, colourHeight, colourTables, false);
    jvirt_barray_ptr sourceColour[2] = { coefficients[1], coefficients[2] };
    jpeg_write_coefficients(&t->packer, sourceColour);
    jpeg_finish_compress(&t->packer);
    t->destroyStep(&t->packer, 1);

    j_decompress_ptr unpacker = &t->unpacker;
    t->openDecode(unpacker, 2, t->packed.data(), t->packed.size());
    if (jpeg_read_header(unpacker, TRUE) != JPEG_HEADER_OK)
        ERREXIT(unpacker, JERR_NO_IMAGE);
    unpacker->raw_data_out = TRUE;
    unpacker->dct_method = JDCT_ISLOW;
    jpeg_start_decompress(unpacker);
    t->planes.resize(2);
    t->rowSets.resize(2);
    for (int c = 0; c < 2; ++c) {
        const jpeg_component_info &info = unpacker->comp_info[c];
        t->planes[c].allocate(static_cast<int>(info.width_in_blocks), 1,
            static_cast<int>(unpacker->total_iMCU_rows) * DCTSIZE, 1,
            static_cast<int>(info.downsampled_width), static_cast<int>(info.downsampled_height));
    }
    while (unpacker->output_scanline < unpacker->output_height) {
        const int first = static_cast<int>(unpacker->output_scanline);
        for (int c = 0; c < 2; ++c)
            t->rowSets[c] = t->planes[c].pointRows(first);
        if (jpeg_read_raw_data(unpacker, t->rowSets.data(), DCTSIZE) == 0)
            ERREXIT(unpacker, JERR_INPUT_EMPTY);
    }
    jpeg_finish_decompress(unpacker);
    t->destroyStep(unpacker, 2);
    LWBytes().swap(t->packed);

    // The turned samples encoded with the same tables, turned as the luma's are.
    j_compress_ptr repacker = &t->repacker;
    t->openColourEncode(repacker, 3, &t->repacked, quarter ? colourHeight : colourWidth,
        quarter ? colourWidth : colourHeight, colourTables, quarter);
    repacker->raw_data_in = TRUE;
    jpeg_start_compress(repacker, TRUE);
    t->turned.resize(2);
    for (int c = 0; c < 2; ++c) {
        const jpeg_component_info &info = repacker->comp_info[c];
        Plane &plane = t->turned[c];
        plane.allocate(static_cast<int>(info.width_in_blocks), 1,
            static_cast<int>(repacker->total_iMCU_rows) * DCTSIZE, 1,
            static_cast<int>(info.downsampled_width), static_cast<int>(info.downsampled_height));
        turnPlane(t->planes[c], &plane, turn);
        plane.replicateEdges();
    }
    t->planes.clear();
    while (repacker->next_scanline < repacker->image_height) {
        const int first = static_cast<int>(repacker->next_scanline);
        for (int c = 0; c < 2; ++c)
            t->rowSets[c] = t->turned[c].pointRows(first);
        jpeg_write_raw_data(repacker, t->rowSets.data(), DCTSIZE);
    }
    jpeg_finish_compress(repacker);
    t->destroyStep(repacker, 3);
    t->turned.clear();

    j_decompress_ptr colour = &t->colour;
    t->openDecode(colour, 4, t->repacked.data(), t->repacked.size());
    if (jpeg_read_header(colour, TRUE) != JPEG_HEADER_OK)
        ERREXIT(colour, JERR_NO_IMAGE);
    jvirt_barray_ptr *turnedColour = jpeg_read_coefficients(colour);
    if (!turnedColour)
        ERREXIT(colour, JERR_NO_IMAGE);

    // The turned picture: the source's frame with the sizes, sampling and tables turned.
    j_compress_ptr out = &t->out;
    jpeg_create_compress(out);
    t->created[5] = true;
    setVectorDestination(out, &t->result);
    jpeg_copy_critical_parameters(src, out);
    out->image_width = turnedWidth;
    out->image_height = turnedHeight;
    if (quarter) {
        for (int c = 0; c < out->num_components; ++c)
            std::swap(out->comp_info[c].h_samp_factor, out->comp_info[c].v_samp_factor);
        for (JQUANT_TBL *table : out->quant_tbl_ptrs) {
            if (!table)
                continue;
            for (int row = 0; row < DCTSIZE; ++row)
                for (int col = row + 1; col < DCTSIZE; ++col)
                    std::swap(
                        table->quantval[row * DCTSIZE + col], table->quantval[col * DCTSIZE + row]);
        }
    }
    copyJfifFields(src, out);
    out->restart_interval = src->restart_interval;
    if (src->progressive_mode)
        jpeg_simple_progression(out);
    jvirt_barray_ptr all[3] = { turnedLuma, turnedColour[0], turnedColour[1] };
    jpeg_write_coefficients(out, all);
    copyMarkers(src, out);
    jpeg_finish_compress(out);
    jpeg_finish_decompress(colour);
    // Reads up to EOI, so damage after the last scan still fails the whole turn.
    jpeg_finish_decompress(src);
    out_pJpeg->swap(t->result);
    return kSuccess;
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

void lwutil::TjHandleDeleter::operator()(void *in_handle) const
{
    tjDestroy(in_handle);
}

void lwutil::TjBufferDeleter::operator()(unsigned char *in_buffer) const
{
    tjFree(in_buffer);
}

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
    if (Turn::FromCode(in_code) != kHalfTurn) {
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
    if (turn == kClockwise)
        return wholeHeight;
    if (turn == kAnticlockwise)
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
    if (turn == kClockwise)
        return wholeHeight;
    if (turn == kAnticlockwise)
        return wholeWidth;
    return turn == kHalfTurn && wholeWidth && wholeHeight;
}

bool LWDecodesCleanly(const uint8_t *in_data, size_t in_size)
{
    const auto recoder = std::make_unique<Recoder>();
    Recoder *const r = recoder.get();
    if (setjmp(r->error.jump))
        return false;
    r->startDecode(in_data, in_size);
    jpeg_start_decompress(&r->in);
    // One scan line at a time: a header that claims a huge picture costs no memory here.
    r->scanlines.resize(static_cast<size_t>(r->in.output_width) * r->in.output_components);
    JSAMPROW row = r->scanlines.data();
    while (r->in.output_scanline < r->in.output_height)
        if (jpeg_read_scanlines(&r->in, &row, 1) != 1)
            return false;
    jpeg_finish_decompress(&r->in);
    return true;
}

int LWTurnJpeg(const uint8_t *in_data, size_t in_size, const LWJpegLayout &in_layout, int in_code,
    LWBytes *out_pJpeg, LWTurnKind *out_pKind)
{
    *out_pKind = LWTurnKind::Lossless;
    if (!LWIsPerfectTurn(in_layout, in_code)) {
        if (LWIsLumaTurn(in_layout, in_code)) {
            bool unsuited = false;
            const int result = turnKeepingLuma(in_data, in_size, in_code, out_pJpeg, &unsuited);
            if (result == kSuccess) {
                *out_pKind = LWTurnKind::ColourReencoded;
                return result;
            }
            // Damage fails the whole re-encode as well, with the code it deserves; a clean file
            // whose coefficients the encoder refuses is re-encoded from its samples.
            if (result == kNoMemory)
                return result;
        }
        *out_pKind = LWTurnKind::Reencoded;
        return LWReencodeTurned(in_data, in_size, in_code, out_pJpeg);
    }
    const TjHandle handle(tjInitTransform());
    if (!handle)
        return kNoMemory;
    tjtransform transform {};
    transform.op = turnOperation(Turn::FromCode(in_code));
    transform.options = TJXOPT_PERFECT;
    if (in_layout.sofMarker == 0xC2 || in_layout.sofMarker == 0xCA)
        transform.options |= TJXOPT_PROGRESSIVE;
    unsigned char *raw = nullptr;
    unsigned long rawSize = 0;
    const int status = tjTransform(handle.get(), in_data, static_cast<unsigned long>(in_size), 1,
        &raw, &rawSize, &transform, TJFLAG_STOPONWARNING);
    const TjBuffer result(raw);
    if (status != 0) {
        // Lack of memory says nothing about the file, and must not lead to a (lossy) re-save.
        // TurboJPEG tells it only in its text: "Insufficient memory" from libjpeg, "Memory
        // allocation failure" from its own buffers.
        const std::string text = tjGetErrorStr2(handle.get());
        if (text.find("nsufficient memory") != std::string::npos
            || text.find("emory allocation") != std::string::npos)
            return kNoMemory;
        // Only a file that decodes completely without a warning is one whose structure the
        // transform refuses; anything else is damage, which a re-save must never make permanent.
        return LWDecodesCleanly(in_data, in_size) ? kNotSupported : kReadError;
    }
    out_pJpeg->assign(result.get(), result.get() + rawSize);
    return kSuccess;
}

int LWReencodeTurned(const uint8_t *in_data, size_t in_size, int in_code, LWBytes *out_pJpeg)
{
    const auto recoder = std::make_unique<Recoder>();
    Recoder *const r = recoder.get();
    if (setjmp(r->error.jump))
        return codeOf(r->error);

    r->startDecode(in_data, in_size);
    r->in.raw_data_out = TRUE;
    jpeg_start_decompress(&r->in);
    const int components = r->in.num_components;
    const Turn turn = Turn::FromCode(in_code);
    const bool quarter = turn.IsQuarter();
    r->source.resize(components);
    r->rowSets.resize(components);
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &info = r->in.comp_info[c];
        r->source[c].allocate(static_cast<int>(info.width_in_blocks), info.h_samp_factor,
            static_cast<int>(r->in.total_iMCU_rows) * info.v_samp_factor * DCTSIZE,
            info.v_samp_factor, static_cast<int>(info.downsampled_width),
            static_cast<int>(info.downsampled_height));
    }
    const int linesPerRow = r->in.max_v_samp_factor * DCTSIZE;
    while (r->in.output_scanline < r->in.output_height) {
        const int iMcuRow = static_cast<int>(r->in.output_scanline) / linesPerRow;
        for (int c = 0; c < components; ++c)
            r->rowSets[c]
                = r->source[c].pointRows(iMcuRow * r->in.comp_info[c].v_samp_factor * DCTSIZE);
        if (jpeg_read_raw_data(&r->in, r->rowSets.data(), static_cast<JDIMENSION>(linesPerRow))
            == 0)
            ERREXIT(&r->in, JERR_INPUT_EMPTY);
    }

    const int width = static_cast<int>(r->in.image_width);
    const int height = static_cast<int>(r->in.image_height);
    r->startEncode(quarter ? height : width, quarter ? width : height);
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &from = r->in.comp_info[c];
        jpeg_component_info &to = r->out.comp_info[c];
        to.component_id = from.component_id;
        to.h_samp_factor = quarter ? from.v_samp_factor : from.h_samp_factor;
        to.v_samp_factor = quarter ? from.h_samp_factor : from.v_samp_factor;
        to.quant_tbl_no = from.quant_tbl_no;
    }
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        const JQUANT_TBL *from = r->in.quant_tbl_ptrs[t];
        if (!from)
            continue;
        if (!r->out.quant_tbl_ptrs[t])
            r->out.quant_tbl_ptrs[t]
                = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&r->out));
        JQUANT_TBL *to = r->out.quant_tbl_ptrs[t];
        // A quarter turn swaps horizontal and vertical frequencies; the lossless transform
        // transposes the tables likewise, so each coefficient keeps its own step. A step of 0
        // decodes (as 0) but the encoder divides by it: 1 is the smallest legal step.
        for (int row = 0; row < DCTSIZE; ++row)
            for (int col = 0; col < DCTSIZE; ++col)
                to->quantval[quarter ? col * DCTSIZE + row : row * DCTSIZE + col]
                    = std::max<UINT16>(from->quantval[row * DCTSIZE + col], 1);
        to->sent_table = FALSE;
    }
    r->out.raw_data_in = TRUE;
    r->out.restart_interval = r->in.restart_interval;
    if (r->in.progressive_mode)
        jpeg_simple_progression(&r->out);
    jpeg_start_compress(&r->out, TRUE);
    copyMarkers(&r->in, &r->out);

    r->turned.resize(components);
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &info = r->out.comp_info[c];
        Plane &plane = r->turned[c];
        plane.allocate(static_cast<int>(info.width_in_blocks), info.h_samp_factor,
            static_cast<int>(r->out.total_iMCU_rows) * info.v_samp_factor * DCTSIZE,
            info.v_samp_factor, static_cast<int>(info.downsampled_width),
            static_cast<int>(info.downsampled_height));
        turnPlane(r->source[c], &plane, turn);
        plane.replicateEdges();
    }
    r->source.clear();
    const int linesPerWrite = r->out.max_v_samp_factor * DCTSIZE;
    while (r->out.next_scanline < r->out.image_height) {
        const int iMcuRow = static_cast<int>(r->out.next_scanline) / linesPerWrite;
        for (int c = 0; c < components; ++c)
            r->rowSets[c]
                = r->turned[c].pointRows(iMcuRow * r->out.comp_info[c].v_samp_factor * DCTSIZE);
        jpeg_write_raw_data(&r->out, r->rowSets.data(), static_cast<JDIMENSION>(linesPerWrite));
    }
    r->finish(out_pJpeg);
    return kSuccess;
}

int LWResaveJpeg(const uint8_t *in_data, size_t in_size, LWBytes *out_pJpeg)
{
    const auto recoder = std::make_unique<Recoder>();
    Recoder *const r = recoder.get();
    if (setjmp(r->error.jump))
        return codeOf(r->error);

    r->startDecode(in_data, in_size);
    // Decoding into the file's own colour space spares a conversion there and back.
    r->in.out_color_space = r->in.jpeg_color_space;
    jpeg_start_decompress(&r->in);
    r->startEncode(static_cast<int>(r->in.output_width), static_cast<int>(r->in.output_height));
    jpeg_set_quality(&r->out, 95, TRUE);
    for (int c = 0; c < r->out.num_components; ++c) {
        r->out.comp_info[c].h_samp_factor = 1;
        r->out.comp_info[c].v_samp_factor = 1;
    }
    r->out.optimize_coding = TRUE;
    jpeg_start_compress(&r->out, TRUE);
    copyMarkers(&r->in, &r->out);
    const size_t rowBytes = static_cast<size_t>(r->in.output_width) * r->in.output_components;
    r->scanlines.resize(rowBytes);
    JSAMPROW row = r->scanlines.data();
    while (r->in.output_scanline < r->in.output_height) {
        if (jpeg_read_scanlines(&r->in, &row, 1) != 1)
            ERREXIT(&r->in, JERR_INPUT_EMPTY);
        jpeg_write_scanlines(&r->out, &row, 1);
    }
    r->finish(out_pJpeg);
    return kSuccess;
}

LWBytes LWShrinkJpeg(const uint8_t *in_data, size_t in_size, int in_quality, int in_scaleDenom)
{
    const TjHandle decoder(tjInitDecompress());
    const TjHandle encoder(tjInitCompress());
    if (!decoder || !encoder)
        return {};
    int width = 0;
    int height = 0;
    int subsamp = 0;
    int colorspace = 0;
    const auto size = static_cast<unsigned long>(in_size);
    if (tjDecompressHeader3(decoder.get(), in_data, size, &width, &height, &subsamp, &colorspace)
        != 0)
        return {};
    const int scaledW = std::max(1, (width + in_scaleDenom - 1) / in_scaleDenom);
    const int scaledH = std::max(1, (height + in_scaleDenom - 1) / in_scaleDenom);
    const bool gray = colorspace == TJCS_GRAY;
    const TJPF format = gray ? TJPF_GRAY : TJPF_RGB;
    std::vector<unsigned char> pixels(static_cast<size_t>(scaledW) * scaledH * tjPixelSize[format]);
    if (tjDecompress2(decoder.get(), in_data, size, pixels.data(), scaledW, 0, scaledH, format,
            TJFLAG_STOPONWARNING)
        != 0)
        return {};
    unsigned char *raw = nullptr;
    unsigned long rawSize = 0;
    const int status = tjCompress2(encoder.get(), pixels.data(), scaledW, 0, scaledH, format, &raw,
        &rawSize, gray ? TJSAMP_GRAY : TJSAMP_420, in_quality, 0);
    const TjBuffer result(raw);
    if (status != 0)
        return {};
    return LWBytes(result.get(), result.get() + rawSize);
}
