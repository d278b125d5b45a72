#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "recovery/JpegReassembly.h"

namespace quarra {

class CFileNode;
class IStorageDev;

// The bound on the work spent on one clip.
struct IsoMediaReassemblyLimits {
    uint32_t MaxPieces = 4;
    // Clusters either side of the expected place searched for a continuation.
    uint64_t MaxDistance = 1u << 16;
    // Clusters looked at per clip (a sector or a cluster read each).
    uint64_t MaxProbes = 1u << 17;
    // Candidate run lists checked against the whole box structure and every sample per clip.
    uint32_t MaxChecks = 400;
    // Largest moov box parsed, and most samples taken from it.
    uint64_t MaxMoovBytes = 32ull << 20;
    uint64_t MaxSamples = 1u << 21;
    // NAL length fields read per clip, over all checks: a clip of tiny units costs no more than this.
    uint64_t MaxFields = 1u << 25;
};

// What proved or disproved a clip, for the report and the tests.
struct IsoMediaReassemblyResult : JpegReassemblyResult {
    bool MoovFound = false;
    uint64_t CheckedSamples = 0;  // H.264/HEVC samples whose NAL lengths fill them exactly
    uint32_t Checks = 0;
};

// A deleted file of `size` bytes starting with an ISO base media ftyp box (MP4, MOV, 3GP, M4A,
// HEIC), whose first cluster index is `firstIndex`. Read as it lies (clusters from the first on,
// leaving out the taken ones), it is whole when its top-level boxes end exactly at the size, moov's
// boxes nest exactly, every chunk lies inside mdat and every H.264/HEVC sample is filled exactly by
// its length-prefixed NAL units. Where a box header expected at an offset is missing, the free
// cluster holding a plausible one at that offset within the cluster continues the file; where a
// sample breaks, the free cluster where the samples go on cleanly does. A join is kept only when
// the clusters either side of it are vouched for by a checked header or NAL length; anything else
// stays Damaged with the clusters as they lay.
IsoMediaReassemblyResult ReassembleIsoMedia(const JpegClusterArea& area, uint64_t firstIndex, uint64_t size,
                                            const IsoMediaReassemblyLimits& limits = {});

// Every deleted or lost file of the FAT and exFAT file systems below root that starts with an ftyp
// box. Clusters of live files, and of the files in `proven` that are Whole or Reassembled, are not
// free; clips whole as they lie are settled first. A clip that comes out whole or reassembled gets
// the runs found. One outcome per clip looked at.
std::vector<JpegReassemblyOutcome> ReassembleFragmentedIsoMedia(
    CFileNode* root, IStorageDev* device, const std::vector<JpegReassemblyOutcome>& proven = {},
    const IsoMediaReassemblyLimits& limits = {},
    const std::function<bool(size_t done, size_t total)>& progress = {});

}  // namespace quarra
