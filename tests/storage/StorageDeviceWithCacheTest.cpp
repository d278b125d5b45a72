#include "storage/StorageDeviceWithCache.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

// Every sector carries its own number, so a sector served from the wrong place shows.
std::vector<uint8_t> StampedSectors(uint64_t sectors) {
    std::vector<uint8_t> bytes(sectors * SectorSize);
    for (uint64_t s = 0; s < sectors; ++s)
        for (uint32_t o = 0; o < SectorSize; o += 8) std::memcpy(&bytes[s * SectorSize + o], &s, 8);
    return bytes;
}

class FlakyDevice : public CMemoryStorageDevice {
public:
    using CMemoryStorageDevice::CMemoryStorageDevice;
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (failing) {
            std::memset(buffer, 0xEE, count * SectorSize);  // a failed read may leave anything behind
            return false;
        }
        return CMemoryStorageDevice::ReadSectors(buffer, first, count);
    }
    bool failing = false;
};

TEST(StorageDeviceWithCache, ReadsGoToTheDeviceUntilABlockIsLoaded) {
    CMemoryStorageDevice device(StampedSectors(3000));
    CStorageDeviceWithCache cache(&device);
    EXPECT_EQ(cache.GetDeviceType(), DevTypeCache);
    EXPECT_EQ(cache.GetSectorCount(), 3000u);

    std::vector<uint8_t> out(10 * SectorSize);
    ASSERT_TRUE(cache.ReadSectors(out.data(), 100, 10));
    EXPECT_EQ(device.SectorsRead(), 10u);
    EXPECT_EQ(0, std::memcmp(out.data(), device.Bytes().data() + 100 * SectorSize, out.size()));
    EXPECT_FALSE(cache.ReadSectors(out.data(), 2995, 10));  // past the end, as the device answers
}

TEST(StorageDeviceWithCache, ServesOnlyRequestsStartingInsideTheWindowFromMemory) {
    struct Case {
        uint64_t first, count, sectorsFromDevice;
    };
    const Case cases[] = {
        {5100, 100, 0},   // inside the window
        {5000, 1000, 0},  // exactly the window
        {4990, 20, 20},   // starts before the window: all from the device
        {5990, 20, 10},   // runs past the window's end: head from memory
        {6000, 5, 5},     // just behind the window
    };
    CMemoryStorageDevice device(StampedSectors(8000));
    CStorageDeviceWithCache cache(&device);
    ASSERT_TRUE(cache.LoadBlock(5));
    EXPECT_EQ(device.SectorsRead(), 1000u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const uint64_t before = device.SectorsRead();
        std::vector<uint8_t> out(c.count * SectorSize);
        ASSERT_TRUE(cache.ReadSectors(out.data(), c.first, c.count));
        EXPECT_EQ(device.SectorsRead() - before, c.sectorsFromDevice);
        EXPECT_EQ(0, std::memcmp(out.data(), device.Bytes().data() + c.first * SectorSize, out.size()));
    }
}

TEST(StorageDeviceWithCache, PeeksOnlyAtSectorsTheWindowHoldsWhole) {
    CMemoryStorageDevice device(StampedSectors(2500));
    CStorageDeviceWithCache cache(&device);
    EXPECT_EQ(cache.PeekSectors(0, 1), nullptr);  // nothing loaded yet
    ASSERT_TRUE(cache.LoadBlock(2));               // sectors 2000-2499: a short last block
    struct Case {
        uint64_t first, count;
        bool held;
    };
    const Case cases[] = {{2000, 500, true}, {2499, 1, true}, {2100, 10, true}, {1999, 2, false},
                          {2499, 2, false},  {2500, 1, false}, {2000, 0, false}, {2000, UINT64_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        const uint8_t* view = cache.PeekSectors(c.first, c.count);
        ASSERT_EQ(view != nullptr, c.held);
        if (view) {
            EXPECT_EQ(0, std::memcmp(view, device.Bytes().data() + c.first * SectorSize, c.count * SectorSize));
        }
    }
    EXPECT_EQ(device.SectorsRead(), 500u);  // peeking never reads
}

TEST(StorageDeviceWithCache, BlocksCoverTheDeviceAndTheLastOneIsShort) {
    CMemoryStorageDevice device(StampedSectors(2500));
    CStorageDeviceWithCache cache(&device);
    EXPECT_TRUE(cache.IsValidBlock(0));
    EXPECT_TRUE(cache.IsValidBlock(2));
    EXPECT_FALSE(cache.IsValidBlock(3));
    EXPECT_FALSE(cache.IsValidBlock(-1));
    EXPECT_FALSE(cache.LoadBlock(3));
    EXPECT_EQ(device.SectorsRead(), 0u);

    ASSERT_TRUE(cache.LoadBlock(1));
    ASSERT_TRUE(cache.LoadBlock(2));
    EXPECT_EQ(device.SectorsRead(), 1500u);
    // The window's tail past the device's end never serves the previous block's bytes.
    std::vector<uint8_t> out(20 * SectorSize);
    EXPECT_FALSE(cache.ReadSectors(out.data(), 2600, 1));
    EXPECT_FALSE(cache.ReadSectors(out.data(), 2490, 20));
    ASSERT_TRUE(cache.ReadSectors(out.data(), 2490, 10));
    EXPECT_EQ(0, std::memcmp(out.data(), device.Bytes().data() + 2490 * SectorSize, 10 * SectorSize));
}

TEST(StorageDeviceWithCache, SetBlockSizeDropsTheCachedBlock) {
    CMemoryStorageDevice device(StampedSectors(8000));
    CStorageDeviceWithCache cache(&device);
    ASSERT_TRUE(cache.LoadBlock(5));
    ASSERT_TRUE(cache.SetBlockSize(100));
    EXPECT_EQ(cache.GetCurrentBlock(), -1);
    const uint64_t before = device.SectorsRead();
    std::vector<uint8_t> out(SectorSize);
    ASSERT_TRUE(cache.ReadSectors(out.data(), 5100, 1));
    EXPECT_EQ(device.SectorsRead() - before, 1u);
    EXPECT_TRUE(cache.IsValidBlock(79));
    EXPECT_FALSE(cache.IsValidBlock(80));
    cache.SetBlockSize(0);
    EXPECT_FALSE(cache.IsValidBlock(0));
}

TEST(StorageDeviceWithCache, UnreadableBlockIsCachedAsZerosNotAsThePreviousBlock) {
    FlakyDevice device(StampedSectors(3000));
    CStorageDeviceWithCache cache(&device);
    ASSERT_TRUE(cache.LoadBlock(1));
    device.failing = true;
    EXPECT_TRUE(cache.LoadBlock(2));  // the scan goes on with the block
    std::vector<uint8_t> out(1000 * SectorSize, 0x55);
    ASSERT_TRUE(cache.ReadSectors(out.data(), 2000, 1000));
    EXPECT_EQ(std::vector<uint8_t>(out.size(), 0), out);
}

TEST(StorageDeviceWithCache, AdoptedBlockIsServedWithoutReadingUntilTheWindowMoves) {
    CMemoryStorageDevice device(StampedSectors(3000));
    CStorageDeviceWithCache cache(&device);
    const std::vector<uint8_t> block(device.Bytes().begin() + 1000 * SectorSize,
                                     device.Bytes().begin() + 2000 * SectorSize);
    ASSERT_TRUE(cache.AdoptBlock(1, block.data()));
    std::vector<uint8_t> out(2 * SectorSize);
    ASSERT_TRUE(cache.ReadSectors(out.data(), 1500, 1));
    EXPECT_EQ(device.SectorsRead(), 0u);
    EXPECT_EQ(0, std::memcmp(out.data(), device.Bytes().data() + 1500 * SectorSize, SectorSize));
    EXPECT_FALSE(cache.AdoptBlock(3, block.data()));
    EXPECT_FALSE(cache.AdoptBlock(2, nullptr));

    // Loading a block afterwards serves the cache's own copy, not the adopted bytes.
    ASSERT_TRUE(cache.LoadBlock(0));
    ASSERT_TRUE(cache.ReadSectors(out.data(), 999, 2));
    EXPECT_EQ(0, std::memcmp(out.data(), device.Bytes().data() + 999 * SectorSize, 2 * SectorSize));
}

}  // namespace
}  // namespace quarra
