#pragma once
#include <set>

#include "fat/ExFatSearchController.h"
#include "model/DIRBuildCallback.h"
#include "model/FoundFileSet.h"
#include "model/FileSystemNode.h"
#include "storage/IStorageDev.h"

namespace quarra {

// The tree of an exFAT candidate of the full scan: live and deleted files and folders from its root
// (when one is known), then the folders the walk did not reach (after a quick format or a lost parent)
// under a lost-files folder, their names kept. Files whose clusters cannot all be proven get the
// clusters that can and the partial state. The carved files of foundFiles that start in clusters no
// listed file or folder holds go into a "Raw Files" folder below the root. Caller owns the result;
// null when cancelled.
CFileSystemNode* BuildExFatFullScanTree(IStorageDev* device, const CExFatSearchedPartitionInfo& candidate,
                                        const std::set<uint64_t>& folderStarts, int partitionIndex,
                                        IDIRBuildCallback* callback, const CFoundFileSet* foundFiles = nullptr);

}  // namespace quarra
