/*
 * Tests CBufferStorageDevice, which holds a sliding window of recent sectors in a ring of equal
 * chunks and passes other reads to a fallback device. Ring copies and fallback sectors carry
 * different stamp tags, so each check shows where every sector of a read came from. The tests
 * cover filling and wrapping the ring, reads across the ring's end, and the cases where Init or a
 * read fails.
 */
#include "storage/BufferStorageDevice.h"

#include <gtest/gtest.h>

#include "SectorStamp.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using testing::HoldsStamped;
using testing::StampedSectors;

constexpr uint8_t RingTag = 'R';
constexpr uint8_t FallbackTag = 'F';

// Appends the chunks that follow the last one held, each stamped so that reads can
// tell the ring's copy from the fallback device's.
void AppendChunks(CBufferStorageDevice& ring, uint64_t firstSector, uint64_t chunkSectors, uint64_t chunks) {
    for (uint64_t i = 0; i < chunks; ++i)
        ring.AppendChunk(StampedSectors(firstSector + i * chunkSectors, chunkSectors, RingTag).data());
}

class BufferStorageDeviceTest : public ::testing::Test {
protected:
    // The fallback holds sectors 0 to 21999, past the read of sector 21000 below. The buffer fits
    // 20000 sectors, the largest read, which is the whole window of 20 chunks of 1000.
    CMemoryStorageDevice m_fallback{StampedSectors(0, 22000, FallbackTag)};
    CBufferStorageDevice m_ring;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(20000 * SectorSize);
};

TEST_F(BufferStorageDeviceTest, ServesHeldSectorsAndFallsBackForTheRest) {
    // This sets a window of 20 chunks of 1000 sectors starting at sector 0. Three chunks hold 3000
    // sectors, short of the 20000 that make the ring full.
    ASSERT_TRUE(m_ring.Init(0, &m_fallback, 1000, 20));
    AppendChunks(m_ring, 0, 1000, 3);
    EXPECT_FALSE(m_ring.IsFull());
    EXPECT_EQ(m_ring.GetWindowStart(), 0u);
    EXPECT_EQ(m_ring.GetSectorCount(), 3000u);

    ASSERT_TRUE(m_ring.ReadSectors(m_buffer.data(), 0, 3000));
    EXPECT_TRUE(HoldsStamped(m_buffer.data(), 0, 3000, RingTag));
    ASSERT_TRUE(m_ring.ReadSectors(m_buffer.data(), 3000, 1));
    EXPECT_TRUE(HoldsStamped(m_buffer.data(), 3000, 1, FallbackTag));
    // Partly held: the whole request goes to the fallback device.
    ASSERT_TRUE(m_ring.ReadSectors(m_buffer.data(), 2999, 2));
    EXPECT_TRUE(HoldsStamped(m_buffer.data(), 2999, 2, FallbackTag));

    // With 21 chunks appended, the window is sectors 1000 to 20999, so reads of sector 999 or
    // 21000, each just outside it, come from the fallback.
    AppendChunks(m_ring, 3000, 1000, 18);  // 21 chunks in all: the oldest one is gone
    EXPECT_TRUE(m_ring.IsFull());
    EXPECT_EQ(m_ring.GetWindowStart(), 1000u);
    EXPECT_EQ(m_ring.GetSectorCount(), 20000u);
    ASSERT_TRUE(m_ring.ReadSectors(m_buffer.data(), 999, 1));
    EXPECT_TRUE(HoldsStamped(m_buffer.data(), 999, 1, FallbackTag));
    ASSERT_TRUE(m_ring.ReadSectors(m_buffer.data(), 1000, 20000));
    EXPECT_TRUE(HoldsStamped(m_buffer.data(), 1000, 20000, RingTag));
    ASSERT_TRUE(m_ring.ReadSectors(m_buffer.data(), 21000, 1));
    EXPECT_TRUE(HoldsStamped(m_buffer.data(), 21000, 1, FallbackTag));
}

// A small ring wrapped many times: every request that lies inside the window,
// including those running across the ring's end, comes back in sector order.
TEST_F(BufferStorageDeviceTest, ReadsAcrossTheRingEndKeepSectorOrder) {
    constexpr uint64_t Chunk = 4, Chunks = 3, Start = 500;
    ASSERT_TRUE(m_ring.Init(Start, &m_fallback, Chunk, Chunks));
    for (uint64_t appended = 1; appended <= 8; ++appended) {
        AppendChunks(m_ring, Start + (appended - 1) * Chunk, Chunk, 1);
        // Example: after 5 chunks, held = min(5, 3) * 4 = 12 and the window starts at 500 + 5 * 4
        // - 12 = 508, so it covers sectors 508 to 519.
        const uint64_t held = std::min(appended, Chunks) * Chunk;
        const uint64_t windowStart = Start + appended * Chunk - held;
        ASSERT_EQ(m_ring.GetWindowStart(), windowStart);
        // Every start and length inside the window is tried, so reads that begin in each ring slot
        // are checked, including those that wrap past the ring's end.
        for (uint64_t first = windowStart; first < windowStart + held; ++first) {
            for (uint64_t count = 1; first + count <= windowStart + held; ++count) {
                ASSERT_TRUE(m_ring.ReadSectors(m_buffer.data(), first, count));
                ASSERT_TRUE(HoldsStamped(m_buffer.data(), first, count, RingTag))
                    << "appended " << appended << " first " << first << " count " << count;
            }
        }
    }
}

TEST_F(BufferStorageDeviceTest, NothingHeldMeansNothingServedFromTheRing) {
    EXPECT_FALSE(m_ring.ReadSectors(m_buffer.data(), 0, 1));  // not initialised
    EXPECT_FALSE(m_ring.Init(0, &m_fallback, 0, 20));
    EXPECT_FALSE(m_ring.Init(0, &m_fallback, 1000, 0));
    // Four chunks of UINT64_MAX / 2 sectors cannot be counted in 64 bits, and Init refuses them as
    // it refuses zero-sized chunks or a zero chunk count.
    EXPECT_FALSE(m_ring.Init(0, &m_fallback, UINT64_MAX / 2, 4));

    ASSERT_TRUE(m_ring.Init(0, &m_fallback, 8, 2));
    ASSERT_TRUE(m_ring.ReadSectors(m_buffer.data(), 0, 1));  // empty ring: the fallback answers
    EXPECT_TRUE(HoldsStamped(m_buffer.data(), 0, 1, FallbackTag));

    // Calling Init again on the same device succeeds and starts an empty ring. With no fallback, a
    // sector the ring does not hold cannot be read.
    ASSERT_TRUE(m_ring.Init(0, nullptr, 8, 2));
    EXPECT_FALSE(m_ring.ReadSectors(m_buffer.data(), 0, 1));
    AppendChunks(m_ring, 0, 8, 1);
    EXPECT_TRUE(m_ring.ReadSectors(m_buffer.data(), 0, 8));
    EXPECT_FALSE(m_ring.ReadSectors(m_buffer.data(), 8, 1));  // no fallback

    EXPECT_TRUE(m_ring.Close());
    EXPECT_FALSE(m_ring.ReadSectors(m_buffer.data(), 0, 1));
    EXPECT_EQ(m_ring.GetSectorCount(), 0u);
}

}  // namespace
}  // namespace quarra
