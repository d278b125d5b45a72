#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "model/IDataRunList.h"
#include "recovery/JpegReassembly.h"

namespace quarra {

class CFileNode;
class IStorageDev;

// Decoding a carved picture never reads further than this.
constexpr uint64_t MaxCarvedJpegBytes = 64ull << 20;

// No size narrows a carved picture's search: every scan-like granule near the break is decoded for
// each likely end of the piece, so it is given more decodes than a deleted file.
inline JpegReassemblyLimits CarvedJpegLimits() {
    JpegReassemblyLimits limits;
    limits.MaxDecodes = 1000;
    limits.MaxDistance = 1u << 14;
    return limits;
}

struct CarvedJpegResult {
    EJpegReassemblyState State = EJpegReassemblyState::Unchecked;
    // Granule-index runs in file order, as far as Size reaches: for Whole and Reassembled.
    std::vector<DataRun> Runs;
    uint64_t Size = 0;  // bytes up to the end of EOI, for Whole and Reassembled
    uint32_t Pieces = 0;
    uint32_t Decodes = 0;
    uint64_t Probes = 0;
    uint64_t BreakOffset = 0;  // where the picture as it lay first broke
};

// A picture found by its header at granule firstIndex of area, with no size: read as it lies (the
// granules from the first on) and decoded to EOI. When it breaks, the
// continuation is searched among the granules nobody takes, nearest first; a join is kept only when
// the data decodes on cleanly across it and the pixel rows across it show no seam, and the picture
// ends where decoding reaches EOI cleanly. limits.MaxDistance counts granules.
CarvedJpegResult ReassembleCarvedJpeg(const JpegClusterArea& area, uint64_t firstIndex,
                                      const JpegReassemblyLimits& limits = CarvedJpegLimits());

// Every carved JPEG below root: those that decode to EOI as they lie take their sectors; those that
// break are continued in the granule of the file system they were carved from (its cluster), else
// in 4096-byte granules from their start, skipping the sectors of live files and of pictures proven
// whole. A picture joined gets its sector runs and its size; the others are left as they were.
// progress(done, total) is called between pictures; false stops. One outcome per broken picture.
std::vector<JpegReassemblyOutcome> ReassembleCarvedJpegs(
    CFileNode* root, IStorageDev* device, const JpegReassemblyLimits& limits = CarvedJpegLimits(),
    const std::function<bool(size_t done, size_t total)>& progress = {});

}  // namespace quarra
