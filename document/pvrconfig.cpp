// Settings record: the key table, and the load and save through a QSettings.
#include "pvrconfig.h"

#include <QSettings>
#include <QStringList>
#include <QVariant>

namespace {

// One stored value: a number member or a text member, never both.
struct ConfigKey
{
    const char *name;
    int32_t PVRConfig::*number;
    QString PVRConfig::*text;
    int32_t numberDefault;
    const char *textDefault;
};

constexpr ConfigKey numberKey(
    const char *in_name, int32_t PVRConfig::*in_member, int32_t in_default)
{
    return { in_name, in_member, nullptr, in_default, nullptr };
}

constexpr ConfigKey textKey(
    const char *in_name, QString PVRConfig::*in_member, const char *in_default)
{
    return { in_name, nullptr, in_member, 0, in_default };
}

// Every stored setting in load and save order. Stores written by earlier runs rely on these
// names: never rename one; new keys go at the end.
const ConfigKey kConfigKeys[] = {
    numberKey("HorzSpacing", &PVRConfig::HorzSpacing, 5),
    numberKey("VertSpacing", &PVRConfig::VertSpacing, 5),
    numberKey("LeftMargin", &PVRConfig::LeftMargin, 40),
    numberKey("TopMargin", &PVRConfig::TopMargin, 40),
    numberKey("RightMargin", &PVRConfig::RightMargin, 40),
    numberKey("BottomMargin", &PVRConfig::BottomMargin, 40),
    numberKey("LeftPadding", &PVRConfig::LeftPadding, 8),
    numberKey("TopPadding", &PVRConfig::TopPadding, 8),
    numberKey("RightPadding", &PVRConfig::RightPadding, 8),
    numberKey("BottomPadding", &PVRConfig::BottomPadding, 8),
    numberKey("MatteColor", &PVRConfig::MatteColor, 0),
    numberKey("ShowFileName", &PVRConfig::ShowFileName, 1),
    numberKey("IncludeSubDirs", &PVRConfig::IncludeSubDirs, 0),
    numberKey("Inplace", &PVRConfig::Inplace, 1),
    numberKey("ThumbSize", &PVRConfig::ThumbSize, 1),
    textKey("Filter", &PVRConfig::Filter, "*.jpg"),
    textKey("RootPath", &PVRConfig::RootPath, ""),
    textKey("DestPath", &PVRConfig::DestPath, ""),
};

// A text store (the native one on Linux) hands every value back as a string; another store may
// hand back a number. Anything that is not a decimal 32-bit integer gives the default.
int32_t readNumber(const QVariant &in_value, int32_t in_default)
{
    bool ok = false;
    const qlonglong value = in_value.toString().trimmed().toLongLong(&ok, 10);
    if (!ok || value < INT32_MIN || value > INT32_MAX)
        return in_default;
    return static_cast<int32_t>(value);
}

QString readText(const QVariant &in_value)
{
    // An unquoted text with commas, written by hand, comes back as a list of its parts.
    if (in_value.userType() == QMetaType::QStringList)
        return in_value.toStringList().join(QLatin1Char(','));
    return in_value.toString();
}

} // namespace

PVRConfig::PVRConfig()
{
    for (const ConfigKey &key : kConfigKeys) {
        if (key.number)
            this->*key.number = key.numberDefault;
        else
            this->*key.text = QString::fromUtf8(key.textDefault);
    }
}

void PVRConfigLoad(PVRConfig &out_config, QSettings &in_settings)
{
    for (const ConfigKey &key : kConfigKeys) {
        const QVariant stored = in_settings.value(QLatin1String(key.name));
        if (key.number) {
            out_config.*key.number
                = stored.isValid() ? readNumber(stored, key.numberDefault) : key.numberDefault;
        } else {
            out_config.*key.text
                = stored.isValid() ? readText(stored) : QString::fromUtf8(key.textDefault);
        }
    }
}

void PVRConfigSave(const PVRConfig &in_config, QSettings &in_settings)
{
    for (const ConfigKey &key : kConfigKeys) {
        if (key.number)
            in_settings.setValue(QLatin1String(key.name), int(in_config.*key.number));
        else
            in_settings.setValue(QLatin1String(key.name), in_config.*key.text);
    }
    in_settings.sync();
}

std::unique_ptr<QSettings> PVRConfigUserSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
        QStringLiteral("Lumenwright"), QStringLiteral("Pivora"));
}

int PVRThumbEdge(int32_t in_thumbSize)
{
    switch (static_cast<PVRThumbSize>(in_thumbSize)) {
    case PVRThumbSize::Small:
        return 64;
    case PVRThumbSize::Medium:
        return 128;
    case PVRThumbSize::Large:
        return 256;
    case PVRThumbSize::ListOnly:
        break;
    }
    return 0;
}
