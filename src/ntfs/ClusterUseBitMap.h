#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "model/ClusterUseBitMap.h"

namespace quarra {

class CFileNode;

// Marks every cluster used by the files of the tree below `root` (which must give a
// partition location). `bits` is resized to `clusterCount`. Null when the root has none.
std::unique_ptr<CClusterUseBitMap> BuildClusterUseBitMap(CFileNode* root, std::vector<bool>& bits,
                                                         uint64_t clusterCount);

}  // namespace quarra
