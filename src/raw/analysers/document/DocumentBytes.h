#pragma once
#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <cstring>
#include <span>

#include "raw/RawByteReader.h"
#include "model/SearchSettings.h"
#include "storage/ByteView.h"
#include "storage/IStorageDev.h"

// Helpers shared by the document analysers: signatures and the bounds every size and walk keeps to. Fixed-offset
// fields of bytes already in memory come from storage/ByteView.h.
namespace quarra::document {

inline bool StartsWith(const uint8_t* p, const char* text, size_t length) { return std::memcmp(p, text, length) == 0; }

inline uint64_t MaxSize() { return GetSearchSettings().MaxRawFileSize; }

// Bytes from sector start to the end of device.
inline uint64_t BytesToDeviceEnd(IStorageDev& device, uint64_t start) {
    const uint64_t sectors = device.GetSectorCount();
    return start < sectors ? (sectors - start) * SectorSize : 0;
}

// A size that a header states, or that a walk reached, never runs past the device end.
inline uint64_t ClampToDevice(uint64_t size, IStorageDev& device, uint64_t start) {
    return std::min(size, BytesToDeviceEnd(device, start));
}

// A walk's end: no further than the size bound and the device end.
inline uint64_t ClampWalk(uint64_t pos, const CRawByteReader& reader) {
    return std::min({pos, MaxSize(), reader.BytesToDeviceEnd()});
}

// One sector of the device, refusing sectors past its end.
inline bool ReadSector(IStorageDev& device, uint64_t sector, uint8_t* buffer) {
    return sector < device.GetSectorCount() && device.ReadSectors(buffer, sector, 1);
}

// Takes the size that the first sector states, clamped to the device end; 0 when the sector no longer
// passes (or cannot be read).
template <class SizeOf>
int SizeFromFirstSector(uint64_t start, uint64_t& size, IStorageDev& device, SizeOf sizeOf) {
    std::array<uint8_t, SectorSize> first{};
    if (!ReadSector(device, start, first.data())) return 0;
    const std::optional<uint64_t> stated = sizeOf(first.data());
    if (!stated) return 0;
    size = ClampToDevice(*stated, device, start);
    return 1;
}

}  // namespace quarra::document

namespace quarra::document {

// Calls visit(bytes) over the readable bytes [from, from + length) in the order they lie; false when a
// part of the range cannot be read.
template <class Visit>
bool ForEachSpan(CRawByteReader& reader, uint64_t from, uint64_t length, Visit visit) {
    while (length > 0) {
        const std::span<const uint8_t> bytes = reader.Window(from);
        if (bytes.empty()) return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(bytes.size(), length));
        visit(bytes.first(take));
        from += take;
        length -= take;
    }
    return true;
}

// The first offset at or after from where the bytes of needle start and accept(offset) holds; the
// search stops before limit (and at the end of what may be read).
template <class Accept>
std::optional<uint64_t> FindForward(CRawByteReader& reader, uint64_t from, uint64_t limit, const uint8_t* needle,
                                    size_t length, Accept accept) {
    uint64_t pos = from;
    while (pos < limit) {
        const std::span<const uint8_t> bytes = reader.Window(pos);
        if (bytes.empty()) return std::nullopt;
        const size_t span = static_cast<size_t>(std::min<uint64_t>(bytes.size(), limit - pos));
        const void* hit = std::memchr(bytes.data(), needle[0], span);
        if (!hit) {
            pos += span;
            continue;
        }
        pos += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes.data());
        const uint8_t* p = reader.At(pos, length);
        if (p && std::memcmp(p, needle, length) == 0 && accept(pos)) return pos;
        ++pos;
    }
    return std::nullopt;
}

}  // namespace quarra::document
