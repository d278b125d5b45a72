#pragma once
#include <cstdint>

#include "partsearch/LostPartitionInfo.h"
#include "storage/IStorageDev.h"

namespace quarra {

// Decides whether a volume of one file system starts at a probed sector.
class IPartitionFileSystemSearchController {
public:
    virtual ~IPartitionFileSystemSearchController() = default;
    void SetDisk(IStorageDev* disk) { m_disk = disk; }
    virtual void BeginProbing() {}
    virtual void EndProbing() {}
    // sector: the 512 bytes read at `at`. True when a volume starts there; record is then filled.
    virtual bool Probe(const uint8_t* sector, uint64_t at, LostPartitionInfo& record) = 0;

protected:
    // The volume's size as stated, or what remains of the disk when it states none or more than that.
    uint64_t FitToDisk(uint64_t at, uint64_t stated) const;
    void FillRecord(LostPartitionInfo& record, uint64_t at, uint64_t stated, int type) const;

    IStorageDev* m_disk = nullptr;
};

class CPartitionFATSearchController : public IPartitionFileSystemSearchController {
public:
    bool Probe(const uint8_t* sector, uint64_t at, LostPartitionInfo& record) override;
};

class CPartitionNTFSSearchController : public IPartitionFileSystemSearchController {
public:
    bool Probe(const uint8_t* sector, uint64_t at, LostPartitionInfo& record) override;
};

// exFAT is what SDXC cards and most phones carry.
class CPartitionExFatSearchController : public IPartitionFileSystemSearchController {
public:
    bool Probe(const uint8_t* sector, uint64_t at, LostPartitionInfo& record) override;
};

}  // namespace quarra
