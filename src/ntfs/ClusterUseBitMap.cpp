/*
 * Fills a cluster-use bitmap from a built tree. Each node is visited breadth-first, and the
 * clusters its data runs need are marked, along with the cluster holding its NTFS file record, in
 * a CClusterUseBitMap built over the caller's bit vector.
 */
#include "ntfs/ClusterUseBitMap.h"

#include <algorithm>

#include "model/FileNode.h"
#include "model/IDataRunList.h"
#include "model/TreeWalk.h"
#include "ntfs/NTFSFileProperties.h"

namespace quarra {

namespace {
constexpr uint64_t kMaxBitmapClusters = uint64_t{1} << 36;  // 8 GiB of bits would be absurd
}

std::unique_ptr<CClusterUseBitMap> BuildClusterUseBitMap(CFileNode* root, std::vector<bool>& bits,
                                                         uint64_t clusterCount) {
    uint64_t dataStart = 0;
    uint32_t spc = 0;
    if (!root || !root->GetPartitionLocation(dataStart, spc) || spc == 0) return nullptr;
    clusterCount = std::min(clusterCount, kMaxBitmapClusters);
    bits.assign(clusterCount, false);
    auto map = std::make_unique<CClusterUseBitMap>(&bits, dataStart, spc, clusterCount);
    const uint64_t clusterBytes = uint64_t{spc} * 512;
    ForEachBreadthFirst(root, [&](CFileNode* node) {
        IFileProperties* p = node->GetFileProperties();
        if (!p) return;
        if (IDataRunList* runs = p->GetDataRunList()) {
            if (runs->IsResident()) {
                // For resident data, the first run's start holds the sector of the record that
                // contains the data, so only that cluster is marked.
                if (!runs->GetRuns().empty() && runs->GetRuns()[0].start >= 0) {
                    map->MarkSectorCluster(static_cast<uint64_t>(runs->GetRuns()[0].start), spc == 1);
                }
            } else {
                const uint64_t size = p->GetSize();
                uint64_t counted = 0;
                for (const DataRun& r : runs->GetRuns()) {
                    if (counted >= size) break;
                    // Marks only the clusters the size still needs. With 8 sectors per cluster
                    // (4096 bytes) and 10000 bytes left, needed is 3, so the tail of a longer run
                    // stays unmarked.
                    const uint64_t needed = (size - counted + clusterBytes - 1) / clusterBytes;
                    const uint64_t n = std::min(r.length, needed);
                    // Sparse runs, which have a negative start, still count toward the size but
                    // mark nothing.
                    if (r.start >= 0) map->MarkClusters(r.start, n);
                    counted += n * clusterBytes;
                }
            }
        }
        if (auto* ntfs = dynamic_cast<CNTFSFileProperties*>(p)) {
            map->MarkSectorCluster(ntfs->GetRecordSector(), spc == 1);
        }
    });
    return map;
}

}  // namespace quarra
