#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/SourceOpener.h"
#include "model/FileSystemNode.h"
#include "scan/ScanStatistics.h"

namespace quarra::cli {

struct ScanRequest {
    bool allTypes = false;  // carve every type of the table, not only pictures and media
    bool allFiles = false;  // keep every file the readers found, whatever its type
    bool quiet = false;     // no progress lines
    bool quick = false;     // read the volumes through their own file systems only, no full scan
    std::FILE* report = stdout;  // where the statistics and found partitions go
};

struct ScanOutcome {
    CFileSystemNode* top = nullptr;  // owned by the caller (DeleteSubtree)
    bool cancelled = false;
    bool builtSuggested = false;  // no partition record matched: the suggested found partitions were built
    ScanStatistics statistics;
};

// The options that scan and recover share.
ScanRequest ScanRequestFrom(const ParsedArguments& parsed);

// Sets the process's scan settings for the request: pictures and media (or every type) to carve.
void ApplyScanSettings(const ScanRequest& request);

// Full scan and tree build over the source, with progress on stderr.
void RunScan(Source& source, const ScanRequest& request, ScanOutcome& outcome);

}  // namespace quarra::cli
