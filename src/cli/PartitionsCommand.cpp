/*
 * Implements the partitions command: it opens one source, gathers up to three lists of rows, and
 * prints them as text or JSON. The first list is the partition table of the device the session
 * reads. With --lost, a second list holds the session's lost-partition search results, and with
 * --full a third list holds the partitions a rank-only full scan reports. Row ids (N, Ln, Fn) are
 * 1-based positions within each list, the same identifiers --partition accepts in scan and
 * recover. The lost search runs before the full scan on the same session, and a nonzero status
 * from either ends the command with that status before anything is printed.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Progress.h"
#include "cli/ScanCommand.h"
#include "cli/Text.h"
#include "cli/TreeReport.h"
#include "model/FileSystemType.h"

namespace quarra::cli {

namespace {

const char* const PartitionsUsage =
    "usage: quarra partitions SOURCE [--lost] [--full] [--json] [--quiet]\n"
    "\n"
    "Lists the partitions of SOURCE (opened read-only): those of its partition table (1, 2, ...), with\n"
    "--lost the volumes whose partition is gone from the table (L1, L2, ...: a quick search of the places\n"
    "where partitions usually start), and with --full the partitions the full scan reconstructs from what\n"
    "it finds anywhere on the disk (F1, F2, ..., best first). 'quarra scan SOURCE --partition ID' and\n"
    "'quarra recover SOURCE --partition ID --to DIR' read the ones listed.\n"
    "\n"
    "  --lost           search for lost partitions (reads a few sectors per megabyte: fast)\n"
    "  --full           run the full scan (reads every sector) and list the partitions it found\n"
    "  --json           write the lists as JSON to stdout\n"
    "  --quiet          no progress display\n";

// One listed partition. rank stays -1 for table and lost rows, which makes both printers leave out
// rank and suggested.
struct Row {
    std::string id;
    int fileSystemType = FsTypeNone;
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
    std::u16string label;
    double rank = -1;  // found partitions only
    bool suggested = false;
};

// Rank prints as a rounded percentage: 0.874 gives int(87.4 + 0.5) = 87%, and 0.875 gives 88%. The
// label gets its two-space separator only when it is not empty.
void PrintRows(const char* title, const std::vector<Row>& rows, const char* none) {
    std::printf("%s\n", title);
    if (rows.empty()) std::printf("  %s\n", none);
    for (const Row& r : rows) {
        std::printf("  %-4s %-6s start %-12llu %10s", r.id.c_str(), FileSystemName(r.fileSystemType),
                    (unsigned long long)r.firstSector, SizeText(r.sectorCount * 512).c_str());
        if (r.rank >= 0) std::printf("  rank %3d%%%s", int(r.rank * 100 + 0.5), r.suggested ? "  suggested" : "");
        const std::string label = Utf8(r.label);
        std::printf("%s%s\n", label.empty() ? "" : "  ", Printable(label).c_str());
    }
}

// Writes one member of the enclosing JSON object. The first element gets no leading comma, and
// last decides whether a comma follows the closing bracket, so the object stays valid whichever
// lists are present.
void JsonRows(const char* name, const std::vector<Row>& rows, bool last) {
    std::printf("  %s: [", JsonString(name).c_str());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        std::printf("%s\n    {\"id\": %s, \"fileSystem\": %s, \"firstSector\": %llu, \"sectors\": %llu, \"label\": %s",
                    i ? "," : "", JsonString(r.id).c_str(), JsonString(FileSystemName(r.fileSystemType)).c_str(),
                    (unsigned long long)r.firstSector, (unsigned long long)r.sectorCount,
                    JsonString(Utf8(r.label)).c_str());
        if (r.rank >= 0) std::printf(", \"rank\": %.4f, \"suggested\": %s", r.rank, r.suggested ? "true" : "false");
        std::printf("}");
    }
    // An empty list prints as "[]". A non-empty list closes on its own indented line.
    std::printf("%s]%s\n", rows.empty() ? "" : "\n  ", last ? "" : ",");
}

}  // namespace

// --help is checked before the parse error, so help combined with an unknown option still prints
// the usage with status 0. Otherwise exactly one SOURCE is required.
int PartitionsCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed = ParseArguments(args, {"--lost", "--full", "--json", "--quiet", "--help"}, {});
    if (parsed.Has("--help")) {
        std::fputs(PartitionsUsage, stdout);
        return ExitOk;
    }
    std::string usageError = parsed.error;
    if (usageError.empty() && parsed.positional.size() != 1) usageError = "give one SOURCE";
    if (!usageError.empty()) {
        std::fprintf(stderr, "quarra partitions: %s\n%s", usageError.c_str(), PartitionsUsage);
        return ExitUsage;
    }
    const bool quiet = parsed.Has("--quiet");
    ScanSession session;
    // OpenSource prints its own message on failure.
    if (const int status = OpenSource(session, parsed.positional[0], "partitions"); status != ExitOk) return status;

    std::vector<Row> table, lost, found;
    for (const AnalyzedDisk& d : session.Source().disks) {
        // Keeps only the analyzed disk the session actually reads, matched either through the disk
        // itself or through its mapped device.
        if (d.disk.get() != session.Device() && d.mapped.get() != session.Device()) continue;
        for (const DiskPartition& p : d.partitions)
            table.push_back({std::to_string(table.size() + 1), p.fileSystemType, p.firstSector, p.sectorCount, p.label});
    }
    if (parsed.Has("--lost")) {
        // SearchLost returns 0 even when Ctrl-C stopped the search, so a partial lost list is
        // still printed.
        if (const int status = SearchLost(session, quiet, "partitions"); status != ExitOk) return status;
        for (const LostPartitionInfo& p : session.LostPartitions())
            lost.push_back({"L" + std::to_string(lost.size() + 1), p.fileSystemType, p.startSector, p.sectorCount,
                            p.label});
    }
    if (parsed.Has("--full")) {
        ScanRequest request;
        request.quiet = quiet;
        request.report = nullptr;
        // With a null report, RunScan writes none of its report text. rankOnly asks the scan for
        // the partition ranking read from Progress().partitions below.
        request.options.rankOnly = true;
        if (const int status = RunScan(session, request, "partitions"); status != ExitOk) return status;
        for (const FoundPartitionSummary& p : session.Progress().partitions)
            found.push_back({"F" + std::to_string(found.size() + 1), p.fileSystemType, p.firstSector, p.sectorCount,
                             p.label, p.rank, p.suggested});
    }
    if (parsed.Has("--json")) {
        std::printf("{\n");
        // The table is the last member only when neither --lost nor --full was given. The lost
        // list is last only when --full was not given.
        JsonRows("table", table, !parsed.Has("--lost") && !parsed.Has("--full"));
        if (parsed.Has("--lost")) JsonRows("lost", lost, !parsed.Has("--full"));
        if (parsed.Has("--full")) JsonRows("found", found, true);
        std::printf("}\n");
    } else {
        PrintRows("Partition table:", table, "no partitions");
        if (parsed.Has("--lost")) PrintRows("Lost partitions:", lost, "none found");
        if (parsed.Has("--full")) PrintRows("Found by the full scan (best first):", found, "none found");
    }
    return ExitOk;
}

}  // namespace quarra::cli
