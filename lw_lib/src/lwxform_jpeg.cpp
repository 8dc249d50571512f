// JPEG work in memory: the lossless turn, the re-encode with the source's own tables and
// sampling for sizes that allow no lossless turn, the re-save and the shrink of an Exif thumbnail.
#include "lwxform_jpeg.h"
#include "lwcodes.h"
#include "lwjpegcodec.h"
#include "lwlumaturn.h"
#include "lwturn.h"
#include "lwutil.h"
#include "lwxform.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <jerror.h>
#include <jpeglib.h>
#include <turbojpeg.h>

namespace {

using namespace lwcode;
using namespace lwjpeg;

using lwutil::TjBuffer;
using lwutil::TjHandle;

// Stores the reason only when the caller passed somewhere to put it; every out_pReason in this
// file may be null.
void setReason(std::string *out_pReason, std::string in_reason)
{
    if (out_pReason)
        *out_pReason = std::move(in_reason);
}

// Everything one libjpeg decode-and-encode owns. Lives on the heap so that the state survives
// a longjmp unchanged; the destructor is the one cleanup path for every outcome.
struct Recoder : CodecPair
{
    // The encoder writes here, and finish swaps it into the caller's buffer only after both finish
    // calls succeed, so a failed recode leaves the caller's output untouched.
    LWBytes encoded;
    // Decoded samples of each component at its own sampling; turned holds the same planes in the
    // output's geometry after the turn.
    std::vector<Plane> source;
    std::vector<Plane> turned;
    // One row pointer array per component, repointed to the next iMCU row of the planes before
    // each raw read or write.
    std::vector<JSAMPARRAY> rowSets;
    // A single scan line buffer for the decodes that read one line at a time.
    std::vector<uint8_t> scanlines;

    // inCreated is set as soon as the object exists, so the destructor tears it down even if the
    // header read jumps out; markers are saved before the header is read so copyMarkers can pass
    // them on later.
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

    // The output takes the source's component count and colour space, so decoded samples go back
    // in without conversion; jpeg_set_colorspace after the defaults sets the component layout for
    // that space.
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
        writeNoOwnSegments(&out);
        out.dct_method = JDCT_ISLOW;
    }

    // Compression is finished before decompression; either may jump out, and then the swap never
    // happens.
    void finish(LWBytes *out_pJpeg)
    {
        jpeg_finish_compress(&out);
        // Reads up to EOI, so damage after the last scan line still fails the whole operation.
        jpeg_finish_decompress(&in);
        out_pJpeg->swap(encoded);
    }
};

} // namespace

// The handle is freed with the library's own destroy call, so TjHandle cleans up on every return.
void lwutil::TjHandleDeleter::operator()(void *in_handle) const
{
    tjDestroy(in_handle);
}

void lwutil::TjBufferDeleter::operator()(unsigned char *in_buffer) const
{
    tjFree(in_buffer);
}

// Decodes the whole picture and discards it, reporting only whether libjpeg got through without an
// error jump.
bool LWDecodesCleanly(const uint8_t *in_data, size_t in_size)
{
    const auto recoder = std::make_unique<Recoder>();
    Recoder *const r = recoder.get();
    // A libjpeg error jumps back here, and every such failure becomes false.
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
    // Reads on to EOI, so damage after the last scan line also gives false.
    jpeg_finish_decompress(&r->in);
    return true;
}

// Three paths, tried in order: a lossless turn when the layout allows one, a re-encode that keeps
// the luma coefficients and re-encodes only colour, and a full re-encode from samples. For
// 1001x750 the reason starts "its size 1001x750 allows no lossless turn".
int LWTurnJpeg(const uint8_t *in_data, size_t in_size, const LWJpegLayout &in_layout, int in_code,
    LWBytes *out_pJpeg, LWTurnKind *out_pKind, std::string *out_pReason)
{
    *out_pKind = LWTurnKind::Lossless;
    if (LWIsPerfectTurn(in_layout, in_code))
        return turnLosslessly(in_data, in_size, in_code, out_pJpeg, out_pReason);
    const std::string size
        = std::to_string(in_layout.width) + "x" + std::to_string(in_layout.height);
    std::string reason = "its size " + size + " allows no lossless turn";
    if (LWIsLumaTurn(in_layout, in_code)) {
        bool unsuited = false;
        const int result = turnKeepingLuma(in_data, in_size, in_code, out_pJpeg, &unsuited);
        if (result == kSuccess) {
            *out_pKind = LWTurnKind::ColourReencoded;
            setReason(out_pReason, reason + " of its colour");
            return result;
        }
        // Damage fails the whole re-encode as well, with the code it deserves; a clean file
        // whose coefficients the encoder refuses is re-encoded from its samples.
        if (result == kNoMemory)
            return result;
        // unsuited is set by turnKeepingLuma when the file suits no luma turn; the reason says so,
        // then the full re-encode below runs.
        if (unsuited)
            reason += " of its colour, and its tables or coefficients none of its luma";
    }
    *out_pKind = LWTurnKind::Reencoded;
    // The reason is written only on success, so a failure leaves the caller's string as it was.
    const int result = LWReencodeTurned(in_data, in_size, in_code, out_pJpeg);
    if (result == kSuccess)
        setReason(out_pReason, reason);
    return result;
}

// Returns empty when the data is refused or fails to turn. With in_maxPixels of 4096*4096 =
// 16,777,216, a 5000x4000 header gives 20,000,000 pixels and is refused before any decoding.
LWBytes LWTurnEmbeddedJpeg(const uint8_t *in_data, size_t in_size, int in_code,
    uint64_t in_maxPixels, size_t *out_pImageEnd)
{
    LWJpegLayout layout;
    if (LWParseJpegLayout(in_data, in_size, &layout) != LWJpegParse::Ok
        || !LWIsDecodableFrame(layout)
        || uint64_t(layout.width) * uint64_t(layout.height) > in_maxPixels
        || LWTurnMemoryNeed(layout, in_code, layout.imageEnd) > LWTurnMemoryBudget())
        return {};
    LWBytes turned;
    LWTurnKind kind = LWTurnKind::Lossless;
    // Only the bytes up to layout.imageEnd are turned, so anything after the image's end is
    // dropped.
    if (LWTurnJpeg(in_data, layout.imageEnd, layout, in_code, &turned, &kind) != kSuccess)
        return {};
    if (out_pImageEnd)
        *out_pImageEnd = layout.imageEnd;
    return turned;
}

// Decodes raw component planes, turns each one, and encodes them with swapped sizes and sampling
// factors and the source's own quantisation tables, so no colour conversion or resampling takes
// place.
int LWReencodeTurned(const uint8_t *in_data, size_t in_size, int in_code, LWBytes *out_pJpeg)
{
    const auto recoder = std::make_unique<Recoder>();
    Recoder *const r = recoder.get();
    if (setjmp(r->error.jump))
        return codeOf(r->error);

    r->startDecode(in_data, in_size);
    // Raw output hands back each component at its own sampling, without upsampling or colour
    // conversion.
    r->in.raw_data_out = TRUE;
    jpeg_start_decompress(&r->in);
    const int components = r->in.num_components;
    const Turn turn = Turn::FromCode(in_code);
    const bool quarter = turn.IsQuarter();
    r->source.resize(components);
    r->rowSets.resize(components);
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &info = r->in.comp_info[c];
        // Plane height is rounded up to whole iMCU rows because raw reads fill whole rows: a
        // 100-line picture with v_samp_factor 2 and max 2 has 7 iMCU rows, so the plane is 7*2*8 =
        // 112 lines.
        r->source[c].allocate(static_cast<int>(info.width_in_blocks), info.h_samp_factor,
            static_cast<int>(r->in.total_iMCU_rows) * info.v_samp_factor * DCTSIZE,
            info.v_samp_factor, static_cast<int>(info.downsampled_width),
            static_cast<int>(info.downsampled_height));
    }
    // Raw reads and writes must cover exactly one iMCU row: 16 lines for a max_v_samp_factor of 2.
    const int linesPerRow = r->in.max_v_samp_factor * DCTSIZE;
    while (r->in.output_scanline < r->in.output_height) {
        const int iMcuRow = static_cast<int>(r->in.output_scanline) / linesPerRow;
        for (int c = 0; c < components; ++c)
            r->rowSets[c]
                = r->source[c].pointRows(iMcuRow * r->in.comp_info[c].v_samp_factor * DCTSIZE);
        // With a memory source a return of 0 means the data ran out, which is turned into an error
        // jump.
        if (jpeg_read_raw_data(&r->in, r->rowSets.data(), static_cast<JDIMENSION>(linesPerRow))
            == 0)
            ERREXIT(&r->in, JERR_INPUT_EMPTY);
    }

    const int width = static_cast<int>(r->in.image_width);
    const int height = static_cast<int>(r->in.image_height);
    // A quarter turn swaps the sizes: 640x480 is encoded as 480x640.
    r->startEncode(quarter ? height : width, quarter ? width : height);
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &from = r->in.comp_info[c];
        jpeg_component_info &to = r->out.comp_info[c];
        to.component_id = from.component_id;
        // Sampling factors swap on a quarter turn as well: a 2x1 component becomes 1x2.
        to.h_samp_factor = quarter ? from.v_samp_factor : from.h_samp_factor;
        to.v_samp_factor = quarter ? from.h_samp_factor : from.v_samp_factor;
        to.quant_tbl_no = from.quant_tbl_no;
    }
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        const JQUANT_TBL *from = r->in.quant_tbl_ptrs[t];
        if (!from)
            continue;
        // The defaults may not have a table at every index the source uses, so one is allocated on
        // demand.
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
        // Marked as unsent so the copied table is written into the output.
        to->sent_table = FALSE;
    }
    r->out.raw_data_in = TRUE;
    // The restart interval is kept, and a progressive source gets a progressive output.
    r->out.restart_interval = r->in.restart_interval;
    if (r->in.progressive_mode)
        jpeg_simple_progression(&r->out);
    jpeg_start_compress(&r->out, TRUE);
    // Markers can be written only after jpeg_start_compress and before any data.
    copyMarkers(&r->in, &r->out);

    r->turned.resize(components);
    for (int c = 0; c < components; ++c) {
        const jpeg_component_info &info = r->out.comp_info[c];
        Plane &plane = r->turned[c];
        // Allocated from the output's component info, so the plane matches the padded geometry the
        // raw writes expect.
        plane.allocate(static_cast<int>(info.width_in_blocks), info.h_samp_factor,
            static_cast<int>(r->out.total_iMCU_rows) * info.v_samp_factor * DCTSIZE,
            info.v_samp_factor, static_cast<int>(info.downsampled_width),
            static_cast<int>(info.downsampled_height));
        turnPlane(r->source[c], &plane, turn);
        plane.replicateEdges();
    }
    // The source planes are freed before writing, so both full sets are held only while planes are
    // turned.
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

// Decodes to the file's own colour space and encodes again at quality 95 with every component at
// 1x1 sampling, optimised Huffman tables and the source's markers, one scan line at a time.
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
    // With TRUE, libjpeg limits the scaled table entries to the baseline range.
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

// Decodes with TurboJPEG to grey or RGB at the size divided by in_scaleDenom, rounded up, then
// encodes at in_quality, with grey or 4:2:0 sampling.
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
    // For 160x120 and a denominator of 8: (160+7)/8 = 20 and (120+7)/8 = 15.
    const int scaledW = std::max(1, (width + in_scaleDenom - 1) / in_scaleDenom);
    const int scaledH = std::max(1, (height + in_scaleDenom - 1) / in_scaleDenom);
    const bool gray = colorspace == TJCS_GRAY;
    const TJPF format = gray ? TJPF_GRAY : TJPF_RGB;
    std::vector<unsigned char> pixels(static_cast<size_t>(scaledW) * scaledH * tjPixelSize[format]);
    // TJFLAG_STOPONWARNING turns any libjpeg warning into a failure, giving an empty result.
    if (tjDecompress2(decoder.get(), in_data, size, pixels.data(), scaledW, 0, scaledH, format,
            TJFLAG_STOPONWARNING)
        != 0)
        return {};
    unsigned char *raw = nullptr;
    unsigned long rawSize = 0;
    const int status = tjCompress2(encoder.get(), pixels.data(), scaledW, 0, scaledH, format, &raw,
        &rawSize, gray ? TJSAMP_GRAY : TJSAMP_420, in_quality, 0);
    // Takes ownership at once, so the buffer is released through TurboJPEG's own free even when
    // compression failed.
    const TjBuffer result(raw);
    if (status != 0)
        return {};
    return LWBytes(result.get(), result.get() + rawSize);
}
