/*
 * Recognizes and decodes NTFS boot sectors held in raw 512-byte buffers. IsNTFSBootSector is the
 * gate: ReadNTFSBootSector decodes only after it passes, while the single-field getters read
 * without any check. Every read goes through CheckedBytes limited to 512 bytes, so an offset past
 * the sector reads as zero.
 */
#include "ntfs/NtfsBootSector.h"

#include <cctype>
#include <initializer_list>

#include "ntfs/NtfsBytes.h"

namespace quarra {

namespace {
constexpr size_t kBootBytes = 512;

// Accepts 1, 2, 4 … 128: nonzero, at most 128 and a single bit set; for example 8 passes, while 6
// fails because 6 & 5 is 4.
bool IsClusterSize(uint8_t v) { return v != 0 && v <= 128 && (v & (v - 1)) == 0; }
}  // namespace

bool IsNTFSBootSector(const uint8_t* sector) {
    // Nearly every sector of a scan fails here, so the first OEM letter is tested before anything else.
    if (!sector || (sector[3] != 'N' && sector[3] != 'n')) return false;
    CheckedBytes b(sector, kBootBytes);
    static const char kOem[] = "NTFS    ";
    for (int i = 0; i < 8; ++i) {
        if (std::toupper(b.U8(3 + i)) != kOem[i]) return false;
    }
    // Only 512-byte sectors are accepted, which the 512-byte view and the signature at 0x1FE
    // depend on.
    if (b.U16(0x0B) != 512) return false;
    if (!IsClusterSize(b.U8(0x0D))) return false;
    if (b.U16(0x0E) != 0) return false;
    // Each listed byte must be zero, as must the word at 0x0E, for the sector to count as NTFS.
    for (size_t off : {0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x20, 0x21, 0x22, 0x23}) {
        if (b.U8(off) != 0) return false;
    }
    return b.U8(0x1FE) == 0x55 && b.U8(0x1FF) == 0xAA;
}

uint8_t SectorsPerCluster(const uint8_t* sector) { return CheckedBytes(sector, kBootBytes).U8(0x0D); }
uint64_t TotalSectors(const uint8_t* sector) { return CheckedBytes(sector, kBootBytes).U64(0x28); }
uint64_t MFTCluster(const uint8_t* sector) { return CheckedBytes(sector, kBootBytes).U64(0x30); }

// Worked values: code -10 gives 1 << 10 = 1024; code 1 with 8 sectors per cluster gives 4096; code
// 2 with 8 gives 8192, which falls back to 1024; a shift of 32 or more gives 0 and also falls
// back.
uint32_t FileRecordBytes(int8_t code, uint8_t sectorsPerCluster) {
    uint64_t bytes = 1024;
    if (code < 0) {
        const int shift = -static_cast<int>(code);
        bytes = shift < 32 ? (uint64_t{1} << shift) : 0;
    } else if (code > 0) {
        bytes = static_cast<uint64_t>(code) * sectorsPerCluster * 512;
    }
    // Code 0 keeps the initial 1024, so the result is always a multiple of 512 from 512 to 4096.
    if (bytes < 512 || bytes > 4096 || bytes % 512 != 0) return 1024;
    return static_cast<uint32_t>(bytes);
}

bool ReadNTFSBootSector(const uint8_t* sector, NtfsBootSector& out) {
    if (!IsNTFSBootSector(sector)) return false;
    CheckedBytes b(sector, kBootBytes);
    out.sectorsPerCluster = b.U8(0x0D);
    out.totalSectors = b.U64(0x28);
    out.mftCluster = b.U64(0x30);
    out.mftMirrCluster = b.U64(0x38);
    out.recordBytes = FileRecordBytes(static_cast<int8_t>(b.U8(0x40)), out.sectorsPerCluster);
    return true;
}

}  // namespace quarra
