#pragma once
#include <memory>

#include "fat/ExFatVolume.h"
#include "model/FileSystemNode.h"
#include "model/IDataRunList.h"
#include "model/DIRBuildCallback.h"
#include "storage/IStorageDev.h"

namespace quarra {

// The deleted files of an intact exFAT volume on device (which starts at the volume's first
// sector) and the folders that lead to them. The caller owns the result (DeleteSubtree); null when
// the volume does not mount or the build was cancelled. callback may be null.
CFileSystemNode* BuildExFatTree(IStorageDev* device, IDIRBuildCallback* callback);

// Clusters of a node's data, counted from the cluster heap; merged into runs of consecutive
// clusters. Empty for a node without data.
std::unique_ptr<IDataRunList> MakeExFatRunList(ExFatVolume& volume, const ExFatNode& node);

}  // namespace quarra
