// The lost-partition probers over arbitrary disk bytes: every sector is a probe position (a geometry of
// one head and one sector a track), so each prober sees each sector and the one after it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "partsearch/LostPartitionSearcher.h"
#include "storage/MemoryStorageDevice.h"

#include "ExFatSeal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    quarra::fuzz::SealExFatBootRegion(bytes);
    quarra::CMemoryStorageDevice disk(std::move(bytes));
    for (const quarra::LostPartitionInfo& found : quarra::SearchLostPartitions(&disk, 1, 1, nullptr)) {
        if (found.startSector >= disk.GetSectorCount() || found.sectorCount > disk.GetSectorCount() - found.startSector)
            __builtin_trap();
        uint8_t sector[quarra::SectorSize];
        found.device->ReadSectors(sector, 0, 1);
    }
    return 0;
}
