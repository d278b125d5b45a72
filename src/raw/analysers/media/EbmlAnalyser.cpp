// Matroska and WebM: EBML elements, each an id (a variable-length number of 1 to 4 bytes, its length marker
// kept) and a size (1 to 8 bytes, marker removed; all ones means "unknown"). A file is the EBML header,
// whose DocType names the kind, and one Segment. A live recording leaves the Segment's size, and those of
// its Clusters, unknown: then the file ends after the last top-level element that the walk can take.
#include <cstring>
#include <optional>
#include <string_view>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint32_t EbmlHeaderId = 0x1A45DFA3;
constexpr uint32_t DocTypeId = 0x4282;
constexpr uint32_t SegmentId = 0x18538067;
constexpr uint32_t ClusterId = 0x1F43B675;
constexpr uint64_t UnknownSize = UINT64_MAX;

struct Element {
    uint32_t id = 0;
    uint64_t size = 0;  // UnknownSize when not told
    unsigned header = 0;
};

// An element header from bytes of which at least `available` (up to 12) can be read; nothing when the
// bytes are no header.
std::optional<Element> ParseHeader(const uint8_t* p, size_t available) {
    if (available < 2 || p[0] == 0) return std::nullopt;
    const unsigned idLength = unsigned(__builtin_clz(uint32_t{p[0]}) - 24) + 1;
    if (idLength > 4 || idLength >= available) return std::nullopt;
    Element e;
    for (unsigned i = 0; i < idLength; ++i) e.id = e.id << 8 | p[i];
    const uint8_t first = p[idLength];
    if (first == 0) return std::nullopt;
    const unsigned sizeLength = unsigned(__builtin_clz(uint32_t{first}) - 24) + 1;
    if (idLength + sizeLength > available) return std::nullopt;
    uint64_t size = first & (0xFFu >> sizeLength);
    bool allOnes = size == (0xFFu >> sizeLength);
    for (unsigned i = 1; i < sizeLength; ++i) {
        size = size << 8 | p[idLength + i];
        allOnes = allOnes && p[idLength + i] == 0xFF;
    }
    e.size = allOnes ? UnknownSize : size;
    e.header = idLength + sizeLength;
    return e;
}

std::optional<Element> ReadHeader(CRawByteReader& reader, uint64_t pos) {
    const std::span<const uint8_t> window = reader.Window(pos);
    return window.empty() ? std::nullopt : ParseHeader(window.data(), std::min<size_t>(window.size(), 12));
}

bool TopLevel(uint32_t id) {
    switch (id) {
        case 0x114D9B74:  // SeekHead
        case 0x1549A966:  // Info
        case 0x1654AE6B:  // Tracks
        case ClusterId:
        case 0x1C53BB6B:  // Cues
        case 0x1254C367:  // Tags
        case 0x1941A469:  // Attachments
        case 0x1043A770:  // Chapters
        case 0xEC:        // Void
        case 0xBF:        // CRC-32
            return true;
        default:
            return false;
    }
}

bool ClusterChild(uint32_t id) {
    switch (id) {
        case 0xE7:    // Timestamp
        case 0xA3:    // SimpleBlock
        case 0xA0:    // BlockGroup
        case 0xA7:    // Position
        case 0xAB:    // PrevSize
        case 0x5854:  // SilentTracks
        case 0xAF:    // EncryptedBlock
        case 0xEC:    // Void
        case 0xBF:    // CRC-32
            return true;
        default:
            return false;
    }
}

// The DocType of the EBML header that starts the sector: the kind of file, or 0.
int KindOf(const uint8_t* s) {
    const auto header = ParseHeader(s, SectorSize);
    if (!header || header->id != EbmlHeaderId || header->size == UnknownSize) return 0;
    if (header->size > SectorSize - header->header) return 0;
    const size_t end = header->header + size_t(header->size);
    for (size_t pos = header->header; pos < end;) {
        const auto child = ParseHeader(s + pos, end - pos);
        if (!child || child->size == UnknownSize || child->size > end - pos - child->header) return 0;
        if (child->id == DocTypeId) {
            std::string_view docType(reinterpret_cast<const char*>(s + pos + child->header), size_t(child->size));
            while (!docType.empty() && docType.back() == '\0') docType.remove_suffix(1);
            if (docType == "matroska") return MediaTypeMKV;
            if (docType == "webm") return MediaTypeWEBM;
            return 0;
        }
        pos += child->header + size_t(child->size);  // at least the header: grows
    }
    return 0;
}

constexpr uint32_t VoidId = 0xEC;
constexpr uint32_t Crc32Id = 0xBF;
constexpr uint32_t SimpleBlockId = 0xA3;

// One-byte ids come up often in other data: their sizes and contents are held to what they can be.
bool PlausibleChild(CRawByteReader& reader, const Element& child, uint64_t body) {
    switch (child.id) {
        case 0xE7:
        case 0xA7:
        case 0xAB:
            return child.size >= 1 && child.size <= 8;
        case Crc32Id:
            return child.size == 4;
        case SimpleBlockId: {
            // The track number, a small variable-length number, and a 16-bit time.
            const uint8_t* track = reader.At(body, 1);
            return child.size >= 4 && track && *track > 0x80;
        }
        default:
            return true;
    }
}

// Children of a cluster from pos up to limit; the end of the last one taken. A cluster of unknown size ends
// where an element of the top level (the next cluster) or anything else begins.
uint64_t WalkClusterChildren(CRawByteReader& reader, uint64_t pos, uint64_t limit) {
    while (pos < limit) {
        const auto child = ReadHeader(reader, pos);
        if (!child || !ClusterChild(child->id) || child->size == UnknownSize) break;
        if (child->header > limit - pos || child->size > limit - pos - child->header) break;
        if (!PlausibleChild(reader, *child, pos + child->header)) break;
        pos += child->header + child->size;
    }
    return pos;
}

// The top-level elements of a segment from pos to end (the segment's end or the readable limit); the end
// of the last one taken.
uint64_t WalkSegment(CRawByteReader& reader, uint64_t pos, uint64_t end, bool segmentSizeUnknown) {
    while (pos < end) {
        const auto element = ReadHeader(reader, pos);
        if (!element || !TopLevel(element->id)) break;
        if (element->header > end - pos) break;
        const uint64_t body = pos + element->header;
        if (element->size == UnknownSize) {
            if (element->id != ClusterId) break;
            const uint64_t clusterEnd = WalkClusterChildren(reader, body, end);
            if (clusterEnd == body) break;
            pos = clusterEnd;
            continue;
        }
        if (element->size > end - body) break;
        // Where no size bounds the segment, filler (Void, a checksum) is taken only when a real element follows.
        if (element->id == VoidId || element->id == Crc32Id) {
            if (element->id == Crc32Id && element->size != 4) break;
            const auto next = body + element->size < end ? ReadHeader(reader, body + element->size) : std::nullopt;
            if (segmentSizeUnknown && (!next || !TopLevel(next->id) || next->id == VoidId || next->id == Crc32Id))
                break;
        }
        // A cluster's blocks must fill it. Only their headers can be checked, so a cluster cut short or
        // overwritten is left out whole: the damage may lie in any block's data.
        if (element->id == ClusterId && WalkClusterChildren(reader, body, body + element->size) != body + element->size)
            break;
        pos = body + element->size;
    }
    return pos;
}

}  // namespace

int FileEBMLAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (Be32Unchecked(s) != EbmlHeaderId) return 0;
    const int kind = KindOf(s);
    if (!kind) return 0;
    info.typeId = kind;
    info.size = 0;
    return 1;
}

int FileEBMLAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    const auto header = ReadHeader(reader, 0);
    if (!header || header->id != EbmlHeaderId || header->size == UnknownSize) return 0;
    const uint64_t segmentAt = header->header + header->size;
    const auto segment = ReadHeader(reader, segmentAt);
    if (!segment || segment->id != SegmentId) return 0;
    const uint64_t body = segmentAt + segment->header;
    const uint64_t limit = reader.Limit();
    if (body >= limit) return 0;
    // A stated size is the end when the elements fill it; a cut or damaged segment ends with its last
    // whole element.
    const uint64_t end = segment->size == UnknownSize || segment->size > limit - body ? limit : body + segment->size;
    const uint64_t walked = WalkSegment(reader, body, end, segment->size == UnknownSize);
    if (walked == body) return 0;
    info.size = walked;
    return 1;
}

}  // namespace quarra
