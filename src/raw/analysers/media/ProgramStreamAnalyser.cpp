// MPEG program streams (MPG, MPEG, VOB): pack headers of MPEG-1 or MPEG-2, system headers and PES
// packets, each sized by its own header, up to the end code. Without an end code the file ends after
// the last item that fits the chain.
#include <cstring>
#include <memory>
#include <optional>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint8_t PackCode = 0xBA;
constexpr uint8_t SystemHeaderCode = 0xBB;
constexpr uint8_t EndCode = 0xB9;
constexpr uint8_t FirstStreamId = 0xBC;  // program stream map, private, padding, audio, video, ...
constexpr size_t LongestPackHeader = 14 + 7;
// A start that a chain of items from a pack within this distance reaches lies inside an earlier stream.
// Further out the start is listed as a file of its own as well: listed twice costs less than lost.
constexpr uint64_t BackSectors = 1024;

enum class Version { Mpeg1, Mpeg2 };

// Length of the pack header at p (which starts with 00 00 01 BA), or 0 when its fixed bits are wrong.
size_t PackLength(const uint8_t* p, Version& version) {
    if ((p[4] & 0xC4) == 0x44) {
        if (!(p[6] & 4) || !(p[8] & 4) || !(p[9] & 1) || (p[12] & 3) != 3) return 0;
        if ((p[10] | p[11] | (p[12] & 0xFC)) == 0) return 0;  // a mux rate of 0 is forbidden
        version = Version::Mpeg2;
        return 14 + (p[13] & 7);
    }
    if ((p[4] & 0xF1) == 0x21) {
        if (!(p[6] & 1) || !(p[8] & 1) || !(p[9] & 0x80) || !(p[11] & 1)) return 0;
        if (((p[9] & 0x7F) | p[10] | (p[11] & 0xFE)) == 0) return 0;
        version = Version::Mpeg1;
        return 12;
    }
    return 0;
}

bool StartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The system clock reference (33-bit base) of a valid pack header.
uint64_t Scr(const uint8_t* p, Version version) {
    if (version == Version::Mpeg2)
        return uint64_t((p[4] >> 3) & 7) << 30 | uint64_t(p[4] & 3) << 28 | uint64_t(p[5]) << 20 |
               uint64_t(p[6] >> 3) << 15 | uint64_t(p[6] & 3) << 13 | uint64_t(p[7]) << 5 | p[8] >> 3;
    return uint64_t((p[4] >> 1) & 7) << 30 | uint64_t(p[5]) << 22 | uint64_t(p[6] >> 1) << 15 | uint64_t(p[7]) << 7 |
           p[8] >> 1;
}

// Reads bytes of the stream at an offset; At of a byte reader, or a buffer in memory.
template <class Source>
class Chain {
public:
    Chain(Source& source, Version version) : m_source(source), m_version(version) {}

    // Length of the item at pos, 0 at the end code or when no item of the stream starts there.
    uint64_t Item(uint64_t pos, bool& end) {
        end = false;
        const uint8_t* p = m_source.At(pos, 4);
        if (!p || !StartCode(p)) return 0;
        const uint8_t code = p[3];
        // The end code may be the last bytes of the device; everything else has a longer header.
        if (code != EndCode && !(p = m_source.At(pos, code == PackCode ? 14 : 9))) return 0;
        if (code == PackCode) {
            Version version;
            const size_t length = PackLength(p, version);
            if (length == 0 || version != m_version) return 0;
            // The clock only runs forward within a stream: a pack that turns it back starts another one
            // (files written one after the other without an end code).
            const uint64_t scr = Scr(p, version);
            if (m_packs > 0 && scr < m_lastScr) return 0;
            m_lastScr = scr;
            ++m_packs;
            return length;
        }
        if (code == EndCode) {
            end = true;
            return 0;
        }
        if (m_packs == 0) return 0;  // everything else lies in a pack
        const uint64_t length = uint64_t(p[4]) << 8 | p[5];
        if (code == SystemHeaderCode) return length >= 6 && (p[6] & 0x80) && (p[8] & 1) ? 6 + length : 0;
        if (code < FirstStreamId || length == 0) return 0;  // a PES in a program stream has its length
        ++m_packets;
        return 6 + length;
    }

    // Walks from pos until the chain breaks, stops at or past stop, or reaches the end code.
    uint64_t Walk(uint64_t pos, uint64_t stop, bool& ended) {
        ended = false;
        while (pos < stop) {
            const uint64_t length = Item(pos, ended);
            if (ended) return pos + 4;
            if (length == 0 || pos + length > m_source.Limit()) return pos;
            pos += length;
        }
        return pos;
    }

    int Packs() const { return m_packs; }
    int Packets() const { return m_packets; }

private:
    Source& m_source;
    Version m_version;
    int m_packs = 0;
    int m_packets = 0;
    uint64_t m_lastScr = 0;
};

// Sectors in front of a start, held in memory.
class BytesBefore {
public:
    explicit BytesBefore(uint64_t size) : m_bytes(std::make_unique_for_overwrite<uint8_t[]>(size)), m_size(size) {}
    uint8_t* Data() { return m_bytes.get(); }
    const uint8_t* At(uint64_t pos, size_t length) const { return pos + length <= m_size ? m_bytes.get() + pos : nullptr; }
    uint64_t Limit() const { return UINT64_MAX; }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    uint64_t m_size;
};

// True when a chain of packs in front of the start leads right into it. The window widens step by step:
// DVD packs lie 2 KiB apart, other muxers write a pack header only now and then.
bool FlowsInFromBefore(IStorageDev& device, uint64_t startSector, Version version) {
    uint64_t searched = 0;  // bytes in front of the start looked at so far
    for (uint64_t window : {uint64_t{16}, uint64_t{128}, BackSectors}) {
        const uint64_t back = std::min(startSector, window);
        if (back * SectorSize <= searched) break;
        BytesBefore before((back + 1) * SectorSize);
        if (!device.ReadSectors(before.Data(), startSector - back, uint32_t(back + 1))) return false;
        const uint64_t target = back * SectorSize;
        // Nearest packs first: in a stream the first pack in front already leads here.
        for (uint64_t end = target - searched; end > 3;) {
            const void* code = memrchr(before.Data() + 3, PackCode, end - 3);
            if (!code) break;
            const uint64_t at = uint64_t(static_cast<const uint8_t*>(code) - before.Data()) - 3;
            end = at + 3;
            const uint8_t* p = before.At(at, LongestPackHeader);
            if (!p || !StartCode(p)) continue;
            Version found;
            if (PackLength(p, found) == 0 || found != version) continue;
            Chain<BytesBefore> chain(before, version);
            bool ended = false;
            // It must land on the start, and the start's pack must go on with it.
            if (chain.Walk(at, target, ended) == target && !ended && chain.Item(target, ended) != 0) return true;
        }
        searched = target;
    }
    return false;
}

}  // namespace

int FileProgramStreamAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!StartCode(s) || s[3] != PackCode) return 0;
    Version version;
    const size_t length = PackLength(s, version);
    if (length == 0) return 0;
    // The pack holds a system header or a packet.
    const uint8_t* next = s + length;
    if (!StartCode(next) || (next[3] != SystemHeaderCode && next[3] < FirstStreamId)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileProgramStreamAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    const uint8_t* first = reader.At(0, LongestPackHeader);
    Version version;
    // Before the long walk: a start inside a stream is met at every pack that begins a sector.
    if (first && PackLength(first, version) != 0 &&
        !(info.startSector > 0 && FlowsInFromBefore(device, info.startSector, version))) {
        Chain<CRawByteReader> chain(reader, version);
        bool ended = false;
        const uint64_t end = chain.Walk(0, UINT64_MAX, ended);
        // Packets that follow one another, or one packet and the end code.
        if (chain.Packets() >= 2 || (ended && chain.Packets() > 0)) {
            info.size = std::min(end, reader.BytesToDeviceEnd());
            return 1;
        }
    }
    // A pack header in random bytes, or one of the packs inside a stream that began further up.
    info.typeId = -1;
    return 0;
}

}  // namespace quarra
