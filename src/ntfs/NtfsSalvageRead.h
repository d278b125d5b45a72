#pragma once
#include <cstdint>

namespace quarra {

class IStorageDev;

// Reads `count` sectors from `first`. When the one request fails, the sectors are asked for one by
// one and those that still fail are zero-filled, so a bad sector costs only itself and not the
// records around it. With `badMarks` (count entries) each sector is marked 1 if unreadable, else 0.
// Returns the number of unreadable sectors.
uint64_t ReadSectorsSalvaging(IStorageDev& device, uint8_t* buffer, uint64_t first, uint64_t count,
                              uint8_t* badMarks = nullptr);

}  // namespace quarra
