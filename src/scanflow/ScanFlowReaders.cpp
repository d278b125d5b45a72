#include "scanflow/ScanFlowReaders.h"

namespace quarra {

void AppendFileSystemControllers(std::vector<std::unique_ptr<IFileSystemSearchController>>& /*controllers*/) {
    // The FAT and NTFS readers register here once they are part of the build.
}

}  // namespace quarra
