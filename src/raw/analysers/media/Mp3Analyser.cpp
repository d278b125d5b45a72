// MP3: ID3 2 tags in front (2.2, 2.3, 2.4), the run of MPEG audio frames each sized by its header, then
// APE and ID3 1 tags. A file without a tag in front must start with a run of matching frames.
#include <cstring>
#include <optional>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint64_t Id3Header = 10;
constexpr uint64_t Id3Footer = 10;
constexpr uint8_t Id3FooterFlag = 0x10;
constexpr uint64_t Id3v1Bytes = 128;
constexpr uint64_t ApeHeader = 32;
constexpr uint32_t ApeIsHeader = 1u << 29;
// Real tags stay far below this; a larger one from a hostile header is not followed.
constexpr uint64_t MaxApeTag = 16u << 20;
// Writers sometimes leave zeros or a few stray bytes between the tag and the first frame.
constexpr uint64_t FirstFrameSearch = 4096;
// Tags in front, one after the other (some taggers add a second rather than rewrite the first).
constexpr int MaxLeadingTags = 4;
// Without a tag in front, random bytes are not taken for MP3 unless this many frames match.
constexpr int FramesWithoutTag = 4;

// Sampling rates by rate index, for MPEG-1, MPEG-2 and MPEG-2.5.
constexpr uint32_t SampleRates[3][3] = {{44100, 22050, 11025}, {48000, 24000, 12000}, {32000, 16000, 8000}};

// kbit/s by bitrate index 1..14: MPEG-1 layer I, II, III; MPEG-2 and 2.5 layer I, then layers II and III.
constexpr uint16_t Bitrates[5][14] = {
    {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
    {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};

uint32_t Version(uint32_t h) { return (h >> 19) & 3; }  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
uint32_t Layer(uint32_t h) { return (h >> 17) & 3; }    // 3 layer I, 2 layer II, 1 layer III

// Frames of one stream keep version, layer and sampling rate; the bitrate may change (VBR).
bool SameStream(uint32_t a, uint32_t b) { return (a & 0xFFFE0C00) == (b & 0xFFFE0C00); }

uint64_t Syncsafe(const uint8_t* p) { return uint64_t{p[0]} << 21 | uint64_t{p[1]} << 14 | uint64_t{p[2]} << 7 | p[3]; }

// The whole length of an ID3 2 tag at p (header, body and footer), or 0 when p holds none.
uint64_t Id3v2Length(const uint8_t* p) {
    if (std::memcmp(p, "ID3", 3) != 0 || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
    if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
    const bool footer = p[3] == 4 && (p[5] & Id3FooterFlag);
    return Id3Header + Syncsafe(p + 6) + (footer ? Id3Footer : 0);
}

class Mp3Walk {
public:
    explicit Mp3Walk(CRawByteReader& reader) : m_reader(reader) {}

    // The file's end, or 0 when no frames follow where they belong.
    uint64_t Run() {
        uint64_t pos = 0;
        bool tagged = false;
        for (int i = 0; i < MaxLeadingTags; ++i) {
            const uint8_t* p = m_reader.At(pos, Id3Header);
            const uint64_t length = p ? Id3v2Length(p) : 0;
            if (length == 0) break;
            pos += length;
            tagged = true;
        }
        if (tagged) {
            const auto first = FindFirstFrame(pos);
            if (!first) return 0;  // tags without audio: not sized
            pos = *first;
        }
        const auto header = m_reader.BE32(pos);
        if (!header || FileMP3Analyser::FrameLength(*header) == 0) return 0;
        const uint32_t stream = *header;
        int frames = 0;
        bool cut = false;
        pos = Frames(pos, stream, frames, cut);
        if (!tagged && frames < FramesWithoutTag) return 0;
        if (cut) return m_reader.Limit();
        return TrailingTags(pos);
    }

private:
    // Consecutive frames of one stream from pos; one stray byte between two frames is passed over.
    uint64_t Frames(uint64_t pos, uint32_t stream, int& frames, bool& cut) {
        for (;;) {
            auto h = m_reader.BE32(pos);
            if (!h) return pos;
            uint32_t length = SameStream(*h, stream) ? FileMP3Analyser::FrameLength(*h) : 0;
            if (length == 0 && frames > 0) {
                h = m_reader.BE32(pos + 1);
                if (h && SameStream(*h, stream) && FileMP3Analyser::FrameLength(*h) != 0) {
                    ++pos;
                    length = FileMP3Analyser::FrameLength(*h);
                }
            }
            if (length == 0) return pos;
            if (pos + length > m_reader.Limit()) {
                // The last frame runs into the device end or the size bound.
                cut = true;
                return pos;
            }
            pos += length;
            ++frames;
        }
    }

    // The first frame after the tags: a frame header followed by a second of the same stream, so a stray
    // pair of sync bytes in the padding is not taken for audio.
    std::optional<uint64_t> FindFirstFrame(uint64_t from) {
        for (uint64_t pos = from; pos < from + FirstFrameSearch; ++pos) {
            const auto h = m_reader.BE32(pos);
            if (!h) return std::nullopt;
            const uint32_t length = FileMP3Analyser::FrameLength(*h);
            if (length == 0) continue;
            // The walk passes over one stray byte between frames; so does this check.
            for (uint64_t gap = 0; gap < 2; ++gap) {
                const auto next = m_reader.BE32(pos + length + gap);
                if (next && SameStream(*next, *h) && FileMP3Analyser::FrameLength(*next) != 0) return pos;
            }
        }
        return std::nullopt;
    }

    // APE (with or without its header) and ID3 1 tags after the last frame, in either order.
    uint64_t TrailingTags(uint64_t pos) {
        for (int i = 0; i < 3; ++i) {
            const uint8_t* p = m_reader.At(pos, ApeHeader);
            if (p && std::memcmp(p, "APETAGEX", 8) == 0 && (Le32Unchecked(p + 20) & ApeIsHeader)) {
                const uint64_t size = Le32Unchecked(p + 12);  // items and footer
                if (size < ApeHeader || size > MaxApeTag) return pos;
                pos += ApeHeader + size;
                continue;
            }
            if (const auto end = ApeWithoutHeader(pos)) {
                pos = *end;
                continue;
            }
            const uint8_t* tag = m_reader.At(pos, 3);
            if (tag && std::memcmp(tag, "TAG", 3) == 0) {
                pos += Id3v1Bytes;
                continue;
            }
            break;
        }
        return pos;
    }

    // An APE tag without a header: items from pos on, then a footer whose size leads back to pos.
    std::optional<uint64_t> ApeWithoutHeader(uint64_t pos) {
        // Each item starts with a 32-bit value length and 32-bit flags (three low bits used), then a key of
        // printable ASCII.
        const uint8_t* item = m_reader.At(pos, 9);
        if (!item || Le32Unchecked(item) > MaxApeTag || (Le32Unchecked(item + 4) & ~7u) != 0 || item[8] < 0x20 ||
            item[8] > 0x7E)
            return std::nullopt;
        for (uint64_t at = pos; at < pos + MaxApeTag; ++at) {
            const std::span<const uint8_t> bytes = m_reader.Window(at);
            if (bytes.size() < 8) return std::nullopt;
            const void* found = memmem(bytes.data(), bytes.size(), "APETAGEX", 8);
            if (!found) {
                at += bytes.size() - 8;
                continue;
            }
            at += static_cast<uint64_t>(static_cast<const uint8_t*>(found) - bytes.data());
            const uint8_t* footer = m_reader.At(at, ApeHeader);
            if (!footer) return std::nullopt;
            const uint64_t size = Le32Unchecked(footer + 12);
            if (Le32Unchecked(footer + 20) & ApeIsHeader) return std::nullopt;
            return at + ApeHeader == pos + size ? std::optional<uint64_t>(at + ApeHeader) : std::nullopt;
        }
        return std::nullopt;
    }

    CRawByteReader& m_reader;
};

}  // namespace

uint32_t FileMP3Analyser::FrameLength(uint32_t h) {
    if ((h >> 21) != 0x7FF) return 0;
    const uint32_t version = Version(h);
    const uint32_t layer = Layer(h);
    const uint32_t bitrateIndex = (h >> 12) & 15;
    const uint32_t rateIndex = (h >> 10) & 3;
    // Reserved version, layer, sampling rate and emphasis; free format has no length in its header.
    if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 || (h & 3) == 2)
        return 0;
    const uint32_t rate = SampleRates[rateIndex][version == 3 ? 0 : version == 2 ? 1 : 2];
    const int column = version == 3 ? int(3 - layer) : layer == 3 ? 3 : 4;
    const uint32_t bitrate = Bitrates[column][bitrateIndex - 1] * 1000u;
    const uint32_t padding = (h >> 9) & 1;
    if (layer == 3) return (12 * bitrate / rate + padding) * 4;
    // A layer III frame of MPEG-2 and 2.5 holds half the samples of an MPEG-1 frame.
    const uint32_t factor = layer == 1 && version != 3 ? 72 : 144;
    return factor * bitrate / rate + padding;
}

namespace {

// AAC in ADTS frames wears ID3 tags too; its sync word has the layer bits MPEG audio never uses.
bool AdtsHeader(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0; }

}  // namespace

int FileMP3Analyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (const uint64_t tag = Id3v2Length(s)) {
        // A short tag shows what follows it: AAC is left to its own analyser.
        if (tag + 2 <= SectorSize && AdtsHeader(s + tag)) return 0;
        info.typeId = m_typeId;
        return 1;
    }
    // The first frames that start in this sector must match (a small file may end inside it); the run is
    // checked in full when sizing.
    const uint32_t stream = Be32Unchecked(s);
    uint32_t length = FrameLength(stream);
    if (length == 0) return 0;
    int frames = 1;
    for (uint64_t pos = length; pos + 4 <= SectorSize && frames < FramesWithoutTag; pos += length, ++frames) {
        const uint32_t h = Be32Unchecked(s + pos);
        length = SameStream(h, stream) ? FrameLength(h) : 0;
        if (length == 0) return 0;
    }
    info.typeId = m_typeId;
    return 1;
}

int FileMP3Analyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    if (const uint8_t* tag = reader.At(0, Id3Header)) {
        const uint8_t* behind = Id3v2Length(tag) ? reader.At(Id3v2Length(tag), 2) : nullptr;
        if (behind && AdtsHeader(behind)) {
            // A tag too long to see past when recognising: the file is AAC after all.
            info.typeId = MediaTypeAAC;
            return FileAdtsAnalyser().ComputeSize(info, device);
        }
    }
    const uint64_t end = Mp3Walk(reader).Run();
    if (end == 0) {
        // Frames that only looked right within the first sector: random bytes, not a file.
        const uint8_t* first = reader.At(0, Id3Header);
        if (!first || Id3v2Length(first) == 0) info.typeId = -1;
        return 0;
    }
    info.size = std::min(end, reader.BytesToDeviceEnd());
    return 1;
}

}  // namespace quarra
