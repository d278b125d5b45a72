/*
 * Classifies a 512-byte sector by walking its 16 entries until the first invalid one. The sector
 * counts as a directory start when "." and ".." lead it, and as a directory sector when it holds
 * at least two counted entries and ends cleanly; otherwise every field is reset to zero.
 */
#include "fat/FATDirSector.h"

#include <algorithm>

#include "fat/FATDirEntry.h"

namespace quarra {

CFATDirSectorInfo AnalyseFATDirSector(const uint8_t* sector) {
    CFATDirSectorInfo info;
    const FATEntryChecks checks = CurrentFATEntryChecks();
    int64_t previousCluster = -1;
    bool bad = false, dot = false, dotDot = false;
    for (int i = 0; i < 16; ++i) {
        CFATDirEntry e(sector + i * FATDirEntrySize);
        if (!e.IsValid(true, checks)) {
            // Once an entry is counted or the dot pair is seen, only an invalid entry that is not
            // all zero makes the sector bad; an invalid first entry always does.
            bad = (info.entryCount > 0 || (dot && dotDot)) ? !e.IsAllZero() : true;
            break;
        }
        if (e.IsLongNamePiece()) continue;
        const uint32_t cluster = e.Cluster();
        info.highestCluster = std::max(info.highestCluster, cluster);
        if (i == 0 && e.IsDotEntry()) {
            info.dotCluster = cluster;
            dot = true;
            continue;
        }
        if (i == 1 && e.IsDotDotEntry()) {
            info.dotDotCluster = cluster;
            dotDot = true;
            continue;
        }
        if (!e.IsDeleted()) {
            // Two live entries in a row that share a start cluster mark the sector bad; deleted
            // entries do not update the cluster compared against.
            if (int64_t(cluster) == previousCluster) {
                bad = true;
                break;
            }
            previousCluster = cluster;
        }
        ++info.entryCount;
    }
    if (dot && dotDot) {
        info.kind = CFATDirSectorInfo::DirectoryStart;
    } else if (info.entryCount > 1 && !bad) {
        info.kind = CFATDirSectorInfo::Directory;
        // Dot clusters are reported only for a directory start.
        info.dotCluster = info.dotDotCluster = 0;
    } else {
        info = CFATDirSectorInfo();
    }
    return info;
}

}  // namespace quarra
