/*
 * Builds the drive list from a sysfs block tree, a device directory and a mount table, all taken
 * from EnumerationSources. EnumerateDisks must run first: it opens each whole disk and records its
 * identity, size and kernel partitions. EnumerateVolumes then parses each opened disk's partition
 * table, matches partitions to mount points through the kernel's device numbers, and adds the
 * floppy drives. Volume records point at devices owned by the disks' partition lists and by
 * list.floppies.
 */
#include "storage/DeviceEnumerator.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>

#include "platform/Mounts.h"
#include "platform/Sysfs.h"

namespace quarra {
namespace {

// Byte limit for display names and volume descriptions, applied by Cut.
constexpr size_t kNameBytes = 50;
constexpr size_t kMaxDisks = 256;

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// nvme0n1 but not nvme0n1p1; mmcblk0 but not mmcblk0boot0 or mmcblk0p1.
bool IsDiskName(const std::string& sysBlock, const std::string& name) {
    // Example: "sda" and "vdab" pass, but "sda1" fails because a digit is not a letter.
    if (StartsWith(name, "sd") || StartsWith(name, "vd") || StartsWith(name, "hd"))
        return name.size() > 2 && std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (StartsWith(name, "nvme")) {
        // Example: for "nvme0n1" the 'n' at index 5 splits "0" and "1", both digits; for
        // "nvme0n1p1" the tail "1p1" fails.
        const size_t n = name.find('n', 4);
        return n != std::string::npos && IsDigits(name.substr(4, n - 4)) && IsDigits(name.substr(n + 1));
    }
    if (StartsWith(name, "mmcblk")) return IsDigits(name.substr(6));
    // A loop device counts only while it has a backing file, so unused loop nodes are skipped.
    if (StartsWith(name, "loop"))
        return IsDigits(name.substr(4)) && !ReadSysfsAttribute(sysBlock + "/" + name + "/loop/backing_file").empty();
    return false;
}

std::string Cut(std::string text) {
    if (text.size() > kNameBytes) text.resize(kNameBytes);
    return text;
}

// A vendor text beginning with '(' is treated as no vendor at all.
std::string VendorOrEmpty(const DiskIdentity& identity) {
    return identity.vendor.empty() || identity.vendor[0] == '(' ? std::string() : identity.vendor;
}

// 0 for anything but a decimal number that fits.
uint64_t SysfsNumber(const std::string& path) {
    const std::string text = ReadSysfsAttribute(path);
    uint64_t value = 0;
    // Rejecting anything but digits first turns signs, spaces and empty text into 0. from_chars
    // then returns 0 for values that overflow uint64_t.
    if (!IsDigits(text)) return 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

std::vector<KernelPartition> ReadKernelPartitions(const std::string& diskFolder, const std::string& name) {
    std::vector<KernelPartition> out;
    for (const std::string& entry : ListDirectory(diskFolder)) {
        // A partition is a subfolder named after the disk that holds a "partition" file.
        if (!StartsWith(entry, name.c_str()) || !PathExists(diskFolder + "/" + entry + "/partition")) continue;
        KernelPartition p;
        p.firstSector = SysfsNumber(diskFolder + "/" + entry + "/start");
        p.deviceNumber = ReadSysfsAttribute(diskFolder + "/" + entry + "/dev");
        out.push_back(p);
    }
    return out;
}

std::string MountPointOf(const std::string& deviceNumber, const std::vector<MountInfoEntry>& mounts) {
    for (const MountInfoEntry& m : mounts) {
        // The mount table's numbers are rebuilt into the same "major:minor" form as the sysfs dev
        // attribute. The first matching mount wins.
        if (std::to_string(m.major) + ":" + std::to_string(m.minor) == deviceNumber) return m.mountPoint;
    }
    return {};
}

VolumeRecord PartitionVolume(const EnumeratedDisk& disk, const DiskPartition& partition) {
    VolumeRecord v;
    v.device = partition.device.get();
    v.kind = 0;
    v.fileSystemType = partition.fileSystemType;
    v.mountPoint = partition.mountPoint;
    v.label = partition.label.substr(0, 128);
    // A basic partition is a single extent on its disk.
    v.extents.push_back({partition.firstSector, partition.sectorCount, disk.disk.get()});
    v.description = VolumeDescription(disk.identity);
    v.usb = disk.identity.busType == BusTypeUsb;
    return v;
}

void AddFloppies(DeviceList& list, const FileSystemDetector& detector, const EnumerationSources& sources) {
    const std::pair<char, std::string> drives[] = {{'A', sources.floppyA}, {'B', sources.floppyB}};
    for (const auto& [letter, path] : drives) {
        auto device = std::make_unique<CVolumeDevice>(letter, path);
        device->Open();
        const int media = device->GetMediaType();
        // When A: is no floppy drive, B: is not tried.
        if (media == MediaTypeRemovable || media == MediaTypeFixed || media == MediaTypeUnknown) return;
        VolumeRecord v;
        v.device = device.get();
        v.floppyLetter = letter;
        v.floppy = true;
        v.fileSystemType = 0;
        FileSystemInfo info;
        if (detector && detector(info, *device, 0)) {
            v.fileSystemType = info.fileSystemType;
            v.label = info.label.substr(0, 128);
        }
        list.volumes.push_back(std::move(v));
        list.floppies.push_back(std::move(device));
    }
}

}  // namespace

// Example: "ABC  X1  " has its first double space at 3, so it is cut to "ABC ", keeping one
// trailing space.
std::string TrimDescriptorText(const std::string& text) {
    std::string t = text;
    const size_t twoSpaces = t.find("  ");
    if (twoSpaces != std::string::npos) t.resize(twoSpaces + 1);
    const size_t start = t.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : t.substr(start);
}

std::string BusTypeName(int busType) {
    static const char* const names[] = {"",
                                        "SCSI Disk Device",
                                        "ATAPI Bus",
                                        "ATA Bus",
                                        "1394 Disk Device",
                                        "SSA Disk Device",
                                        "FIBER Disk Device",
                                        "USB Device",
                                        "RAID Disk Device"};
    // Codes outside 1 to 8, such as NVMe or virtual, have no name and give an empty text.
    return busType >= 1 && busType <= 8 ? names[busType] : "";
}

int BusTypeFromSysfsPath(const std::string& path) {
    // USB sticks also sit below a SCSI host: look for the outermost bus first.
    if (path.find("/usb") != std::string::npos) return BusTypeUsb;
    if (path.find("/ata") != std::string::npos) return BusTypeAta;
    if (path.find("/nvme") != std::string::npos) return BusTypeNvme;
    if (path.find("/mmc") != std::string::npos) return BusTypeSd;
    if (path.find("/virtio") != std::string::npos) return BusTypeVirtual;
    if (path.find("/devices/virtual/") != std::string::npos) return BusTypeVirtual;
    // A SCSI host or target is checked last, since the ATA and USB paths also pass through such
    // folders.
    if (path.find("/host") != std::string::npos || path.find("/target") != std::string::npos) return BusTypeScsi;
    return BusTypeUnknown;
}

std::string DiskDisplayName(const DiskIdentity& identity) {
    const std::string vendor = VendorOrEmpty(identity);
    // Fields are joined with two spaces, then cut to 50 bytes.
    if (vendor.empty()) return Cut(identity.product + "  " + identity.busTypeName);
    return Cut(vendor + "  " + identity.product + "  " + identity.busTypeName);
}

std::string VolumeDescription(const DiskIdentity& identity) {
    const std::string vendor = VendorOrEmpty(identity);
    // On an ATA disk the bus name is left out of the description.
    const bool ata = identity.busType == BusTypeAta;
    if (!vendor.empty())
        return Cut(ata ? vendor + " " + identity.product : vendor + " " + identity.product + " " + identity.busTypeName);
    return Cut(ata ? identity.product : identity.product + " " + identity.busTypeName);
}

bool QueryDescriptor(const EnumerationSources& sources, const std::string& name, DiskIdentity& identity) {
    identity = DiskIdentity{};
    const std::string folder = sources.sysBlock + "/" + name;
    // Any missing attribute below an existing folder reads as empty text, so a disk with no
    // descriptor still returns true.
    if (!PathExists(folder)) return false;
    identity.vendor = TrimDescriptorText(ReadSysfsAttribute(folder + "/device/vendor"));
    identity.product = TrimDescriptorText(ReadSysfsAttribute(folder + "/device/model"));
    if (identity.product.empty()) identity.product = TrimDescriptorText(ReadSysfsAttribute(folder + "/device/name"));
    identity.revision = TrimDescriptorText(ReadSysfsAttribute(folder + "/device/rev"));
    identity.serial = TrimDescriptorText(ReadSysfsAttribute(folder + "/device/serial"));
    if (identity.serial.empty()) identity.serial = TrimDescriptorText(ReadSysfsAttribute(folder + "/serial"));
    if (identity.serial.empty()) identity.serial = TrimDescriptorText(ReadSysfsAttribute(folder + "/wwid"));
    // The resolved path of the sysfs folder carries the chain of buses the disk sits on.
    identity.busType = BusTypeFromSysfsPath(ResolvePath(folder));
    identity.busTypeName = BusTypeName(identity.busType);
    return true;
}

void EnumerateDisks(DeviceList& list, const EnumerationSources& sources) {
    // Only disks that are kept are counted, so disk numbers run 0, 1, 2 without gaps.
    int number = 0;
    for (const std::string& name : ListDirectory(sources.sysBlock)) {
        // The limit is checked before each disk is added, so at most kMaxDisks disks are kept.
        if (list.disks.size() >= kMaxDisks) break;
        if (!IsDiskName(sources.sysBlock, name)) continue;
        EnumeratedDisk d;
        d.name = name;
        d.disk = std::make_unique<CDiskDev>(sources.devDirectory + "/" + name, number);
        d.openError = d.disk->GetOpenError();
        // A disk that cannot be opened is kept only when reading it is merely not permitted, so
        // that the list can say how to get access.
        if (!d.disk->IsOpen() && d.openError != EACCES && d.openError != EPERM) continue;
        const std::string folder = sources.sysBlock + "/" + name;
        d.deviceNumber = ReadSysfsAttribute(folder + "/dev");
        // The kernel counts 512-byte units whatever the disk's own sector size.
        d.sysfsSectorCount = SysfsNumber(folder + "/size");
        // A count this large would overflow when turned into bytes, so it is read as unknown.
        if (d.sysfsSectorCount > UINT64_MAX / 512) d.sysfsSectorCount = 0;
        d.removable = ReadSysfsAttribute(folder + "/removable") == "1";
        QueryDescriptor(sources, name, d.identity);
        d.displayName = DiskDisplayName(d.identity);
        d.kernelPartitions = ReadKernelPartitions(folder, name);
        list.disks.push_back(std::move(d));
        ++number;
    }
}

bool QueryMountPoints(EnumeratedDisk& disk, const EnumerationSources& sources) {
    const std::vector<MountInfoEntry> mounts = ReadMountInfo(sources.mountInfo);
    for (DiskPartition& p : disk.partitions) {
        std::string number;
        for (const KernelPartition& k : disk.kernelPartitions) {
            // When several kernel partitions share a start, the last one listed wins.
            if (k.firstSector == p.firstSector) number = k.deviceNumber;
        }
        // A medium without a partition table is mounted as the disk itself.
        if (number.empty() && p.firstSector == 0) number = disk.deviceNumber;
        if (!number.empty()) p.mountPoint = MountPointOf(number, mounts);
    }
    // True when the mount table could be read and holds entries, whether or not any partition
    // matched.
    return !mounts.empty();
}

void EnumerateVolumes(DeviceList& list, const FileSystemDetector& detector, const EnumerationSources& sources) {
    // With no disks, the floppy drives are not looked at either.
    if (list.disks.empty()) return;
    for (EnumeratedDisk& disk : list.disks) {
        if (!disk.disk->IsOpen()) continue;
        // Clearing first keeps a second call from adding the same partitions twice.
        disk.partitions.clear();
        // A disk whose analysis returns 0 adds no volumes.
        if (CPartitionTableAnalyze(detector).AnalyzePartitions(*disk.disk, disk.partitions) == 0) continue;
        QueryMountPoints(disk, sources);
        for (const DiskPartition& p : disk.partitions) {
            // Only partitions that have a device window to read through become volume records.
            if (p.device) list.volumes.push_back(PartitionVolume(disk, p));
        }
    }
    AddFloppies(list, detector, sources);
    // Mounted volumes first, by mount point; the rest keep their order.
    std::stable_sort(list.volumes.begin(), list.volumes.end(), [](const VolumeRecord& a, const VolumeRecord& b) {
        // Unmounted records compare equal, so the stable sort keeps their enumeration order.
        if (a.mountPoint.empty() != b.mountPoint.empty()) return !a.mountPoint.empty();
        return a.mountPoint < b.mountPoint;
    });
}

bool VolumeMatchesMountPoint(const VolumeRecord& record, const std::string& mountPoint,
                             const std::vector<VolumeRecord>& volumes) {
    if (!record.mountPoint.empty()) return record.mountPoint == mountPoint;
    // Only the first volume mounted at mountPoint is compared; an empty mountPoint never matches.
    auto mounted = std::find_if(volumes.begin(), volumes.end(),
                                [&](const VolumeRecord& v) { return !mountPoint.empty() && v.mountPoint == mountPoint; });
    if (mounted == volumes.end()) return false;
    for (const VolumeExtent& a : record.extents) {
        for (const VolumeExtent& b : mounted->extents) {
            // Disks are compared by enumeration number, not by pointer.
            if (a.disk == nullptr || b.disk == nullptr || a.disk->GetDiskNumber() != b.disk->GetDiskNumber()) continue;
            // Half-open ranges overlap: [100, 200) and [150, 250) match, while [100, 200) and
            // [200, 300) do not.
            if (a.firstSector < b.firstSector + b.sectorCount && b.firstSector < a.firstSector + a.sectorCount)
                return true;
        }
    }
    return false;
}

}  // namespace quarra
