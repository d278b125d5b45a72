// Dynamic volumes of disk-image files entering the volume list.
#include <gtest/gtest.h>

#include <fstream>

#include "storage/DynamicVolumeList.h"
#include "storage/LdmImageBuilder.h"

namespace quarra {
namespace {

using testing::kConcatenated;
using testing::LdmComponentSpec;
using testing::LdmImageBuilder;
using testing::LdmVolumeSpec;

// Each LdmPart is read here as {disk, start in the disk's data area, length, volume offset}:
// volume 0x33 takes 90 sectors from disk 0 at 10, then 60 from disk 1 at 0 as volume sectors
// 90-149.
TEST(DynamicVolumeListTest, VolumesOfImageDisksListedOnceWithTheirDisksAndMounts) {
    LdmImageBuilder b;
    b.AddDisk("0b2c4d6e-8f10-4a2b-9c3d-4e5f60718293", 100);
    b.AddDisk("1b2c4d6e-8f10-4a2b-9c3d-4e5f60718293", 100);
    LdmVolumeSpec v;
    v.size = 150;
    v.tag = 0x33;
    v.components = {LdmComponentSpec{kConcatenated, {{0, 10, 90, 0}, {1, 0, 60, 90}}}};
    b.AddVolume(v);
    LdmVolumeSpec simple;
    simple.name = "Simple";
    simple.size = 20;
    // The second volume is 20 sectors on disk 1 starting at 70, right after the 60 sectors used by
    // the first volume.
    simple.components = {LdmComponentSpec{kConcatenated, {{1, 70, 20, 0}}}};
    b.AddVolume(simple);
    testing::TempDir dir;
    EnumerationSources sources;
    sources.mountInfo = (dir.Path() / "mountinfo").string();
    // Only device 8:17 is mounted at /mnt/dyn; the 8:18 line must not give any volume a mount
    // point.
    std::ofstream(sources.mountInfo) << "36 35 8:17 / /mnt/dyn rw,relatime - ntfs3 /dev/sdb1 rw\n"
                                     << "37 35 8:18 / /mnt/other rw,relatime - ext4 /dev/sdb2 rw\n";
    DeviceList list;
    const char* vendors[] = {"ACME", "(Standard disk drives)"};
    const int buses[] = {BusTypeAta, BusTypeScsi};
    int n = 0;
    for (const auto& image : b.Build()) {
        const std::string path = (dir.Path() / ("disk" + std::to_string(n) + ".img")).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        EnumeratedDisk d;
        d.disk = std::make_unique<CDiskDev>(path, n);
        d.identity.vendor = vendors[n];
        d.identity.product = "Disk" + std::to_string(n);
        d.identity.busType = buses[n];
        d.identity.busTypeName = BusTypeName(buses[n]);
        // The kernel lists the one-piece volume as a partition of its disk.
        if (n == 1) d.kernelPartitions = {{testing::kLdmLogicalStart + 70, "8:17"}, {0, "8:18"}};
        list.disks.push_back(std::move(d));
        ++n;
    }
    std::vector<std::unique_ptr<IDynamicDevice>> owner;
    // owner receives the IDynamicDevice objects, and each record's device points into it, so owner
    // must outlive every use of list.volumes.
    AppendDynamicVolumes(list, owner, {}, sources);
    ASSERT_EQ(list.volumes.size(), 2u);
    ASSERT_EQ(owner.size(), 2u);
    EXPECT_EQ(list.volumes[1].mountPoint, "/mnt/dyn");
    EXPECT_EQ(list.volumes[1].extents.size(), 1u);
    EXPECT_EQ(list.volumes[0].mountPoint, "");
    const VolumeRecord& r = list.volumes[0];
    EXPECT_EQ(r.device, owner[0].get());
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.fileSystemType, 3);
    ASSERT_EQ(r.extents.size(), 2u);
    EXPECT_EQ(r.extents[0].disk, list.disks[0].disk.get());
    EXPECT_EQ(r.extents[0].firstSector, testing::kLdmLogicalStart + 10);
    EXPECT_EQ(r.extents[1].disk, list.disks[1].disk.get());
    EXPECT_EQ(r.extents[1].sectorCount, 60u);
    // The vendor of the first disk, two spaces, both products joined by ';', and the bus name of
    // the second disk. The vendor "(Standard disk drives)" on disk 1 does not appear.
    EXPECT_EQ(r.description, "ACME  Disk0;Disk1 " + BusTypeName(BusTypeScsi));
    std::vector<uint8_t> sectors(150 * SectorSize);
    // One read across the join of the two disks; every one of the 150 sectors carries its own
    // stamp with tag 0x33.
    ASSERT_TRUE(r.device->ReadSectors(sectors.data(), 0, 150));
    EXPECT_TRUE(testing::HoldsStamped(sectors.data(), 0, 150, 0x33));
}

}  // namespace
}  // namespace quarra
