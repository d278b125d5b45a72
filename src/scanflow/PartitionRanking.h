#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "scan/SearchedPartitionInfo.h"

namespace quarra {

using FoundPartitionList = std::vector<std::unique_ptr<CSearchedPartitionInfo>>;

// Scores every found partition (Rank, between 0 and 1), sorts the list best first (stable), and marks
// a set of non-overlapping partitions that lie wholly on the device as suggested.
void RankAndSelectPartitions(FoundPartitionList& partitions, uint64_t deviceSectors);

}  // namespace quarra
