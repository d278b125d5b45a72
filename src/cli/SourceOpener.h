#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanflow/ExistingFileSystem.h"
#include "scanflow/ScanFlow.h"
#include "storage/DynamicVolumes.h"

namespace quarra::cli {

// What a SOURCE argument opened, read-only:
//   PATH             a whole disk: a block device or a disk-image file
//   PATH:N           partition N (from 1) of that disk's partition table
//   PATH,PATH...:dN  dynamic volume N (from 1) of the dynamic disks given
struct Source {
    std::vector<std::string> paths;  // every file or device read
    std::vector<AnalyzedDisk> disks;
    std::vector<DynamicVolumeRecord> dynamicVolumes;  // read through disks: declared after them
    IStorageDev* device = nullptr;                    // what is scanned
    std::vector<PartitionRecord> records;             // partition table of a whole disk
    std::optional<VolumeSelection> volume;
};

// Opens SOURCE; on failure error says what went wrong and how to fix it.
bool OpenSource(const std::string& argument, Source& out, std::string& error);

// The text for an errno from opening a disk or image.
std::string OpenErrorText(const std::string& path, int error);

// The dynamic volumes that a set of opened disks holds.
std::vector<DynamicVolumeRecord> FindDynamicVolumes(std::vector<AnalyzedDisk>& disks);

}  // namespace quarra::cli
