#pragma once
#include <cstdio>
#include <string>

#include "model/FileSystemNode.h"
#include "scan/ScanStatistics.h"
#include "scanflow/PartitionRanking.h"

namespace quarra::cli {

const char* FileSystemName(int type);

// Found by its content: carved, or listed in a "Raw Files" tree.
bool IsCarved(const CFileNode& node);

// The tree as JSON: names as found, sizes, times, states and runs. Deep trees need no recursion.
void WriteTreeJson(std::FILE* out, const CFileSystemNode& top);

// Per file system: files, deleted, lost, carved and sizes; its largest folders; then per type.
void WriteTreeSummary(std::FILE* out, const CFileSystemNode& top);

void WriteScanStatistics(std::FILE* out, const ScanStatistics& statistics, double seconds, uint64_t sectors);
void WriteFoundPartitions(std::FILE* out, const FoundPartitionList& partitions);

// Path of a node below its file-system root, "/" separated, names as found (UTF-8).
std::string PathBelowFileSystem(const CFileNode& node);

}  // namespace quarra::cli
