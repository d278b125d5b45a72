/*
 * Tests CEfsBackupWriter, which is given an EFS blob in Begin, the file's data through any number
 * of Write calls, and then Finish, and writes one stream to an IByteSink. That stream holds a
 * 66-byte header, the EFS blob, a 42-byte stream header, and then the data in blocks of up to
 * 65,536 bytes, each after a 512-byte block header. The tests read fields back at fixed byte
 * offsets, so they pin the exact layout and the order of the three calls.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "recovery/EfsBackup.h"

namespace quarra {
namespace {

// Keeps every byte in memory and never refuses a write, so a false return from the writer comes
// from the writer itself.
struct VectorSink : IByteSink {
    std::vector<uint8_t> bytes;
    bool Write(const uint8_t* data, size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return true;
    }
};

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The last byte is widened to uint32_t before the shift because a promoted int shifted by 24
    // overflows for bytes of 0x80 and above.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Keeps only the low byte of each little-endian UTF-16 unit, which is enough for the ASCII tags
// the tests compare.
std::string Utf16At(const std::vector<uint8_t>& b, size_t at, size_t chars) {
    std::string s;
    for (size_t i = 0; i < chars; ++i) s += static_cast<char>(b[at + 2 * i] | (b[at + 2 * i + 1] << 8));
    return s;
}

TEST(EfsBackup, StreamLayoutWithBlocks) {
    const std::vector<uint8_t> efs = {0x10, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    const uint64_t fileSize = 65536 + 1000;
    // The 1000 bytes past the first block round up to two 512-byte sectors, 1024 bytes, and the
    // caller writes that rounded count.
    const uint64_t written = 65536 + 1024;  // rounded up to whole sectors
    VectorSink sink;
    CEfsBackupWriter writer(sink, fileSize);
    ASSERT_TRUE(writer.Begin(efs.data(), efs.size()));
    std::vector<uint8_t> data(written);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    // Splitting the data into writes of 100 bytes and the rest checks that block boundaries do not
    // depend on how the writes are cut.
    ASSERT_TRUE(writer.Write(data.data(), 100));
    ASSERT_TRUE(writer.Write(data.data() + 100, data.size() - 100));
    ASSERT_TRUE(writer.Finish());
    const auto& b = sink.bytes;

    // Total length is the 66-byte header, the EFS blob, the 42-byte stream header, two 512-byte
    // block headers and 66,560 data bytes.
    ASSERT_EQ(b.size(), 66 + efs.size() + 42 + 2 * 512 + written);
    EXPECT_EQ(Le32(b, 0), 0x100u);
    EXPECT_EQ(Utf16At(b, 4, 4), "ROBS");
    EXPECT_EQ(Le32(b, 20), 30u);
    EXPECT_EQ(Utf16At(b, 24, 4), "NTFS");
    EXPECT_EQ(Le32(b, 44), 2u);
    EXPECT_EQ(b[48] | (b[49] << 8), 0x1910);
    EXPECT_EQ(Le32(b, 50), efs.size() + 16);
    EXPECT_EQ(Utf16At(b, 54, 4), "GURE");
    EXPECT_EQ(0, std::memcmp(b.data() + 66, efs.data(), efs.size()));

    const size_t stream = 66 + efs.size();
    EXPECT_EQ(Le32(b, stream), 42u);
    EXPECT_EQ(Utf16At(b, stream + 4, 4), "NTFS");
    EXPECT_EQ(Le32(b, stream + 24), 14u);
    EXPECT_EQ(Utf16At(b, stream + 28, 7), "::$DATA");

    const size_t first = stream + 42;
    const size_t second = first + 512 + 65536;
    const struct {
        size_t at;
        uint32_t length, number, inBlock;
    } blocks[] = {{first, 65536, 0, 65536}, {second, 1024, 1, 1000}};
    for (const auto& blk : blocks) {
        EXPECT_EQ(Le32(b, blk.at), blk.length + 512);
        EXPECT_EQ(Utf16At(b, blk.at + 4, 4), "GURE");
        EXPECT_EQ(b[blk.at + 18] | (b[blk.at + 19] << 8), static_cast<int>(blk.number));
        EXPECT_EQ(Le32(b, blk.at + 24), 496u);
        EXPECT_EQ(Le32(b, blk.at + 28), blk.inBlock);
        EXPECT_EQ(Le32(b, blk.at + 32), blk.inBlock);
        EXPECT_EQ(Le32(b, blk.at + 36), 0x10100000u);
        EXPECT_EQ(Le32(b, blk.at + 40), 0x0001010Bu);
        EXPECT_EQ(Le32(b, blk.at + 44), blk.length);
    }
    EXPECT_EQ(0, std::memcmp(b.data() + first + 512, data.data(), 65536));
    EXPECT_EQ(0, std::memcmp(b.data() + second + 512, data.data() + 65536, 1024));
}

// When the file size is an exact multiple of 65,536, a final header-only block follows, with
// length 512, count 0 and block number 1.
TEST(EfsBackup, DataFillingWholeBlocksEndWithAnEmptyBlock) {
    VectorSink sink;
    CEfsBackupWriter writer(sink, 65536);
    const std::vector<uint8_t> efs(16, 0);
    const std::vector<uint8_t> data(65536, 0xAB);
    ASSERT_TRUE(writer.Begin(efs.data(), efs.size()));
    ASSERT_TRUE(writer.Write(data.data(), data.size()));
    ASSERT_TRUE(writer.Finish());
    const size_t last = 66 + 16 + 42 + 512 + 65536;
    ASSERT_EQ(sink.bytes.size(), last + 512);
    EXPECT_EQ(Le32(sink.bytes, last), 512u);
    EXPECT_EQ(Le32(sink.bytes, last + 28), 0u);
    EXPECT_EQ(sink.bytes[last + 18], 1);
}

}  // namespace
}  // namespace quarra
