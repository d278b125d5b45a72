#pragma once
#include <cstdint>

namespace quarra {

// What one 512-byte sector looks like as a piece of a directory.
struct CFATDirSectorInfo {
    enum Kind : int { NotDirectory = 0, Directory = 1, DirectoryStart = 2 };
    int kind = NotDirectory;
    uint32_t entryCount = 0;
    uint32_t dotCluster = 0;
    uint32_t dotDotCluster = 0;
    uint32_t highestCluster = 0;
};

// A directory sector needs at least two counted entries and must end at its last entry or at an
// all-zero one; the first sector of a sub-directory starts with "." and "..".
CFATDirSectorInfo AnalyseFATDirSector(const uint8_t* sector);

}  // namespace quarra
