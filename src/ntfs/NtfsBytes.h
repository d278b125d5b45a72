#pragma once
#include <cstddef>
#include <cstdint>

#include "storage/ByteView.h"

namespace quarra {

// The NTFS reader's view of a record or attribute: little-endian fields through the one checked reader,
// where a field outside the view reads as 0 so the walks need no branch per field. Callers that must
// tell "absent" from "zero" ask Has() first.
class CheckedBytes {
public:
    CheckedBytes() = default;
    CheckedBytes(const uint8_t* data, size_t size) : m_view(data, size) {}

    size_t Size() const { return m_view.Size(); }
    const uint8_t* Data() const { return m_view.Data(); }
    bool Has(size_t offset, size_t length) const { return m_view.Has(offset, length); }

    uint8_t U8(size_t off) const { return m_view.U8(off).value_or(0); }
    uint16_t U16(size_t off) const { return m_view.Le16(off).value_or(0); }
    uint32_t U32(size_t off) const { return m_view.Le32(off).value_or(0); }
    uint64_t U64(size_t off) const { return m_view.Le64(off).value_or(0); }
    int64_t I64(size_t off) const { return static_cast<int64_t>(U64(off)); }

    // A sub-view; empty when the range does not fit.
    CheckedBytes Sub(size_t offset, size_t length) const { return CheckedBytes(m_view.Sub(offset, length)); }

private:
    explicit CheckedBytes(ByteView view) : m_view(view) {}

    ByteView m_view;
};

inline void StoreU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace quarra
