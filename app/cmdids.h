// Numbers of the program's commands and control-bar controls. Other code and tests rely on them;
// new entries go at the end.
#pragma once

enum class CommandId : int {
    Exit = 40002,
    Refresh = 40006,
    About = 40010,
    Contents = 40011,
    Log = 40013,
    Help = 57670,
    IncludeSubdirs = 1015,
    Inplace = 1017,
    ThumbSize = 1018,
    SourceBrowse = 1025,
    SourceLabel = 1026,
    DestBrowse = 1027,
    DestLabel = 1028,
    AutoRotate = 1032,
    Escape = 27, // the Escape key, which stops a running load
};
