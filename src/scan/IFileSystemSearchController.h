#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "model/DIRBuildCallback.h"
#include "scan/ScanStatistics.h"
#include "scan/SearchedPartitionInfo.h"
#include "storage/IStorageDev.h"

namespace quarra {

class CFoundFileSet;
class CFileSystemNode;

enum SearchControllerKind : int {
    ControllerKindNTFS = 0,
    ControllerKindFAT = 1,
    ControllerKindRAW = 2,
};

// One recogniser of a file-system kind, shown every chunk of the device during the full scan.
class IFileSystemSearchController {
public:
    virtual ~IFileSystemSearchController() = default;

    // The device to read during the scan (the scan's sector cache); not owned.
    virtual void SetStorageDevice(IStorageDev* device) = 0;
    virtual void SetChunkSectors(int sectors) = 0;
    // Called once before the first chunk.
    virtual void BeginSearch() = 0;
    // Called once after the last chunk, also after a cancel.
    virtual void EndSearch() {}
    // Examines one chunk, read through the device given to SetStorageDevice. The result is not used.
    // An exception thrown here costs this chunk for this and the later controllers, not the scan.
    virtual int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) = 0;
    // Appends the partitions this controller reconstructed; ownership passes to the list.
    virtual void CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>& partitions) = 0;
    // Shared set that collects carved files; not owned.
    virtual void SetFoundFileSet(CFoundFileSet* foundFiles) = 0;
    virtual int GetControllerKind() = 0;
    // Folder tree of one partition, owned by the caller; null if nothing can be built.
    virtual CFileSystemNode* BuildDirectoryTree(CSearchedPartitionInfo* /*partition*/, IStorageDev* /*device*/,
                                                int /*partitionIndex*/, IDIRBuildCallback* /*callback*/) {
        return nullptr;
    }
    // Whether BuildDirectoryTree can build a tree of this file system type.
    virtual bool AcceptsFileSystem(int /*fileSystemType*/) { return false; }
};

}  // namespace quarra
