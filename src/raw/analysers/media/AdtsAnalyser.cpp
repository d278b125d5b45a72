// AAC in ADTS frames: an optional ID3 2 tag, then frames whose headers carry the sync word, layer 0, the
// frame's length and the stream's profile, sampling rate and channels, which stay the same throughout.
// MPEG audio (MP3) has the same sync word but never layer 0, so neither analyser takes the other's files.
#include <cstring>
#include <optional>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr size_t HeaderBytes = 7;
constexpr size_t CrcBytes = 2;
constexpr uint64_t Id3Header = 10;
constexpr uint64_t Id3Footer = 10;
constexpr uint64_t Id3v1Bytes = 128;
// Without a tag in front, random bytes are not taken for AAC unless this many frames agree.
constexpr int FramesWithoutTag = 4;
// The longest frame the 13-bit length field can state; a start that a run of frames from within this
// distance reaches lies inside an earlier stream.
constexpr uint64_t LongestFrame = 8191;
constexpr int BackCandidates = 64;

// Header fields that stay the same in every frame of a stream: MPEG version, layer, CRC presence,
// profile, sampling rate index and channel configuration.
constexpr uint32_t StreamMask = 0xFFFFFDC0;

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The length of the frame whose header is at p (7 bytes), or 0 when p holds no ADTS header.
uint32_t FrameLength(const uint8_t* p) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;  // sync word and layer 0
    if (((p[2] >> 2) & 0x0F) > 12) return 0;             // reserved sampling rates
    const uint32_t length = (p[3] & 3u) << 11 | p[4] << 3 | p[5] >> 5;
    const uint32_t header = HeaderBytes + ((p[1] & 1) ? 0 : CrcBytes);
    return length > header ? length : 0;
}

bool SameStream(const uint8_t* a, const uint8_t* b) { return ((Be32(a) ^ Be32(b)) & StreamMask) == 0; }

uint64_t Syncsafe(const uint8_t* p) { return uint64_t{p[0]} << 21 | uint64_t{p[1]} << 14 | uint64_t{p[2]} << 7 | p[3]; }

uint64_t Id3v2Length(const uint8_t* p) {
    if (std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
    return Id3Header + Syncsafe(p + 6) + (p[3] == 4 && (p[5] & 0x10) ? Id3Footer : 0);
}

// Frames of the stream whose first header is `first`, from pos until one does not follow or pos reaches
// stop; the end of the last whole frame.
uint64_t Frames(CRawByteReader& reader, const uint8_t* first, uint64_t pos, uint64_t stop, int& frames) {
    uint8_t stream[HeaderBytes];
    std::memcpy(stream, first, HeaderBytes);
    while (pos < stop) {
        const uint8_t* p = reader.At(pos, HeaderBytes);
        if (!p || !SameStream(p, stream)) break;
        const uint32_t length = FrameLength(p);
        if (length == 0 || pos + length > reader.Limit()) break;
        pos += length;
        ++frames;
    }
    return pos;
}

// True when frames of the same stream in front of the start run right into it.
bool FlowsInFromBefore(IStorageDev& device, uint64_t startSector, const uint8_t* firstHeader) {
    const uint64_t back = std::min<uint64_t>(startSector, (LongestFrame + SectorSize - 1) / SectorSize);
    if (back == 0) return false;
    CRawByteReader reader(device, startSector - back);
    const uint64_t target = back * SectorSize;
    int candidates = 0;
    for (uint64_t at = target; at-- > 0 && candidates < BackCandidates;) {
        const uint8_t* p = reader.At(at, HeaderBytes);
        if (!p || FrameLength(p) == 0 || !SameStream(p, firstHeader)) continue;
        ++candidates;
        int frames = 0;
        if (Frames(reader, p, at, target, frames) == target) return true;
    }
    return false;
}

}  // namespace

int FileAdtsAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    uint64_t pos = 0;
    if (const uint64_t tag = Id3v2Length(s)) {
        // The frames behind a tag are looked at when sizing; a short tag shows them here already.
        if (tag + HeaderBytes > SectorSize) {
            info.typeId = m_typeId;
            return 1;
        }
        pos = tag;
    }
    const uint8_t* first = s + pos;
    uint32_t length = FrameLength(first);
    if (length == 0) return 0;
    // The frames that start in this sector must follow one another (a small file may end inside it).
    for (pos += length; pos + HeaderBytes <= SectorSize; pos += length) {
        length = SameStream(s + pos, first) ? FrameLength(s + pos) : 0;
        if (length == 0) return 0;
    }
    info.typeId = m_typeId;
    return 1;
}

int FileAdtsAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    uint64_t pos = 0;
    const uint8_t* tag = reader.At(0, Id3Header);
    const uint64_t tagLength = tag ? Id3v2Length(tag) : 0;
    pos += tagLength;
    const uint8_t* firstPtr = reader.At(pos, HeaderBytes);
    if (firstPtr && FrameLength(firstPtr) != 0) {
        uint8_t first[HeaderBytes];
        std::memcpy(first, firstPtr, HeaderBytes);
        // Before the long walk: a start inside a stream is met wherever a frame begins a sector.
        const bool inside = tagLength == 0 && info.startSector > 0 && FlowsInFromBefore(device, info.startSector, first);
        int frames = 0;
        uint64_t end = inside ? 0 : Frames(reader, first, pos, UINT64_MAX, frames);
        if (!inside && frames >= (tagLength ? 1 : FramesWithoutTag)) {
            const uint8_t* trailer = reader.At(end, 3);
            if (trailer && std::memcmp(trailer, "TAG", 3) == 0 && end + Id3v1Bytes <= reader.Limit()) end += Id3v1Bytes;
            info.size = std::min(end, reader.BytesToDeviceEnd());
            return 1;
        }
    }
    // Headers that only looked right within the first sector, or a frame inside a stream further up.
    info.typeId = -1;
    return 0;
}

}  // namespace quarra
