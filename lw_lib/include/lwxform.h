// Lossless JPEG turns, the re-encode path for sizes that allow none, the re-save, and the
// temporary files through which every one of them writes.
#pragma once

#include <string>

// Turns in_source by in_code (4: +90, 8: 180, 12: -90) into in_dest, which may be the same
// path. Every marker segment and the bytes after EOI are kept; the output's Exif Orientation is
// 1 and its Exif thumbnail is turned by the same angle. The destination is replaced atomically
// (a temporary file in its folder, flushed, then renamed), keeping its permission bits, owner,
// group and extended attributes. out_pReencoded (may be null) tells whether the picture's size
// allowed no lossless turn and was re-encoded with the source's tables and sampling instead.
// Returns 1, or a toolkit code: -10 missing source, -805 read-only destination or folder, -9 not
// a JPEG, -7 unreadable or corrupt, -12 a JPEG coding the library cannot decode (12-bit,
// lossless), -16 structure the transform refuses although it decodes cleanly, -13 bad code, -1
// out of memory, -5 failed write. On any failure nothing is changed.
// Called on the rotation worker thread (and from tests); safe to call from several threads.
int LWTransformJpegFile(
    const std::string &in_source, const std::string &in_dest, int in_code, bool *out_pReencoded);

// Decodes in_source and writes it to in_dest as a high-quality baseline JPEG that the transform
// accepts, keeping every marker segment. Replaces in_dest atomically like the transform. A
// source that does not decode without a warning is refused (-7/-9), so damage never becomes
// permanent. Returns 1 or a toolkit code as above.
int LWResaveJpegFile(const std::string &in_source, const std::string &in_dest);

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
