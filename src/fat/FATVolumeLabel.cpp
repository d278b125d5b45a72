/*
 * Reads the volume label entry from a FAT root directory and returns its short name. FAT12 and
 * FAT16 roots are a fixed run of sectors, scanned in cluster-sized blocks. A FAT32 root is a
 * cluster chain: each cluster is scanned, then the next cluster number is read from the first FAT,
 * which is loaded one cluster-sized block at a time and reused while the chain stays inside it.
 * LabelFromBlock does the scanning for both and reports the first live label entry.
 */
#include "fat/FATVolumeLabel.h"

#include <vector>

#include "fat/FATDirEntry.h"
#include "storage/ByteView.h"

namespace quarra {

namespace {

// Returns false both when the block cannot be read and when it holds no label, so the caller moves
// on to the next block either way. Scanning stops at the first entry that fails IsValid.
bool LabelFromBlock(IStorageDev* dev, uint64_t sector, uint32_t sectors, std::u16string& label) {
    std::vector<uint8_t> block(size_t(sectors) * SectorSize);
    if (!dev->ReadSectors(block.data(), sector, sectors)) return false;
    // Only whole entries are read; a tail shorter than one entry is skipped.
    for (size_t o = 0; o + FATDirEntrySize <= block.size(); o += FATDirEntrySize) {
        CFATDirEntry e(block.data() + o);
        if (!e.IsValid(false)) return false;
        if (!e.IsDeleted() && e.IsVolumeLabel()) {
            if (e.IsFree()) return false;
            label = e.ShortNameText(true);
            return true;
        }
    }
    return false;
}

}  // namespace

bool ReadFATVolumeLabel(IStorageDev* dev, uint64_t p, const CFATBootSector& boot, std::u16string& label) {
    if (!dev) return false;
    const uint32_t spc = boot.SectorsPerCluster();
    if (boot.Type() == FATType12 || boot.Type() == FATType16) {
        const uint32_t s = boot.RootDirSectors();
        if (s == 0) return false;
        // k is the index of the last block; for example, s = 32 and spc = 4 give k = 7, which is
        // eight blocks of four sectors.
        const uint32_t k = (s - 1) / spc;
        for (uint32_t j = 0; j <= k; ++j)
            if (LabelFromBlock(dev, boot.RootDirSector(p) + uint64_t(j) * spc, spc, label)) return true;
        return false;
    }
    if (boot.Type() != FATType32) return false;
    // Follow the root chain through the FAT, one cluster-sized block of it at a time.
    const uint32_t perBlock = spc * 128;
    std::vector<uint8_t> fatBlock(size_t(spc) * SectorSize);
    // All ones never equals a real block index, so the first lookup always reads.
    uint64_t loaded = ~uint64_t{0};
    uint32_t steps = 0;
    const uint32_t maxSteps = boot.SectorsPerFAT() * 128;  // a chain cannot be longer than the table
    // The loop ends on a cluster number below 2 or above 0x0FFFFFEF, or after maxSteps, which
    // bounds a chain that loops back on itself.
    for (uint32_t c = boot.RootCluster(); c >= 2 && c <= 0x0FFFFFEF && steps <= maxSteps; ++steps) {
        if (LabelFromBlock(dev, ClusterToSector(p, boot, c), spc, label)) return true;
        const uint64_t b = c / perBlock;
        if (b != loaded) {
            // The FAT starts right after the reserved sectors of the partition.
            if (!dev->ReadSectors(fatBlock.data(), p + boot.ReservedSectors() + b * spc, spc)) return false;
            loaded = b;
        }
        c = Le32Unchecked(fatBlock.data() + size_t(c % perBlock) * 4);
    }
    return false;
}

}  // namespace quarra
