#include "raw/analysers/picture/JpegWalk.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarra::jpeg {
namespace {

constexpr uint8_t SOS = 0xDA, EOI = 0xD9, DHT = 0xC4, DAC = 0xCC, DQT = 0xDB, DRI = 0xDD, DNL = 0xDC, COM = 0xFE;
constexpr uint8_t APP1 = 0xE1, APP2 = 0xE2;

// C4 (DHT), C8 (JPG) and CC (DAC) sit among the frame markers but start no frame.
bool IsFrameMarker(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != DHT && m != 0xC8 && m != DAC; }
bool IsAppMarker(uint8_t m) { return m >= 0xE0 && m <= 0xEF; }
bool IsProgressive(uint8_t sof) { return sof == 0xC2 || sof == 0xC6 || sof == 0xCA || sof == 0xCE; }
bool IsLossless(uint8_t sof) { return sof == 0xC3 || sof == 0xC7 || sof == 0xCB || sof == 0xCF; }

struct Frame {
    uint8_t marker = 0;  // 0 until a frame header was read
    uint8_t components = 0;
    std::array<uint8_t, 4> ids{};
    uint64_t width = 0;
    uint64_t height = 0;
};

// A segment's payload byte by index. A byte that cannot be read passes a check in a first sector, where the
// rest of the segment is simply not there yet, and fails it in a walk, where it lies past the limit.
template <typename Get>
class Payload {
public:
    Payload(Get get, bool unknownPasses) : m_get(get), m_unknownPasses(unknownPasses) {}
    // False when the byte cannot be read; then Passes() says whether the check stands.
    bool Read(uint32_t index, uint8_t& value) const {
        const std::optional<uint8_t> v = m_get(index);
        if (!v) return false;
        value = *v;
        return true;
    }
    bool Passes() const { return m_unknownPasses; }

private:
    Get m_get;
    bool m_unknownPasses;
};

#define JPEG_READ(payload, index, value) \
    if (!(payload).Read((index), (value))) return (payload).Passes()

template <typename Get>
bool CheckFrame(uint8_t marker, uint32_t length, const Payload<Get>& p, Frame& frame) {
    uint8_t precision, y0, y1, x0, x1, count;
    JPEG_READ(p, 5, count);
    if (count < 1 || count > 4 || length != 8u + 3u * count) return false;
    JPEG_READ(p, 0, precision);
    if (IsLossless(marker) ? (precision < 2 || precision > 16)
                           : (precision != 8 && (marker == 0xC0 || precision != 12)))
        return false;
    JPEG_READ(p, 1, y0);
    JPEG_READ(p, 2, y1);
    JPEG_READ(p, 3, x0);
    JPEG_READ(p, 4, x1);
    if ((y0 | y1) == 0 || (x0 | x1) == 0) return false;
    frame.marker = marker;
    frame.components = count;
    frame.height = uint64_t{y0} << 8 | y1;
    frame.width = uint64_t{x0} << 8 | x1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t id, sampling, table;
        JPEG_READ(p, 6 + 3 * i, id);
        JPEG_READ(p, 7 + 3 * i, sampling);
        JPEG_READ(p, 8 + 3 * i, table);
        const int h = sampling >> 4, v = sampling & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4 || table > 3) return false;
        for (uint32_t j = 0; j < i; ++j)
            if (frame.ids[j] == id) return false;
        frame.ids[i] = id;
    }
    return true;
}

template <typename Get>
bool CheckHuffmanTables(uint32_t length, const Payload<Get>& p) {
    const uint32_t size = length - 2;
    uint32_t i = 0;
    while (i < size) {
        uint8_t classAndId;
        JPEG_READ(p, i, classAndId);
        if ((classAndId >> 4) > 1 || (classAndId & 15) > 3) return false;
        uint32_t codes = 0;
        for (uint32_t k = 1; k <= 16; ++k) {
            uint8_t count;
            JPEG_READ(p, i + k, count);
            codes += count;
            if (codes > 256) return false;
        }
        i += 17 + codes;
    }
    return i == size;
}

template <typename Get>
bool CheckQuantTables(uint32_t length, const Payload<Get>& p) {
    const uint32_t size = length - 2;
    uint32_t i = 0;
    while (i < size) {
        uint8_t precisionAndId;
        JPEG_READ(p, i, precisionAndId);
        if ((precisionAndId >> 4) > 1 || (precisionAndId & 15) > 3) return false;
        i += 1 + 64 * ((precisionAndId >> 4) + 1u);
    }
    return i == size;
}

template <typename Get>
bool CheckScan(uint32_t length, const Payload<Get>& p, const Frame& frame) {
    if (frame.marker == 0) return false;
    uint8_t count;
    JPEG_READ(p, 0, count);
    if (count < 1 || count > 4 || length != 6u + 2u * count) return false;
    std::array<uint8_t, 4> seen{};
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t id, tables;
        JPEG_READ(p, 1 + 2 * i, id);
        JPEG_READ(p, 2 + 2 * i, tables);
        const auto listed = frame.ids.begin() + frame.components;
        if (std::find(frame.ids.begin(), listed, id) == listed) return false;
        if (std::find(seen.begin(), seen.begin() + i, id) != seen.begin() + i) return false;
        seen[i] = id;
        if ((tables >> 4) > 3 || (tables & 15) > 3) return false;
    }
    uint8_t ss, se, approximation;
    JPEG_READ(p, 1 + 2 * count, ss);
    JPEG_READ(p, 2 + 2 * count, se);
    JPEG_READ(p, 3 + 2 * count, approximation);
    const int ah = approximation >> 4, al = approximation & 15;
    if (IsProgressive(frame.marker)) {
        // A DC scan (Ss 0) codes no AC band; an AC band belongs to one component.
        if (ss > 63 || se > 63 || se < ss || (ss == 0 && se != 0) || (ss > 0 && count != 1)) return false;
        return ah <= 13 && al <= 13;
    }
    if (IsLossless(frame.marker)) return ss >= 1 && ss <= 7 && se == 0 && ah == 0;
    return ss == 0 && se == 63 && approximation == 0;
}

template <typename Get>
bool CheckArithmeticConditioning(uint32_t length, const Payload<Get>& p) {
    if ((length - 2) % 2 != 0) return false;
    for (uint32_t i = 0; i + 1 < length - 2; i += 2) {
        uint8_t classAndId;
        JPEG_READ(p, i, classAndId);
        if ((classAndId >> 4) > 1 || (classAndId & 15) > 3) return false;
    }
    return true;
}

#undef JPEG_READ

// Whether marker may start a segment here, and its parameters fit the format. length is at least 2.
template <typename Get>
bool CheckSegment(uint8_t marker, uint32_t length, const Payload<Get>& p, Frame& frame, bool afterScan) {
    if (IsFrameMarker(marker)) return frame.marker == 0 && !afterScan && CheckFrame(marker, length, p, frame);
    switch (marker) {
    case DHT: return CheckHuffmanTables(length, p);
    case DQT: return CheckQuantTables(length, p);
    case DAC: return CheckArithmeticConditioning(length, p);
    case DRI: return length == 4;
    case DNL: return afterScan && length == 4;
    case SOS: return CheckScan(length, p, frame);
    case COM: return true;
    default: return IsAppMarker(marker);
    }
}

// An APPn segment normally opens with a short NUL-ended ASCII name ("JFIF", "Exif", "ICC_PROFILE",
// "http://ns.adobe.com/xap/1.0/"); random bytes seldom do.
bool HasAppName(const uint8_t* name, size_t available) {
    const size_t most = std::min<size_t>(available, 40);
    for (size_t i = 0; i < most; ++i) {
        if (name[i] == 0) return i >= 2;
        if (name[i] < 0x20 || name[i] > 0x7E) return false;
    }
    return false;
}

bool OpensWithText(const uint8_t* text, size_t available) {
    const size_t most = std::min<size_t>(available, 4);
    for (size_t i = 0; i < most; ++i)
        if ((text[i] < 0x20 || text[i] > 0x7E) && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return false;
    return true;
}

// Offset of the marker that ends the entropy-coded data from p on (stuffed FF 00, restart markers and fill
// bytes belong to the data), or nothing when the readable bytes end first.
std::optional<uint64_t> SkipEntropyData(CRawByteReader& reader, uint64_t p) {
    for (;;) {
        const std::span<const uint8_t> bytes = reader.Window(p);
        if (bytes.size() < 2) return std::nullopt;
        // Only bytes whose successor is loaded are looked at; the last one is looked at again from the next window.
        const uint8_t* const base = bytes.data();
        const uint8_t* const end = base + (bytes.size() - 1);
        const uint8_t* q = base;
        while (q < end && (q = static_cast<const uint8_t*>(std::memchr(q, 0xFF, size_t(end - q)))) != nullptr) {
            const uint8_t next = q[1];
            if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7)) return p + uint64_t(q - base);
            ++q;
        }
        p += bytes.size() - 1;
    }
}

// The bytes of [offset, offset + length), or nothing when part of it cannot be read. length is below 64 KiB.
std::optional<std::string> ReadBytes(CRawByteReader& reader, uint64_t offset, uint32_t length) {
    std::string out;
    out.reserve(length);
    while (out.size() < length) {
        const std::span<const uint8_t> bytes = reader.Window(offset + out.size());
        if (bytes.empty()) return std::nullopt;
        const size_t take = std::min<size_t>(bytes.size(), length - out.size());
        out.append(reinterpret_cast<const char*>(bytes.data()), take);
    }
    return out;
}

// What the file says lies after the first picture's EOI.
struct Appended {
    struct Image {
        uint64_t offset;
        uint64_t size;
    };
    std::vector<Image> images;  // the MPF pictures after the first
    bool mpfSeen = false;
    bool videoSeen = false;
    uint64_t videoGap = 0;  // bytes between EOI and the video's first byte
    uint64_t videoEnd = 0;  // bytes from EOI to the end of the file
};

constexpr size_t MaxMpfImages = 64;

// MP entries of an APP2 "MPF" segment; their offsets count from the TIFF header that follows the name.
void ReadMultiPicture(CRawByteReader& reader, uint64_t segment, uint32_t length, Appended& appended) {
    if (appended.mpfSeen || length < 16) return;
    const uint8_t* name = reader.At(segment + 4, 8);
    if (!name || std::memcmp(name, "MPF\0", 4) != 0) return;
    appended.mpfSeen = true;
    const uint64_t base = segment + 8;
    const uint64_t segmentEnd = segment + 2 + length;
    ByteOrder order;
    if (std::memcmp(name + 4, "II*\0", 4) == 0)
        order = ByteOrder::Little;
    else if (std::memcmp(name + 4, "MM\0*", 4) == 0)
        order = ByteOrder::Big;
    else
        return;
    const auto ifd = reader.U32(base + 4, order);
    if (!ifd || *ifd < 8 || base + *ifd + 2 > segmentEnd) return;
    const auto count = reader.U16(base + *ifd, order);
    if (!count || *count > 64) return;
    for (uint32_t i = 0; i < *count; ++i) {
        const uint64_t entry = base + *ifd + 2 + 12 * i;
        if (entry + 12 > segmentEnd) return;
        const uint8_t* e = reader.At(entry, 12);
        if (!e || U16Unchecked(e, order) != 0xB002) continue;
        const uint32_t bytes = U32Unchecked(e + 4, order);
        const uint32_t where = U32Unchecked(e + 8, order);
        if (U16Unchecked(e + 2, order) != 7 || bytes % 16 != 0 || bytes / 16 > MaxMpfImages) return;
        if (base + where + bytes > segmentEnd) return;
        // The first entry is the file's own picture, at offset 0.
        for (uint32_t k = 1; k < bytes / 16; ++k) {
            const uint8_t* mp = reader.At(base + where + 16 * k, 16);
            if (!mp) return;
            const uint32_t size = U32Unchecked(mp + 4, order), offset = U32Unchecked(mp + 8, order);
            if (size != 0 && offset != 0) appended.images.push_back({base + offset, size});
        }
        return;
    }
}

// The number after name in XMP text, written as an attribute (name="12") or an element (<name>12<).
std::optional<uint64_t> XmpNumber(std::string_view text, std::string_view name) {
    size_t at = text.find(name);
    while (at != std::string_view::npos) {
        size_t p = at + name.size();
        if (p < text.size() && text[p] == '=') ++p;
        if (p < text.size() && (text[p] == '"' || text[p] == '\'' || text[p] == '>')) {
            ++p;
            uint64_t value = 0;
            size_t digits = 0;
            while (p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 12) {
                value = value * 10 + uint64_t(text[p] - '0');
                ++p, ++digits;
            }
            if (digits > 0) return value;
        }
        at = text.find(name, at + name.size());
    }
    return std::nullopt;
}

// A motion photo announces the MP4 behind its EOI in the XMP: the older form gives the video's distance from
// the file's end, the newer a directory of items with their lengths and padding.
void ReadMotionPhoto(CRawByteReader& reader, uint64_t segment, uint32_t length, Appended& appended) {
    static constexpr std::string_view XmpName{"http://ns.adobe.com/xap/1.0/\0", 29};
    if (appended.videoSeen || length < 2 + XmpName.size()) return;
    const uint8_t* name = reader.At(segment + 4, XmpName.size());
    if (!name || std::memcmp(name, XmpName.data(), XmpName.size()) != 0) return;
    const std::optional<std::string> xmp = ReadBytes(reader, segment + 4, length - 2);
    if (!xmp || std::string_view(*xmp).substr(0, XmpName.size()) != XmpName) return;
    const std::string_view text(*xmp);
    if (const auto offset = XmpNumber(text, "MicroVideoOffset"); offset && *offset > 0) {
        appended.videoSeen = true;
        appended.videoEnd = *offset;
        return;
    }
    const size_t directory = text.find("Container:Directory");
    if (directory == std::string_view::npos) return;
    uint64_t total = 0;
    bool first = true;
    // Opening tags only: in the element form each item also has a closing tag.
    static constexpr std::string_view ItemTag = "<Container:Item";
    size_t at = text.find(ItemTag, directory);
    while (at != std::string_view::npos) {
        const size_t next = text.find(ItemTag, at + ItemTag.size());
        const std::string_view item = text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
        const uint64_t padding = XmpNumber(item, "Item:Padding").value_or(0);
        const uint64_t itemLength = XmpNumber(item, "Item:Length").value_or(0);
        if (first) {
            appended.videoGap = padding;  // the primary picture's length is its own walk
            total = padding;
        } else {
            total += itemLength + padding;
        }
        if (total > (uint64_t{1} << 40)) return;
        first = false;
        at = next;
    }
    if (total > appended.videoGap) {
        appended.videoSeen = true;
        appended.videoEnd = total;
    }
}

struct WalkOptions {
    bool followAppended;
};

WalkResult Walk(CRawByteReader& reader, uint64_t start, WalkOptions options);

// The end of the file past the first picture's end: the last MPF picture or the motion photo's video.
uint64_t EndOfAppended(CRawByteReader& reader, uint64_t pictureEnd, const Appended& appended) {
    uint64_t end = pictureEnd;
    // The pictures follow one another; one that overlaps another is not walked, so no byte is walked twice.
    std::vector<Appended::Image> images = appended.images;
    std::sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
    for (const Appended::Image& image : images) {
        if (image.offset < end || image.size > reader.Limit() || image.offset > reader.Limit() - image.size) continue;
        const WalkResult inner = Walk(reader, image.offset, {false});
        if (inner.status == WalkEnd::Complete && inner.end <= image.offset + image.size) end = image.offset + image.size;
    }
    if (appended.videoSeen) {
        // The video is an ISO media file: its first box is ftyp.
        const uint8_t* box = reader.At(pictureEnd + appended.videoGap + 4, 4);
        if (box && std::memcmp(box, "ftyp", 4) == 0) end = std::max(end, pictureEnd + appended.videoEnd);
    }
    return std::min(end, reader.Limit());
}

WalkResult Walk(CRawByteReader& reader, uint64_t start, WalkOptions options) {
    WalkResult result;
    const uint8_t* soi = reader.At(start, 2);
    if (!soi || soi[0] != 0xFF || soi[1] != 0xD8) return result;
    Frame frame;
    Appended appended;
    bool afterScan = false;
    uint64_t pos = start + 2;
    // From the first scan on, a walk that loses its way leaves the scan's end unknown.
    auto stop = [&]() {
        result.status = afterScan ? WalkEnd::ScanUnended : WalkEnd::Broken;
        return result;
    };
    for (;;) {
        const uint8_t* m = reader.At(pos, 2);
        if (!m || m[0] != 0xFF) return stop();
        const uint8_t marker = m[1];
        if (marker == 0xFF) {  // a fill byte before the marker
            ++pos;
            continue;
        }
        if (marker == EOI) {
            if (!afterScan) return stop();
            result.status = WalkEnd::Complete;
            result.end = pos + 2;
            if (options.followAppended) result.end = EndOfAppended(reader, result.end, appended);
            return result;
        }
        const auto length = reader.BE16(pos + 2);
        if (!length || *length < 2) return stop();
        auto get = [&reader, pos](uint32_t i) { return reader.U8(pos + 4 + i); };
        const Payload<decltype(get)> payload(get, false);
        if (!CheckSegment(marker, *length, payload, frame, afterScan)) return stop();
        if (options.followAppended && marker == APP2) ReadMultiPicture(reader, pos, *length, appended);
        if (options.followAppended && marker == APP1) ReadMotionPhoto(reader, pos, *length, appended);
        pos += 2 + uint64_t{*length};
        if (marker != SOS) continue;
        if (!afterScan) {
            result.scanData = pos;
            result.width = frame.width;
            result.height = frame.height;
            afterScan = true;
        }
        const std::optional<uint64_t> next = SkipEntropyData(reader, pos);
        if (!next) return stop();
        pos = *next;
    }
}

}  // namespace

bool LooksLikeJpegStart(const uint8_t* s, size_t size) {
    if (size < 4 || s[0] != 0xFF || s[1] != 0xD8 || s[2] != 0xFF) return false;
    Frame frame;
    size_t pos = 2;
    while (pos < size) {
        if (s[pos] != 0xFF) return false;
        if (pos + 1 == size) return true;
        const uint8_t marker = s[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (!IsFrameMarker(marker) && !IsAppMarker(marker) && marker != DHT && marker != DQT && marker != DAC &&
            marker != DRI && marker != COM && marker != SOS)
            return false;
        if (pos + 4 > size) return marker != SOS || frame.marker != 0;
        const uint32_t length = Be16Unchecked(s + pos + 2);
        if (length < 2) return false;
        auto get = [s, size, pos](uint32_t i) -> std::optional<uint8_t> {
            const size_t at = pos + 4 + i;
            if (at >= size) return std::nullopt;
            return s[at];
        };
        const Payload<decltype(get)> payload(get, true);
        if (!CheckSegment(marker, length, payload, frame, false)) return false;
        if (marker == SOS) return true;
        const size_t next = pos + 2 + length;
        // Where the next marker lies past the sector, an APPn must at least carry a name and a comment open with text.
        if (next + 1 >= size) {
            const size_t visible = std::min<size_t>(size - (pos + 4), length - 2);
            if (IsAppMarker(marker)) return HasAppName(s + pos + 4, visible);
            if (marker == COM) return OpensWithText(s + pos + 4, visible);
            return true;
        }
        pos = next;
    }
    return true;
}

WalkResult WalkJpeg(CRawByteReader& reader) { return Walk(reader, 0, {true}); }

}  // namespace quarra::jpeg
