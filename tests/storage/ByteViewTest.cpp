#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "storage/ByteView.h"

namespace quarra {
namespace {

// High bits set in every other byte, so a field assembled through a signed int would come out wrong.
constexpr std::array<uint8_t, 16> kBytes = {0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0x88,
                                            0x09, 0x8A, 0x0B, 0x8C, 0x0D, 0x8E, 0x0F, 0x90};

struct RangeCase {
    size_t size, offset, length;
    bool fits;
};

// Offsets and lengths whose naive sum wraps past SIZE_MAX back into the buffer are the ones that matter.
constexpr RangeCase kRanges[] = {
    {0, 0, 0, true},
    {0, 0, 1, false},
    {0, 1, 0, false},
    {16, 16, 0, true},
    {16, 17, 0, false},
    {16, 12, 4, true},
    {16, 13, 4, false},
    {16, 8, 8, true},
    {16, 9, 8, false},
    {16, SIZE_MAX, 0, false},
    {16, SIZE_MAX, 1, false},
    {16, SIZE_MAX - 3, 4, false},
    {16, SIZE_MAX - 7, 8, false},
    {16, 1, SIZE_MAX, false},
    {16, 8, SIZE_MAX - 7, false},
    {16, 0, SIZE_MAX, false},
    {SIZE_MAX, SIZE_MAX, 0, true},
    {SIZE_MAX, SIZE_MAX - 4, 4, true},
    {SIZE_MAX, SIZE_MAX - 3, 4, false},
    {SIZE_MAX, 1, SIZE_MAX, false},
};

TEST(StorageByteView, RangesNearSizeMaxNeverWrapIntoTheBuffer) {
    for (const RangeCase& c : kRanges) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " offset " << c.offset << " length " << c.length);
        EXPECT_EQ(RangeFits(c.size, c.offset, c.length), c.fits);
        if (c.size != kBytes.size()) continue;
        const ByteView view(kBytes.data(), kBytes.size());
        EXPECT_EQ(view.Has(c.offset, c.length), c.fits);
        EXPECT_EQ(view.At(c.offset, c.length), c.fits ? kBytes.data() + c.offset : nullptr);
        EXPECT_EQ(view.Sub(c.offset, c.length).Size(), c.fits ? c.length : 0);
        // Each getter answers exactly where its own width fits.
        EXPECT_EQ(view.U8(c.offset).has_value(), RangeFits(c.size, c.offset, 1));
        EXPECT_EQ(view.Le16(c.offset).has_value(), RangeFits(c.size, c.offset, 2));
        EXPECT_EQ(view.Be16(c.offset).has_value(), RangeFits(c.size, c.offset, 2));
        EXPECT_EQ(view.Le32(c.offset).has_value(), RangeFits(c.size, c.offset, 4));
        EXPECT_EQ(view.Be32(c.offset).has_value(), RangeFits(c.size, c.offset, 4));
        EXPECT_EQ(view.Le64(c.offset).has_value(), RangeFits(c.size, c.offset, 8));
        EXPECT_EQ(view.Be64(c.offset).has_value(), RangeFits(c.size, c.offset, 8));
    }
}

TEST(StorageByteView, FieldsInBothByteOrdersUpToTheLastByte) {
    const ByteView view(kBytes.data(), kBytes.size());
    EXPECT_EQ(view.U8(15), 0x90);
    EXPECT_EQ(view.Le16(0), 0x8201);
    EXPECT_EQ(view.Be16(0), 0x0182);
    EXPECT_EQ(view.Le16(14), 0x900F);
    EXPECT_EQ(view.Be16(14), 0x0F90);
    EXPECT_EQ(view.Le32(1), 0x05840382u);
    EXPECT_EQ(view.Be32(1), 0x82038405u);
    EXPECT_EQ(view.Le32(12), 0x900F8E0Du);
    EXPECT_EQ(view.Le64(8), 0x900F8E0D8C0B8A09ull);
    EXPECT_EQ(view.Be64(8), 0x098A0B8C0D8E0F90ull);
    EXPECT_EQ(view.Be64(0), 0x0182038405860788ull);

    // A sub-view counts its offsets from its own start and ends where it was cut.
    const ByteView sub = view.Sub(4, 6);
    EXPECT_EQ(sub.Le16(0), 0x8605);
    EXPECT_EQ(sub.Be32(2), 0x0788098Au);
    EXPECT_FALSE(sub.Le32(3));
    EXPECT_FALSE(sub.U8(6));
}

TEST(StorageByteView, NoBytesMeansNothingToRead) {
    const ByteView null(nullptr, 64);  // a size without bytes behind it is no size
    EXPECT_EQ(null.Size(), 0u);
    EXPECT_FALSE(null.U8(0));
    EXPECT_EQ(null.At(0, 1), nullptr);
    const ByteView fromSpan{std::span<const uint8_t>(kBytes.data(), 3)};
    EXPECT_EQ(fromSpan.Size(), 3u);
    EXPECT_FALSE(fromSpan.Le32(0));
}

TEST(StorageByteView, UncheckedFieldsAgreeAcrossWidthsAndOrders) {
    const uint8_t* p = kBytes.data();
    EXPECT_EQ(Le16Unchecked(p + 2), 0x8403);
    EXPECT_EQ(Be32Unchecked(p + 4), 0x05860788u);
    EXPECT_EQ(U16Unchecked(p, ByteOrder::Big), Be16Unchecked(p));
    EXPECT_EQ(U16Unchecked(p, ByteOrder::Little), Le16Unchecked(p));
    EXPECT_EQ(U32Unchecked(p + 1, ByteOrder::Big), Be32Unchecked(p + 1));
    EXPECT_EQ(U32Unchecked(p + 1, ByteOrder::Little), Le32Unchecked(p + 1));
    // Variable widths: nothing at 0, the fixed readers at 2, 4 and 8, and odd widths in between.
    EXPECT_EQ(LeUnchecked(p, 0), 0u);
    EXPECT_EQ(BeUnchecked(p, 0), 0u);
    EXPECT_EQ(LeUnchecked(p + 3, 2), Le16Unchecked(p + 3));
    EXPECT_EQ(BeUnchecked(p + 3, 4), Be32Unchecked(p + 3));
    EXPECT_EQ(LeUnchecked(p + 5, 8), Le64Unchecked(p + 5));
    EXPECT_EQ(BeUnchecked(p + 5, 8), Be64Unchecked(p + 5));
    EXPECT_EQ(LeUnchecked(p + 1, 3), 0x840382u);
    EXPECT_EQ(BeUnchecked(p + 1, 3), 0x820384u);
    EXPECT_EQ(LeUnchecked(p + 9, 7), 0x900F8E0D8C0B8Aull);
}

}  // namespace
}  // namespace quarra
