// The toolkit result codes the library answers with and its callers test for. Their texts are
// ToolkitErrorText's; new entries go at the end.
#pragma once

namespace lwcode {
inline constexpr int kSuccess = 1;
inline constexpr int kEnded = 0; // a browse ended by its callback or a close
inline constexpr int kNoMemory = -1;
inline constexpr int kWriteError = -5;
inline constexpr int kReadError = -7;
inline constexpr int kInvalidFormat = -9;
inline constexpr int kFileNotFound = -10;
inline constexpr int kUnsupportedSubtype = -12;
inline constexpr int kInvalidParameter = -13;
inline constexpr int kCannotOpen = -14;
inline constexpr int kNotSupported = -16;
inline constexpr int kNoStamp = -65;
inline constexpr int kTooBig = -108;
inline constexpr int kReadOnly = -805;
inline constexpr int kAccessDenied = -577; // a link or an owner the runner may not act for
inline constexpr int kFileExists = -580; // a new name was taken meanwhile
inline constexpr int kInvalidFileName = -8; // a name that is not UTF-8
inline constexpr int kCancelled = -90;
} // namespace lwcode
