/*
 * Decodes LZNT1 compressed chunks. Lznt1ChunkLength reads a chunk's header to give its total span,
 * which is the step to the next chunk. DecompressLznt1Chunk copies a stored chunk, or expands a
 * compressed one from groups of eight items, each flag bit choosing a literal byte or a back
 * reference. LengthBits sets how a reference token splits between length and displacement,
 * depending on how much output already exists.
 */
#include "recovery/Lznt1.h"

#include <algorithm>
#include <cstring>

#include "storage/ByteView.h"

namespace quarra {

namespace {

constexpr uint16_t ChunkCompressedFlag = 0x8000;
constexpr uint16_t ChunkSizeMask = 0x0FFF;

// Bits of a back-reference token that hold the length; the displacement takes the rest.
// The displacement grows from 4 bits as the output passes 16, 32, 64, ... bytes.
unsigned LengthBits(size_t position) {
    // Example: at position 100, p runs 99, 49, 24 and then 12 stops the loop, so the length gets 9
    // bits and the displacement 7.
    unsigned bits = 12;
    for (size_t p = position - 1; p >= 0x10 && bits > 4; p >>= 1) --bits;
    return bits;
}

}  // namespace

size_t Lznt1ChunkLength(const uint8_t* chunk, size_t available) {
    if (available < 2) return 0;
    const uint16_t header = Le16Unchecked(chunk);
    // The low 12 bits hold the chunk's total length minus 3, so 0x0FFF gives 4098 bytes.
    return header == 0 ? 0 : static_cast<size_t>(header & ChunkSizeMask) + 3;
}

size_t DecompressLznt1Chunk(uint8_t* output, size_t outputSize, const uint8_t* chunk, size_t available) {
    if (available < 2) return 0;
    const uint16_t header = Le16Unchecked(chunk);
    const size_t end = std::min(available, static_cast<size_t>(header & ChunkSizeMask) + 3);
    size_t in = 2;

    if ((header & ChunkCompressedFlag) == 0) {
        // A stored chunk carries its size field plus 1 raw bytes, clamped to the input present and
        // the output room.
        const size_t stored = std::min({end - in, static_cast<size_t>(header & ChunkSizeMask) + 1, outputSize});
        std::memcpy(output, chunk + in, stored);
        return stored;
    }

    size_t out = 0;
    while (in < end && out < outputSize) {
        const uint8_t flags = chunk[in++];
        for (int item = 0; item < 8 && in < end && out < outputSize; ++item) {
            if ((flags & (1u << item)) == 0) {
                output[out++] = chunk[in++];
                continue;
            }
            // The bytes produced so far are still returned.
            if (end - in < 2) return out;  // a token cut off by the end of the input
            const uint16_t token = Le16Unchecked(chunk + in);
            in += 2;
            // At output 0, position - 1 would wrap, so 12 is used directly.
            const unsigned lengthBits = out == 0 ? 12 : LengthBits(out);
            const size_t displacement = static_cast<size_t>(token >> lengthBits) + 1;
            const size_t length = std::min<size_t>((token & ((1u << lengthBits) - 1)) + 3, outputSize - out);
            for (size_t i = 0; i < length; ++i, ++out) {
                // Copying one byte at a time lets a reference overlap its own output: displacement
                // 1 with length 5 repeats the last byte five times.
                output[out] = out >= displacement ? output[out - displacement] : 0;
            }
        }
    }
    return out;
}

}  // namespace quarra
