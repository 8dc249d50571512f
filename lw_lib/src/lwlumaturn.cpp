// The turns that move coefficients block by block: the lossless turn of every component, and the
// turn that keeps the luma exact and takes the colour planes through samples with the source's
// tables.
#include "lwlumaturn.h"
#include "lwcodes.h"
#include "lwjpegcodec.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <jerror.h>

namespace {

using namespace lwcode;
using namespace lwjpeg;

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
                const int to = in_turn == kLWHalfTurn ? v * DCTSIZE + u : u * DCTSIZE + v;
                const int odd = in_turn == kLWHalfTurn ? u + v : in_turn == kLWClockwise ? v : u;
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

// Moves the blocks of one component: block (x, y) of the turned rows, for x below in_turnedWide and
// y below in_turnedHigh, comes from the source block the turn brings there. The source holds
// in_sourceWide x in_sourceHigh blocks, and the turned frame as many (swapped for a quarter turn).
void moveBlocks(Turn in_turn, const std::vector<JBLOCKROW> &in_from, JDIMENSION in_sourceWide,
    JDIMENSION in_sourceHigh, const std::vector<JBLOCKROW> &in_to, JDIMENSION in_turnedWide,
    JDIMENSION in_turnedHigh)
{
    const BlockTurn blockTurn(in_turn);
    // In tiles, so that the rows read and the rows written both stay in the cache.
    constexpr JDIMENSION tile = 16;
    for (JDIMENSION ty = 0; ty < in_turnedHigh; ty += tile) {
        for (JDIMENSION tx = 0; tx < in_turnedWide; tx += tile) {
            const JDIMENSION yEnd = std::min(ty + tile, in_turnedHigh);
            const JDIMENSION xEnd = std::min(tx + tile, in_turnedWide);
            for (JDIMENSION y = ty; y < yEnd; ++y) {
                for (JDIMENSION x = tx; x < xEnd; ++x) {
                    JDIMENSION fromX = in_sourceWide - 1 - x;
                    JDIMENSION fromY = in_sourceHigh - 1 - y;
                    if (in_turn == kLWClockwise) {
                        fromX = y;
                        fromY = in_sourceHigh - 1 - x;
                    } else if (in_turn == kLWAnticlockwise) {
                        fromX = in_sourceWide - 1 - y;
                        fromY = x;
                    }
                    blockTurn.apply(in_from[fromY][fromX], in_to[y][x]);
                }
            }
        }
    }
}

void setReason(std::string *out_pReason, std::string in_reason)
{
    if (out_pReason)
        *out_pReason = std::move(in_reason);
}

// Row pointers of a virtual block array that lives wholly in memory (the library keeps every
// array there unless told to use backing store), so they stay valid once handed out.
void blockRows(j_common_ptr in_info, jvirt_barray_ptr in_array, JDIMENSION in_rows,
    boolean in_writable, std::vector<JBLOCKROW> *out_pRows)
{
    out_pRows->resize(in_rows);
    for (JDIMENSION row = 0; row < in_rows; ++row)
        (*out_pRows)[row]
            = (*in_info->mem->access_virt_barray)(in_info, in_array, row, 1, in_writable)[0];
}

// True when every coefficient of the rows fits the sizes an 8-bit JPEG codes: 10 bits for AC, and
// for DC a value whose difference from any other DC fits 11 bits. A decoder takes larger ones
// without a word, but an encoder writes them as codes that decode to other values.
bool codableCoefficients(const std::vector<JBLOCKROW> &in_rows, JDIMENSION in_wide)
{
    for (const JBLOCKROW row : in_rows) {
        for (JDIMENSION x = 0; x < in_wide; ++x) {
            const JCOEF *block = row[x];
            if (block[0] < -1024 || block[0] > 1023)
                return false;
            for (int i = 1; i < DCTSIZE2; ++i)
                if (block[i] < -1023 || block[i] > 1023)
                    return false;
        }
    }
    return true;
}

JDIMENSION wholeUnits(JDIMENSION in_n, JDIMENSION in_unit)
{
    return (in_n + in_unit - 1) / in_unit;
}

// Gives the turned frame the source's critical parameters with the sizes, the sampling factors
// and the quantization tables turned, and the source's restart interval and coding.
void setUpTurnedFrame(j_decompress_ptr in_source, j_compress_ptr out_pTurned, Turn in_turn)
{
    const bool quarter = in_turn.IsQuarter();
    jpeg_copy_critical_parameters(in_source, out_pTurned);
    out_pTurned->image_width = quarter ? in_source->image_height : in_source->image_width;
    out_pTurned->image_height = quarter ? in_source->image_width : in_source->image_height;
    if (out_pTurned->num_components == 1) {
        // Coded in single blocks whatever its factors say; written as such.
        out_pTurned->comp_info[0].h_samp_factor = 1;
        out_pTurned->comp_info[0].v_samp_factor = 1;
    }
    if (quarter) {
        for (int c = 0; c < out_pTurned->num_components; ++c)
            std::swap(
                out_pTurned->comp_info[c].h_samp_factor, out_pTurned->comp_info[c].v_samp_factor);
        for (JQUANT_TBL *table : out_pTurned->quant_tbl_ptrs) {
            if (!table)
                continue;
            for (int row = 0; row < DCTSIZE; ++row)
                for (int col = row + 1; col < DCTSIZE; ++col)
                    std::swap(
                        table->quantval[row * DCTSIZE + col], table->quantval[col * DCTSIZE + row]);
        }
    }
    writeNoOwnSegments(out_pTurned);
    out_pTurned->restart_interval = in_source->restart_interval;
    if (in_source->progressive_mode)
        jpeg_simple_progression(out_pTurned);
}

// The lossless turn of every component. Every libjpeg object and buffer it uses lives here, on the
// heap, so the state survives a longjmp and the destructor is the one cleanup path.
struct CoefficientTurner : CodecPair
{
    bool reading = true; // false once the whole source is read: a failure is then the encoder's
    LWBytes result;
    std::vector<JBLOCKROW> fromRows;
    std::vector<JBLOCKROW> toRows;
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

} // namespace

int lwjpeg::turnKeepingLuma(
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

    // The luma, block by block.
    const JDIMENSION sourceWide = luma.width_in_blocks;
    const JDIMENSION sourceHigh = luma.height_in_blocks;
    const JDIMENSION turnedWide = wholeUnits(turnedWidth, DCTSIZE);
    const JDIMENSION turnedHigh = wholeUnits(turnedHeight, DCTSIZE);
    if (turnedWide != (quarter ? sourceHigh : sourceWide)
        || turnedHigh != (quarter ? sourceWide : sourceHigh))
        ERREXIT(src, JERR_CONVERSION_NOTIMPL);
    const auto common = reinterpret_cast<j_common_ptr>(src);
    blockRows(common, coefficients[0], sourceHigh, FALSE, &t->fromRows);
    if (!codableCoefficients(t->fromRows, sourceWide)) {
        *out_pUnsuited = true;
        return kNotSupported;
    }
    // Every row of the turned luma, the padding too, so the writer finds all of them defined.
    blockRows(
        common, turnedLuma, wholeUnits(turnedHeight, lumaV * DCTSIZE) * lumaV, TRUE, &t->toRows);
    moveBlocks(turn, t->fromRows, sourceWide, sourceHigh, t->toRows, turnedWide, turnedHigh);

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
    setUpTurnedFrame(src, out, turn);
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

int lwjpeg::turnLosslessly(const uint8_t *in_data, size_t in_size, int in_code, LWBytes *out_pJpeg,
    std::string *out_pReason)
{
    const auto turner = std::make_unique<CoefficientTurner>();
    CoefficientTurner *const t = turner.get();
    if (setjmp(t->error.jump)) {
        if (codeOf(t->error) == kNoMemory)
            return kNoMemory;
        if (t->reading || !LWDecodesCleanly(in_data, in_size))
            return kReadError;
        char text[JMSG_LENGTH_MAX] = {};
        (*t->error.pub.format_message)(reinterpret_cast<j_common_ptr>(&t->out), text);
        setReason(
            out_pReason, std::string("the lossless turn refuses its coefficients (") + text + ")");
        return kNotSupported;
    }
    const Turn turn = Turn::FromCode(in_code);
    const bool quarter = turn.IsQuarter();

    j_decompress_ptr src = &t->in;
    jpeg_create_decompress(src);
    t->inCreated = true;
    jpeg_mem_src(src, in_data, static_cast<unsigned long>(in_size));
    saveAllMarkers(src);
    if (jpeg_read_header(src, TRUE) != JPEG_HEADER_OK)
        ERREXIT(src, JERR_NO_IMAGE);
    const auto common = reinterpret_cast<j_common_ptr>(src);
    const int components = src->num_components;
    // A picture of one component is coded in single blocks whatever its factors say.
    const bool single = components == 1;
    const JDIMENSION turnedWidth = quarter ? src->image_height : src->image_width;
    const JDIMENSION turnedHeight = quarter ? src->image_width : src->image_height;
    const int turnedMaxH = single ? 1 : quarter ? src->max_v_samp_factor : src->max_h_samp_factor;
    const int turnedMaxV = single ? 1 : quarter ? src->max_h_samp_factor : src->max_v_samp_factor;
    // The turned components, padded to whole MCUs as the writer reads them; requested before the
    // coefficients are read so that all of them live in the same pool.
    jvirt_barray_ptr turned[MAX_COMPONENTS] = {};
    JDIMENSION turnedWide[MAX_COMPONENTS] = {};
    JDIMENSION turnedHigh[MAX_COMPONENTS] = {};
    JDIMENSION paddedHigh[MAX_COMPONENTS] = {};
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &info = src->comp_info[c];
        // The factors the turned frame is written with.
        const int turnedH = single ? 1 : quarter ? info.v_samp_factor : info.h_samp_factor;
        const int turnedV = single ? 1 : quarter ? info.h_samp_factor : info.v_samp_factor;
        turnedWide[c]
            = wholeUnits(turnedWidth * JDIMENSION(turnedH), JDIMENSION(turnedMaxH * DCTSIZE));
        turnedHigh[c]
            = wholeUnits(turnedHeight * JDIMENSION(turnedV), JDIMENSION(turnedMaxV * DCTSIZE));
        paddedHigh[c] = wholeUnits(turnedHigh[c], JDIMENSION(turnedV)) * JDIMENSION(turnedV);
        turned[c] = (*src->mem->request_virt_barray)(common, JPOOL_IMAGE, TRUE,
            wholeUnits(turnedWide[c], JDIMENSION(turnedH)) * JDIMENSION(turnedH), paddedHigh[c],
            JDIMENSION(turnedV));
    }
    jvirt_barray_ptr *coefficients = jpeg_read_coefficients(src);
    if (!coefficients)
        ERREXIT(src, JERR_NO_IMAGE);

    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &info = src->comp_info[c];
        const JDIMENSION sourceWide = info.width_in_blocks;
        const JDIMENSION sourceHigh = info.height_in_blocks;
        // Only a perfect turn brings every block to a whole block of the turned frame.
        if (turnedWide[c] != (quarter ? sourceHigh : sourceWide)
            || turnedHigh[c] != (quarter ? sourceWide : sourceHigh))
            ERREXIT(src, JERR_CONVERSION_NOTIMPL);
        blockRows(common, coefficients[c], sourceHigh, FALSE, &t->fromRows);
        if (!codableCoefficients(t->fromRows, sourceWide)) {
            if (!LWDecodesCleanly(in_data, in_size))
                return kReadError;
            setReason(out_pReason,
                "the lossless turn refuses its coefficients (some lie outside the range of "
                "8-bit JPEG)");
            return kNotSupported;
        }
        // Every row, the padding too, so the writer finds all of them defined.
        blockRows(common, turned[c], paddedHigh[c], TRUE, &t->toRows);
        moveBlocks(
            turn, t->fromRows, sourceWide, sourceHigh, t->toRows, turnedWide[c], turnedHigh[c]);
    }

    j_compress_ptr out = &t->out;
    jpeg_create_compress(out);
    t->outCreated = true;
    t->reading = false;
    setVectorDestination(out, &t->result);
    setUpTurnedFrame(src, out, turn);
    jpeg_write_coefficients(out, turned);
    copyMarkers(src, out);
    jpeg_finish_compress(out);
    t->reading = true;
    // Reads up to EOI, so damage after the last scan still fails the whole turn.
    jpeg_finish_decompress(src);
    out_pJpeg->swap(t->result);
    return kSuccess;
}
