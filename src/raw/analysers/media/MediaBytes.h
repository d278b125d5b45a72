#pragma once
#include <algorithm>
#include <cstdint>

#include "model/RawFileInfo.h"
#include "model/SearchSettings.h"
#include "storage/ByteView.h"
#include "storage/IStorageDev.h"

// The bounds that sizes keep to. Fixed-offset fields of bytes already in memory come from storage/ByteView.h.
namespace quarra::media {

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
