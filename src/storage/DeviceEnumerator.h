#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/DiskDev.h"
#include "storage/PartitionTable.h"
#include "storage/VolumeDevice.h"

namespace quarra {

// Storage bus codes of a disk's descriptor; only 1 to 8 have names.
enum BusTypeCode : int {
    BusTypeUnknown = 0,
    BusTypeScsi = 1,
    BusTypeAta = 3,
    BusTypeUsb = 7,
    BusTypeSd = 12,
    BusTypeMmc = 13,
    BusTypeVirtual = 14,
    BusTypeNvme = 17,
};

struct DiskIdentity {
    int busType = BusTypeUnknown;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    std::string busTypeName;
};

// Where the enumeration looks; tests point these at a tree of their own.
struct EnumerationSources {
    std::string sysBlock = "/sys/block";
    std::string devDirectory = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
    std::string floppyA = "/dev/fd0";
    std::string floppyB = "/dev/fd1";
};

// A partition as the kernel knows it: where it starts and its device number.
struct KernelPartition {
    uint64_t firstSector = 0;
    std::string deviceNumber;  // "major:minor"
};

struct EnumeratedDisk {
    std::unique_ptr<CDiskDev> disk;
    int openError = 0;  // errno when the disk could not be opened (EACCES: not root, not in "disk")
    // The size the kernel states (512-byte units), known even when the disk cannot be opened; 0 when
    // it states none.
    uint64_t sysfsSectorCount = 0;
    std::string name;  // "sdb"
    std::string deviceNumber;
    bool removable = false;
    DiskIdentity identity;
    std::string displayName;  // "vendor  product  bus", at most 50 bytes
    std::vector<KernelPartition> kernelPartitions;
    DiskPartitionList partitions;  // owns the windows the volume records read through
};

struct VolumeExtent {
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    CDiskDev* disk = nullptr;
};

// One entry of the volume list. Does not own its device.
struct VolumeRecord {
    IStorageDev* device = nullptr;
    int kind = 0;  // 0 partition of a basic disk or floppy, 1 dynamic volume
    int fileSystemType = 7;
    std::string mountPoint;  // stands for the drive letter; empty when not mounted
    char floppyLetter = 0;   // 'A' or 'B' for a floppy drive
    std::u16string label;    // at most 128 units
    bool floppy = false;
    std::vector<VolumeExtent> extents;  // at most 32
    std::string description;            // the disk the volume lives on, at most 50 bytes
    bool usb = false;
};

// Everything the drive list shows, and the devices behind it.
struct DeviceList {
    std::vector<EnumeratedDisk> disks;
    std::vector<std::unique_ptr<CVolumeDevice>> floppies;
    std::vector<VolumeRecord> volumes;
};

// The spaced-out text of a descriptor field: ends at its first double space (keeping one space),
// leading spaces dropped.
std::string TrimDescriptorText(const std::string& text);
std::string BusTypeName(int busType);
// Bus of a disk from its resolved sysfs path.
int BusTypeFromSysfsPath(const std::string& path);
std::string DiskDisplayName(const DiskIdentity& identity);
std::string VolumeDescription(const DiskIdentity& identity);
// Reads vendor, product, revision, serial and bus of /sys/block/<name>. False when there is no such disk.
bool QueryDescriptor(const EnumerationSources& sources, const std::string& name, DiskIdentity& identity);

// Whole disks: sd*, nvme*n*, mmcblk*, vd*, hd*, and loop* with a backing file, in name order.
void EnumerateDisks(DeviceList& list, const EnumerationSources& sources = {});
// Partitions of every opened disk, then the floppy drives; mounted volumes first, by mount point.
void EnumerateVolumes(DeviceList& list, const FileSystemDetector& detector, const EnumerationSources& sources = {});
// Sets the mount point of each partition from the kernel's partition of the same start.
bool QueryMountPoints(EnumeratedDisk& disk, const EnumerationSources& sources);
// The record is mounted at mountPoint, or is unmounted and overlaps on the same disk the volume
// that is mounted there.
bool VolumeMatchesMountPoint(const VolumeRecord& record, const std::string& mountPoint,
                             const std::vector<VolumeRecord>& volumes);

}  // namespace quarra
