// Whatever this machine has: enumeration must neither crash nor list a disk it cannot account for.
#include <gtest/gtest.h>

#include "storage/DeviceEnumerator.h"

namespace quarra {
namespace {

TEST(EnumerationSmoke, RealMachineListsOnlyDisksItCanReadOrExplain) {
    DeviceList list;
    EnumerateDisks(list);
    EnumerateVolumes(list, {});
    for (const EnumeratedDisk& d : list.disks) {
        SCOPED_TRACE(d.name);
        EXPECT_FALSE(d.name.empty());
        // A disk is either open for reading or carries the reason it is not.
        EXPECT_TRUE((d.disk && d.disk->IsOpen()) || d.openError != 0);
    }
    for (const VolumeRecord& v : list.volumes) {
        ASSERT_NE(v.device, nullptr);
        EXPECT_GT(v.device->GetSectorCount(), 0u);
    }
}

}  // namespace
}  // namespace quarra
