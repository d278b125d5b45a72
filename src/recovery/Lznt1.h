#pragma once
#include <cstddef>
#include <cstdint>

namespace quarra {

// Bytes one LZNT1 chunk expands to at most.
constexpr size_t Lznt1ChunkSize = 4096;

// Decodes the LZNT1 chunk that begins at chunk (its 16-bit header first). available is the
// number of input bytes from chunk on; nothing past it, nor past the chunk's own end, is
// read, and nothing past outputSize is written. A stored chunk (header bit 15 clear) is
// copied; a compressed one is expanded, back references reaching before the output start
// giving zeros. Returns the bytes produced.
size_t DecompressLznt1Chunk(uint8_t* output, size_t outputSize, const uint8_t* chunk, size_t available);

// Total bytes of the chunk beginning at chunk, header included, as its header says; 0 when
// fewer than 2 bytes are available or the header is 0 (no further chunk).
size_t Lznt1ChunkLength(const uint8_t* chunk, size_t available);

}  // namespace quarra
