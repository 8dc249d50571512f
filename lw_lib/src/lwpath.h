// Private to the imaging library: where a photo lives once its links are followed under the
// owner-match rule, held as an open folder descriptor and a name in it, so every later step
// works on the file that was checked and never resolves the path again.
#pragma once

#include "lwutil.h"

#include <string>
#include <sys/stat.h>

// A link is followed when its owner is the user running the program or the owner of what it
// points to (itself perhaps a link); a link planted by anyone else is refused.
bool LWLinkIsTrusted(const struct stat &in_link, const struct stat &in_target);

struct LWLocation
{
    lwutil::Fd folder; // opened O_RDONLY | O_DIRECTORY
    std::string folderPath;
    std::string name; // the last component in that folder; never "." or ".."
};

enum class LWLocate {
    Ok,
    Missing, // the folder or (when it must exist) the file is not there, or a link dangles
    Untrusted, // a link in the chain fails the owner-match rule; the reason names it
    Loop, // too many links
    Invalid, // an empty path or one that ends in "/", "." or ".."
    Unreadable, // the folder cannot be opened
};

// Locates in_path. With in_followLast its last component is followed through links (each under
// the rule) to the file they lead to; without, the name itself is located, link or not. The
// folders of the path are resolved by the system. out_pReason is set for Untrusted.
LWLocate LWLocateFile(const std::string &in_path, bool in_followLast, LWLocation *out_pLocation,
    std::string *out_pReason);
