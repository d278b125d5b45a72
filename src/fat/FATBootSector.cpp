/*
 * Reads a FAT12/16/32 boot sector through a view and derives where the FATs, the fixed root
 * directory and the data area lie. The type is chosen once, from the signature, a FAT count of
 * two, a power-of-two cluster size and the type text, and the accessors then go by that type. Free
 * functions test a sector for a boot signature or for the start of a FAT, and map a data cluster
 * to its first sector.
 */
#include "fat/FATBootSector.h"

#include <cctype>

#include "storage/ByteView.h"

namespace quarra {

namespace {

// Case-insensitive on the sector's side only, so the text must be given in upper case and be
// exactly eight bytes, padded with spaces.
bool TypeTextIs(const uint8_t* p, const char* text) {
    for (int i = 0; i < 8; ++i)
        if (std::toupper(p[i]) != text[i]) return false;
    return true;
}

bool ClusterSizeOk(uint8_t spc) {
    return spc != 0 && (spc & (spc - 1)) == 0;  // 1..128, a power of two
}

// For example, 512 passes, while 200 (below 224) and 520 (not a multiple of 16) fail.
bool RootEntriesOk(uint16_t n) { return n >= 224 && n <= 2048 && n % 16 == 0; }

int DecideType(const uint8_t* s) {
    if (s[0x1FE] != 0x55 || s[0x1FF] != 0xAA) return FATTypeUnknown;
    // Offset 0x10 is the FAT count that NumberOfFATs reports, so only a sector declaring exactly
    // two FATs is typed.
    if (s[0x10] != 2 || !ClusterSizeOk(s[0x0D])) return FATTypeUnknown;
    const uint16_t rootEntries = Le16Unchecked(s + 0x11);
    const uint16_t fat16 = Le16Unchecked(s + 0x16);
    // FAT12 also needs at most 200 sectors per FAT; a sector whose text says FAT12 but fails this
    // falls through and ends as unknown.
    if (TypeTextIs(s + 0x36, "FAT12   ") && RootEntriesOk(rootEntries) && fat16 >= 1 && fat16 <= 200)
        return FATType12;
    if (TypeTextIs(s + 0x36, "FAT16   ") && RootEntriesOk(rootEntries) && fat16 >= 1) return FATType16;
    // The FAT32 text sits at a different offset, and its 16-bit FAT size is not consulted; the
    // 32-bit size must be nonzero.
    if (TypeTextIs(s + 0x52, "FAT32   ") && Le32Unchecked(s + 0x24) >= 1) return FATType32;
    return FATTypeUnknown;
}

}  // namespace

CFATBootSector::CFATBootSector(const uint8_t* sector) : m_sector(sector), m_type(DecideType(sector)) {}

uint16_t CFATBootSector::ReservedSectors() const { return Le16Unchecked(m_sector + 0x0E); }
uint16_t CFATBootSector::RootEntryCount() const { return Le16Unchecked(m_sector + 0x11); }
uint32_t CFATBootSector::RootCluster() const { return m_type == FATType32 ? Le32Unchecked(m_sector + 0x2C) : 0; }

uint32_t CFATBootSector::TotalSectors() const {
    const uint16_t small = Le16Unchecked(m_sector + 0x13);
    switch (m_type) {
    case FATType12: return small;
    // A zero 16-bit count means the count is held in the 32-bit field.
    case FATType16: return small ? small : Le32Unchecked(m_sector + 0x20);
    case FATType32: return Le32Unchecked(m_sector + 0x20);
    default: return 0;
    }
}

uint8_t CFATBootSector::NumberOfFATs() const { return IsFAT() ? m_sector[0x10] : 0; }

uint32_t CFATBootSector::SectorsPerFAT() const {
    if (!IsFAT()) return 0;
    return m_type == FATType32 ? Le32Unchecked(m_sector + 0x24) : Le16Unchecked(m_sector + 0x16);
}

uint8_t CFATBootSector::SectorsPerCluster() const { return IsFAT() ? m_sector[0x0D] : 0; }

uint64_t CFATBootSector::FirstFATSector(uint64_t partitionStart) const { return partitionStart + ReservedSectors(); }

uint64_t CFATBootSector::RootDirSector(uint64_t partitionStart) const {
    return FirstFATSector(partitionStart) + uint64_t(NumberOfFATs()) * SectorsPerFAT();
}

// Counted in 512-byte sectors: 512 entries of 32 bytes give 32 sectors.
uint32_t CFATBootSector::RootDirSectors() const {
    return m_type == FATType32 ? 0 : uint32_t(RootEntryCount()) * 32 / 512;
}

uint64_t CFATBootSector::FirstDataSector(uint64_t partitionStart) const {
    return RootDirSector(partitionStart) + RootDirSectors();
}

// A zero first byte is rejected even when the signature is present.
bool HasBootSignature(const uint8_t* s) { return s[0] != 0 && s[0x1FE] == 0x55 && s[0x1FF] == 0xAA; }

bool IsFAT32TableStart(const uint8_t* s) {
    const uint32_t d0 = Le32Unchecked(s), d1 = Le32Unchecked(s + 4);
    return (d0 & 0x0FFFFFFF) == 0x0FFFFFF8 && (d1 & 0x0FFFFFF8) == 0x0FFFFFF8;
}
bool IsFAT16TableStart(const uint8_t* s) { return Le32Unchecked(s) == 0xFFFFFFF8; }
// Passes when the first byte is at least 0xF0 and the next two bytes are 0xFF; the fourth byte is
// ignored, so any sector the FAT16 test accepts passes here as well.
bool IsFAT12TableStart(const uint8_t* s) { return (Le32Unchecked(s) & 0x00FFFFF0) == 0x00FFFFF0; }

bool IsFATTableStart(const uint8_t* s) {
    return IsFAT32TableStart(s) || IsFAT16TableStart(s) || IsFAT12TableStart(s);
}

uint64_t ClusterToSector(uint64_t partitionStart, const CFATBootSector& boot, uint64_t cluster) {
    if (!boot.IsFAT() || cluster < 2) return kNoSector;
    // For example, with the data area at sector 500 and 4 sectors per cluster, cluster 5 starts at
    // sector 512.
    return boot.FirstDataSector(partitionStart) + (cluster - 2) * boot.SectorsPerCluster();
}

}  // namespace quarra
