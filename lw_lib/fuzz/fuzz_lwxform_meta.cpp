// libFuzzer target: what a turn does to the rest of an untrusted file. The Exif dimension swap,
// the XMP patching and the multi-picture index with the turns of the pictures it names, run on
// the file's own main picture standing in for its turned self (the turn is fuzzed elsewhere),
// under small memory budgets as in the program.
#include "lwxform.h"
#include "lwxform_jpeg.h"
#include "lwxform_meta.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr uint64_t kTurnBudget = uint64_t(32) << 20;

void check(bool in_condition, const char *in_what)
{
    if (!in_condition) {
        std::fprintf(stderr, "invariant broken: %s\n", in_what);
        std::abort();
    }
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
    // The main picture's end as a turn finds it; the index must lie in its header.
    if (LWParseJpegLayout(data, size, &layout) != LWJpegParse::Ok)
        return 0;

    LWBytes turned(data, data + layout.imageEnd);
    LWTrailing trailing;
    LWFollowTurn(data, size, layout.imageEnd, code, &turned, &trailing);
    check(turned.size() == layout.imageEnd, "the main picture changed its length");
    // Every piece is read whole, so the sanitizer sees any piece that points outside its bytes.
    uint64_t total = 0;
    uint32_t sum = 0;
    for (const LWTrailing::Piece &piece : trailing.pieces()) {
        check(piece.size != 0, "an empty piece");
        for (size_t i = 0; i < piece.size; ++i)
            sum += piece.data[i];
        total += piece.size;
    }
    check(total == trailing.size(), "the pieces do not add up");
    static volatile uint32_t sink;
    sink = sum;
    return 0;
}
