/*
 * Turns an exFAT volume's node tree into the program's file-system nodes. BuildExFatTree mounts
 * the device and has the volume read every folder below the root. Only when that read finishes
 * uncancelled does MakeRoot copy the tree, with MakeProperties converting each node and
 * MakeExFatRunList walking its clusters. The volume is unmounted afterwards, so every run list is
 * built while the device is still attached.
 */
#include "fat/ExFatTree.h"

#include <set>
#include <utility>
#include <vector>

#include "fat/FATDirEntry.h"
#include "fat/FATFileProperties.h"
#include "model/FATDataRunList.h"

namespace quarra {
namespace {

std::unique_ptr<CFATFileProperties> MakeProperties(ExFatVolume& volume, const ExFatNode& node) {
    auto properties = std::make_unique<CFATFileProperties>();
    properties->SetName(node.name);
    properties->SetSize(node.size);
    properties->SetAttributes(uint16_t(node.flags & kExFatAttributeMask));
    // The access time passed is 0, so only the accessed date is carried over.
    properties->SetTimes(DosDateTimeToFileTime(node.creationDate, node.creationTime),
                         DosDateTimeToFileTime(node.modifiedDate, node.modifiedTime),
                         DosDateTimeToFileTime(node.accessedDate, 0));
    properties->SetState(node.IsDeleted() ? FileStateDeleted : FileStateExisting);
    properties->SetFirstCluster(0);
    properties->SetParentCluster(0);
    // Cluster numbers below 2 name no heap cluster, so such a node gets no run list at all.
    if (node.startCluster >= 2) properties->SetDataRunList(MakeExFatRunList(volume, node));
    return properties;
}

CFileSystemNode* MakeRoot(ExFatVolume& volume) {
    auto* root = new CFileSystemNode();
    auto properties = std::make_unique<CFATFileProperties>();
    properties->SetName(u"1 exFAT");
    properties->SetAttributes(0x10);
    properties->SetFirstCluster(0);
    properties->SetParentCluster(FATNoCluster);
    root->SetFileProperties(std::move(properties));
    // Location in 512-byte sectors: the heap start and the cluster size. For example, a heap at
    // byte 1048576 with 4096-byte clusters gives 2048 and 8.
    root->SetPartitionLocation(volume.HeapOffsetBytes() / SectorSize, volume.ClusterBytes() / SectorSize);
    root->SetFileSystemType(FsTypeExFat);
    root->SetLabel(volume.Label());

    // An explicit stack of (source, copy) pairs is used instead of recursion. Each folder's
    // children are appended in their own order; only the order in which folders are expanded is
    // reversed.
    std::vector<std::pair<const ExFatNode*, CFileNode*>> work{{volume.Root(), root}};
    while (!work.empty()) {
        auto [from, to] = work.back();
        work.pop_back();
        for (const auto& child : from->children) {
            auto* node = new CFileNode();
            node->SetFileProperties(MakeProperties(volume, *child));
            to->AppendChild(node);
            if (child->IsFolder()) work.emplace_back(child.get(), node);
        }
    }
    return root;
}

}  // namespace

std::unique_ptr<IDataRunList> MakeExFatRunList(ExFatVolume& volume, const ExFatNode& node) {
    auto runs = std::make_unique<CFATDataRunList>();
    if (node.size == 0) return runs;
    const uint64_t sectorsPerCluster = volume.ClusterBytes() / SectorSize;
    const uint64_t deviceSectors = volume.Device()->GetSectorCount();
    std::set<uint32_t> seen;
    uint64_t bytes = 0;
    uint32_t cluster = node.startCluster;
    // A chain ends at its end marker, at the file's size, at the device's end, on a cycle and
    // after as many steps as the volume has clusters.
    for (uint64_t steps = 0; steps <= volume.ClusterCount(); ++steps) {
        // Runs are counted from the heap, so cluster 2 is run 0. A cluster whose heap index
        // already reaches the device's sector count ends the chain.
        if (cluster < 2 || (uint64_t(cluster) - 2) * sectorsPerCluster >= deviceSectors) break;
        runs->AddRun(DataRun{int64_t(cluster) - 2, 1});
        bytes += volume.ClusterBytes();
        // Stops once the clusters cover the size: with 4096-byte clusters, a 10000-byte file takes
        // three (4096, 8192, 12288).
        if (bytes >= node.size) break;
        if (node.IsContiguous()) {
            ++cluster;
            // Wrapping past 0xFFFFFFFF gives 0, which ends the walk.
            if (cluster == 0) break;
        } else {
            if (!seen.insert(cluster).second) break;
            cluster = volume.FatEntry(cluster);
        }
        if (cluster == 0xFFFFFFF7 || cluster == 0xFFFFFFFF) break;
        // A repeated cluster is caught before it is added, so it is never listed twice.
        if (!node.IsContiguous() && seen.count(cluster)) break;
    }
    return runs;
}

CFileSystemNode* BuildExFatTree(IStorageDev* device, IDIRBuildCallback* callback) {
    ExFatVolume volume;
    int folders = 0;
    const int rc = volume.MountExFat(device, folders);
    if (callback) callback->SetTotal(callback->GetTotal() + folders);
    CFileSystemNode* root = nullptr;
    // ReadExFatSubtree returns 0 when cancelled. MakeRoot runs before UnmountExFat because the run
    // lists read FAT entries through the still-mounted device.
    if (rc == kExFatOk && volume.ReadExFatSubtree(*volume.Root(), callback) == 1) root = MakeRoot(volume);
    volume.UnmountExFat();
    if (callback) callback->FinishStage();
    return root;
}

}  // namespace quarra
