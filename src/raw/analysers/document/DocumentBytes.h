#pragma once
#include <algorithm>
#include <array>
#include <optional>
#include <cstdint>
#include <cstring>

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
