/*
 * Checks CVolumeDevice, which reads sectors from a drive letter. FloppyPath maps only A and B, in
 * either case, to /dev/fd0 and /dev/fd1. A volume built from a letter alone fails to open:
 * non-letters give EINVAL and other letters give ENODEV. Given an explicit image path, the device
 * is usable straight after construction with no Open call, so its sector count, media type and
 * bounds checks can be read from a stamped 2880-sector file. Close followed by Open on the same
 * object must make reads work again.
 */
#include "storage/VolumeDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "SectorStamp.h"
#include "storage/DiskDev.h"

namespace quarra {
namespace {

using testing::HoldsStamped;
using testing::StampedSectors;
using testing::TempDir;

TEST(VolumeDeviceTest, OnlyFloppyLettersMapToADevice) {
    EXPECT_EQ(CVolumeDevice::FloppyPath('A'), "/dev/fd0");
    EXPECT_EQ(CVolumeDevice::FloppyPath('b'), "/dev/fd1");
    for (char letter : {'C', 'z'}) EXPECT_EQ(CVolumeDevice::FloppyPath(letter), "") << letter;

    const struct {
        char letter;
        int error;
    } cases[] = {{'1', EINVAL}, {'%', EINVAL}, {'\0', EINVAL}, {'[', EINVAL}, {'C', ENODEV}, {'q', ENODEV}};
    for (const auto& c : cases) {
        CVolumeDevice volume(c.letter);
        // The letter is printed as a number so that characters such as '\0' and '%' stay readable
        // in a failure message.
        EXPECT_FALSE(volume.Open()) << int(c.letter);
        EXPECT_EQ(volume.GetOpenError(), c.error) << int(c.letter);
        EXPECT_EQ(volume.GetSectorCount(), 0u);
        EXPECT_EQ(volume.GetMediaType(), MediaTypeUnknown);
        uint8_t sector[SectorSize];
        EXPECT_FALSE(volume.ReadSectors(sector, 0, 1));
    }
}

TEST(VolumeDeviceTest, FloppyImageReadsUntilItsEnd) {
    TempDir dir;
    const auto image = dir.Path() / "floppy.img";
    {
        // 2880 stamped sectors make up the whole image, so the read at 2876 can be checked against
        // sectors 2876 to 2879.
        const auto bytes = StampedSectors(0, 2880, 'F');
        std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    CVolumeDevice volume('a', image.string());
    ASSERT_EQ(volume.GetOpenError(), 0);
    EXPECT_EQ(volume.GetDeviceType(), DevTypeVolume);
    EXPECT_EQ(volume.GetSectorCount(), 2880u);
    EXPECT_EQ(volume.GetMediaType(), MediaTypeFloppy);

    std::vector<uint8_t> buffer(4 * SectorSize);
    ASSERT_TRUE(volume.ReadSectors(buffer.data(), 2876, 4));
    EXPECT_TRUE(HoldsStamped(buffer.data(), 2876, 4, 'F'));
    EXPECT_FALSE(volume.ReadSectors(buffer.data(), 2878, 4));  // runs past the medium
    // UINT64_MAX as the first sector must be refused, even though first plus count wraps to 0.
    EXPECT_FALSE(volume.ReadSectors(buffer.data(), UINT64_MAX, 1));

    // Close must stop reads, and Open must make the same object readable again.
    EXPECT_TRUE(volume.Close());
    EXPECT_FALSE(volume.ReadSectors(buffer.data(), 0, 1));
    EXPECT_TRUE(volume.Open());
    EXPECT_TRUE(volume.ReadSectors(buffer.data(), 0, 1));
}

}  // namespace
}  // namespace quarra
