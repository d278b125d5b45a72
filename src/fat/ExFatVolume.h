#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/DIRBuildCallback.h"
#include "storage/IStorageDev.h"

namespace quarra {

// Results of the mount layer.
constexpr int kExFatOk = 0;
constexpr int kExFatEndOfFolder = -2;
constexpr int kExFatBadVolume = -5;
constexpr int kExFatNoMemory = -12;

enum ExFatNodeFlags : uint32_t {
    kExFatAttributeMask = 0xFFFF,
    kExFatFolder = 0x10,
    kExFatContiguous = 0x10000,  // no FAT chain: clusters follow each other
    kExFatFolderRead = 0x20000,
    kExFatDeleted = 0x100000,
};

// One file or folder found in a directory.
struct ExFatNode {
    ExFatNode* parent = nullptr;
    std::vector<std::unique_ptr<ExFatNode>> children;  // in the order of their entries
    uint32_t startCluster = 0;
    uint32_t flags = 0;
    uint64_t size = 0;
    uint16_t modifiedDate = 0, accessedDate = 0, creationDate = 0;
    uint16_t modifiedTime = 0, accessedTime = 0, creationTime = 0;
    uint32_t entryCluster = 0;
    uint32_t entryOffset = 0;
    std::u16string name;

    bool IsFolder() const { return (flags & kExFatFolder) != 0; }
    bool IsDeleted() const { return (flags & kExFatDeleted) != 0; }
    bool IsContiguous() const { return (flags & kExFatContiguous) != 0; }
};

// Frees a subtree without recursion, so a deep chain of folders cannot exhaust the stack.
void FreeExFatSubtree(std::unique_ptr<ExFatNode> node);

// A mounted exFAT volume on a device that starts at the volume's first sector. Collects the
// deleted files and the folders on the way to them. Only reads.
class ExFatVolume {
public:
    ExFatVolume() = default;
    ~ExFatVolume() { UnmountExFat(); }
    ExFatVolume(const ExFatVolume&) = delete;
    ExFatVolume& operator=(const ExFatVolume&) = delete;

    // 0, or kExFatBadVolume / kExFatNoMemory. folders: sub-folders kept in the root.
    int MountExFat(IStorageDev* device, int& folders);
    void UnmountExFat();
    // Reads the folder's entries into child nodes, once.
    int ReadExFatFolder(ExFatNode& folder, int& folders);
    // Reads every folder below, dropping folders left without children. 1 when done, 0 when cancelled.
    int ReadExFatSubtree(ExFatNode& folder, IDIRBuildCallback* callback);
    // The only access to the device. Unreadable sectors read as zeros.
    void ExFatRead(size_t length, uint8_t* buffer, uint64_t offset);

    // Next cluster of a chain: the FAT entry of cluster.
    uint32_t FatEntry(uint32_t cluster);
    bool IsHeapCluster(uint64_t cluster) const { return cluster >= 2 && cluster - 2 < m_clusterCount; }
    // Byte offset of a cluster from the volume's start.
    uint64_t ClusterOffset(uint32_t cluster) const;

    ExFatNode* Root() const { return m_root.get(); }
    IStorageDev* Device() const { return m_device; }
    uint32_t SectorBytes() const { return m_sectorBytes; }
    uint32_t ClusterBytes() const { return m_clusterBytes; }
    uint32_t ClusterCount() const { return m_clusterCount; }
    uint64_t HeapOffsetBytes() const { return uint64_t(m_heapOffset) * m_sectorBytes; }
    // The boot sector's volume length in 512-byte sectors.
    uint64_t VolumeSectors() const;
    const std::u16string& Label() const { return m_label; }
    bool HasUpcaseTable() const { return m_hasUpcase; }
    const std::vector<uint8_t>& AllocationBitmap() const { return m_bitmap; }

private:
    bool CheckBootRegion();
    uint64_t ChainLength(uint32_t first);
    bool ReadCluster(uint32_t cluster);
    void LoadWindow(uint64_t firstSector);

    IStorageDev* m_device = nullptr;
    std::array<uint8_t, 512> m_boot{};
    std::vector<uint8_t> m_window;
    uint64_t m_windowFirst = 0;
    uint64_t m_windowSectors = 0;  // 0: nothing held
    std::vector<uint8_t> m_cluster;
    std::vector<uint8_t> m_upcase;
    bool m_hasUpcase = false;
    std::vector<uint8_t> m_bitmap;
    bool m_hasBitmap = false;
    std::u16string m_label;
    std::unique_ptr<ExFatNode> m_root;
    std::set<uint32_t> m_directoryClusters;  // every directory cluster read, so no cluster is read as a folder twice

    uint32_t m_sectorBytes = 0;
    uint32_t m_clusterBytes = 0;
    uint32_t m_sectorsPerClusterShift = 0;
    uint32_t m_fatOffset = 0;
    uint32_t m_heapOffset = 0;
    uint32_t m_clusterCount = 0;
    uint64_t m_volumeLength = 0;
};

}  // namespace quarra
