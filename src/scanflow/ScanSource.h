#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scanflow/ExistingFileSystem.h"
#include "scanflow/ScanFlow.h"
#include "storage/DynamicVolumes.h"

namespace quarra {

// A volume of the source that can be read through its own file system.
struct SourceVolume {
    IStorageDev* window = nullptr;  // reads the volume from its sector 0
    int fileSystemType = 7;
    uint64_t firstSector = 0;       // where the volume starts on the scanned device
};

// What a source argument opened, read-only:
//   PATH             a whole disk: a block device or a disk-image file
//   PATH:N           partition N (from 1) of that disk's partition table
//   PATH,PATH...:dN  dynamic volume N (from 1) of the dynamic disks given
struct ScanSource {
    std::vector<std::string> paths;  // every file or device read
    std::vector<AnalyzedDisk> disks;
    std::vector<DynamicVolumeRecord> dynamicVolumes;  // read through disks: declared after them
    IStorageDev* device = nullptr;                    // what is scanned
    std::vector<PartitionRecord> records;             // partition table of a whole disk
    std::optional<VolumeSelection> volume;

    // The chosen volume, else every partition of the disk.
    std::vector<SourceVolume> Volumes() const;
};

// Why a source could not be opened: an errno from opening path, or a text of its own.
struct SourceError {
    int openError = 0;
    std::string path;
    std::string text;
};

bool OpenScanSource(const std::string& argument, ScanSource& out, SourceError& error);

// The dynamic volumes that a set of opened disks holds.
std::vector<DynamicVolumeRecord> FindDynamicVolumes(std::vector<AnalyzedDisk>& disks);

}  // namespace quarra
