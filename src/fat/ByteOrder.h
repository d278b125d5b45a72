#pragma once
#include <cstdint>

namespace quarra::fat {

// Little-endian reads at offsets the caller has already checked against its buffer.
inline uint16_t Le16Unchecked(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Le32Unchecked(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace quarra::fat
