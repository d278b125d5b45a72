#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "storage/IStorageDev.h"

namespace quarra::testing {

// Marks a sector with its number and a tag byte, so a test can tell which sector of
// which source a read delivered.
inline void StampSector(uint8_t* sector, uint64_t number, uint8_t tag) {
    std::memset(sector, tag, SectorSize);
    std::memcpy(sector, &number, sizeof number);
}

inline std::vector<uint8_t> StampedSectors(uint64_t first, uint64_t count, uint8_t tag) {
    std::vector<uint8_t> bytes(count * SectorSize);
    for (uint64_t i = 0; i < count; ++i) StampSector(bytes.data() + i * SectorSize, first + i, tag);
    return bytes;
}

// True when the buffer holds sectors first..first+count-1 stamped with tag.
inline bool HoldsStamped(const uint8_t* buffer, uint64_t first, uint64_t count, uint8_t tag) {
    const auto expected = StampedSectors(first, count, tag);
    return std::memcmp(buffer, expected.data(), expected.size()) == 0;
}

// A private folder that is removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarra-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace quarra::testing
