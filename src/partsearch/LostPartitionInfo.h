#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "storage/PartitionDevice.h"

namespace quarra {

// Labels hold at most this many UTF-16 units (one more with the terminator on disk-style buffers).
constexpr size_t kLostLabelUnits = 99;

// One volume found by the lost-partition search. Copies share the window; the last holder frees it.
struct LostPartitionInfo {
    uint64_t startSector = 0;
    uint64_t sectorCount = 0;
    int fileSystemType = 7;  // 0 FAT12, 1 FAT16, 2 FAT32, 3 NTFS, 8 exFAT, 7 unset
    std::u16string label;
    std::shared_ptr<CPartitionDevice> device;
};

}  // namespace quarra
