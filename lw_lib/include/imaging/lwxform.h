// Lossless JPEG turns, the re-encode path for sizes that allow none, the re-save, and the
// temporary files through which every one of them writes.
#pragma once

#include "lwturn.h"

#include <cstdint>
#include <functional>
#include <string>

// What a photo was when it was read: its identity on disk and its Orientation value (0: none).
// A turn given one refuses a file that no longer matches it.
struct LWFileIdentity
{
    uint64_t dev = 0;
    uint64_t ino = 0;
    int64_t size = -1; // -1: nothing recorded
    int64_t mtimeSec = 0;
    int64_t mtimeNsec = 0;
    int orientation = 0;

    bool IsValid() const { return size >= 0; }
    friend bool operator==(const LWFileIdentity &, const LWFileIdentity &) = default;
};

// The reason a turn gives for a file that is no longer what was read.
inline constexpr const char *kLWChangedSinceRead = "it changed since it was read";

// Reads the identity and Orientation of the open regular file in_fd (its offset is not moved),
// or of the file at in_path (links followed). False when it cannot be read.
bool LWReadFileIdentity(int in_fd, LWFileIdentity *out_pIdentity);
bool LWReadFileIdentity(const std::string &in_path, LWFileIdentity *out_pIdentity);

// How a turn was made. Lossless: every DCT coefficient moved as it was. ColourReencoded: the size
// allowed no lossless turn of the subsampled colour, but every luma block moved exactly as a
// lossless turn moves it and only the colour was decoded, turned and encoded again. Reencoded: no
// component could be turned losslessly, so the whole picture was re-encoded with the source's
// tables and sampling, or the picture was re-saved before its turn (LWTurnRequest::resaveFirst).
enum class LWTurnKind { Lossless, ColourReencoded, Reencoded };

// The reason a turn gives for a picture re-saved before its turn.
inline constexpr const char *kLWResavedFirst = "the lossless turn refused it, so it was re-saved";

// One turn of one file: what it is asked to do.
struct LWTurnRequest
{
    std::string source;
    std::string dest; // may be the source's path: the turn is then made in place
    Turn turn;
    // Decode the source and encode it again in memory, as a high-quality baseline JPEG keeping
    // every marker segment, before turning it: the turn for a file whose structure the transform
    // refuses (-16). A source that does not decode without a warning is refused (-7/-9), so damage
    // never becomes permanent.
    bool resaveFirst = false;
    // When valid: once the lock is taken, the file must still have this identity and Orientation,
    // or it is not turned (-7, kLWChangedSinceRead).
    LWFileIdentity expected;
};

// What one turn of one file did.
struct LWTurnResult
{
    int code = 0; // 1, or a toolkit code (see LWTurnFile)
    LWTurnKind kind = LWTurnKind::Lossless; // how the turn was made; Lossless on failure
    // For a failure, a sentence that the code alone does not explain; for a turn that is not
    // lossless, why (no capital, no full stop: "its size 61x45 allows no lossless turn").
    std::string reason;
    LWFileIdentity written; // the file written, for the next turn of the same photo; else invalid
};

// Turns the request's source into its destination. Every marker segment and the bytes after EOI
// are kept; the output's Exif Orientation is 1 and its Exif thumbnail is turned by the same angle.
// The rest of the file is made to agree: the Exif and XMP pixel dimensions, the XMP orientation,
// and the further pictures of a multi-picture file, turned too and found again through their
// index.
//
// The file written is the file that was read. The source's links are followed only when each is
// owned by the runner or by the owner of what it points to (else -577); the file is then read and
// replaced relative to its folder's open descriptor, under an advisory lock (flock) on it that
// another turn of the same file waits for; a file whose name no longer holds it once the lock is
// taken (another run turned it meanwhile) is not turned (-7, "it changed since it was read"). In
// place (dest equal to source) the file the links lead to is replaced; elsewhere dest's own name
// is replaced, a link there included, never written through. The output is written to a temporary
// file in that folder, flushed, and exchanged with the file it replaces, which must still be the
// one checked (device and inode) and, in place, unchanged since it was read; else everything is
// put back. A new name is created without ever replacing a file that appeared meanwhile (-580).
// The output takes the source's permission bits, extended attributes and (as root) owner and group;
// a file of another user, or one whose owner or group the output could not keep, is not replaced
// (-577).
//
// Result codes: 1, or -10 missing source, -805 read-only destination or folder, -9 not a JPEG (or a
// header of more than 4,096 segments), -7 unreadable or corrupt, -12 a JPEG coding the library
// cannot decode (12-bit, lossless), -16 structure the transform refuses although it decodes
// cleanly, -13 no turn, -1 out of memory or over the memory budget, -577 and -580 as above, -5
// failed write or a file changed meanwhile. On any failure nothing is changed.
// Called on the rotation worker thread (and from tests); safe to call from several threads.
LWTurnResult LWTurnFile(const LWTurnRequest &in_request);

// LWTurnFile by transform code (4: +90, 8: 180, 12: -90; any other is -13). out_pKind,
// out_pReason, in_pExpected and out_pWritten may be null; they carry the request's and the
// result's fields of the same names.
int LWTransformJpegFile(const std::string &in_source, const std::string &in_dest, int in_code,
    LWTurnKind *out_pKind, std::string *out_pReason = nullptr,
    const LWFileIdentity *in_pExpected = nullptr, LWFileIdentity *out_pWritten = nullptr);

// LWTransformJpegFile with the source re-saved in memory first (LWTurnRequest::resaveFirst).
int LWTransformResavedJpegFile(const std::string &in_source, const std::string &in_dest,
    int in_code, LWTurnKind *out_pKind, std::string *out_pReason = nullptr,
    const LWFileIdentity *in_pExpected = nullptr, LWFileIdentity *out_pWritten = nullptr);

// The re-save alone, written to in_dest like a turn. Returns 1 or a toolkit code as above.
int LWResaveJpegFile(const std::string &in_source, const std::string &in_dest);

// Memory budgets, process-wide: a thumbnail decode (default 256 MB) and all turns running at
// once (default the smaller of half the physical memory and 4 GB; each running turn gets its
// share). 0 restores a default. For tests and fuzzing.
void LWSetMemoryBudgets(uint64_t in_thumbnailBytes, uint64_t in_turnBytes);
uint64_t LWThumbnailMemoryBudget();
// The share of one turn: the turn budget divided by the turns running now (at least one).
uint64_t LWTurnMemoryBudget();

// Test hook: called on the turning thread with the source path once the source is open (before
// its lock is taken), and with the destination path once the output is written, just before it
// replaces its target. Set it only while no turn runs.
enum class LWTurnStage { SourceOpened, Replacing };
void LWSetTurnHook(std::function<void(LWTurnStage, const std::string &)> in_hook);

// A new temporary file name (no folder) for this process: it carries the process id and boot id,
// so LWIsTempFileName knows it and LWRemoveStaleTempFiles clears it once its writer is gone.
std::string LWTempFileName();

// True for the names of our temporary files (the folder browse ignores them). Takes a file name
// or a path.
bool LWIsTempFileName(const std::string &in_fileName);

// Removes from in_folder (not its subfolders) our temporary files whose writer process is gone:
// a pid that no longer runs on this boot, or another boot id (an earlier boot, or another
// machine sharing the folder) on a file unchanged for an hour.
void LWRemoveStaleTempFiles(const std::string &in_folder);
