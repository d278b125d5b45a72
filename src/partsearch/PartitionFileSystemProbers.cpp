/*
 * Holds the FAT, NTFS and exFAT probers that the lost-partition search asks at each candidate
 * sector, plus the base-class helpers that size and fill the result record. Each prober first
 * parses the 512-byte sector it is handed, then confirms it by reading further structures from the
 * disk: the start of the FAT table, the first four MFT records or their mirror, or the exFAT boot
 * checksum and FAT head. On success FillRecord resets the record, clamps its size to the disk and
 * opens a partition device over it. The label is read last, so an unreadable label still leaves a
 * found volume.
 */
#include <vector>

#include "fat/ExFatSearchController.h"
#include "fat/ExFatVolume.h"
#include "fat/FATBootSector.h"
#include "fat/FATVolumeLabel.h"
#include "model/FileSystemType.h"
#include "ntfs/NtfsBootSector.h"
#include "ntfs/NtfsFileRecord.h"
#include "partsearch/IPartitionFileSystemSearchController.h"

namespace quarra {
namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

bool ReadAt(IStorageDev* disk, void* buffer, uint64_t first, uint64_t count) {
    const uint64_t sectors = disk->GetSectorCount();
    // The subtraction form cannot overflow. Example: on a 1000-sector disk, first 998 with count 4
    // fails because 4 > 2.
    return first < sectors && count <= sectors - first && disk->ReadSectors(buffer, first, count);
}

std::u16string CapLabel(std::u16string label) {
    if (label.size() > kLostLabelUnits) label.resize(kLostLabelUnits);
    return label;
}

// The first four MFT records must be $MFT, $MFTMirr, $LogFile and $Volume, whole and fixed up.
bool HasSystemRecords(IStorageDev* disk, uint64_t first, uint32_t recordBytes, std::vector<uint8_t>& records) {
    // Records are read as whole sectors. Each record is copied before ApplyFixups, which works on
    // the copy and leaves records as they were read.
    records.assign(4 * size_t(recordBytes), 0);
    if (!ReadAt(disk, records.data(), first, records.size() / SectorSize)) return false;
    static const char16_t* const kNames[] = {u"$MFT", u"$MFTMirr", u"$LogFile", u"$Volume"};
    for (size_t i = 0; i < 4; ++i) {
        std::vector<uint8_t> record(records.begin() + i * recordBytes, records.begin() + (i + 1) * recordBytes);
        if (!IsFileRecord(record.data(), record.size()) || !ApplyFixups(record.data(), record.size())) return false;
        if (!IsSystemFile(record.data(), record.size(), kNames[i])) return false;
    }
    return true;
}

// The boot region's checksum sector repeats the sum of the eleven sectors before it.
bool ExFatChecksumHolds(IStorageDev* disk, uint64_t at, uint32_t units) {
    const size_t bytes = size_t(units) * SectorSize;
    std::vector<uint8_t> region(12 * bytes);
    if (!ReadAt(disk, region.data(), at, 12 * uint64_t(units))) return false;
    uint32_t sum = 0;
    for (size_t i = 0; i < 11 * bytes; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;  // volume flags and percent in use change
        // Rotate right by one, then add the byte, across eleven sectors of units×512 bytes each;
        // bytes 106, 107 and 112 of the first sector are skipped.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    // Every 4-byte word of the twelfth sector must equal the sum.
    for (size_t i = 11 * bytes; i < 12 * bytes; i += 4)
        if (Le32(&region[i]) != sum) return false;
    return true;
}

}  // namespace

uint64_t IPartitionFileSystemSearchController::FitToDisk(uint64_t at, uint64_t stated) const {
    const uint64_t sectors = m_disk->GetSectorCount();
    // Example: on a 1000-sector disk with at=900, a stated size of 0 or 500 gives 100, and a
    // stated size of 60 gives 60.
    const uint64_t room = at < sectors ? sectors - at : 0;
    return (stated == 0 || stated > room) ? room : stated;
}

void IPartitionFileSystemSearchController::FillRecord(LostPartitionInfo& record, uint64_t at, uint64_t stated,
                                                      int type) const {
    // Resetting first keeps the label and any other field of an earlier probe from carrying over.
    record = LostPartitionInfo{};
    record.startSector = at;
    record.sectorCount = FitToDisk(at, stated);
    record.fileSystemType = type;
    record.device = std::make_shared<CPartitionDevice>(m_disk, at, record.sectorCount);
}

bool CPartitionFATSearchController::Probe(const uint8_t* sector, uint64_t at, LostPartitionInfo& record) {
    if (!m_disk) return false;
    const CFATBootSector boot(sector);
    if (!boot.IsFAT()) return false;
    uint8_t fat[SectorSize];
    // The boot sector is not enough on its own: the sector after the reserved area must also look
    // like the start of a FAT.
    if (!ReadAt(m_disk, fat, at + boot.ReservedSectors(), 1) || !IsFATTableStart(fat)) return false;
    FillRecord(record, at, boot.TotalSectors(), boot.Type());
    std::u16string label;
    if (ReadFATVolumeLabel(m_disk, at, boot, label)) record.label = CapLabel(label);
    return true;
}

bool CPartitionNTFSSearchController::Probe(const uint8_t* sector, uint64_t at, LostPartitionInfo& record) {
    NtfsBootSector boot;
    if (!m_disk || !ReadNTFSBootSector(sector, boot)) return false;
    // A backup boot sector at the end of a volume whose primary lies `total` sectors earlier.
    if (boot.totalSectors != 0 && boot.totalSectors <= at) {
        uint8_t primary[SectorSize];
        if (ReadAt(m_disk, primary, at - boot.totalSectors, 1) && IsNTFSBootSector(primary) &&
            Le64(primary + 0x28) == Le64(sector + 0x28) && Le64(primary + 0x48) == Le64(sector + 0x48) &&
            Le64(primary + 0x30) == Le64(sector + 0x30))
            return false;
    }
    const uint64_t spc = boot.sectorsPerCluster;
    std::vector<uint8_t> records;
    bool found = false;
    // The mirror stands in when the first records are damaged.
    for (const uint64_t cluster : {boot.mftCluster, boot.mftMirrCluster}) {
        // Skips a zero cluster size and any cluster whose sector position would overflow 64 bits.
        if (spc == 0 || cluster > (UINT64_MAX - at) / spc) continue;
        // On success, records holds the four records from whichever copy passed first.
        if ((found = HasSystemRecords(m_disk, at + cluster * spc, boot.recordBytes, records))) break;
    }
    if (!found) return false;
    FillRecord(record, at, boot.totalSectors, FsTypeNtfs);
    // The label comes from the fourth record, $Volume.
    record.label = CapLabel(ReadVolumeName(records.data() + 3 * size_t(boot.recordBytes), boot.recordBytes));
    return true;
}

bool CPartitionExFatSearchController::Probe(const uint8_t* sector, uint64_t at, LostPartitionInfo& record) {
    ExFatBootInfo boot;
    if (!m_disk || !ParseExFatBootSector(sector, boot)) return false;
    // The region checked is 12 × sectorUnits sectors starting at at.
    if (!ExFatChecksumHolds(m_disk, at, boot.sectorUnits)) return false;
    // The FAT opens with the media entry and an end-of-chain entry.
    uint8_t fat[SectorSize];
    // fatOffset is counted in sectors from the volume start.
    if (!ReadAt(m_disk, fat, at + boot.fatOffset, 1) || Le32(fat) != 0xFFFFFFF8 || Le32(fat + 4) != 0xFFFFFFFF)
        return false;
    FillRecord(record, at, boot.volumeSectors, FsTypeExFat);
    ExFatVolume volume;
    int folders = 0;
    // Mounting goes through the new record's device; when it fails, the volume is kept with an
    // empty label.
    if (volume.MountExFat(record.device.get(), folders) == kExFatOk) record.label = CapLabel(volume.Label());
    return true;
}

}  // namespace quarra
