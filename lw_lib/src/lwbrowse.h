// Folder thumbnail browse: one callback per matching file, in name order, on the calling thread,
// while a small thread pool decodes the next files ahead.
#pragma once

#include "lwpacked.h"
#include "lwthumb.h"

#include <memory>
#include <string>

// Called on the browsing thread once per matching file, in order. in_status 1: in_pixels holds
// the thumbnail, packed on the decoding thread (null for an empty box); any other value is the
// file's load error and in_pixels is null. in_reason is null, or for a file the walk itself refused
// (see LWBrowseFolder) a sentence saying why. Returns 1 to go on, 0 to end the browse.
using LWBrowseCallback = int (*)(const std::shared_ptr<const LWPackedPixels> &in_pixels,
    const std::string &in_path, int in_status, const char *in_reason, void *in_data);

// Walks in_folder (and its subfolders after its own files, when asked) for regular files whose
// names match in_pattern case-insensitively, in case-insensitive name order. Left out: our
// temporary files, folders and files reached a second time through links, dangling links.
// Refused with a reason (no decode): names that are not valid UTF-8 (-8), paths longer than the
// system allows (-14), links that fail the owner-match rule (-577, also links to folders), and
// unreadable subfolders (-14), each delivered in the walk's order. Events of the calling thread
// are processed while it waits for a decode and before it reads each subfolder. Every decode
// started ahead is finished or dropped, and the pool's threads joined, before it returns. Returns 1
// when every match was delivered (also when nothing matched), 0 when the callback ended the browse,
// -10 when in_folder does not exist or cannot be read.
int LWBrowseFolder(const std::string &in_folder, const std::string &in_pattern,
    const LWThumbnailSettings &in_settings, bool in_subfolders, LWBrowseCallback in_callback,
    void *in_data);
