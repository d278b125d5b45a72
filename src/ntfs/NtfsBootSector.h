#pragma once
#include <cstdint>

namespace quarra {

// Decoded fields of a 512-byte NTFS boot sector. Sizes and positions are 64-bit.
struct NtfsBootSector {
    uint8_t sectorsPerCluster = 0;
    uint64_t totalSectors = 0;
    uint64_t mftCluster = 0;
    uint64_t mftMirrCluster = 0;
    uint32_t recordBytes = 1024;  // file record size, always 512..4096
};

// True for a plausible NTFS boot sector (512 bytes at `sector`).
bool IsNTFSBootSector(const uint8_t* sector);
// Decodes the fields; false when the sector is not an NTFS boot sector.
bool ReadNTFSBootSector(const uint8_t* sector, NtfsBootSector& out);

uint8_t SectorsPerCluster(const uint8_t* sector);
uint64_t TotalSectors(const uint8_t* sector);
uint64_t MFTCluster(const uint8_t* sector);

// File record size from the signed byte at 0x40: 2^-v bytes for negative v, v clusters for
// positive v. Anything outside 512..4096 bytes falls back to 1024.
uint32_t FileRecordBytes(int8_t code, uint8_t sectorsPerCluster);

}  // namespace quarra
