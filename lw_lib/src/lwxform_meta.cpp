// The rest of a turned photo's file made to agree with its new orientation: the Exif pixel
// dimensions, the XMP orientation and dimensions, and the further pictures of a multi-picture
// file together with their index.
#include "lwxform_meta.h"

#include "lwexif.h"
#include "lwijpg.h"
#include "lwjpegtags.h"
#include "lwturn.h"
#include "lwutil.h"
#include "lwxform.h"
#include "lwxform_exif.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace lwtag;

constexpr size_t kMpfIdBytes = 4; // "MPF\0"
constexpr std::string_view kXmpId { "http://ns.adobe.com/xap/1.0/\0", 29 };
constexpr std::string_view kTiffNamespace = "http://ns.adobe.com/tiff/1.0/";
constexpr std::string_view kExifNamespace = "http://ns.adobe.com/exif/1.0/";

// ---- Exif pixel dimensions

// One Exif segment's TIFF data within in_data: its offset there and a view of it.
struct ExifTiff
{
    size_t start;
    LWTiffView view;
};

// Every Exif segment before the first scan, in file order.
std::vector<ExifTiff> exifTiffs(const uint8_t *in_data, size_t in_size)
{
    std::vector<ExifTiff> found;
    LWWalkJpegHeaders(in_data, in_size, [&](const LWJpegSegment &in_segment) {
        if (LWIsExifSegment(in_segment)) {
            const size_t start = in_segment.offset + 4 + kExifIdBytes;
            const auto view
                = LWTiffView::open(in_data + start, in_segment.payloadSize - kExifIdBytes);
            if (view)
                found.push_back(ExifTiff { start, *view });
        }
        return true;
    });
    return found;
}

// The entries of in_first and in_second in in_ifd (TIFF offsets), when both are there and each
// holds a single SHORT or LONG.
std::optional<std::pair<size_t, size_t>> entryPair(
    const LWTiffView &in_view, std::optional<size_t> in_ifd, uint16_t in_first, uint16_t in_second)
{
    if (!in_ifd || *in_ifd < kTiffHeaderBytes || *in_ifd >= in_view.size())
        return std::nullopt;
    const auto x = in_view.findEntry(*in_ifd, in_first);
    const auto y = in_view.findEntry(*in_ifd, in_second);
    if (!x || !y || !in_view.entryValue(*x) || !in_view.entryValue(*y))
        return std::nullopt;
    return std::make_pair(*x, *y);
}

// Every pair of entries that states the picture's width and height: PixelXDimension and
// PixelYDimension of the Exif sub-IFD, and those two or ImageWidth and ImageLength in IFD0, where
// some writers put them.
std::vector<std::pair<size_t, size_t>> dimensionEntries(const LWTiffView &in_view)
{
    std::vector<std::pair<size_t, size_t>> pairs;
    const auto ifd0 = in_view.ifd0();
    const auto pointer = ifd0 ? in_view.findEntry(*ifd0, kExifIfdTag) : std::nullopt;
    const auto subIfd = pointer ? in_view.entryValue(*pointer) : std::nullopt;
    for (const auto &pair : { entryPair(in_view, subIfd, kPixelXDimensionTag, kPixelYDimensionTag),
             entryPair(in_view, ifd0, kPixelXDimensionTag, kPixelYDimensionTag),
             entryPair(in_view, ifd0, kImageWidthTag, kImageLengthTag) })
        if (pair)
            pairs.push_back(*pair);
    return pairs;
}

// Gives each pair of the turned picture's dimension entries the source's type, count and value
// fields, exchanged, so each keeps a type its value fits. Every Exif segment is patched: a reader
// may take its size from any of them.
void swapExifDimensions(const uint8_t *in_source, size_t in_sourceSize, LWBytes *inout_pTurned)
{
    const std::vector<ExifTiff> sources = exifTiffs(in_source, in_sourceSize);
    const std::vector<ExifTiff> turned = exifTiffs(inout_pTurned->data(), inout_pTurned->size());
    for (size_t i = 0; i < std::min(sources.size(), turned.size()); ++i) {
        const ExifTiff &source = sources[i];
        const ExifTiff &target = turned[i];
        if (source.view.bigEndian() != target.view.bigEndian())
            continue;
        const auto pairs = dimensionEntries(source.view);
        // The segment came over unchanged, so its entries lie where they lay.
        if (pairs.empty() || dimensionEntries(target.view) != pairs)
            continue;
        const uint8_t *sourceTiff = in_source + source.start;
        uint8_t *turnedTiff = inout_pTurned->data() + target.start;
        constexpr size_t fields = 2; // type, count and value follow the tag number
        for (const auto &[first, second] : pairs) {
            std::memcpy(
                turnedTiff + first + fields, sourceTiff + second + fields, kEntryBytes - fields);
            std::memcpy(
                turnedTiff + second + fields, sourceTiff + first + fields, kEntryBytes - fields);
        }
    }
}

// Sets the Orientation of every Exif segment after the first to 1, in place (the first one's is
// set as the file is written). A reader that meets a later segment must not turn the photo again.
void uprightLaterExifSegments(LWBytes *inout_pTurned)
{
    const std::vector<ExifTiff> segments = exifTiffs(inout_pTurned->data(), inout_pTurned->size());
    for (size_t i = 1; i < segments.size(); ++i) {
        const LWTiffView &view = segments[i].view;
        const auto ifd0 = view.ifd0();
        const auto entry = ifd0 ? view.findEntry(*ifd0, kLWOrientationTag) : std::nullopt;
        const auto value = entry ? view.entryValue(*entry) : std::nullopt;
        if (!value || *value == 1)
            continue;
        const bool isShort = view.read16(*entry + 2) == std::optional<uint32_t>(kTypeShort);
        uint8_t *field = inout_pTurned->data() + segments[i].start + *entry + 8;
        const size_t width = isShort ? 2 : 4;
        std::memset(field, 0, width);
        field[view.bigEndian() ? width - 1 : 0] = 1;
    }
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
    {
        // Comments say nothing about the photo: names and values inside them are not read.
        const std::string_view all = text();
        constexpr std::string_view open = "<!--";
        constexpr std::string_view close = "-->";
        for (size_t at = all.find(open); at != std::string_view::npos;) {
            const size_t end = all.find(close, at + open.size());
            const size_t stop = end == std::string_view::npos ? all.size() : end + close.size();
            m_comments.emplace_back(at, stop);
            at = all.find(open, stop);
        }
    }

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
            if (inComment(at))
                continue;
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
            if (at == 0 || (end < all.size() && isNameChar(all[end])) || inComment(at))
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
        return trimmed(pos + 1, close);
    }

    // The text from in_first to in_last without the space around it.
    Span trimmed(size_t in_first, size_t in_last) const
    {
        const std::string_view all = text();
        while (in_first < in_last && isXmlSpace(all[in_first]))
            ++in_first;
        while (in_last > in_first && isXmlSpace(all[in_last - 1]))
            --in_last;
        return Span { in_first, in_last - in_first };
    }

    bool inComment(size_t in_at) const
    {
        // The ranges are in text order and do not overlap: only the last one starting at or
        // before in_at can hold it.
        const auto after = std::upper_bound(m_comments.begin(), m_comments.end(), in_at,
            [](size_t in_value, const auto &in_range) { return in_value < in_range.first; });
        return after != m_comments.begin() && in_at < std::prev(after)->second;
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
        return trimmed(close + 1, textEnd);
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
    std::vector<std::pair<size_t, size_t>> m_comments; // from "<!--" to past "-->"
};

void followInXmp(XmpPacket *inout_pPacket, int in_code)
{
    if (Turn::FromCode(in_code).IsQuarter()) {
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
    if (Turn::FromCode(in_code).IsQuarter())
        swapExifDimensions(in_source, in_sourceSize, inout_pTurned);
    uprightLaterExifSegments(inout_pTurned);
    followInXmpSegments(inout_pTurned, in_code);
}

// ---- Further pictures of a multi-picture file

// The MP Index IFD's entry list of a picture's first MPF segment.
struct MpIndex
{
    size_t tiffStart; // of the MPF TIFF data, in the picture's bytes
    bool bigEndian;
    size_t entries; // TIFF offset of the first 16-byte MP entry
    size_t count;
};

std::optional<MpIndex> findMpIndex(const uint8_t *in_data, size_t in_size)
{
    std::optional<LWJpegSegment> mpf;
    LWWalkJpegHeaders(in_data, in_size, [&](const LWJpegSegment &in_segment) {
        if (in_segment.code == kApp2 && in_segment.payloadSize >= kMpfIdBytes
            && std::memcmp(in_segment.payload, "MPF\0", kMpfIdBytes) == 0)
            mpf = in_segment;
        return !mpf;
    });
    if (!mpf)
        return std::nullopt;
    const uint8_t *tiff = mpf->payload + kMpfIdBytes;
    const size_t size = mpf->payloadSize - kMpfIdBytes;
    // Only a header a reader would accept: a wrong byte order would move every offset.
    if (size < 8
        || (std::memcmp(tiff, "II\x2A\0", 4) != 0 && std::memcmp(tiff, "MM\0\x2A", 4) != 0))
        return std::nullopt;
    const LWTiffView view(tiff, size, tiff[0] == 'M');
    const auto ifd = view.ifd0();
    const auto entry = ifd ? view.findEntry(*ifd, kMpEntryTag) : std::nullopt;
    if (!entry || view.read16(*entry + 2) != kTypeUndefined)
        return std::nullopt;
    const uint32_t bytes = view.read32(*entry + 4).value_or(0);
    const auto offset = view.read32(*entry + 8);
    // Entries of 16 bytes each, at least two (the main picture's and another's), held whole.
    if (bytes % kMpEntryBytes != 0 || bytes < 2 * kMpEntryBytes || !offset || *offset < 8
        || *offset > size || size - *offset < bytes)
        return std::nullopt;
    return MpIndex { static_cast<size_t>(tiff - in_data), view.bigEndian(), *offset,
        bytes / kMpEntryBytes };
}

// One picture the index names after the main one.
struct NamedPicture
{
    size_t entry; // index in the list
    size_t at; // offset in the source file
    size_t size;
};

// The pictures the index names, in file order; nothing when any entry is not where a reader
// could find a picture that lies wholly after the main one and apart from every other.
std::optional<std::vector<NamedPicture>> namedPictures(
    const uint8_t *in_file, size_t in_fileSize, size_t in_mainEnd, const MpIndex &in_index)
{
    const uint8_t *list = in_file + in_index.tiffStart + in_index.entries;
    const auto field = [&](size_t in_entry, size_t in_at) {
        return lwutil::read32(list + kMpEntryBytes * in_entry + in_at, in_index.bigEndian);
    };
    // The first entry is the main picture itself, at offset 0.
    if (field(0, 8) != 0)
        return std::nullopt;
    std::vector<NamedPicture> pictures;
    for (size_t i = 1; i < in_index.count; ++i) {
        const uint64_t size = field(i, 4);
        const uint64_t offset = field(i, 8);
        if (size == 0 && offset == 0)
            continue; // an entry for a picture the file does not hold
        const uint64_t at = uint64_t(in_index.tiffStart) + offset;
        if (at < in_mainEnd || size < 4 || at > in_fileSize || in_fileSize - at < size
            || in_file[at] != 0xFF || in_file[at + 1] != 0xD8)
            return std::nullopt;
        pictures.push_back(NamedPicture { i, static_cast<size_t>(at), static_cast<size_t>(size) });
    }
    std::sort(pictures.begin(), pictures.end(),
        [](const NamedPicture &a, const NamedPicture &b) { return a.at < b.at; });
    for (size_t i = 1; i < pictures.size(); ++i)
        if (pictures[i - 1].at + pictures[i - 1].size > pictures[i].at)
            return std::nullopt;
    return pictures;
}

// A further picture turned with its own metadata; empty when it cannot be turned.
LWBytes turnPicture(const uint8_t *in_data, size_t in_size, int in_code)
{
    size_t imageEnd = 0;
    LWBytes turned = LWTurnEmbeddedJpeg(in_data, in_size, in_code, UINT64_MAX, &imageEnd);
    if (turned.empty())
        return {};
    const size_t exif = LWFindExifSegment(turned.data(), turned.size());
    if (exif != 0) {
        LWTurnExifThumbnail(&turned, exif, in_code);
        const size_t orientation = LWFindOrientationEntry(turned, exif);
        if (orientation != 0)
            lwutil::write16(&turned[orientation + 8], 1, turned[exif + 10] == 'M');
    }
    followInHeaders(in_data, imageEnd, &turned, in_code);
    // Bytes the entry counts after the picture's EOI stay with it.
    turned.insert(turned.end(), in_data + imageEnd, in_data + in_size);
    return turned;
}

// Turns the pictures the main picture's index names into out_pTrailing and gives the index
// their places; false (nothing done) when there is no index or it is malformed.
bool followInPictures(const uint8_t *in_file, size_t in_fileSize, size_t in_mainEnd, int in_code,
    LWBytes *inout_pTurned, LWTrailing *out_pTrailing)
{
    const auto source = findMpIndex(in_file, in_mainEnd);
    const auto turned = findMpIndex(inout_pTurned->data(), inout_pTurned->size());
    // The segment came over unchanged; anything else is not the index that was read.
    if (!source || !turned || turned->count != source->count
        || turned->bigEndian != source->bigEndian || turned->entries != source->entries)
        return false;
    const auto pictures = namedPictures(in_file, in_fileSize, in_mainEnd, *source);
    if (!pictures)
        return false;

    LWTrailing trailing;
    std::vector<std::pair<uint64_t, uint64_t>> places(source->count); // new offset and size
    uint64_t written = inout_pTurned->size();
    size_t read = in_mainEnd;
    for (const NamedPicture &picture : *pictures) {
        trailing.addView(in_file + read, picture.at - read);
        written += picture.at - read;
        LWBytes turnedPicture = turnPicture(in_file + picture.at, picture.size, in_code);
        const uint64_t size = turnedPicture.empty() ? picture.size : turnedPicture.size();
        places[picture.entry] = { written - turned->tiffStart, size };
        if (turnedPicture.empty())
            trailing.addView(in_file + picture.at, picture.size);
        else
            trailing.addOwned(std::move(turnedPicture));
        written += size;
        read = picture.at + picture.size;
    }
    trailing.addView(in_file + read, in_fileSize - read);
    for (const NamedPicture &picture : *pictures)
        if (places[picture.entry].first > UINT32_MAX || places[picture.entry].second > UINT32_MAX)
            return false;

    uint8_t *list = inout_pTurned->data() + turned->tiffStart + turned->entries;
    lwutil::write32(list + 4, static_cast<uint32_t>(inout_pTurned->size()), turned->bigEndian);
    for (const NamedPicture &picture : *pictures) {
        uint8_t *entry = list + kMpEntryBytes * picture.entry;
        lwutil::write32(
            entry + 4, static_cast<uint32_t>(places[picture.entry].second), turned->bigEndian);
        lwutil::write32(
            entry + 8, static_cast<uint32_t>(places[picture.entry].first), turned->bigEndian);
    }
    *out_pTrailing = std::move(trailing);
    return true;
}

} // namespace

void LWTrailing::addView(const uint8_t *in_data, size_t in_size)
{
    if (in_size != 0)
        m_pieces.push_back(Piece { in_data, in_size });
}

void LWTrailing::addOwned(LWBytes in_bytes)
{
    m_owned.push_back(std::move(in_bytes));
    addView(m_owned.back().data(), m_owned.back().size());
}

uint64_t LWTrailing::size() const
{
    uint64_t total = 0;
    for (const Piece &piece : m_pieces)
        total += piece.size;
    return total;
}

void LWFollowTurn(const uint8_t *in_file, size_t in_fileSize, size_t in_mainEnd, int in_code,
    LWBytes *inout_pTurned, LWTrailing *out_pTrailing)
{
    *out_pTrailing = LWTrailing();
    followInHeaders(in_file, in_mainEnd, inout_pTurned, in_code);
    if (!followInPictures(in_file, in_fileSize, in_mainEnd, in_code, inout_pTurned, out_pTrailing))
        out_pTrailing->addView(in_file + in_mainEnd, in_fileSize - in_mainEnd);
}
