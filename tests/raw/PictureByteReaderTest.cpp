#include <gtest/gtest.h>

#include <vector>

#include "raw/RawByteReader.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

// Byte i of the device is i mod 251, so any offset's value is known.
std::vector<uint8_t> Pattern(size_t sectors) {
    std::vector<uint8_t> bytes(sectors * SectorSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i % 251);
    return bytes;
}
uint8_t PatternAt(uint64_t deviceOffset) { return static_cast<uint8_t>(deviceOffset % 251); }

// Fails every read that touches sectors [badFirst, badEnd).
class PartlyUnreadableDevice : public CMemoryStorageDevice {
public:
    PartlyUnreadableDevice(std::vector<uint8_t> bytes, uint64_t badFirst, uint64_t badEnd)
        : CMemoryStorageDevice(std::move(bytes)), m_badFirst(badFirst), m_badEnd(badEnd) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first < m_badEnd && first + count > m_badFirst) return false;
        return CMemoryStorageDevice::ReadSectors(buffer, first, count);
    }

private:
    uint64_t m_badFirst, m_badEnd;
};

TEST(PictureByteReader, FieldsAcrossWindowsAndBothByteOrders) {
    CMemoryStorageDevice device(Pattern(2200));
    const uint64_t start = 3, base = start * SectorSize;
    CRawByteReader reader(device, start);
    // A field that starts in the last bytes of a window comes from the extra sector loaded with it.
    const uint64_t edge = CRawByteReader::WindowBytes - 2;
    const uint32_t le = PatternAt(base + edge) | PatternAt(base + edge + 1) << 8 | PatternAt(base + edge + 2) << 16 |
                        uint32_t(PatternAt(base + edge + 3)) << 24;
    EXPECT_EQ(reader.U32(edge, ByteOrder::Little), le);
    EXPECT_EQ(reader.BE16(edge), PatternAt(base + edge) << 8 | PatternAt(base + edge + 1));
    EXPECT_EQ(reader.U8(CRawByteReader::WindowBytes + 7), PatternAt(base + CRawByteReader::WindowBytes + 7));
    EXPECT_EQ(reader.U8(11), PatternAt(base + 11));  // back to the first window
    EXPECT_EQ(reader.At(edge, 514), nullptr);       // longer than one window can guarantee
}

TEST(PictureByteReader, NothingPastTheDeviceEndOrTheLimit) {
    CMemoryStorageDevice device(Pattern(1100));
    const uint64_t start = 1000;  // 100 sectors before the end: the full window read fails
    CRawByteReader reader(device, start);
    const uint64_t available = 100 * SectorSize;
    EXPECT_EQ(reader.BytesToDeviceEnd(), available);
    EXPECT_EQ(reader.U8(available - 1), PatternAt(start * SectorSize + available - 1));
    EXPECT_FALSE(reader.U8(available));
    EXPECT_FALSE(reader.U16(available - 1, ByteOrder::Big));
    EXPECT_EQ(reader.Window(available - 10).size(), 10u);

    reader.SetLimit(1000);
    EXPECT_TRUE(reader.U32(996, ByteOrder::Little));
    EXPECT_FALSE(reader.U32(997, ByteOrder::Little));
    EXPECT_EQ(reader.Window(900).size(), 100u);
    reader.SetLimit(UINT64_MAX);  // never beyond the device
    EXPECT_EQ(reader.Limit(), available);

    CRawByteReader pastEnd(device, 5000);
    EXPECT_EQ(pastEnd.BytesToDeviceEnd(), 0u);
    EXPECT_FALSE(pastEnd.U8(0));
}

TEST(PictureByteReader, UnreadableWindowGivesNothingAndLeavesNoStaleBytes) {
    // The second window (sectors 1024 on) cannot be read at all.
    PartlyUnreadableDevice device(Pattern(4000), 1024, 4000);
    CRawByteReader reader(device, 0);
    EXPECT_EQ(reader.U8(5), PatternAt(5));
    EXPECT_FALSE(reader.U8(CRawByteReader::WindowBytes + 5));
    EXPECT_TRUE(reader.Window(CRawByteReader::WindowBytes).empty());
    EXPECT_EQ(reader.U8(6), PatternAt(6));
    // The first window's extra sector lies in the bad range, so it is read short: its own bytes still come.
    EXPECT_EQ(reader.U8(CRawByteReader::WindowBytes - 1), PatternAt(CRawByteReader::WindowBytes - 1));
}

}  // namespace
}  // namespace quarra
