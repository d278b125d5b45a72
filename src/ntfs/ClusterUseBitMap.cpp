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

bool CClusterUseBitMap::IsClusterUsed(uint64_t sector) {
    if (sector < m_dataStart) return true;
    const uint64_t i = (sector - m_dataStart) / m_sectorsPerCluster;
    if (i >= m_clusterCount || i >= m_bits->size()) return true;
    return (*m_bits)[i];
}

void CClusterUseBitMap::MarkClusters(int64_t first, uint64_t count) {
    const uint64_t size = std::min<uint64_t>(m_clusterCount, m_bits->size());
    if (first < 0 || static_cast<uint64_t>(first) >= size) return;
    const uint64_t end = static_cast<uint64_t>(first) + std::min(count, size - static_cast<uint64_t>(first));
    std::fill(m_bits->begin() + first, m_bits->begin() + static_cast<int64_t>(end), true);
}

void CClusterUseBitMap::MarkSectorCluster(uint64_t sector, bool alsoNext) {
    if (sector < m_dataStart) return;
    const uint64_t i = (sector - m_dataStart) / m_sectorsPerCluster;
    if (i > static_cast<uint64_t>(INT64_MAX)) return;
    MarkClusters(static_cast<int64_t>(i), alsoNext ? 2 : 1);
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
                if (!runs->GetRuns().empty() && runs->GetRuns()[0].start >= 0) {
                    map->MarkSectorCluster(static_cast<uint64_t>(runs->GetRuns()[0].start), spc == 1);
                }
            } else {
                const uint64_t size = p->GetSize();
                uint64_t counted = 0;
                for (const DataRun& r : runs->GetRuns()) {
                    if (counted >= size) break;
                    const uint64_t needed = (size - counted + clusterBytes - 1) / clusterBytes;
                    const uint64_t n = std::min(r.length, needed);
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
