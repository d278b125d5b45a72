#pragma once
#include <memory>
#include <string>
#include <vector>

#include "storage/DeviceEnumerator.h"
#include "storage/DynamicVolumes.h"

namespace quarra {

// The disks a dynamic volume lives on, in member order: "vendor  product" ("product" without a
// vendor), with " bus name" added for SCSI disks, joined with ";"; at most 1024 bytes.
std::string DynamicVolumeDescription(const std::vector<const DiskIdentity*>& disks);

// The volume list's dynamic volumes: one record of kind 1 per volume assembled from the list's
// open disks. The records do not own their devices: `owner` receives them and must outlive the
// records. Without a mount-point query of the caller's, a volume of one piece takes the mount
// point of the kernel partition that starts where it does (the kernel lists such pieces).
void AppendDynamicVolumes(DeviceList& list, std::vector<std::unique_ptr<IDynamicDevice>>& owner,
                          DynamicVolumeOptions options, const EnumerationSources& sources = {});

}  // namespace quarra
