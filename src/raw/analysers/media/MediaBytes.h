#pragma once
#include <algorithm>
#include <cstdint>

#include "model/RawFileInfo.h"
#include "model/SearchSettings.h"
#include "storage/IStorageDev.h"

// Fixed-offset fields of bytes already in memory, and the bounds that sizes keep to.
namespace quarra::media {

inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t BE32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
inline uint64_t BE64(const uint8_t* p) { return uint64_t{BE32(p)} << 32 | BE32(p + 4); }
inline uint32_t LE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t LE64(const uint8_t* p) { return uint64_t{LE32(p)} | uint64_t{LE32(p + 4)} << 32; }

inline uint64_t MaxFileSize() { return GetSearchSettings().MaxRawFileSize; }

// Bytes from startSector to the device end.
inline uint64_t BytesToDeviceEnd(IStorageDev& device, uint64_t startSector) {
    const uint64_t sectors = device.GetSectorCount();
    return startSector < sectors ? (sectors - startSector) * SectorSize : 0;
}

// Reads the file's first sector again and takes the size its header states, never past the device end.
template <class SizeOf>
int SizeFromHeader(CRawFileInfo& info, IStorageDev& device, SizeOf sizeOf) {
    uint8_t first[SectorSize];
    if (!device.ReadSectors(first, info.startSector, 1)) return 0;
    const uint64_t size = sizeOf(first);
    if (size == 0) return 0;
    info.size = std::min(size, BytesToDeviceEnd(device, info.startSector));
    return 1;
}

}  // namespace quarra::media
