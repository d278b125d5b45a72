/*
 * Checks the two window devices over a memory base. CPartitionDevice shows a fixed range of the
 * base's sectors and checks each request against that range before touching the base. CVolumeDev
 * runs from a start sector to the base's end and leaves the end check to the base. Sector n of a
 * window is sector start + n of the base, which the stamped reads confirm.
 */
#include <gtest/gtest.h>

#include "SectorStamp.h"
#include "storage/MemoryStorageDevice.h"
#include "storage/PartitionDevice.h"
#include "storage/VolumeDev.h"

namespace quarra {
namespace {

using testing::HoldsStamped;
using testing::StampedSectors;

TEST(PartitionDeviceTest, RequestsMustLieWhollyInsideTheWindow) {
    CMemoryStorageDevice base(StampedSectors(0, 200, 'B'));
    // This is a window of 50 sectors starting at base sector 100, so window sector 46 is base
    // sector 146.
    CPartitionDevice partition(&base, 100, 50);
    EXPECT_EQ(partition.GetSectorCount(), 50u);
    EXPECT_EQ(partition.GetDeviceType(), DevTypePartition);

    std::vector<uint8_t> buffer(4 * SectorSize);
    ASSERT_TRUE(partition.ReadSectors(buffer.data(), 46, 4));
    EXPECT_TRUE(HoldsStamped(buffer.data(), 146, 4, 'B'));

    const struct {
        uint64_t first, count;
    } refused[] = {{47, 4}, {49, 2}, {50, 1}, {UINT64_MAX, 2}, {1, UINT64_MAX}};
    const uint64_t callsBefore = base.ReadCalls();
    for (const auto& r : refused) EXPECT_FALSE(partition.ReadSectors(buffer.data(), r.first, r.count)) << r.first;
    EXPECT_EQ(base.ReadCalls(), callsBefore);  // refused without reading
}

TEST(VolumeDevTest, RunsFromItsStartToTheBaseEnd) {
    CMemoryStorageDevice base(StampedSectors(0, 100, 'B'));
    CVolumeDev volume(&base, 30);
    EXPECT_EQ(volume.GetSectorCount(), 70u);
    EXPECT_EQ(volume.GetDeviceType(), DevTypeVolume);
    std::vector<uint8_t> buffer(2 * SectorSize);
    ASSERT_TRUE(volume.ReadSectors(buffer.data(), 68, 2));
    EXPECT_TRUE(HoldsStamped(buffer.data(), 98, 2, 'B'));
    // Window sector 70 is base sector 100, one past the base's 100 sectors.
    EXPECT_FALSE(volume.ReadSectors(buffer.data(), 70, 1));  // the base refuses
    EXPECT_FALSE(volume.ReadSectors(buffer.data(), UINT64_MAX - 10, 1));

    // A start past the base's 100 sectors gives an empty volume rather than a wrapped-around
    // count.
    CVolumeDev pastEnd(&base, 150);
    EXPECT_EQ(pastEnd.GetSectorCount(), 0u);
}

}  // namespace
}  // namespace quarra
