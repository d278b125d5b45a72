#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The one place that turns on-disk bytes into integers. Every reader above storage reads its
// little- and big-endian fields through these, so a bounds rule is written once.
namespace quarra {

enum class ByteOrder { Little, Big };

// Fields of bytes the caller has already bounded (a whole sector, an entry of known size): the per-sector
// fast path, with no check of its own. Compilers fold each into one load.
constexpr uint16_t Le16Unchecked(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
constexpr uint32_t Le32Unchecked(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
constexpr uint64_t Le64Unchecked(const uint8_t* p) {
    return uint64_t{Le32Unchecked(p)} | uint64_t{Le32Unchecked(p + 4)} << 32;
}
constexpr uint16_t Be16Unchecked(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
constexpr uint32_t Be32Unchecked(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}
constexpr uint64_t Be64Unchecked(const uint8_t* p) { return uint64_t{Be32Unchecked(p)} << 32 | Be32Unchecked(p + 4); }

constexpr uint16_t U16Unchecked(const uint8_t* p, ByteOrder order) {
    return order == ByteOrder::Big ? Be16Unchecked(p) : Le16Unchecked(p);
}
constexpr uint32_t U32Unchecked(const uint8_t* p, ByteOrder order) {
    return order == ByteOrder::Big ? Be32Unchecked(p) : Le32Unchecked(p);
}

// Variable-width numbers (run lists, LDM records) of 0 to 8 bytes; a wider field is the caller's to refuse.
constexpr uint64_t LeUnchecked(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}
constexpr uint64_t BeUnchecked(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = v << 8 | p[i];
    return v;
}

// Whether length bytes from offset lie within size bytes. Written so that no sum can wrap: a hostile
// offset near SIZE_MAX plus a length would otherwise land back inside the buffer.
constexpr bool RangeFits(size_t size, size_t offset, size_t length) {
    return offset <= size && length <= size - offset;
}

// A bounds-checked view of bytes read from a medium. Every read names its offset; one that does not fit
// yields nothing (null, an empty view or no value), never a byte outside the view.
class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const uint8_t* data, size_t size) : m_data(data), m_size(data ? size : 0) {}
    constexpr explicit ByteView(std::span<const uint8_t> bytes) : ByteView(bytes.data(), bytes.size()) {}

    constexpr const uint8_t* Data() const { return m_data; }
    constexpr size_t Size() const { return m_size; }
    constexpr bool Has(size_t offset, size_t length) const { return RangeFits(m_size, offset, length); }

    // The length bytes at offset, or null when they do not all fit.
    constexpr const uint8_t* At(size_t offset, size_t length) const {
        return Has(offset, length) ? m_data + offset : nullptr;
    }
    // A narrower view; empty when the range does not fit.
    constexpr ByteView Sub(size_t offset, size_t length) const {
        return Has(offset, length) ? ByteView(m_data + offset, length) : ByteView();
    }

    constexpr std::optional<uint8_t> U8(size_t offset) const { return Get<uint8_t, 1, First>(offset); }
    constexpr std::optional<uint16_t> Le16(size_t offset) const { return Get<uint16_t, 2, Le16Unchecked>(offset); }
    constexpr std::optional<uint32_t> Le32(size_t offset) const { return Get<uint32_t, 4, Le32Unchecked>(offset); }
    constexpr std::optional<uint64_t> Le64(size_t offset) const { return Get<uint64_t, 8, Le64Unchecked>(offset); }
    constexpr std::optional<uint16_t> Be16(size_t offset) const { return Get<uint16_t, 2, Be16Unchecked>(offset); }
    constexpr std::optional<uint32_t> Be32(size_t offset) const { return Get<uint32_t, 4, Be32Unchecked>(offset); }
    constexpr std::optional<uint64_t> Be64(size_t offset) const { return Get<uint64_t, 8, Be64Unchecked>(offset); }

private:
    static constexpr uint8_t First(const uint8_t* p) { return p[0]; }

    template <class T, size_t Width, T (*Read)(const uint8_t*)>
    constexpr std::optional<T> Get(size_t offset) const {
        if (!Has(offset, Width)) return std::nullopt;
        return Read(m_data + offset);
    }

    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace quarra
