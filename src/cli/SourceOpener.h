#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanflow/ScanFlow.h"
#include "storage/DiskDev.h"

namespace quarra::cli {

// What a SOURCE argument opened: a block device or an image, read-only.
struct Source {
    std::string path;
    std::unique_ptr<CDiskDev> disk;
    std::unique_ptr<IStorageDev> window;  // a volume of the disk, when one was asked for
    IStorageDev* device = nullptr;        // what is scanned
    std::vector<PartitionRecord> records;  // the disk's partition table
    std::optional<VolumeSelection> volume;
};

// Opens SOURCE; on failure error says what went wrong and how to fix it.
bool OpenSource(const std::string& argument, Source& out, std::string& error);

}  // namespace quarra::cli
