#pragma once
#include <cstdint>

#include "scan/SearchedPartitionInfo.h"

namespace quarra {

// Evidence the full scan found for a FAT candidate.
constexpr uint32_t FATEvidenceBoot12 = 0x01;         // FAT12 boot sector at the partition start
constexpr uint32_t FATEvidenceBoot16 = 0x02;         // FAT16 boot sector at the partition start
constexpr uint32_t FATEvidenceBoot32 = 0x04;         // FAT32 boot sector at the partition start
constexpr uint32_t FATEvidenceBackup32 = 0x08;       // FAT32 backup boot sector 6 sectors after the start
constexpr uint32_t FATEvidenceFolder = 0x10;         // geometry supported by a sub-directory's first sector
constexpr uint32_t FATEvidenceFirstFAT = 0x40;       // a table start at the first FAT's position
constexpr uint32_t FATEvidenceUseFirstFAT = 0x80;    // ... and the first FAT may be read
constexpr uint32_t FATEvidenceSecondFAT = 0x100;     // a table start at the second FAT's position
constexpr uint32_t FATEvidenceUseSecondFAT = 0x200;  // ... and the second FAT may be read
constexpr uint32_t FATEvidenceAnyBoot = 0x0F;

class CFATSearchedPartitionInfo : public CSearchedPartitionInfo {
public:
    int GetPartitionKind() const override { return 1; }

    uint64_t FirstFATSector() const { return PartitionStartSector + ReservedSectors; }
    uint64_t SecondFATSector() const { return FirstFATSector() + SectorsPerFAT; }

    uint16_t ReservedSectors = 0;
    uint32_t SectorsPerFAT = 0;
    uint32_t ClusterCount = 0;
    uint32_t Root = 0;  // FAT12/16: root directory sectors; FAT32: root directory cluster
    uint32_t EvidenceFlags = 0;
};

}  // namespace quarra
