#pragma once
#include <cstdint>

#include "storage/IStorageDev.h"

namespace quarra {

// A window of given start and length on another device: a partition of a disk,
// or a candidate partition of the partition search. Does not own its base.
class CPartitionDevice : public IStorageDev {
public:
    CPartitionDevice(IStorageDev* base, uint64_t firstSector, uint64_t sectorCount)
        : m_base(base), m_firstSector(firstSector), m_sectorCount(sectorCount) {}
    ~CPartitionDevice() override = default;

    // The request must lie wholly inside the window, else nothing is read.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    int GetDeviceType() override { return DevTypePartition; }
    bool ReadSectorsOnce(void* buffer, uint64_t first, uint64_t count) override;
    void SkipUnread(uint64_t first, uint64_t count) override;
    int64_t UnreadableIn(uint64_t first, uint64_t count) override;

    IStorageDev* GetBase() const { return m_base; }
    uint64_t GetFirstSector() const { return m_firstSector; }

private:
    bool Inside(uint64_t first, uint64_t count) const;

    IStorageDev* m_base;
    uint64_t m_firstSector;
    uint64_t m_sectorCount;
};

}  // namespace quarra
