#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "recovery/Lznt1.h"

namespace quarra {
namespace {

// Sized once and filled: GCC 12 at -O2 wrongly reports -Warray-bounds on inserting after a two-byte vector.
std::vector<uint8_t> Chunk(uint16_t header, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> chunk(2 + body.size());
    chunk[0] = static_cast<uint8_t>(header);
    chunk[1] = static_cast<uint8_t>(header >> 8);
    std::copy(body.begin(), body.end(), chunk.begin() + 2);
    return chunk;
}

// A compressed chunk's header: signature 3, bit 15, and the total length - 3.
uint16_t CompressedHeader(size_t bodyLength) { return static_cast<uint16_t>(0xB000 | (bodyLength + 2 - 3)); }

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::string Decode(const std::vector<uint8_t>& chunk, size_t available, size_t outputSize = 4096) {
    // An input of exactly `available` bytes on the heap: the sanitizer catches any read past it.
    std::vector<uint8_t> input(chunk.begin(), chunk.begin() + static_cast<long>(available));
    std::vector<uint8_t> out(outputSize, 0xEE);
    const size_t n = DecompressLznt1Chunk(out.data(), out.size(), input.data(), input.size());
    return std::string(out.begin(), out.begin() + static_cast<long>(n));
}

struct Vector {
    const char* what;
    std::vector<uint8_t> body;
    std::string expected;
};

TEST(Lznt1, DecodesKnownCompressedChunks) {
    const std::vector<Vector> vectors = {
        {"literals only", {0x00, 'a', 'b', 'c'}, "abc"},
        // An overlapping copy: one byte repeated (displacement 1, length 10).
        {"run of one byte", {0x02, 'x', 0x07, 0x00}, std::string(11, 'x')},
        // 8 literals, then a token in the next tag group copying 16 bytes from 8 back
        // (4-bit displacement at position 8: token (7 << 12) | 13), a literal, then a token at
        // position 25, where the displacement has 5 bits: (24 << 11) | 2 copies "abcde".
        {"references across tag groups",
         {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x05, 0x0D, 0x70, 'Z', 0x02, 0xC0},
         "abcdefghabcdefghabcdefghZabcde"},
        // Position 2 copies from 5 back: the 3 bytes before the output start are zeros.
        {"reference before the start", {0x04, 'p', 'q', 0x02, 0x40}, std::string("pq") + std::string(3, '\0') + "pq"},
    };
    for (const Vector& v : vectors) {
        const auto chunk = Chunk(CompressedHeader(v.body.size()), v.body);
        EXPECT_EQ(Decode(chunk, chunk.size()), v.expected) << v.what;
    }
}

TEST(Lznt1, StoredChunkIsCopied) {
    const auto chunk = Chunk(0x3000 | (5 - 1), Bytes("hello, trailing bytes of the next chunk"));
    EXPECT_EQ(Decode(chunk, chunk.size()), "hello");
    EXPECT_EQ(Lznt1ChunkLength(chunk.data(), chunk.size()), 7u);
}

TEST(Lznt1, TruncatedInputIsNeverReadPast) {
    const std::vector<uint8_t> body = {0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x01, 0x0D, 0x70};
    const auto chunk = Chunk(CompressedHeader(body.size()), body);
    EXPECT_EQ(Decode(chunk, chunk.size()), "abcdefghabcdefghabcdefgh");
    // Cut inside the back-reference token: only the literals come out.
    EXPECT_EQ(Decode(chunk, chunk.size() - 1), "abcdefgh");
    EXPECT_EQ(Decode(chunk, 5), "ab");
    EXPECT_EQ(Decode(chunk, 1), "");
    // A stored chunk claiming 4096 bytes with 10 available.
    const auto stored = Chunk(0x3FFF, Bytes("0123456789"));
    EXPECT_EQ(Decode(stored, stored.size()), "0123456789");
}

TEST(Lznt1, OutputIsBoundedByItsSize) {
    const auto chunk = Chunk(CompressedHeader(4), {0x02, 'x', 0xFF, 0x0F});  // asks for 4098 bytes
    EXPECT_EQ(Decode(chunk, chunk.size(), 100), std::string(100, 'x'));
    EXPECT_EQ(Decode(chunk, chunk.size()), std::string(4096, 'x'));
}

}  // namespace
}  // namespace quarra
