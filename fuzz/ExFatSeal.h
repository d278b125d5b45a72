#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarra::fuzz {

// Writes the boot checksum an exFAT boot region needs, so that inputs reach the directory reader.
inline void SealExFatBootRegion(std::vector<uint8_t>& bytes) {
    if (bytes.size() < 512) return;
    const uint32_t shift = bytes[108];
    if (shift < 9 || shift > 12) return;
    const size_t sector = size_t(1) << shift;
    if (bytes.size() < sector * 12) return;
    uint32_t sum = 0;
    for (size_t i = 0; i < sector * 11; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + bytes[i];
    }
    for (size_t i = sector * 11; i + 4 <= sector * 12; i += 4)
        for (int b = 0; b < 4; ++b) bytes[i + size_t(b)] = uint8_t(sum >> (8 * b));
}

}  // namespace quarra::fuzz
