// The one split of a path into its folder, its last component and that component's extension.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Only '/' separates: on this platform a backslash is an ordinary character of a file name.
struct LWPathParts
{
    std::string folder; // before the last '/'; "/" for a path in the root; empty without a '/'
    std::string name; // after the last '/'; the whole path without one
    std::string extension; // after the name's last '.', unless that is the name's first character
    size_t nameStart = 0; // where the name starts in the path: just past the last '/', else 0
};

LWPathParts LWSplitPath(std::string_view in_path);
