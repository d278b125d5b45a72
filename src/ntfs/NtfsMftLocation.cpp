/*
 * Converts between MFT record numbers and absolute device sectors, using the MFT run list, the
 * volume's first sector and the cluster size. RecordSector and RecordNumberAt are inverses over
 * the mapped runs. Contains and SectorCount report which sectors the runs cover, and how many.
 */
#include "ntfs/NTFSDirectoryTree.h"

namespace quarra {

int64_t NtfsMftLocation::RecordSector(uint64_t number) const {
    if (sectorsPerCluster == 0 || recordBytes < 512) return -1;
    const uint64_t recordSectors = recordBytes / 512;
    if (number > (uint64_t{1} << 48)) return -1;
    // Example: 1024-byte records (2 sectors), 8 sectors per cluster, record 5 gives MFT sector 10,
    // so VCN 1 with offset 2. If VCN 1 lies at LCN 100 and volumeStart is 2048, the result is 2048
    // + 800 + 2 = 2850.
    const uint64_t mftSector = number * recordSectors;
    const uint64_t vcn = mftSector / sectorsPerCluster;
    const int64_t lcn = VcnToLcn(runs, vcn);
    if (lcn < 0) return -1;
    return static_cast<int64_t>(volumeStart + static_cast<uint64_t>(lcn) * sectorsPerCluster + mftSector % sectorsPerCluster);
}

int64_t NtfsMftLocation::RecordNumberAt(uint64_t sector) const {
    if (sectorsPerCluster == 0 || recordBytes < 512 || sector < volumeStart) return -1;
    const uint64_t recordSectors = recordBytes / 512;
    for (const NtfsRun& r : runs) {
        if (r.lcn < 0) continue;
        const uint64_t first = volumeStart + static_cast<uint64_t>(r.lcn) * sectorsPerCluster;
        if (sector < first || sector - first >= r.length * sectorsPerCluster) continue;
        const uint64_t mftSector = r.vcn * sectorsPerCluster + (sector - first);
        // A sector inside a record but not at its start maps to no record number.
        if (mftSector % recordSectors != 0) return -1;
        return static_cast<int64_t>(mftSector / recordSectors);
    }
    return -1;
}

bool NtfsMftLocation::Contains(uint64_t sector) const {
    if (sector < volumeStart) return false;
    for (const NtfsRun& r : runs) {
        if (r.lcn < 0) continue;
        const uint64_t first = volumeStart + static_cast<uint64_t>(r.lcn) * sectorsPerCluster;
        if (sector >= first && sector - first < r.length * sectorsPerCluster) return true;
    }
    return false;
}

uint64_t NtfsMftLocation::SectorCount() const { return TotalRunClusters(runs) * sectorsPerCluster; }

}  // namespace quarra
