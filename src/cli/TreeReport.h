#pragma once
#include <cstdio>
#include <string>

#include "model/FileSystemNode.h"
#include "scan/ScanStatistics.h"
#include "scanflow/FileSelection.h"
#include "scanflow/ScanSession.h"

namespace quarra::cli {

const char* FileSystemName(int type);


// The tree as JSON: names as found, sizes, times, states and runs. Deep trees need no recursion.
void WriteTreeJson(std::FILE* out, const CFileSystemNode& top);

// Per file system: files, deleted, lost, carved and sizes; its largest folders; then per type.
void WriteTreeSummary(std::FILE* out, const CFileSystemNode& top);

void WriteScanStatistics(std::FILE* out, const ScanStatistics& statistics, double seconds, uint64_t sectors);
void WriteFoundPartitions(std::FILE* out, const std::vector<FoundPartitionSummary>& partitions);


}  // namespace quarra::cli
