#include "cli/ScanCommand.h"

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Progress.h"
#include "cli/TreeReport.h"
#include "raw/FileTypeTable.h"
#include "scan/SearchSettings.h"

namespace quarra::cli {

namespace {

const char* const ScanUsage =
    "usage: quarra scan SOURCE [--json] [--all-types] [--all-files] [--quiet]\n"
    "\n"
    "Reads every sector of SOURCE (a block device or a disk-image file, opened read-only), rebuilds the\n"
    "file systems it finds, carves files by their content, and prints what was found.\n"
    "\n"
    "  --json        write the whole tree (names, sizes, times, states, runs) as JSON to stdout\n"
    "  --all-types   carve every known file type, not only pictures, video and audio\n"
    "  --all-files   keep every file the file systems hold, whatever its type\n"
    "  --quiet       no progress display\n";

class CCliHost : public IScanFlowHost {
public:
    CCliHost(uint64_t sectors, const ScanRequest& request, ScanOutcome& outcome)
        : m_scan(sectors, request.quiet), m_request(request), m_outcome(outcome), m_sectors(sectors) {}
    IIntelligentSearchCallback* GetFullScanCallback() override { return &m_scan; }
    std::unique_ptr<IDIRBuildCallback> CreateDirBuildCallback() override {
        return std::make_unique<CBuildProgress>(m_request.quiet);
    }
    void OnPartitionsFound(const FoundPartitionList& partitions, const ScanStatistics& statistics) override {
        m_outcome.statistics = statistics;
        WriteScanStatistics(m_request.report, statistics, m_scan.Elapsed(), m_sectors);
        WriteFoundPartitions(m_request.report, partitions);
    }
    void OnPartitionsChosen(const std::vector<CSearchedPartitionInfo*>& chosen, bool suggestedInstead) override {
        m_outcome.builtSuggested = suggestedInstead;
        if (suggestedInstead)
            std::fprintf(m_request.report,
                         "No found partition matches a partition record; building the %zu suggested partitions the "
                         "scan reconstructed instead.\n",
                         chosen.size());
    }
    void OnTreeBuilt(CFileSystemNode* top, IStorageDev*, const VolumeSelection*) override { m_outcome.top = top; }

private:
    CScanProgress m_scan;
    const ScanRequest& m_request;
    ScanOutcome& m_outcome;
    uint64_t m_sectors;
};

}  // namespace

void ApplyScanSettings(const ScanRequest& request) {
    SearchSettings& settings = GetSearchSettings();
    settings.RawTypeSelection.clear();
    const CFileTypeTable& table = GetFileTypeTable();
    if (request.allTypes) {
        table.AppendAllTypes(settings.RawTypeSelection);
    } else {
        table.AppendGroupTypes(FileGroupGraphics, settings.RawTypeSelection);
        table.AppendGroupTypes(FileGroupMultimedia, settings.RawTypeSelection);
    }
}

void RunScan(Source& source, const ScanRequest& request, ScanOutcome& outcome) {
    ApplyScanSettings(request);
    CCliHost host(source.device->GetSectorCount(), request, outcome);
    ScanFlowOptions options;
    options.applyFileTypeFilter = !request.allFiles;
    options.buildSuggestedWhenNoMatch = true;
    const VolumeSelection* volume = source.volume ? &*source.volume : nullptr;
    outcome.cancelled = !BuildRootFileNode(source.device, source.records, volume, host, options) ||
                        CancelRequested().load();
}

int ScanCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed = ParseArguments(args, {"--json", "--all-types", "--all-files", "--quiet", "--help"}, {});
    if (parsed.Has("--help")) {
        std::fputs(ScanUsage, stdout);
        return ExitOk;
    }
    if (!parsed.error.empty() || parsed.positional.size() != 1) {
        std::fprintf(stderr, "quarra scan: %s\n%s", parsed.error.empty() ? "give one SOURCE" : parsed.error.c_str(),
                     ScanUsage);
        return ExitUsage;
    }
    Source source;
    std::string error;
    if (!OpenSource(parsed.positional[0], source, error)) {
        std::fprintf(stderr, "quarra scan: %s\n", error.c_str());
        return ExitFailure;
    }
    ScanRequest request;
    request.allTypes = parsed.Has("--all-types");
    request.allFiles = parsed.Has("--all-files");
    request.quiet = parsed.Has("--quiet");
    const bool json = parsed.Has("--json");
    request.report = json ? stderr : stdout;
    InstallCancelHandler();
    ScanOutcome outcome;
    RunScan(source, request, outcome);
    if (outcome.top == nullptr) {
        std::fputs(outcome.cancelled ? "quarra scan: cancelled\n" : "quarra scan: no tree could be built\n", stderr);
        return ExitFailure;
    }
    if (json)
        WriteTreeJson(stdout, *outcome.top);
    else
        WriteTreeSummary(stdout, *outcome.top);
    DeleteSubtree(outcome.top);
    if (outcome.cancelled) {
        std::fputs("quarra scan: cancelled; the results above are partial\n", stderr);
        return ExitFailure;
    }
    return ExitOk;
}

}  // namespace quarra::cli
