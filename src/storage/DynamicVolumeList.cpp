/*
 * Turns the dynamic volumes found on a device list's open disks into volume-list records, each
 * with per-disk extents and a text naming its disks. AppendDynamicVolumes collects the open disks
 * and hands them to EnumerateDynamicVolumes. It moves each assembled device into the caller's
 * owner vector and leaves only a raw pointer in the record. Without a caller's mount-point query,
 * it reads the mount table once and builds a query that matches a one-piece volume against the
 * kernel partitions of its disk.
 */
#include "storage/DynamicVolumeList.h"

#include <cstdio>

#include "platform/Mounts.h"

namespace quarra {
namespace {

constexpr size_t kDiskTextBytes = 50;
constexpr size_t kDescriptionBytes = 1024;

std::string DiskText(const DiskIdentity& id) {
    // A vendor that is empty or starts with '(' is left out, so the product stands alone.
    const bool vendor = !id.vendor.empty() && id.vendor[0] != '(';
    std::string text = vendor ? id.vendor + "  " + id.product : id.product;
    // The 50-byte cut covers only vendor and product; the SCSI bus name is appended afterwards, so
    // a SCSI entry can run past 50 bytes.
    if (text.size() > kDiskTextBytes) text.resize(kDiskTextBytes);
    if (id.busType == BusTypeScsi) text += " " + id.busTypeName;
    return text;
}

// Mount point of the kernel partition that starts at the volume's only piece.
std::string KernelPartitionMount(const DeviceList& list, const DynamicVolumeRecord& volume,
                                 const std::vector<MountInfoEntry>& mounts) {
    if (volume.extents.size() != 1) return {};
    const DynamicExtent& piece = volume.extents[0];
    for (const EnumeratedDisk& d : list.disks) {
        if (d.disk.get() != piece.disk) continue;
        for (const KernelPartition& k : d.kernelPartitions) {
            unsigned major = 0, minor = 0;
            // A partition matches only if it starts at the piece's first sector and its device
            // number parses as two unsigned numbers in the form major:minor.
            if (k.firstSector != piece.firstSector || std::sscanf(k.deviceNumber.c_str(), "%u:%u", &major, &minor) != 2)
                continue;
            for (const MountInfoEntry& m : mounts)
                if (m.major == major && m.minor == minor) return m.mountPoint;
        }
    }
    return {};
}

}  // namespace

std::string DynamicVolumeDescription(const std::vector<const DiskIdentity*>& disks) {
    std::string text;
    for (const DiskIdentity* id : disks) {
        if (id) text += DiskText(*id) + ";";
    }
    // Removes the trailing ';'. Null identities are skipped, so they leave no empty slots, and
    // with none at all the text stays empty.
    if (!text.empty()) text.pop_back();
    if (text.size() > kDescriptionBytes) text.resize(kDescriptionBytes);
    return text;
}

void AppendDynamicVolumes(DeviceList& list, std::vector<std::unique_ptr<IDynamicDevice>>& owner,
                          DynamicVolumeOptions options, const EnumerationSources& sources) {
    if (!options.mountPointOf) {
        const std::vector<MountInfoEntry> mounts = ReadMountInfo(sources.mountInfo);
        // The lambda holds its own copy of the mount table and a reference to the list. The
        // reference stays valid because options lives only through the enumeration call below.
        options.mountPointOf = [&list, mounts](const DynamicVolumeRecord& v) { return KernelPartitionMount(list, v, mounts); };
    }
    std::vector<IStorageDev*> disks;
    for (const EnumeratedDisk& d : list.disks)
        if (d.disk && d.disk->IsOpen()) disks.push_back(d.disk.get());
    for (DynamicVolumeRecord& found : EnumerateDynamicVolumes(disks, options)) {
        VolumeRecord record;
        record.device = found.device.get();
        record.kind = 1;
        record.fileSystemType = found.fileSystemType;
        record.mountPoint = found.mountPoint;
        record.label = found.label;
        std::vector<const DiskIdentity*> identities;
        for (const DynamicExtent& e : found.extents) {
            // An extent is kept only when its disk is one of the list's disks. The identity
            // pointers point into list.disks, so the description follows extent order.
            for (const EnumeratedDisk& d : list.disks) {
                if (d.disk.get() != e.disk) continue;
                record.extents.push_back({e.firstSector, e.sectorCount, d.disk.get()});
                identities.push_back(&d.identity);
            }
        }
        record.description = DynamicVolumeDescription(identities);
        // The record's device pointer stays valid because ownership moves to owner rather than
        // ending with found.
        owner.push_back(std::move(found.device));
        list.volumes.push_back(std::move(record));
    }
}

}  // namespace quarra
