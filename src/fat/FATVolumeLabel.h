#pragma once
#include <cstdint>
#include <string>

#include "fat/FATBootSector.h"
#include "storage/IStorageDev.h"

namespace quarra {

// The label entry of the root directory (not the copy in the boot sector).
bool ReadFATVolumeLabel(IStorageDev* dev, uint64_t partitionStart, const CFATBootSector& boot, std::u16string& label);

}  // namespace quarra
