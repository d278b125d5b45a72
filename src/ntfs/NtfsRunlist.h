#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/NtfsBytes.h"

namespace quarra {

struct NtfsRun {
    int64_t lcn = -1;  // -1: sparse
    uint64_t vcn = 0;
    uint64_t length = 0;
};

// Every header has length and offset fields of at most 4 bytes and the walk ends with a
// 0 byte inside `available` bytes.
bool IsValidRunlist(const uint8_t* runlist, size_t available);

// Decodes mapping pairs starting at VCN `firstVcn`. Decoding stops at a 0 header, at the end
// of the bytes, at a field that does not fit, at a zero run length or at a cluster position
// outside 0..2^62. Returns false when nothing usable was decoded or the list was cut short.
bool DecodeRunlist(const uint8_t* runlist, size_t available, std::vector<NtfsRun>& out,
                   uint64_t firstVcn = 0);

// LCN holding virtual cluster `vcn`, or -1.
int64_t VcnToLcn(const std::vector<NtfsRun>& runs, uint64_t vcn);

uint64_t TotalRunClusters(const std::vector<NtfsRun>& runs);

class NtfsAttribute;
// Sectors per cluster inferred from a directory's index allocation, or 0.
uint32_t IndexClusterSize(const NtfsAttribute& indexAllocation);

}  // namespace quarra
