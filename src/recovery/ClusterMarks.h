#pragma once
// What the picture and clip reassembly share: which trees have clusters, and which clusters a file holds.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "model/FileSystemType.h"
#include "model/IDataRunList.h"

namespace quarra {

inline bool IsFatLike(int type) {
    return type == FsTypeFat12 || type == FsTypeFat16 || type == FsTypeFat32 || type == FsTypeExFat;
}

// Marks the clusters a file's runs hold, as far as its size reaches.
inline void MarkRuns(std::vector<bool>& taken, const std::vector<DataRun>& runs, uint64_t size, uint64_t clusterBytes) {
    uint64_t counted = 0;
    for (const DataRun& r : runs) {
        if (counted >= size) break;
        const uint64_t needed = (size - counted + clusterBytes - 1) / clusterBytes;
        const uint64_t n = std::min(r.length, needed);
        counted += n * clusterBytes;
        if (r.start < 0) continue;
        const uint64_t start = uint64_t(r.start);
        for (uint64_t c = start; c < start + n && c < taken.size(); ++c) taken[c] = true;
    }
}

}  // namespace quarra
