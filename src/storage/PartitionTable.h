#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/IStorageDev.h"
#include "storage/PartitionDevice.h"

namespace quarra {

// What a boot-record probe found at one sector.
struct FileSystemInfo {
    int fileSystemType = 7;    // 0 FAT12, 1 FAT16, 2 FAT32, 3 NTFS, 8 exFAT, 7 none
    uint64_t sizeSectors = 0;  // as the file system's own boot record states it, in 512-byte sectors
    std::u16string label;
};

// Recognises the file system whose boot record lies at `sector` of the device. The readers
// live above this layer, so the caller supplies the probe.
using FileSystemDetector = std::function<bool(FileSystemInfo& info, IStorageDev& device, uint64_t sector)>;

// One partition that a disk's table describes, with the window it is read through.
struct DiskPartition {
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    std::u16string label;    // at most 100 units
    std::string mountPoint;  // filled by the enumeration; empty when not mounted
    int fileSystemType = 7;
    std::unique_ptr<CPartitionDevice> device;
};
using DiskPartitionList = std::vector<DiskPartition>;

constexpr uint8_t kPartitionTypeDynamic = 0x42;
constexpr uint8_t kPartitionTypeGptProtective = 0xEE;

bool IsValidBootSignature(const uint8_t* sector);
// Every boot indicator of the four table entries is 0x00 or 0x80.
bool HasValidBootFlags(const uint8_t* sector);
bool IsExtendedType(uint8_t type);
// Upper-case canonical text of an on-disk GUID (36 characters).
std::string GuidText(const uint8_t* guid);
bool IsKnownGptType(const uint8_t* guid);

// Reads a disk's MBR (with its extended chain) or GPT, sizes each partition by the file
// system found inside it when that is plausible, and opens a window on it. Only reads.
class CPartitionTableAnalyze {
public:
    explicit CPartitionTableAnalyze(FileSystemDetector detector = {}) : m_detector(std::move(detector)) {}
    virtual ~CPartitionTableAnalyze() = default;

    // Appends the disk's partitions to list; returns the list's size. A disk carrying a
    // dynamic-disk entry yields nothing here.
    size_t AnalyzePartitions(IStorageDev& disk, DiskPartitionList& list);

    bool DetectFileSystem(FileSystemInfo& info, IStorageDev& device, uint64_t sector) const;

private:
    void ReadGpt(IStorageDev& disk, DiskPartitionList& list);
    void ReadMbr(IStorageDev& disk, DiskPartitionList& list);
    void ReadExtendedChain(IStorageDev& disk, uint64_t extendedBase, DiskPartitionList& list);
    void AddWholeDiskVolume(IStorageDev& disk, DiskPartitionList& list);
    void AddPartition(IStorageDev& disk, uint64_t firstSector, uint64_t sectorCount, DiskPartitionList& list);

    FileSystemDetector m_detector;
};

}  // namespace quarra
