/*
 * Maps sectors to cluster indices, counted from m_dataStart in steps of m_sectorsPerCluster, and
 * reads or sets the matching entries in m_bits. Marking is clipped to the smaller of
 * m_clusterCount and the vector's size.
 */
#include "model/ClusterUseBitMap.h"

#include <algorithm>

namespace quarra {

bool CClusterUseBitMap::IsClusterUsed(uint64_t sector) {
    // Sectors before the data area, and clusters past either limit, report as used.
    if (sector < m_dataStart) return true;
    // For example, with m_dataStart 100 and 8 sectors per cluster, sector 117 is cluster 2.
    const uint64_t i = (sector - m_dataStart) / m_sectorsPerCluster;
    if (i >= m_clusterCount || i >= m_bits->size()) return true;
    return (*m_bits)[i];
}

void CClusterUseBitMap::MarkClusters(int64_t first, uint64_t count) {
    const uint64_t size = std::min<uint64_t>(m_clusterCount, m_bits->size());
    if (first < 0 || static_cast<uint64_t>(first) >= size) return;
    // The count is clipped, so marking never runs past the end.
    const uint64_t end = static_cast<uint64_t>(first) + std::min(count, size - static_cast<uint64_t>(first));
    std::fill(m_bits->begin() + first, m_bits->begin() + static_cast<int64_t>(end), true);
}

void CClusterUseBitMap::MarkSectorCluster(uint64_t sector, bool alsoNext) {
    if (sector < m_dataStart) return;
    const uint64_t i = (sector - m_dataStart) / m_sectorsPerCluster;
    if (i > static_cast<uint64_t>(INT64_MAX)) return;
    // alsoNext marks the following cluster too, unless that would run past the end.
    MarkClusters(static_cast<int64_t>(i), alsoNext ? 2 : 1);
}

}  // namespace quarra
