#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarra {

// Bounds-checked little-endian view over bytes read from a medium. Reads outside the view
// yield 0; callers that need to tell "absent" from "zero" ask Has() first.
class CheckedBytes {
public:
    CheckedBytes() = default;
    CheckedBytes(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}

    size_t Size() const { return m_size; }
    const uint8_t* Data() const { return m_data; }
    bool Has(size_t offset, size_t length) const { return offset <= m_size && length <= m_size - offset; }

    uint8_t U8(size_t off) const { return Has(off, 1) ? m_data[off] : 0; }
    uint16_t U16(size_t off) const { return static_cast<uint16_t>(Get(off, 2)); }
    uint32_t U32(size_t off) const { return static_cast<uint32_t>(Get(off, 4)); }
    uint64_t U64(size_t off) const { return Get(off, 8); }
    int64_t I64(size_t off) const { return static_cast<int64_t>(Get(off, 8)); }

    // A sub-view; empty when the range does not fit.
    CheckedBytes Sub(size_t offset, size_t length) const {
        return Has(offset, length) ? CheckedBytes(m_data + offset, length) : CheckedBytes();
    }

private:
    uint64_t Get(size_t off, size_t width) const {
        if (!Has(off, width)) return 0;
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= static_cast<uint64_t>(m_data[off + i]) << (8 * i);
        return v;
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace quarra
