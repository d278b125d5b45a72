#pragma once
#include <cstdint>

#include "model/IDataRunList.h"

namespace quarra {

// Extents of a carved file: one run of whole sectors counted from the device start.
class CRAWDataRunList : public IDataRunList {
public:
    using IDataRunList::AddRun;
    void AddRun(uint64_t startSector, uint64_t sectorCount);
    // Sectors needed to hold sizeBytes: ceil(size / 512).
    static uint64_t SectorsForSize(uint64_t sizeBytes);
};

}  // namespace quarra
