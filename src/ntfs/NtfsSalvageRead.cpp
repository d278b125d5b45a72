/*
 * Implements the salvaging read declared in the header: one bulk request, then a retry pass sector
 * by sector only when the bulk request fails.
 */
#include "ntfs/NtfsSalvageRead.h"

#include <cstring>

#include "storage/IStorageDev.h"

namespace quarra {

uint64_t ReadSectorsSalvaging(IStorageDev& device, uint8_t* buffer, uint64_t first, uint64_t count, uint8_t* badMarks) {
    if (badMarks) std::memset(badMarks, 0, count);
    // A bulk read that succeeds returns 0 with every mark already cleared; a count of 0 reads
    // nothing.
    if (count == 0 || device.ReadSectors(buffer, first, count)) return 0;
    uint64_t bad = 0;
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* at = buffer + i * SectorSize;
        if (device.ReadSectors(at, first + i, 1)) continue;
        // A failed read may have left anything in the buffer.
        std::memset(at, 0, SectorSize);
        if (badMarks) badMarks[i] = 1;
        ++bad;
    }
    return bad;
}

}  // namespace quarra
