// The one split of a path into its folder, its last component and that component's extension.
#include "lwpathparts.h"

LWPathParts LWSplitPath(std::string_view in_path)
{
    LWPathParts parts;
    const size_t slash = in_path.rfind('/');
    if (slash != std::string_view::npos) {
        parts.folder = slash == 0 ? std::string("/") : std::string(in_path.substr(0, slash));
        parts.nameStart = slash + 1;
    }
    const std::string_view name = in_path.substr(parts.nameStart);
    parts.name = std::string(name);
    const size_t dot = name.rfind('.');
    // A leading dot names a hidden file, not an extension.
    if (dot != std::string_view::npos && dot > 0)
        parts.extension = std::string(name.substr(dot + 1));
    return parts;
}
