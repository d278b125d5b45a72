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

TEST(DynamicVolumeListTest, SpannedVolumeOfTwoImageDisksIsListedOnceWithBothDisks) {
    LdmImageBuilder b;
    b.AddDisk("0b2c4d6e-8f10-4a2b-9c3d-4e5f60718293", 100);
    b.AddDisk("1b2c4d6e-8f10-4a2b-9c3d-4e5f60718293", 100);
    LdmVolumeSpec v;
    v.size = 150;
    v.tag = 0x33;
    v.components = {LdmComponentSpec{kConcatenated, {{0, 10, 90, 0}, {1, 0, 60, 90}}}};
    b.AddVolume(v);
    testing::TempDir dir;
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
        list.disks.push_back(std::move(d));
        ++n;
    }
    std::vector<std::unique_ptr<IDynamicDevice>> owner;
    AppendDynamicVolumes(list, owner, {});
    ASSERT_EQ(list.volumes.size(), 1u);
    ASSERT_EQ(owner.size(), 1u);
    const VolumeRecord& r = list.volumes[0];
    EXPECT_EQ(r.device, owner[0].get());
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.fileSystemType, 3);
    ASSERT_EQ(r.extents.size(), 2u);
    EXPECT_EQ(r.extents[0].disk, list.disks[0].disk.get());
    EXPECT_EQ(r.extents[0].firstSector, testing::kLdmLogicalStart + 10);
    EXPECT_EQ(r.extents[1].disk, list.disks[1].disk.get());
    EXPECT_EQ(r.extents[1].sectorCount, 60u);
    EXPECT_EQ(r.description, "ACME  Disk0;Disk1 " + BusTypeName(BusTypeScsi));
    std::vector<uint8_t> sectors(150 * SectorSize);
    ASSERT_TRUE(r.device->ReadSectors(sectors.data(), 0, 150));
    EXPECT_TRUE(testing::HoldsStamped(sectors.data(), 0, 150, 0x33));
}

}  // namespace
}  // namespace quarra
