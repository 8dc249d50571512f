// libFuzzer target: what every turn runs on an untrusted file in memory. The frame layout walk,
// the lossless turn of any sampling (checked to move coefficients only) and the re-encode for sizes
// that allow none, the re-save, and the turn of the Exif thumbnail, each under small memory
// budgets so that a header claiming a huge picture is refused as it would be in the program.
#include "lwexif.h"
#include "lwxform.h"
#include "lwxform_exif.h"
#include "lwxform_jpeg.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint64_t kTurnBudget = uint64_t(48) << 20;

void check(bool in_condition, const char *in_what)
{
    if (!in_condition) {
        std::fprintf(stderr, "invariant broken: %s\n", in_what);
        std::abort();
    }
}

// A turn's output must itself be a whole JPEG of the turned size.
void checkTurned(const LWBytes &in_jpeg, const LWJpegLayout &in_source, int in_code)
{
    LWJpegLayout turned;
    check(LWParseJpegLayout(in_jpeg.data(), in_jpeg.size(), &turned) == LWJpegParse::Ok,
        "turned output does not parse");
    const bool quarter = in_code != 8;
    check(turned.width == (quarter ? in_source.height : in_source.width)
            && turned.height == (quarter ? in_source.width : in_source.height),
        "turned output has the wrong size");
}

// A lossless turn moves coefficients and nothing else: turning its output back and then forward
// again must give the very same bytes (the tables, the coding and the segments stay as they are).
void checkMovesCoefficientsOnly(
    const LWBytes &in_turned, const LWJpegLayout &in_source, int in_code)
{
    LWJpegLayout turned;
    if (LWParseJpegLayout(in_turned.data(), in_turned.size(), &turned) != LWJpegParse::Ok)
        return;
    const int back = 16 - in_code;
    check(LWIsPerfectTurn(turned, back), "a lossless turn's output cannot be turned back");
    LWBytes restored;
    LWTurnKind kind = LWTurnKind::Reencoded;
    check(LWTurnJpeg(in_turned.data(), turned.imageEnd, turned, back, &restored, &kind) == 1
            && kind == LWTurnKind::Lossless,
        "a lossless turn's output does not turn back losslessly");
    LWJpegLayout restoredLayout;
    check(LWParseJpegLayout(restored.data(), restored.size(), &restoredLayout) == LWJpegParse::Ok
            && restoredLayout.width == in_source.width && restoredLayout.height == in_source.height,
        "turned back, the picture has the wrong size");
    LWBytes again;
    check(
        LWTurnJpeg(restored.data(), restoredLayout.imageEnd, restoredLayout, in_code, &again, &kind)
                == 1
            && again == in_turned,
        "turned back and forward, the lossless turn gives other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool budgets = [] {
        LWSetMemoryBudgets(uint64_t(16) << 20, kTurnBudget);
        return true;
    }();
    (void)budgets;
    if (size < 2)
        return 0;
    const int code = 4 * (1 + data[size - 1] % 3);

    LWJpegLayout layout;
    const LWJpegParse parse = LWParseJpegLayout(data, size, &layout);
    if (parse == LWJpegParse::Ok) {
        check(layout.imageEnd >= 4 && layout.imageEnd <= size, "image end outside the data");
        check(layout.segments <= kLWMaxSegments, "segment count past the limit");
        check(layout.scans >= 1, "no scan in a whole JPEG");
    }
    if (parse == LWJpegParse::Ok && LWIsDecodableFrame(layout)) {
        if (LWTurnMemoryNeed(layout, code, layout.imageEnd) <= LWTurnMemoryBudget()) {
            LWBytes turned;
            LWTurnKind kind = LWTurnKind::Lossless;
            if (LWTurnJpeg(data, layout.imageEnd, layout, code, &turned, &kind) == 1) {
                checkTurned(turned, layout, code);
                if (kind == LWTurnKind::Lossless)
                    checkMovesCoefficientsOnly(turned, layout, code);
            }
            // The re-encoder also for sizes that the lossless path takes.
            LWBytes reencodedJpeg;
            if (!LWIsPerfectTurn(layout, code)
                || LWReencodeTurned(data, layout.imageEnd, code, &reencodedJpeg) == 1) {
                if (!reencodedJpeg.empty())
                    checkTurned(reencodedJpeg, layout, code);
            }
        }
        if (LWResaveMemoryNeed(layout, layout.imageEnd) <= LWTurnMemoryBudget()) {
            LWBytes resaved;
            if (LWResaveJpeg(data, layout.imageEnd, &resaved) == 1) {
                LWJpegLayout again;
                check(LWParseJpegLayout(resaved.data(), resaved.size(), &again) == LWJpegParse::Ok,
                    "re-saved output does not parse");
            }
        }
    }

    // The Exif thumbnail is turned in the whole file as it stands; only its own segment may
    // change, and the segment must stay walkable.
    LWBytes jpeg(data, data + size);
    const size_t exif = LWFindExifSegment(jpeg.data(), jpeg.size());
    if (exif != 0) {
        const size_t before = jpeg.size();
        LWTurnExifThumbnail(&jpeg, exif, code);
        check(jpeg.size() >= before, "the Exif segment shrank");
        check(LWFindExifSegment(jpeg.data(), jpeg.size()) == exif, "the Exif segment moved");
        LWFindOrientationEntry(jpeg, exif);
    }
    return 0;
}
