#pragma once
#include <cstdio>
#include <string>

#include "cli/CommandLine.h"
#include "scanflow/ScanSession.h"

namespace quarra::cli {

struct ScanRequest {
    ScanOptions options;
    // --partition: a partition of the table ('T': SOURCE:N is read), lost partitions ('L', read whole
    // through their own file systems) or partitions the full scan found ('F'); numbers from 1 as
    // 'quarra partitions' lists them.
    char partitionKind = 0;
    std::vector<size_t> partitionNumbers;
    bool quiet = false;          // no progress lines
    std::FILE* report = stdout;  // where the statistics and found partitions go; null for nowhere
    std::string badMap;          // a GNU ddrescue mapfile of the source image
};

// The source argument to open: SOURCE:N for a partition of the table chosen with --partition.
std::string SourceArgument(const std::string& source, const ScanRequest& request);

// Runs the lost-partition search on the open source, with progress on stderr unless quiet.
int SearchLost(ScanSession& session, bool quiet, const char* command);

// The options that scan and recover share; false with a usage error (an unknown type lists the
// known ones).
bool ScanRequestFrom(const ParsedArguments& parsed, ScanRequest& request, std::string& usageError);

// The help lines of the options above.
extern const char* const ScanOptionsHelp;

// Opens the source in the session; the message (prefixed with command) and ExitFailure when it
// cannot be opened.
int OpenSource(ScanSession& session, const std::string& source, const char* command);

// Scans the open source, with progress on stderr and the scan's report on request.report. Returns
// ExitOk when the session holds a tree; otherwise the message is printed and the status returned.
int RunScan(ScanSession& session, const ScanRequest& request, const char* command);


}  // namespace quarra::cli
