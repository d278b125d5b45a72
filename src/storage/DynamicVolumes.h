#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/DynamicVolumeDevice.h"
#include "storage/LdmDatabase.h"
#include "storage/PartitionTable.h"

namespace quarra {

// A piece of a dynamic volume on one disk.
struct DynamicExtent {
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    IStorageDev* disk = nullptr;
};

constexpr size_t kMaxDynamicExtents = 32;

// One dynamic volume found on a set of disks, ready to become an entry of the volume list.
struct DynamicVolumeRecord {
    uint64_t sizeSectors = 0;
    int fileSystemType = 7;
    std::u16string label;    // at most 100 units
    std::string mountPoint;  // empty when not mounted
    std::string groupName;
    std::string volumeName;
    std::array<uint8_t, 16> volumeGuid{};
    std::vector<DynamicExtent> extents;  // the members that have their disk, in member order
    std::unique_ptr<IDynamicDevice> device;
};

struct DynamicVolumeOptions {
    // Recognises the file system at a sector (type, size, label); the readers live above this layer.
    FileSystemDetector detector;
    // Where a volume is mounted; asked only when every member disk is a dynamic disk.
    std::function<std::string(const DynamicVolumeRecord&)> mountPointOf;
};

// Reads the database of every disk that has a private header and assembles each complete
// volume whose members can be found among the disks, once even when several disks describe
// it. The disks must outlive the devices of the records.
std::vector<DynamicVolumeRecord> EnumerateDynamicVolumes(const std::vector<IStorageDev*>& disks,
                                                         const DynamicVolumeOptions& options = {});

int MapPartitionTypeToFsType(uint8_t partitionType);

// Completes the file system type and size of a volume from its first member's boot sector and
// its members' sizes.
void FillVolumeInfo(int kind, DynamicVolumeInfo& info, const DynamicMemberList& members,
                    const FileSystemDetector& detector);

// The member records of one component, each with its disk found by identifier among the disks.
DynamicMemberList BuildMemberList(const LdmDatabase& db, const LdmComponent& component,
                                  const std::vector<IStorageDev*>& disks);

// Chooses the volume's kind from its type and first component and builds its device (null when
// too few members are present or the layout is unknown).
std::unique_ptr<IDynamicDevice> CreateVolumeDevice(const LdmDatabase& db, const LdmVolume& volume,
                                                   DynamicVolumeInfo info, const DynamicMemberList& first,
                                                   const DynamicMemberList& second,
                                                   const FileSystemDetector& detector = {});

}  // namespace quarra
