// Time and peak resident memory (VmHWM) of one turn of a hostile or bulky file, each turned in a
// child process of its own so that nothing else counts in its peak:
// - mpf: a small main picture whose MPF index names five tiny pictures that each claim
//   30000x30000 pixels;
// - trailer [MB]: a 6000x4000 photo followed by MB megabytes (default 1024) of other data, beside
//   the same photo without them.
// Usage: bench_bounded [mpf|trailer] [MB]
#include "lwturn.h"
#include "lwxform.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Fills an RGB buffer with a horizontal and a vertical ramp plus noise from a fixed-seed
// generator, so each run encodes the same pixels. It then compresses the buffer with TurboJPEG at
// the given quality and subsampling; a failed encode ends the process with status 2.
Bytes encode(int in_width, int in_height, int in_quality, int in_sampling)
{
    std::vector<uint8_t> pixels(size_t(in_width) * size_t(in_height) * 3);
    uint32_t state = 12345;
    for (int y = 0; y < in_height; ++y)
        for (int x = 0; x < in_width; ++x) {
            state = state * 1103515245u + 12345u;
            uint8_t *p = &pixels[(size_t(y) * size_t(in_width) + size_t(x)) * 3];
            // The top four bits of the state add 0 to 15 to the red ramp, and the top three bits
            // add 0 to 7 to blue.
            p[0] = uint8_t((x * 255) / in_width + (state >> 28));
            p[1] = uint8_t((y * 255) / in_height);
            p[2] = uint8_t(((x ^ y) & 0xFF) / 2 + (state >> 29));
        }
    tjhandle handle = tjInitCompress();
    unsigned char *out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle, pixels.data(), in_width, 0, in_height, TJPF_RGB, &out, &size,
            in_sampling, in_quality, 0)
        != 0) {
        std::fprintf(stderr, "encode failed: %s\n", tjGetErrorStr2(handle));
        std::exit(2);
    }
    Bytes jpeg(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return jpeg;
}

// Low byte first, to match the "II" byte order of the MPF TIFF header built below.
void put16(Bytes *inout, uint16_t in_value)
{
    inout->push_back(uint8_t(in_value));
    inout->push_back(uint8_t(in_value >> 8));
}

// Low 16 bits first, then high 16 bits, which keeps all four bytes in little-endian order.
void put32(Bytes *inout, uint32_t in_value)
{
    put16(inout, uint16_t(in_value));
    put16(inout, uint16_t(in_value >> 16));
}

// An 8x8 grey arithmetic-coded JPEG whose frame header claims in_side x in_side pixels: a header
// that a few bytes of data can back, as the coding has no least cost per block.
Bytes claimingJpeg(uint16_t in_side)
{
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr jerr {};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    // Arithmetic coding makes libjpeg write an SOF9 (0xC9) frame header, which the loop below
    // searches for.
    cinfo.arith_code = TRUE;
    // Without JFIF there is no APP0 segment, so fewer segments come before the frame header.
    cinfo.write_JFIF_header = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    uint8_t row[8] = { 128, 128, 128, 128, 128, 128, 128, 128 };
    for (int y = 0; y < 8; ++y) {
        JSAMPROW rows[1] = { row };
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes jpeg(out, out + size);
    std::free(out);
    // Walks the segments from just past SOI; each one is 2 marker bytes plus a big-endian length.
    // In the frame header, bytes 5-6 hold the height and 7-8 the width, after the length and
    // precision, and both are overwritten with in_side.
    for (size_t i = 2; i + 9 < jpeg.size();) {
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (jpeg[i + 1] == 0xC9) {
            jpeg[i + 5] = uint8_t(in_side >> 8);
            jpeg[i + 6] = uint8_t(in_side);
            jpeg[i + 7] = uint8_t(in_side >> 8);
            jpeg[i + 8] = uint8_t(in_side);
            break;
        }
        i += 2 + length;
    }
    return jpeg;
}

// The main picture with an MPF index (little-endian) naming in_pictures after it.
Bytes multiPicture(const Bytes &in_main, const std::vector<Bytes> &in_pictures)
{
    // The count includes the main picture, so five extra pictures give 6 entries.
    const uint32_t count = uint32_t(in_pictures.size() + 1);
    // Little-endian TIFF header whose IFD starts at offset 8. It has three tags: version, number
    // of images and the entry list. The entry list's offset of 50 is 8 header bytes, plus 2 count
    // bytes, plus 36 for three 12-byte tags, plus 4 next-IFD bytes.
    Bytes tiff { 'I', 'I', 0x2A, 0 };
    put32(&tiff, 8);
    put16(&tiff, 3);
    put16(&tiff, 0xB000), put16(&tiff, 7), put32(&tiff, 4);
    tiff.insert(tiff.end(), { '0', '1', '0', '0' });
    put16(&tiff, 0xB001), put16(&tiff, 4), put32(&tiff, 1), put32(&tiff, count);
    put16(&tiff, 0xB002), put16(&tiff, 7), put32(&tiff, 16 * count), put32(&tiff, 8 + 2 + 36 + 4);
    put32(&tiff, 0);
    const size_t entries = tiff.size();
    // Zeroed room for the 16-byte entries, which are filled in once the offsets are known.
    tiff.resize(tiff.size() + 16 * count, 0);
    // The APP2 length counts its own 2 bytes, the 4 bytes of "MPF\0" and the TIFF body. With 6
    // entries the body is 146 bytes and segmentSize is 152.
    const size_t segmentSize = 2 + 4 + tiff.size();
    const size_t tiffStart = 2 + 4 + 4; // SOI, marker and length, "MPF\0"
    // The file begins with 4 bytes of SOI and APP2 marker, then segmentSize, then the main picture
    // without its SOI. So mainSize is where the first extra picture starts.
    const size_t mainSize = in_main.size() + 2 + segmentSize;
    size_t at = mainSize;
    for (uint32_t i = 0; i < count; ++i) {
        Bytes entry;
        put32(&entry, i == 0 ? 0x20030000 : 0x00010001);
        put32(&entry, uint32_t(i == 0 ? mainSize : in_pictures[i - 1].size()));
        // The main entry's offset is 0; each other entry's offset is measured from tiffStart, so
        // the first extra picture lies at mainSize - 10.
        put32(&entry, uint32_t(i == 0 ? 0 : at - tiffStart));
        // Only 12 bytes are copied; the last 4 bytes of each entry stay zero.
        std::memcpy(&tiff[entries + 16 * i], entry.data(), 12);
        if (i != 0)
            at += in_pictures[i - 1].size();
    }
    // The APP2 length is big-endian, unlike the TIFF body it encloses.
    Bytes file { 0xFF, 0xD8, 0xFF, 0xE2, uint8_t(segmentSize >> 8), uint8_t(segmentSize), 'M', 'P',
        'F', 0 };
    file.insert(file.end(), tiff.begin(), tiff.end());
    // The main picture's own SOI is skipped, since the file already starts with one.
    file.insert(file.end(), in_main.begin() + 2, in_main.end());
    for (const Bytes &picture : in_pictures)
        file.insert(file.end(), picture.begin(), picture.end());
    return file;
}

// Each trailer unit is 1 MiB of 0x5A bytes written after in_bytes; the default of 0 writes
// in_bytes alone.
void writeFile(const std::string &in_path, const Bytes &in_bytes, uint64_t in_trailerMiB = 0)
{
    std::ofstream out(in_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(in_bytes.data()), std::streamsize(in_bytes.size()));
    const std::vector<char> chunk(size_t(1) << 20, '\x5A');
    for (uint64_t i = 0; i < in_trailerMiB; ++i)
        out.write(chunk.data(), std::streamsize(chunk.size()));
}

// In the child: turns in_path by 90 degrees and prints code, seconds and VmHWM.
int turnHere(const std::string &in_path)
{
    const auto start = std::chrono::steady_clock::now();
    LWTurnRequest request;
    // Source and destination are the same path, so the file is turned in place.
    request.source = request.dest = in_path;
    request.turn = Turn::FromCode(4);
    const LWTurnResult done = LWTurnFile(request);
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // VmHWM in /proc/self/status is the peak resident size in KiB; hwmKiB stays -1 when the line
    // is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    long hwmKiB = -1;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            hwmKiB = std::atol(line.c_str() + 6);
    std::printf("  code %d, %.2f s, VmHWM %.1f MiB", done.code, seconds, hwmKiB / 1024.0);
    for (const std::string &note : done.notes)
        std::printf(", (%s)", note.c_str());
    std::printf("\n");
    return done.code == 1 ? 0 : 1;
}

void turnInChild(const char *in_self, const std::string &in_path)
{
    // Pending output is flushed so that the parent's header line comes out before the child's
    // result line.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // Re-runs this executable in "turn" mode, so the child's peak counts only the turn and not
        // the bytes the parent built; 127 means the exec failed.
        execl(in_self, in_self, "turn", in_path.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    // Blocking until the child ends keeps the output in order and lets the files be removed
    // afterwards.
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    const std::string mode = argc > 1 ? argv[1] : "mpf";
    if (mode == "turn" && argc > 2)
        return turnHere(argv[2]);
    // mkdtemp replaces the X's in this buffer in place, so the later rmdir removes the folder it
    // created.
    char folder[] = "/tmp/bench_bounded_XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    const std::string base = folder;
    if (mode == "mpf") {
        const Bytes main = encode(512, 384, 95, TJSAMP_444);
        const std::vector<Bytes> pictures(5, claimingJpeg(30000));
        const Bytes file = multiPicture(main, pictures);
        writeFile(base + "/mpf.jpg", file);
        std::printf("mpf: %.0f KB, main 512x384, five %zu-byte pictures claiming 30000x30000\n",
            file.size() / 1024.0, pictures[0].size());
        turnInChild(argv[0], base + "/mpf.jpg");
        // When BENCH_KEEP is set, mpf.jpg is kept for inspection.
        if (!std::getenv("BENCH_KEEP"))
            std::remove((base + "/mpf.jpg").c_str());
    } else if (mode == "trailer") {
        // Text that is not a number gives 0, which makes the trailer file the same as the plain
        // one.
        const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
        const Bytes photo = encode(6000, 4000, 90, TJSAMP_420);
        std::printf("trailer: a 6000x4000 photo of %.1f MB\n", photo.size() / 1e6);
        writeFile(base + "/plain.jpg", photo);
        std::printf(" alone:\n");
        turnInChild(argv[0], base + "/plain.jpg");
        writeFile(base + "/trailer.jpg", photo, mib);
        std::printf(" with %llu MiB after it:\n", static_cast<unsigned long long>(mib));
        turnInChild(argv[0], base + "/trailer.jpg");
        std::remove((base + "/plain.jpg").c_str());
        std::remove((base + "/trailer.jpg").c_str());
    } else {
        std::fprintf(stderr, "usage: bench_bounded [mpf|trailer] [MB]\n");
        return 2;
    }
    rmdir(folder);
    return 0;
}
