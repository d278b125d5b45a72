#pragma once
#include <algorithm>
#include <cstdint>

#include "raw/RawByteReader.h"
#include "model/SearchSettings.h"

// Helpers shared by the picture analysers: fixed-offset fields of a sector already in memory, and the
// bounds every size and walk keeps to.
namespace quarra::picture {

inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t LE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint16_t BE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t BE32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// A reader for the file at info's start, bounded by the carving size limit and the device end.
inline CRawByteReader BoundedReader(IStorageDev& device, uint64_t startSector) {
    CRawByteReader reader(device, startSector);
    reader.SetLimit(GetSearchSettings().MaxRawFileSize);
    return reader;
}

// A size taken from a header never reaches past the device end.
inline uint64_t ClampToDevice(uint64_t size, const CRawByteReader& reader) {
    return std::min(size, reader.BytesToDeviceEnd());
}

}  // namespace quarra::picture
