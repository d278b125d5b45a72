// FLAC: "fLaC", metadata blocks (the first is STREAMINFO: block and frame size bounds, total samples), then
// frames. A frame has no length field: it starts with a 14-bit sync code and a header closed by a CRC-8, and
// ends with a CRC-16 of the whole frame. A frame ends where the CRC-16 of the bytes so far is zero and the
// next frame's header follows; the last frame, which nothing follows, is read through its subframes.
#include <array>
#include <cstring>
#include <optional>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint64_t StreamInfoLength = 34;
constexpr uint64_t MaxHeaderLength = 16;
// A frame with no size bound in STREAMINFO: 65535 samples of 8 channels of 32 bits, plus headers.
constexpr uint64_t LargestFrame = 65535ull * 8 * 4 + 64;

constexpr std::array<uint8_t, 256> Crc8Table = [] {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = uint8_t(i);
        for (int b = 0; b < 8; ++b) c = uint8_t(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
        t[size_t(i)] = c;
    }
    return t;
}();

constexpr std::array<uint16_t, 256> Crc16Table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b) c = uint16_t(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
        t[size_t(i)] = c;
    }
    return t;
}();

inline uint16_t Crc16(uint16_t crc, uint8_t byte) { return uint16_t(crc << 8) ^ Crc16Table[(crc >> 8) ^ byte]; }

struct StreamInfo {
    uint32_t minFrame = 0, maxFrame = 0;
    unsigned bitsPerSample = 0;
    uint64_t totalSamples = 0;  // 0: not told
    int blocking = -1;          // fixed (0) or variable (1) block size, from the first frame
};

struct FrameHeader {
    unsigned length = 0;  // bytes, CRC-8 included
    uint32_t blockSize = 0;
    unsigned channels = 0;
    unsigned assignment = 0;
    unsigned bitsPerSample = 0;
    int blocking = 0;
    uint64_t number = 0;  // frame number (fixed) or first sample (variable)
};

// A frame header at p (at least MaxHeaderLength bytes readable) whose CRC-8 holds.
std::optional<FrameHeader> ParseFrameHeader(const uint8_t* p, const StreamInfo& stream) {
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return std::nullopt;
    FrameHeader h;
    h.blocking = p[1] & 1;
    const unsigned sizeCode = p[2] >> 4, rateCode = p[2] & 15;
    h.assignment = p[3] >> 4;
    const unsigned depthCode = (p[3] >> 1) & 7;
    if (sizeCode == 0 || rateCode == 15 || h.assignment > 10 || depthCode == 3 || (p[3] & 1)) return std::nullopt;
    static constexpr unsigned Depths[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    h.bitsPerSample = depthCode ? Depths[depthCode] : stream.bitsPerSample;
    if (h.bitsPerSample == 0) return std::nullopt;
    h.channels = h.assignment < 8 ? h.assignment + 1 : 2;
    // The frame or sample number, coded like UTF-8 in 1 to 7 bytes.
    unsigned at = 4;
    const uint8_t lead = p[at++];
    unsigned more = 0;
    if (lead < 0x80) {
        h.number = lead;
    } else if (lead >= 0xC0 && lead < 0xFF) {
        more = unsigned(__builtin_clz(uint32_t(uint8_t(~lead)) << 24)) - 1;
        h.number = lead & (0x3Fu >> more);
    } else {
        return std::nullopt;
    }
    for (unsigned i = 0; i < more; ++i) {
        if ((p[at] & 0xC0) != 0x80) return std::nullopt;
        h.number = h.number << 6 | (p[at++] & 0x3F);
    }
    if (sizeCode == 1) h.blockSize = 192;
    else if (sizeCode <= 5) h.blockSize = 576u << (sizeCode - 2);
    else if (sizeCode == 6) h.blockSize = uint32_t(p[at++]) + 1;
    else if (sizeCode == 7) h.blockSize = uint32_t(Be16Unchecked(p + at)) + 1, at += 2;
    else h.blockSize = 256u << (sizeCode - 8);
    if (rateCode == 12) at += 1;
    else if (rateCode == 13 || rateCode == 14) at += 2;
    uint8_t crc = 0;
    for (unsigned i = 0; i < at; ++i) crc = Crc8Table[crc ^ p[i]];
    if (crc != p[at]) return std::nullopt;
    h.length = at + 1;
    return h;
}

// Bits of the file from a byte position on, most significant first.
class BitCursor {
public:
    BitCursor(CRawByteReader& reader, uint64_t pos, uint64_t end) : m_reader(reader), m_pos(pos), m_end(end) {}
    bool Bits(unsigned n, uint32_t& value) {
        value = 0;
        for (unsigned i = 0; i < n; ++i) {
            if (!m_have && !Load()) return false;
            value = value << 1 | ((m_byte >> --m_have) & 1);
        }
        return true;
    }
    bool Skip(uint64_t n) {
        while (n > 0 && m_have > 0) --m_have, --n;
        if (n / 8 > m_end - m_pos) return false;
        m_pos += n / 8;
        uint32_t ignored;
        return Bits(unsigned(n % 8), ignored);
    }
    // Zeros up to the next one bit.
    bool Unary(uint32_t& zeros) {
        zeros = 0;
        for (;;) {
            if (!m_have && !Load()) return false;
            if ((m_byte >> --m_have) & 1) return true;
            if (++zeros > (1u << 20)) return false;
        }
    }
    // The byte position after the current partial byte.
    uint64_t AlignedEnd() const { return m_pos; }

private:
    bool Load() {
        if (m_pos >= m_end) return false;
        const uint8_t* p = m_reader.At(m_pos, 1);
        if (!p) return false;
        m_byte = *p;
        ++m_pos;
        m_have = 8;
        return true;
    }
    CRawByteReader& m_reader;
    uint64_t m_pos;
    uint64_t m_end;
    uint8_t m_byte = 0;
    unsigned m_have = 0;
};

bool SkipResidual(BitCursor& in, uint32_t blockSize, unsigned order) {
    uint32_t method, partitionOrder;
    if (!in.Bits(2, method) || method > 1 || !in.Bits(4, partitionOrder)) return false;
    const unsigned parameterBits = method ? 5 : 4, escape = method ? 31 : 15;
    const uint32_t perPartition = blockSize >> partitionOrder;
    if ((perPartition << partitionOrder) != blockSize || perPartition < order) return false;
    for (uint32_t part = 0; part < (1u << partitionOrder); ++part) {
        const uint32_t samples = part == 0 ? perPartition - order : perPartition;
        uint32_t parameter;
        if (!in.Bits(parameterBits, parameter)) return false;
        if (parameter == escape) {
            uint32_t width;
            if (!in.Bits(5, width) || !in.Skip(uint64_t{width} * samples)) return false;
            continue;
        }
        for (uint32_t i = 0; i < samples; ++i) {
            uint32_t zeros;
            if (!in.Unary(zeros) || !in.Skip(parameter)) return false;
        }
    }
    return true;
}

bool SkipSubframe(BitCursor& in, uint32_t blockSize, unsigned bits) {
    uint32_t pad, type, wasted;
    if (!in.Bits(1, pad) || pad || !in.Bits(6, type) || !in.Bits(1, wasted)) return false;
    if (wasted) {
        uint32_t zeros;
        if (!in.Unary(zeros) || zeros + 1 >= bits) return false;
        bits -= zeros + 1;
    }
    if (type == 0) return in.Skip(bits);
    if (type == 1) return in.Skip(uint64_t{bits} * blockSize);
    if (type >= 8 && type <= 12) {
        const unsigned order = type - 8;
        return in.Skip(uint64_t{bits} * order) && SkipResidual(in, blockSize, order);
    }
    if (type >= 32) {
        const unsigned order = (type & 31) + 1;
        uint32_t precision, shift;
        if (!in.Skip(uint64_t{bits} * order) || !in.Bits(4, precision) || precision == 15 || !in.Bits(5, shift))
            return false;
        return in.Skip(uint64_t{precision + 1} * order) && SkipResidual(in, blockSize, order);
    }
    return false;
}

// The end of the frame at pos read through its subframes, its CRC-16 checked; nothing when it does not hold.
std::optional<uint64_t> FrameEndBySubframes(CRawByteReader& reader, uint64_t pos, const FrameHeader& h,
                                            uint64_t limit) {
    BitCursor in(reader, pos + h.length, limit);
    for (unsigned c = 0; c < h.channels; ++c) {
        // The side channel of a stereo pair carries one bit more.
        const bool side = (h.assignment == 8 && c == 1) || (h.assignment == 9 && c == 0) || (h.assignment == 10 && c == 1);
        if (!SkipSubframe(in, h.blockSize, h.bitsPerSample + (side ? 1 : 0))) return std::nullopt;
    }
    const uint64_t end = in.AlignedEnd() + 2;
    if (end > limit) return std::nullopt;
    uint16_t crc = 0;
    for (uint64_t at = pos; at < end;) {
        const std::span<const uint8_t> w = reader.Window(at);
        if (w.empty()) return std::nullopt;
        const size_t n = size_t(std::min<uint64_t>(w.size(), end - at));
        for (size_t i = 0; i < n; ++i) crc = Crc16(crc, w[i]);
        at += n;
    }
    if (crc != 0) return std::nullopt;
    return end;
}

// The next frame header the stream allows at pos: same blocking, the number that follows.
bool NextFrameAt(CRawByteReader& reader, uint64_t pos, const StreamInfo& stream, uint64_t expectedNumber) {
    const uint8_t* p = reader.At(pos, MaxHeaderLength);
    if (!p) return false;
    const auto next = ParseFrameHeader(p, stream);
    return next && next->blocking == stream.blocking && next->number == expectedNumber;
}

// The end of the frame at pos found by its CRC-16 and the header behind it; nothing when none follows
// within the frame size bound.
std::optional<uint64_t> FrameEndByNext(CRawByteReader& reader, uint64_t pos, const FrameHeader& h,
                                       const StreamInfo& stream, uint64_t expectedNumber, uint64_t limit) {
    const uint64_t minEnd = pos + std::max<uint64_t>(h.length + 2, stream.minFrame);
    const uint64_t maxEnd = std::min(limit, pos + (stream.maxFrame ? stream.maxFrame : LargestFrame));
    uint16_t crc = 0;
    uint64_t at = pos;
    while (at < maxEnd) {
        const std::span<const uint8_t> w = reader.Window(at);
        if (w.empty()) return std::nullopt;
        const size_t n = size_t(std::min<uint64_t>(w.size(), maxEnd - at));
        size_t i = 0;
        for (; i < n; ++i) {
            if (crc == 0 && w[i] == 0xFF && at + i >= minEnd) break;
            crc = Crc16(crc, w[i]);
        }
        at += i;
        if (i == n) continue;
        const uint8_t byte = w[i];
        if (NextFrameAt(reader, at, stream, expectedNumber)) return at;
        crc = Crc16(crc, byte);
        ++at;
    }
    return std::nullopt;
}

// The end of the metadata blocks and the stream's parameters; nothing when they are damaged.
std::optional<uint64_t> ReadMetadata(CRawByteReader& reader, StreamInfo& stream) {
    uint64_t pos = 4;
    for (int block = 0;; ++block) {
        const uint8_t* h = reader.At(pos, 4);
        if (!h) return std::nullopt;
        const unsigned type = h[0] & 0x7F;
        const uint64_t length = Be32Unchecked(h) & 0xFFFFFF;
        if (type == 127 || (block == 0) != (type == 0)) return std::nullopt;
        if (type == 0) {
            const uint8_t* s = reader.At(pos + 4, StreamInfoLength);
            if (length != StreamInfoLength || !s) return std::nullopt;
            stream.minFrame = Be32Unchecked(s + 4) >> 8;
            stream.maxFrame = Be32Unchecked(s + 7) >> 8;
            stream.bitsPerSample = ((s[12] & 1) << 4 | s[13] >> 4) + 1;
            stream.totalSamples = uint64_t(s[13] & 15) << 32 | Be32Unchecked(s + 14);
        }
        pos += 4 + length;  // grows
        if (pos > reader.Limit()) return std::nullopt;
        if (h[0] & 0x80) return pos;
    }
}

}  // namespace

int FileFLACAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    // "fLaC", then STREAMINFO of its fixed length, first.
    if (std::memcmp(s, "fLaC", 4) != 0 || (s[4] & 0x7F) != 0 || (Be32Unchecked(s + 4) & 0xFFFFFF) != StreamInfoLength)
        return 0;
    info.typeId = m_typeId;
    info.size = 0;
    return 1;
}

int FileFLACAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    StreamInfo stream;
    const auto audio = ReadMetadata(reader, stream);
    if (!audio) return 0;
    const uint64_t limit = reader.Limit();
    uint64_t pos = *audio, samples = 0, frames = 0;
    // Every step takes a frame of at least its header: the position grows.
    while (pos < limit) {
        const uint8_t* p = reader.At(pos, MaxHeaderLength);
        const auto h = p ? ParseFrameHeader(p, stream) : std::nullopt;
        if (!h) break;
        if (stream.blocking < 0) stream.blocking = h->blocking;
        const uint64_t expected = h->blocking ? samples : frames;
        if (h->blocking != stream.blocking || h->number != expected) break;
        const bool last = stream.totalSamples && samples + h->blockSize >= stream.totalSamples;
        const uint64_t nextNumber = h->blocking ? samples + h->blockSize : frames + 1;
        std::optional<uint64_t> end;
        if (!last) end = FrameEndByNext(reader, pos, *h, stream, nextNumber, limit);
        if (!end) end = FrameEndBySubframes(reader, pos, *h, limit);
        if (!end) break;
        pos = *end;
        samples += h->blockSize;
        ++frames;
        if (last) break;
    }
    // A broken chain ends with the last whole frame. Without frames, only a stream that tells no samples
    // (a file of tags) ends with its metadata.
    if (frames == 0 && stream.totalSamples != 0) return 0;
    info.size = pos;
    return 1;
}

}  // namespace quarra
