#pragma once
#include <cstdint>
#include <vector>

#include "model/IIsClusterUsed.h"

namespace quarra {

// Which clusters of one partition belong to the files of a built tree, so that carving of
// free space skips them. The bit vector belongs to the caller.
class CClusterUseBitMap : public IIsClusterUsed {
public:
    CClusterUseBitMap(std::vector<bool>* bits, uint64_t dataStart, uint32_t sectorsPerCluster, uint64_t clusterCount)
        : m_bits(bits), m_dataStart(dataStart), m_sectorsPerCluster(sectorsPerCluster ? sectorsPerCluster : 1),
          m_clusterCount(clusterCount) {}
    // Sectors outside the cluster area count as used.
    bool IsClusterUsed(uint64_t sector) override;

    // Marks clusters [first, first + count) that lie inside the map.
    void MarkClusters(int64_t first, uint64_t count);
    void MarkSectorCluster(uint64_t sector, bool alsoNext);

private:
    std::vector<bool>* m_bits;
    uint64_t m_dataStart;
    uint32_t m_sectorsPerCluster;
    uint64_t m_clusterCount;
};

}  // namespace quarra
