#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "partsearch/IPartitionFileSystemSearchController.h"
#include "partsearch/IPartitionSearchCallback.h"
#include "partsearch/PartitionSearchAlgorithm.h"
#include "storage/IStorageDev.h"

namespace quarra {

// Reads only the sectors where partitions usually start and asks each prober whether a volume
// starts there: first every 1 MiB boundary, then the cylinder boundaries of the common geometries
// (and one track after those of the disk's own) that were not probed already.
class CLostPartitionSearcher {
public:
    void SetDisk(IStorageDev* disk);
    void AddProber(IPartitionFileSystemSearchController* prober) { m_probers.push_back(prober); }
    // heads or sectorsPerTrack 0: the disk reports no geometry of its own.
    void SetAlgorithms(uint64_t heads, uint64_t sectorsPerTrack);
    // Searches on the calling thread until the positions run out or the callback cancels.
    void Run(IPartitionSearchCallback* callback);
    bool IsFinished() const { return m_finished.load(); }

    CPartitionFATSearchController& FatProber() { return m_fat; }
    CPartitionNTFSSearchController& NtfsProber() { return m_ntfs; }
    CPartitionExFatSearchController& ExFatProber() { return m_exFat; }

private:
    // The next position of the merged cylinder sequence after last; UINT64_MAX when none is left.
    uint64_t NextMergedPosition(int64_t& last);
    bool ProbeSector(uint64_t at);

    IStorageDev* m_disk = nullptr;
    uint64_t m_diskSectors = 0;
    std::vector<IPartitionFileSystemSearchController*> m_probers;
    std::unique_ptr<CPartitionSearchAligned> m_aligned;
    std::vector<std::unique_ptr<CPartitionSearchCylinders>> m_algorithms;
    LostPartitionInfo m_record;
    uint8_t m_sector[SectorSize] = {};
    std::atomic<bool> m_finished{false};
    IPartitionSearchCallback* m_callback = nullptr;
    CPartitionFATSearchController m_fat;
    CPartitionNTFSSearchController m_ntfs;
    CPartitionExFatSearchController m_exFat;
};

// One search with the FAT, NTFS and exFAT probers. The volumes whose start is a partition in the
// disk's table are left out; the others come in the order of their start sectors. callback may be
// null; heads and sectorsPerTrack as for SetAlgorithms.
std::vector<LostPartitionInfo> SearchLostPartitions(IStorageDev* disk, uint64_t heads, uint64_t sectorsPerTrack,
                                                    IPartitionSearchCallback* callback);

}  // namespace quarra
