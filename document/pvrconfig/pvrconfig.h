// PVRConfig: the program's persistent settings record, and its load from and save to a store.
#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class QSettings;

// The values of PVRConfig::ThumbSize; new entries go at the end. ListOnly is never stored by the
// window: the batch mode sets it to list files without decoding a picture (its edge is 0).
enum class PVRThumbSize : int32_t { Small = 0, Medium = 1, Large = 2, ListOnly = 3 };

// Plain record of every persistent setting; members are named as their stored keys. The document
// holds the master copy; a view copies it and hands a changed copy back. User-interface thread
// only.
class PVRConfig
{
public:
    // Every member at its default (see the key table in pvrconfig.cpp).
    PVRConfig();

    int32_t HorzSpacing;
    int32_t VertSpacing;
    int32_t LeftMargin;
    int32_t TopMargin;
    int32_t RightMargin;
    int32_t BottomMargin;
    int32_t LeftPadding;
    int32_t TopPadding;
    int32_t RightPadding;
    int32_t BottomPadding;
    int32_t MatteColor; // red in the lowest byte, then green, then blue
    int32_t ShowFileName;
    int32_t IncludeSubDirs;
    int32_t Inplace;
    int32_t ThumbSize; // a PVRThumbSize value; see PVRThumbEdge
    QString Filter;
    QString RootPath;
    QString DestPath;
};

// Reads every key in table order; a missing key, or a number that does not parse as a 32-bit
// integer, gives that member its default. Numbers that parse are taken as stored, unchecked.
void PVRConfigLoad(PVRConfig &out_config, QSettings &in_settings);

// Writes all keys in table order at the store's current level, numbers as 32-bit integers and
// texts as strings, and flushes the store. Write failures are not reported.
void PVRConfigSave(const PVRConfig &in_config, QSettings &in_settings);

// The user's own store: native format, organization "Lumenwright", application "Pivora".
std::unique_ptr<QSettings> PVRConfigUserSettings();

// Thumbnail edge in pixels for a ThumbSize value: 0 gives 64, 1 gives 128, 2 gives 256, any
// other value 0.
int PVRThumbEdge(int32_t in_thumbSize);
