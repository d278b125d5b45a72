#include "cli/ScanCommand.h"

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Progress.h"
#include "cli/TreeReport.h"
#include "model/FileTypeTable.h"
#include "model/MyFileProperties.h"
#include "model/StringTable.h"
#include "model/SearchSettings.h"
#include "scanflow/FileTypeFilter.h"

namespace quarra::cli {

namespace {

const char* const ScanUsage =
    "usage: quarra scan SOURCE [--json] [--quick] [--all-types] [--all-files] [--quiet]\n"
    "\n"
    "Reads every sector of SOURCE (a block device or a disk-image file, opened read-only), rebuilds the\n"
    "file systems it finds, carves files by their content, and prints what was found.\n"
    "\n"
    "  --json        write the whole tree (names, sizes, times, states, runs) as JSON to stdout\n"
    "  --quick       no full scan: read the deleted files of intact FAT, NTFS and exFAT volumes only\n"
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

namespace {

// The volumes of the source with their file system: the chosen volume, else every partition of the disk.
std::vector<std::pair<IStorageDev*, int>> VolumesOf(Source& source) {
    std::vector<std::pair<IStorageDev*, int>> out;
    if (source.volume) {
        out.emplace_back(source.device, source.volume->fileSystemType);
        return out;
    }
    for (AnalyzedDisk& disk : source.disks)
        for (DiskPartition& p : disk.partitions) out.emplace_back(p.device.get(), p.fileSystemType);
    return out;
}

// Reads one volume through its own file system and moves what it finds below top. False when cancelled.
bool AddExistingTree(IStorageDev* device, int type, const ScanRequest& request, CFileSystemNode& top,
                     ExistingTreeResult& result) {
    CBuildProgress progress(request.quiet);
    CFileSystemNode* found = nullptr;
    result = BuildExistingFileSystemTree(device, type, &progress, found);
    if (result != ExistingTreeResult::Built) return result != ExistingTreeResult::Cancelled;
    while (CFileNode* child = found->GetFirstChild()) {
        found->RemoveChild(child);
        if (request.allFiles || ApplyFileTypeFilter(child, GetSearchSettings().RawTypeSelection))
            top.AppendChild(child);
        else
            DeleteSubtree(child);
    }
    DeleteSubtree(found);
    return true;
}

CFileSystemNode* MakeRoot() {
    auto* top = new CFileSystemNode();
    auto props = std::make_unique<CMyFileProperties>();
    props->SetName(GetString(StrRoot));
    props->SetAttributes(FileAttrDirectory);
    top->SetFileProperties(std::move(props));
    return top;
}

void RunQuickScan(Source& source, const ScanRequest& request, ScanOutcome& outcome) {
    std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> top(MakeRoot(),
                                                                     [](CFileSystemNode* n) { DeleteSubtree(n); });
    bool recognised = false;
    for (auto [device, type] : VolumesOf(source)) {
        ExistingTreeResult result;
        if (!AddExistingTree(device, type, request, *top, result)) {
            outcome.cancelled = true;
            return;
        }
        recognised |= result != ExistingTreeResult::NotRecognised;
    }
    if (!recognised) {
        std::fputs("quarra: The file system cannot be recognized. Run the full scan (without --quick) to find what "
                   "it held.\n",
                   stderr);
        return;
    }
    top->RecomputeStatistics();
    outcome.top = top.release();
}

}  // namespace

ScanRequest ScanRequestFrom(const ParsedArguments& parsed) {
    ScanRequest request;
    request.allTypes = parsed.Has("--all-types");
    request.allFiles = parsed.Has("--all-files");
    request.quiet = parsed.Has("--quiet");
    request.quick = parsed.Has("--quick");
    return request;
}

void RunScan(Source& source, const ScanRequest& request, ScanOutcome& outcome) {
    ApplyScanSettings(request);
    if (request.quick) {
        RunQuickScan(source, request, outcome);
        return;
    }
    CCliHost host(source.device->GetSectorCount(), request, outcome);
    ScanFlowOptions options;
    options.applyFileTypeFilter = !request.allFiles;
    options.buildSuggestedWhenNoMatch = true;
    const VolumeSelection* volume = source.volume ? &*source.volume : nullptr;
    outcome.cancelled = !BuildRootFileNode(source.device, source.records, volume, host, options) ||
                        CancelRequested().load();
    if (outcome.cancelled || outcome.top == nullptr) return;
    // The full scan does not look for exFAT: its volumes are read through their own file system.
    for (auto [device, type] : VolumesOf(source)) {
        ExistingTreeResult result;
        if (type == FsTypeExFat && !AddExistingTree(device, type, request, *outcome.top, result)) {
            outcome.cancelled = true;
            return;
        }
    }
    outcome.top->RecomputeStatistics();
}

int ScanCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed = ParseArguments(args, {"--json", "--quick", "--all-types", "--all-files", "--quiet", "--help"}, {});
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
    ScanRequest request = ScanRequestFrom(parsed);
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
