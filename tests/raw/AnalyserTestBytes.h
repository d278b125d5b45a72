#pragma once
// Building hand-made headers for the analyser tests: fields in either byte order, texts, the size bound.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "model/SearchSettings.h"

namespace quarra::test {

using Bytes = std::vector<uint8_t>;

inline void PutLE16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
inline void PutLE32(Bytes& b, size_t at, uint32_t v) { PutLE16(b, at, uint16_t(v)), PutLE16(b, at + 2, uint16_t(v >> 16)); }
inline void PutLE64(Bytes& b, size_t at, uint64_t v) { PutLE32(b, at, uint32_t(v)), PutLE32(b, at + 4, uint32_t(v >> 32)); }
inline void PutBE16(Bytes& b, size_t at, uint16_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
inline void PutBE32(Bytes& b, size_t at, uint32_t v) { PutBE16(b, at, uint16_t(v >> 16)), PutBE16(b, at + 2, uint16_t(v)); }
inline void PutBE64(Bytes& b, size_t at, uint64_t v) { PutBE32(b, at, uint32_t(v >> 32)), PutBE32(b, at + 4, uint32_t(v)); }
inline void Put(Bytes& b, size_t at, std::string_view text) { std::memcpy(b.data() + at, text.data(), text.size()); }
inline void Append(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }

// Sets the analysers' size bound for one test and puts the previous one back.
class MaxRawFileSizeScope {
public:
    explicit MaxRawFileSizeScope(uint64_t bytes) : m_saved(GetSearchSettings().MaxRawFileSize) {
        GetSearchSettings().MaxRawFileSize = bytes;
    }
    ~MaxRawFileSizeScope() { GetSearchSettings().MaxRawFileSize = m_saved; }
    MaxRawFileSizeScope(const MaxRawFileSizeScope&) = delete;
    MaxRawFileSizeScope& operator=(const MaxRawFileSizeScope&) = delete;

private:
    uint64_t m_saved;
};

}  // namespace quarra::test
