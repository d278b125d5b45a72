#pragma once
#include <memory>
#include <vector>

#include "scan/IFileSystemSearchController.h"

namespace quarra {

// Appends the file-system controllers this build has, FAT before NTFS.
void AppendFileSystemControllers(std::vector<std::unique_ptr<IFileSystemSearchController>>& controllers);

}  // namespace quarra
