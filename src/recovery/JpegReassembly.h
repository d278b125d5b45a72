#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/IDataRunList.h"

namespace quarra {

class CFileNode;
class IStorageDev;

// The cluster area of one FAT or exFAT file system, and which of its clusters are spoken for.
struct JpegClusterArea {
    IStorageDev* Device = nullptr;
    uint64_t FirstSector = 0;  // sector of cluster index 0 (cluster number 2)
    uint32_t SectorsPerCluster = 1;
    uint64_t ClusterCount = 0;
    // True for a cluster index that a live file, or a picture already proven whole, holds.
    std::function<bool(uint64_t index)> IsTaken;
};

// The bound on the work spent on one picture.
struct JpegReassemblyLimits {
    uint32_t MaxPieces = 4;
    // Decodes of the picture's data (each from its start) spent on one picture.
    uint32_t MaxDecodes = 200;
    // Clusters either side of a piece's end searched for its continuation.
    uint64_t MaxDistance = 1u << 16;
    // Clusters looked at (a sector or a cluster read each) per picture, decodes not counted.
    uint64_t MaxProbes = 1u << 17;
    // Clusters before the one where decoding broke tried as the end of a piece: a wrong
    // continuation may decode for a while before the decoder notices.
    uint32_t BackTrack = 3;
};

enum class EJpegReassemblyState {
    Whole,        // decodes to its end as it lay
    Reassembled,  // decodes to its end with the runs found
    Damaged,      // breaks, and no continuation that decodes was found
    Unchecked,    // not a JPEG, or one the decoder does not check
};

struct JpegReassemblyResult {
    EJpegReassemblyState State = EJpegReassemblyState::Unchecked;
    // Cluster-index runs in file order: the runs found, or for Damaged the clusters as they lay.
    std::vector<DataRun> Runs;
    uint32_t Pieces = 0;
    uint32_t Decodes = 0;
    uint64_t Probes = 0;
    uint64_t BreakOffset = 0;  // where the picture as it lay first broke; 0 when it did not
};

// A deleted picture of `size` bytes whose first cluster index is `firstIndex`: read as it lies
// (clusters from the first on, leaving out the taken ones), decoded, and when decoding breaks its
// continuation searched among the clusters nobody takes, nearest first. A join is kept only when the
// data decodes cleanly across it with plausible DC values, and the last piece only when the picture
// then ends with EOI where the size says.
JpegReassemblyResult ReassembleJpeg(const JpegClusterArea& area, uint64_t firstIndex, uint64_t size,
                                    const JpegReassemblyLimits& limits = {});

struct JpegReassemblyOutcome {
    CFileNode* Node = nullptr;
    EJpegReassemblyState State = EJpegReassemblyState::Unchecked;
    uint32_t Pieces = 0;
};

// Every deleted or lost JPEG of the FAT and exFAT file systems below root (found by its first
// bytes): pictures that decode whole keep their runs and take their clusters; the others are
// reassembled, and a picture that comes out whole gets the runs found. progress(done, total) is
// called between pictures; false stops. One outcome per picture looked at.
std::vector<JpegReassemblyOutcome> ReassembleFragmentedJpegs(
    CFileNode* root, IStorageDev* device, const JpegReassemblyLimits& limits = {},
    const std::function<bool(size_t done, size_t total)>& progress = {});

const char* JpegReassemblyStateName(EJpegReassemblyState state);

// The checks a join of any picture is held to, for pictures found without a directory entry too.
enum class EJpegSeam { None, Shown, Unknown };
// Whether the pixel rows across a join at byte `join` of the picture's first `size` bytes look like
// the picture's own row boundaries; Unknown when the rows around it cannot be decoded from them.
EJpegSeam JpegSeamAt(const uint8_t* data, size_t size, uint64_t join);
// Entropy-coded data: no marker but restarts and EOI, and bytes of many values.
bool LooksLikeJpegScanData(const uint8_t* data, size_t size);

}  // namespace quarra
