#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarra {

// SHA-256 (FIPS 180-4) of a stream of bytes, fed piece by piece as a file is written.
class CSha256 {
public:
    CSha256() { Reset(); }
    void Reset();
    void Update(const uint8_t* data, size_t length);
    // The digest as 64 lowercase hex digits; the object must be Reset before further use.
    std::string FinishHex();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> m_state{};
    std::array<uint8_t, 64> m_pending{};
    size_t m_pendingLength = 0;
    uint64_t m_totalBytes = 0;
};

}  // namespace quarra
