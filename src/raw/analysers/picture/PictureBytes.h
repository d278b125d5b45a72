#pragma once
#include <algorithm>
#include <cstdint>

#include "raw/RawByteReader.h"
#include "model/SearchSettings.h"
#include "storage/ByteView.h"

// Helpers shared by the picture analysers: the bounds every size and walk keeps to. Fixed-offset fields of a
// sector already in memory come from storage/ByteView.h.
namespace quarra::picture {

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
