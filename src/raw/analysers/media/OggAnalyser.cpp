// Ogg: pages of "OggS", version 0, header flags (1 continued packet, 2 first page of a stream, 4 last page),
// granule position, stream serial, page sequence number, CRC-32 and a segment table whose lacing values sum to
// the page's body. A file is the streams that begin on its first pages (a video with its sound), each from its
// first page to its last; every page's checksum and sequence number is checked.
#include <array>
#include <cstring>
#include <vector>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint64_t PageHeader = 27;
constexpr uint8_t Continued = 1, FirstPage = 2, LastPage = 4;
// Streams of one file: a video, its sound, subtitles, a skeleton.
constexpr size_t MaxStreams = 16;

constexpr std::array<uint32_t, 256> Crc32Table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int b = 0; b < 8; ++b) c = c & 0x80000000u ? (c << 1) ^ 0x04C11DB7u : c << 1;
        t[i] = c;
    }
    return t;
}();

inline uint32_t Crc32(uint32_t crc, uint8_t byte) { return (crc << 8) ^ Crc32Table[(crc >> 24) ^ byte]; }

bool PageStart(const uint8_t* p) { return std::memcmp(p, "OggS", 4) == 0 && p[4] == 0 && (p[5] & ~7) == 0; }

struct Stream {
    uint32_t serial;
    uint32_t nextSequence;
    bool ended;
};

// The length of the whole page at pos when its checksum holds; 0 when it is no page.
uint64_t CheckedPage(CRawByteReader& reader, uint64_t pos) {
    const uint8_t* h = reader.At(pos, PageHeader + 255);
    if (!h) h = reader.At(pos, PageHeader);
    if (!h || !PageStart(h)) return 0;
    const unsigned segments = h[26];
    const uint8_t* table = reader.At(pos + PageHeader, segments ? segments : 1);
    if (!table) return 0;
    uint64_t body = 0;
    for (unsigned i = 0; i < segments; ++i) body += table[i];
    const uint64_t length = PageHeader + segments + body;
    if (length > reader.Limit() - std::min(pos, reader.Limit())) return 0;
    uint32_t stated = 0, crc = 0;
    for (uint64_t at = pos; at < pos + length;) {
        const std::span<const uint8_t> w = reader.Window(at);
        if (w.empty()) return 0;
        const size_t n = size_t(std::min<uint64_t>(w.size(), pos + length - at));
        for (size_t i = 0; i < n; ++i) {
            const uint64_t offset = at + i - pos;
            uint8_t byte = w[i];
            // The checksum is taken with its own field as zeros.
            if (offset >= 22 && offset < 26) {
                stated |= uint32_t{byte} << (8 * (offset - 22));
                byte = 0;
            }
            crc = Crc32(crc, byte);
        }
        at += n;
    }
    return crc == stated ? length : 0;
}

}  // namespace

int FileOGGAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    // The first page of a stream, which no packet continues into.
    if (!PageStart(s) || (s[5] & (FirstPage | Continued)) != FirstPage) return 0;
    info.typeId = m_typeId;
    info.size = 0;
    return 1;
}

int FileOGGAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    std::vector<Stream> streams;
    uint64_t pos = 0;
    bool opening = true;  // the first pages of the streams come before any other page
    while (pos < reader.Limit()) {
        const uint64_t length = CheckedPage(reader, pos);
        if (length == 0) break;
        const uint8_t* h = reader.At(pos, PageHeader);
        if (!h) break;
        const uint8_t flags = h[5];
        const uint32_t serial = Le32Unchecked(h + 14), sequence = Le32Unchecked(h + 18);
        Stream* stream = nullptr;
        for (Stream& s : streams)
            if (s.serial == serial) stream = &s;
        if (flags & FirstPage) {
            // A stream that begins after the others have sent data is another file chained behind.
            if (!opening || stream || streams.size() == MaxStreams) break;
            streams.push_back({serial, sequence, false});
            stream = &streams.back();
        } else {
            opening = false;
        }
        if (!stream || stream->ended || sequence != stream->nextSequence) break;
        ++stream->nextSequence;
        if (flags & LastPage) stream->ended = true;
        pos += length;  // at least the page header: grows
        bool allEnded = true;
        for (const Stream& s : streams) allEnded = allEnded && s.ended;
        if (allEnded) break;
    }
    if (pos == 0) return 0;
    info.size = pos;
    return 1;
}

}  // namespace quarra
