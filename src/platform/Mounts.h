#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quarra {

// One line of /proc/self/mountinfo.
struct MountInfoEntry {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string mountPoint;  // octal escapes (\040 for a space) decoded
    std::string fileSystemType;
    std::string source;
};

// Lines that cannot be parsed are skipped.
std::vector<MountInfoEntry> ParseMountInfo(const std::string& text);
std::vector<MountInfoEntry> ReadMountInfo(const std::string& path = "/proc/self/mountinfo");

}  // namespace quarra
