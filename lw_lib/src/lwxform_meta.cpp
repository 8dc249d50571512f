// The rest of a turned photo's file made to agree with its new orientation: the Exif pixel
// dimensions and the XMP orientation and dimensions.
#include "lwxform_meta.h"

#include "lwexif.h"
#include "lwturn.h"
#include "lwutil.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr uint16_t kExifIfdTag = 0x8769;
constexpr uint16_t kPixelXDimensionTag = 0xA002;
constexpr uint16_t kPixelYDimensionTag = 0xA003;
constexpr size_t kEntryBytes = 12;
constexpr size_t kExifIdBytes = 6; // "Exif\0\0"
constexpr std::string_view kXmpId { "http://ns.adobe.com/xap/1.0/\0", 29 };
constexpr std::string_view kTiffNamespace = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kExifNamespace = "http://ns.adobe.com/exif/1.0/";

bool isQuarterTurn(int in_code)
{
    const Turn turn = Turn::FromCode(in_code);
    return turn == Turn::FromDegrees(90) || turn == Turn::FromDegrees(-90);
}

// ---- Exif pixel dimensions

// The first Exif segment's TIFF data within in_data: its offset there and a view of it.
struct ExifTiff
{
    size_t start;
    LWTiffView view;
};

std::optional<ExifTiff> exifTiff(const uint8_t *in_data, size_t in_size)
{
    const size_t segment = LWFindExifSegment(in_data, in_size);
    if (segment == 0)
        return std::nullopt;
    // The walk that found the segment checked that the data holds it whole.
    const size_t payloadSize = lwutil::readBE16(in_data + segment + 2) - 2;
    const size_t start = segment + 4 + kExifIdBytes;
    const auto view = LWTiffView::open(in_data + start, payloadSize - kExifIdBytes);
    if (!view)
        return std::nullopt;
    return ExifTiff { start, *view };
}

// The Exif sub-IFD's PixelXDimension and PixelYDimension entries (TIFF offsets), when both are
// there and each holds a single SHORT or LONG.
std::optional<std::pair<size_t, size_t>> dimensionEntries(const LWTiffView &in_view)
{
    const auto ifd0 = in_view.ifd0();
    const auto pointer = ifd0 ? in_view.findEntry(*ifd0, kExifIfdTag) : std::nullopt;
    const auto subIfd = pointer ? in_view.entryValue(*pointer) : std::nullopt;
    if (!subIfd || *subIfd < 8 || *subIfd >= in_view.size())
        return std::nullopt;
    const auto x = in_view.findEntry(*subIfd, kPixelXDimensionTag);
    const auto y = in_view.findEntry(*subIfd, kPixelYDimensionTag);
    if (!x || !y || !in_view.entryValue(*x) || !in_view.entryValue(*y))
        return std::nullopt;
    return std::make_pair(*x, *y);
}

// Gives the turned picture's dimension entries the source's type, count and value fields,
// exchanged. The transform may already have written new values into them (it does so when the
// Exif segment comes first), keeping each entry's type; taking the fields from the source makes
// the result the same either way.
void swapExifDimensions(const uint8_t *in_source, size_t in_sourceSize, LWBytes *inout_pTurned)
{
    const auto source = exifTiff(in_source, in_sourceSize);
    const auto turned = exifTiff(inout_pTurned->data(), inout_pTurned->size());
    if (!source || !turned || source->view.bigEndian() != turned->view.bigEndian())
        return;
    const auto from = dimensionEntries(source->view);
    // The segment came over unchanged, so its entries lie where they lay.
    if (!from || dimensionEntries(turned->view) != from)
        return;
    const uint8_t *sourceTiff = in_source + source->start;
    uint8_t *turnedTiff = inout_pTurned->data() + turned->start;
    constexpr size_t fields = 2; // type, count and value follow the tag number
    std::memcpy(turnedTiff + from->first + fields, sourceTiff + from->second + fields,
        kEntryBytes - fields);
    std::memcpy(turnedTiff + from->second + fields, sourceTiff + from->first + fields,
        kEntryBytes - fields);
}

// ---- XMP

bool isXmlSpace(char in_c)
{
    return in_c == ' ' || in_c == '\t' || in_c == '\r' || in_c == '\n';
}

bool isNameChar(char in_c)
{
    return (in_c >= 'a' && in_c <= 'z') || (in_c >= 'A' && in_c <= 'Z')
        || (in_c >= '0' && in_c <= '9') || in_c == '_' || in_c == '-' || in_c == '.' || in_c == ':'
        || static_cast<unsigned char>(in_c) >= 0x80;
}

bool isDigits(std::string_view in_text)
{
    return !in_text.empty()
        && std::all_of(in_text.begin(), in_text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where a simple value lies in an XMP packet.
struct Span
{
    size_t at;
    size_t length;
};

// The most characters read for a namespace name, an attribute's value, the rest of a start tag or
// an element's text.
constexpr size_t kLongestValue = 256;

// One XMP packet, patched in place. Only what the text plainly says is read: a prefix bound to a
// namespace by an xmlns attribute, and a property as an attribute (name="value") or as an element
// holding text (<name>value</name>) whose value is a whole number.
class XmpPacket
{
public:
    XmpPacket(char *in_text, size_t in_size)
        : m_text(in_text)
        , m_size(in_size)
    { }

    std::string_view text() const { return { m_text, m_size }; }

    // The prefixes the packet binds to in_namespace; a few at most are kept.
    std::vector<std::string> prefixesOf(std::string_view in_namespace) const
    {
        constexpr size_t maxPrefixes = 8;
        std::vector<std::string> prefixes;
        const std::string_view all = text();
        constexpr std::string_view xmlns = "xmlns:";
        for (size_t at = all.find(xmlns);
             at != std::string_view::npos && prefixes.size() < maxPrefixes;
             at = all.find(xmlns, at + 1)) {
            size_t pos = at + xmlns.size();
            const size_t nameStart = pos;
            while (pos < all.size() && isNameChar(all[pos]) && all[pos] != ':')
                ++pos;
            const std::string_view name = all.substr(nameStart, pos - nameStart);
            const auto value = attributeValue(pos);
            if (!name.empty() && value && all.substr(value->at, value->length) == in_namespace
                && std::find(prefixes.begin(), prefixes.end(), name) == prefixes.end())
                prefixes.emplace_back(name);
        }
        return prefixes;
    }

    // The whole-number values of every in_prefix:in_name property, in text order.
    std::vector<Span> values(const std::string &in_prefix, std::string_view in_name) const
    {
        const std::string qualified = in_prefix + ':' + std::string(in_name);
        const std::string_view all = text();
        std::vector<Span> found;
        for (size_t at = all.find(qualified); at != std::string_view::npos;
             at = all.find(qualified, at + 1)) {
            const size_t end = at + qualified.size();
            if (at == 0 || (end < all.size() && isNameChar(all[end])))
                continue;
            std::optional<Span> value;
            if (all[at - 1] == '<')
                value = elementText(end, qualified);
            else if (isXmlSpace(all[at - 1]))
                value = attributeValue(end);
            if (value && isDigits(all.substr(value->at, value->length)))
                found.push_back(*value);
        }
        return found;
    }

    // Sets a whole number to 1 in the digits it had: "6" becomes "1", "06" becomes "01".
    void setToOne(const Span &in_value)
    {
        std::memset(m_text + in_value.at, '0', in_value.length - 1);
        m_text[in_value.at + in_value.length - 1] = '1';
    }

    bool isOne(const Span &in_value) const
    {
        const std::string_view digits = text().substr(in_value.at, in_value.length);
        const size_t first = digits.find_first_not_of('0');
        return first != std::string_view::npos && digits.substr(first) == "1";
    }

    // Exchanges two values; the text between them moves by the difference of their lengths.
    void exchange(Span in_a, Span in_b)
    {
        if (in_b.at < in_a.at)
            std::swap(in_a, in_b);
        if (in_a.at + in_a.length > in_b.at)
            return;
        const std::string_view all = text();
        std::string moved;
        moved.reserve(in_b.at + in_b.length - in_a.at);
        moved.append(all.substr(in_b.at, in_b.length));
        moved.append(all.substr(in_a.at + in_a.length, in_b.at - in_a.at - in_a.length));
        moved.append(all.substr(in_a.at, in_a.length));
        std::memcpy(m_text + in_a.at, moved.data(), moved.size());
    }

private:
    // After an attribute name at in_pos: optional space, '=', optional space, and a quoted value.
    std::optional<Span> attributeValue(size_t in_pos) const
    {
        const std::string_view all = text();
        size_t pos = in_pos;
        while (pos < all.size() && isXmlSpace(all[pos]))
            ++pos;
        if (pos >= all.size() || all[pos] != '=')
            return std::nullopt;
        ++pos;
        while (pos < all.size() && isXmlSpace(all[pos]))
            ++pos;
        if (pos >= all.size() || (all[pos] != '"' && all[pos] != '\''))
            return std::nullopt;
        const size_t close = findWithin(all[pos], pos + 1, kLongestValue);
        if (close == std::string_view::npos)
            return std::nullopt;
        return Span { pos + 1, close - pos - 1 };
    }

    // After an element's name at in_pos: its start tag's end, text up to its own end tag. The
    // value is the text without the space around it.
    std::optional<Span> elementText(size_t in_pos, const std::string &in_qualified) const
    {
        const std::string_view all = text();
        const size_t close = findWithin('>', in_pos, kLongestValue);
        if (close == std::string_view::npos || all[close - 1] == '/'
            || all.substr(in_pos, close - in_pos).find('<') != std::string_view::npos)
            return std::nullopt;
        const size_t textEnd = findWithin('<', close + 1, kLongestValue);
        if (textEnd == std::string_view::npos
            || all.substr(textEnd).substr(0, 2 + in_qualified.size()) != "</" + in_qualified)
            return std::nullopt;
        size_t first = close + 1;
        size_t last = textEnd;
        while (first < last && isXmlSpace(all[first]))
            ++first;
        while (last > first && isXmlSpace(all[last - 1]))
            --last;
        return Span { first, last - first };
    }

    // in_c at or after in_from, at most in_limit characters on; the bounds keep a packet full of
    // unfinished names from costing a search to its end for each.
    size_t findWithin(char in_c, size_t in_from, size_t in_limit) const
    {
        const std::string_view all = text();
        if (in_from >= all.size())
            return std::string_view::npos;
        const size_t found = all.substr(in_from, in_limit).find(in_c);
        return found == std::string_view::npos ? found : in_from + found;
    }

    char *m_text;
    size_t m_size;
};

void followInXmp(XmpPacket *inout_pPacket, int in_code)
{
    if (isQuarterTurn(in_code)) {
        std::optional<Span> width;
        std::optional<Span> height;
        for (const std::string &prefix : inout_pPacket->prefixesOf(kExifNamespace)) {
            const auto x = inout_pPacket->values(prefix, "PixelXDimension");
            const auto y = inout_pPacket->values(prefix, "PixelYDimension");
            if (!width && !x.empty())
                width = x.front();
            if (!height && !y.empty())
                height = y.front();
        }
        if (width && height)
            inout_pPacket->exchange(*width, *height);
    }
    for (const std::string &prefix : inout_pPacket->prefixesOf(kTiffNamespace))
        for (const Span &value : inout_pPacket->values(prefix, "Orientation"))
            if (!inout_pPacket->isOne(value))
                inout_pPacket->setToOne(value);
}

// Every XMP packet before the first scan.
void followInXmpSegments(LWBytes *inout_pJpeg, int in_code)
{
    std::vector<std::pair<size_t, size_t>> packets; // offset in the JPEG, size
    LWWalkJpegHeaders(
        inout_pJpeg->data(), inout_pJpeg->size(), [&](const LWJpegSegment &in_segment) {
            if (in_segment.code == kApp1 && in_segment.payloadSize > kXmpId.size()
                && std::memcmp(in_segment.payload, kXmpId.data(), kXmpId.size()) == 0) {
                const size_t offset = in_segment.offset + 4 + kXmpId.size();
                packets.emplace_back(offset, in_segment.payloadSize - kXmpId.size());
            }
            return true;
        });
    for (const auto &[offset, size] : packets) {
        XmpPacket packet(reinterpret_cast<char *>(inout_pJpeg->data() + offset), size);
        followInXmp(&packet, in_code);
    }
}

// The metadata of one turned picture in its header segments: Exif dimensions and XMP.
void followInHeaders(
    const uint8_t *in_source, size_t in_sourceSize, LWBytes *inout_pTurned, int in_code)
{
    if (isQuarterTurn(in_code))
        swapExifDimensions(in_source, in_sourceSize, inout_pTurned);
    followInXmpSegments(inout_pTurned, in_code);
}

} // namespace

void LWFollowTurn(const uint8_t *in_source, size_t in_mainEnd, int in_code, LWBytes *inout_pTurned)
{
    followInHeaders(in_source, in_mainEnd, inout_pTurned, in_code);
}
