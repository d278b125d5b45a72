/*
 * Runs the recovery flow from a device to a tree of found files. BuildRootFileNode puts every
 * controller on one shared found-file set, runs the full scan through RunFullScan and shows the
 * ranked partitions to the host. It then chooses what to build: explicit indices first, else
 * partitions matching the records or volume via ChoosePartitions, else the suggested ones when the
 * options allow. BuildChosenPartitions builds each chosen partition with the controller that
 * accepts its type and files the result under one top node. With nothing chosen, the carved files
 * become a single raw tree instead.
 */
#include "scanflow/ScanFlow.h"

#include <algorithm>

#include "model/MyFileProperties.h"
#include "raw/RAWSearchController.h"
#include "model/RawFileTree.h"
#include "model/StringTable.h"
#include "scan/IntelligentSearchController.h"
#include "scanflow/Fat32Alternatives.h"
#include "scanflow/FileTypeFilter.h"
#include "scanflow/ScanFlowReaders.h"

namespace quarra {

namespace {

// Slack in sectors allowed between a found partition's size and the size it is matched against.
constexpr uint64_t SizeTolerance = 128;

// Subtracts the smaller value from the larger so the unsigned difference never wraps. For example,
// 1000 and 1100 differ by 100 and match, while 1000 and 1200 differ by 200 and do not.
bool WithinTolerance(uint64_t a, uint64_t b) { return (a > b ? a - b : b - a) <= SizeTolerance; }

// Takes ownership of tree: it ends either appended under top or deleted, so the caller must not
// use it afterwards.
void PostProcessTree(CFileSystemNode* tree, const CSearchedPartitionInfo& partition, const CFoundFileSet& found,
                     const ScanFlowOptions& options, CFileSystemNode* top) {
    // For file-system type 2, the tree's cluster layout and the partition's span are passed to
    // AddFat32Alternatives, which draws on the found file set.
    if (tree->GetFileSystemType() == 2) {
        Fat32Geometry g;
        tree->GetPartitionLocation(g.cluster0Sector, g.sectorsPerCluster);
        g.firstSector = partition.PartitionStartSector;
        g.sectorCount = partition.TotalSectors;
        AddFat32Alternatives(tree, found, g);
    }
    // With the filter off every tree is kept; otherwise ApplyFileTypeFilter decides, using the RAW
    // type selection of the current search settings.
    const bool keep = !options.applyFileTypeFilter || ApplyFileTypeFilter(tree, GetSearchSettings().RawTypeSelection);
    // A tree left with no children, for instance after the filter removed everything, is deleted
    // rather than shown as an empty entry.
    if (keep && tree->GetFirstChild() != nullptr) {
        top->AppendChild(tree);
    } else {
        DeleteSubtree(tree);
    }
}

}  // namespace

// The top node gets its name from the string table, carries the directory attribute and has an
// empty valid mask.
FileSystemTree MakeTopNode() {
    FileSystemTree top(new CFileSystemNode());
    auto props = std::make_unique<CMyFileProperties>();
    props->SetName(GetString(StrRoot));
    props->SetAttributes(FileAttrDirectory);
    props->SetValidMask(0);
    top->SetFileProperties(std::move(props));
    NodeInfo info;
    // Node info is read back first so only the kind changes and the other fields keep what the
    // node already holds.
    top->GetNodeInfo(info);
    info.kind = NodeKindContainer;
    top->SetNodeInfo(info);
    return top;
}

// Order matters because FindControllerFor takes the first controller that accepts a type; the RAW
// controller always goes last.
void BuildControllerList(ControllerList& controllers, const SearchSettings& settings) {
    if (!settings.RawFilesOnly) AppendFileSystemControllers(controllers);
    if (settings.SearchRawFiles) controllers.push_back(std::make_unique<CRAWSearchController>());
}

// All controllers are added to one search controller so a single pass over the device feeds them
// all. They hand over their partitions only after Run returns, including partitions found before a
// stop or failure.
FullScanResult RunFullScan(ControllerList& controllers, IStorageDev* device, FoundPartitionList& found,
                           IIntelligentSearchCallback* callback) {
    CIntelligentSearchController scan;
    scan.SetDevice(device);
    for (auto& c : controllers) scan.AddController(c.get());
    scan.Run(callback);
    for (auto& c : controllers) c->CollectFoundPartitions(found);
    // Ranking gets the device's sector count, or 0 when there is no device.
    RankAndSelectPartitions(found, device != nullptr ? device->GetSectorCount() : 0);
    FullScanResult result;
    result.statistics = scan.GetStatistics();
    result.scannedSectors = scan.GetScannedSectors();
    result.stoppedEarly = scan.StoppedEarly();
    result.failed = scan.Failed();
    // The failure text is copied only for a failed scan and stays empty otherwise.
    if (result.failed) result.failureText = scan.FailureText();
    return result;
}

// Linear search: the first controller accepting the partition's type wins, and the result is null
// when none does.
IFileSystemSearchController* FindControllerFor(ControllerList& controllers, const CSearchedPartitionInfo& partition) {
    for (auto& c : controllers)
        if (c->AcceptsFileSystem(partition.FileSystemType)) return c.get();
    return nullptr;
}

CFileSystemNode* BuildPartitionTree(ControllerList& controllers, CSearchedPartitionInfo* partition, IStorageDev* device,
                                    int partitionIndex, IDIRBuildCallback* callback) {
    IFileSystemSearchController* controller = FindControllerFor(controllers, *partition);
    return controller != nullptr ? controller->BuildDirectoryTree(partition, device, partitionIndex, callback) : nullptr;
}

// Expects a non-null device. On a disk, each matching record and partition pair is added, so one
// record can select several found partitions and the order follows the records.
std::vector<CSearchedPartitionInfo*> ChoosePartitions(const FoundPartitionList& found, IStorageDev* device,
                                                      const std::vector<PartitionRecord>& records,
                                                      const VolumeSelection* volume) {
    std::vector<CSearchedPartitionInfo*> chosen;
    if (device->GetDeviceType() == DevTypeDisk) {
        for (const PartitionRecord& r : records)
            for (const auto& p : found)
                if (p->FileSystemType == r.fileSystemType && p->PartitionStartSector == r.firstSector &&
                    WithinTolerance(p->TotalSectors, r.sectorCount))
                    chosen.push_back(p.get());
        return chosen;
    }
    // Without a volume selection the type falls back to 7, the same default PartitionRecord and
    // VolumeSelection use.
    const int type = volume != nullptr ? volume->fileSystemType : 7;
    const uint64_t size = device->GetSectorCount();
    // Only the first match in ranked order is taken, even when several start at 0 and fit the
    // device size.
    for (const auto& p : found) {
        if (p->FileSystemType == type && p->PartitionStartSector == 0 && WithinTolerance(p->TotalSectors, size)) {
            chosen.push_back(p.get());
            break;
        }
    }
    return chosen;
}

// Builds the controllers from the global search settings, then runs the same flow as the overload
// that takes controllers.
bool BuildRootFileNode(IStorageDev* device, const std::vector<PartitionRecord>& records,
                       const VolumeSelection* volume, IScanFlowHost& host, const ScanFlowOptions& options) {
    ControllerList controllers;
    BuildControllerList(controllers, GetSearchSettings());
    return BuildRootFileNode(std::move(controllers), device, records, volume, host, options);
}

// Each partition gets its own progress sink and the next value of scan.treesBuilt, which keeps
// rising across calls on the same scan.
bool BuildChosenPartitions(FullScanCandidates& scan, const std::vector<CSearchedPartitionInfo*>& chosen,
                           IStorageDev* device, IScanFlowHost& host, const ScanFlowOptions& options,
                           CFileSystemNode* top) {
    for (CSearchedPartitionInfo* partition : chosen) {
        std::unique_ptr<IDIRBuildCallback> progress = host.CreateDirBuildCallback();
        CFileSystemNode* tree =
            BuildPartitionTree(scan.controllers, partition, device, scan.treesBuilt++, progress.get());
        // The lost-record count is read from the controller that just built the tree and is
        // reported only when it is nonzero.
        if (const uint64_t lost = UnreadableRecordsOf(FindControllerFor(scan.controllers, *partition)))
            host.OnRecordsLost(lost);
        // Cancellation is checked after the build but before post-processing. That way the tree
        // just built still ends up either under top or deleted, and only then does the loop stop
        // and return false.
        const bool cancelled = progress != nullptr && (progress->Poll() == -1 || progress->IsCancelled());
        if (tree != nullptr) PostProcessTree(tree, *partition, *scan.found, options, top);
        if (cancelled) return false;
    }
    return true;
}

bool BuildRootFileNode(ControllerList controllers, IStorageDev* device, const std::vector<PartitionRecord>& records,
                       const VolumeSelection* volume, IScanFlowHost& host, const ScanFlowOptions& options) {
    if (device == nullptr) return false;
    FullScanCandidates scan;
    scan.controllers = std::move(controllers);
    // The found set exists before the scan starts and is shared by every controller;
    // FullScanCandidates keeps it alive together with them.
    scan.found = std::make_unique<CFoundFileSet>();
    for (auto& c : scan.controllers) c->SetFoundFileSet(scan.found.get());

    FoundPartitionList& partitions = scan.partitions;
    const FullScanResult result = RunFullScan(scan.controllers, device, partitions, host.GetFullScanCallback());
    host.OnPartitionsFound(partitions, result);

    FileSystemTree top = MakeTopNode();
    std::vector<CSearchedPartitionInfo*> chosen;
    // In rank-only mode nothing is chosen and no tree is built; the host still receives an empty
    // top node.
    if (!options.rankOnly) {
        // Indices beyond the found list are skipped silently; ChoosePartitions runs only when no
        // indices were given at all.
        for (size_t i : options.partitionsToBuild)
            if (i < partitions.size()) chosen.push_back(partitions[i].get());
        if (options.partitionsToBuild.empty()) chosen = ChoosePartitions(partitions, device, records, volume);
    }
    // Suggested partitions stand in only when no explicit indices were given, no record matched
    // and the options allow it.
    const bool suggestedInstead = !options.rankOnly && chosen.empty() && options.buildSuggestedWhenNoMatch &&
                                  options.partitionsToBuild.empty();
    if (suggestedInstead)
        for (auto& p : partitions)
            if (p->Suggested) chosen.push_back(p.get());
    if (!options.rankOnly) host.OnPartitionsChosen(chosen, suggestedInstead && !chosen.empty());

    if (!chosen.empty()) {
        // A cancelled partition build returns before OnTreeBuilt, so the host never receives the
        // partial top node.
        if (!BuildChosenPartitions(scan, chosen, device, host, options, top.get())) return false;
    } else if (!options.rankOnly) {
        std::unique_ptr<IDIRBuildCallback> progress = host.CreateDirBuildCallback();
        auto files = scan.found->GetIterator();
        FileSystemTree raw(BuildRawFileTree(files, nullptr, progress.get(), device->GetSectorCount()));
        // As for a partition's tree: a cancelled listing discards the whole result.
        if (progress != nullptr && (progress->Poll() == -1 || progress->IsCancelled())) return false;
        if (raw) top->PushFrontChild(raw.release());
    }
    top->RecomputeStatistics();
    // The scan state is moved out only after all builds because the trees came from its
    // controllers; it lets further partitions be built later.
    if (options.keep) *options.keep = std::move(scan);
    host.OnTreeBuilt(std::move(top), device, volume);
    return true;
}

}  // namespace quarra
