#pragma once
#include <cstdint>

namespace quarra {

enum FATType : int {
    FATType12 = 0,
    FATType16 = 1,
    FATType32 = 2,
    FATTypeUnknown = 7,
};

// Returned by ClusterToSector for a cluster that has no sector.
constexpr uint64_t kNoSector = ~uint64_t{0};

// A view over a caller-owned 512-byte sector. The type is decided once, when the view is built;
// every accessor except the first two answers 0 for a sector that is not a FAT boot sector.
class CFATBootSector {
public:
    explicit CFATBootSector(const uint8_t* sector);

    uint16_t ReservedSectors() const;
    uint16_t RootEntryCount() const;
    uint32_t RootCluster() const;
    uint32_t TotalSectors() const;
    uint8_t NumberOfFATs() const;
    uint32_t SectorsPerFAT() const;
    uint8_t SectorsPerCluster() const;
    int Type() const { return m_type; }
    bool IsFAT() const { return m_type != FATTypeUnknown; }

    // Derived positions, from the start of the device the partition lies on.
    uint64_t FirstFATSector(uint64_t partitionStart) const;
    uint64_t RootDirSector(uint64_t partitionStart) const;  // FAT12/16 fixed root directory
    uint32_t RootDirSectors() const;                         // FAT12/16 fixed root directory size
    uint64_t FirstDataSector(uint64_t partitionStart) const;

    const uint8_t* Bytes() const { return m_sector; }

private:
    const uint8_t* m_sector;
    int m_type;
};

bool HasBootSignature(const uint8_t* sector);
bool IsFATTableStart(const uint8_t* sector);
// Single forms of the test above, for the table that knows its own width.
bool IsFAT12TableStart(const uint8_t* sector);
bool IsFAT16TableStart(const uint8_t* sector);
bool IsFAT32TableStart(const uint8_t* sector);

// First sector of a data cluster; kNoSector for an unknown type or a cluster below 2.
uint64_t ClusterToSector(uint64_t partitionStart, const CFATBootSector& boot, uint64_t cluster);

}  // namespace quarra
