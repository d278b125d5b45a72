#pragma once
#include <memory>
#include <vector>

#include "scan/IFileSystemSearchController.h"

namespace quarra {

// Appends the file-system controllers this build has: FAT, NTFS, then exFAT.
void AppendFileSystemControllers(std::vector<std::unique_ptr<IFileSystemSearchController>>& controllers);

// File records that bad sectors cost the last tree the controller built (0 for readers without records).
uint64_t UnreadableRecordsOf(const IFileSystemSearchController* controller);

}  // namespace quarra
