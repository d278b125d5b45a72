#pragma once
#include <cstdint>
#include <string>
#include <memory>
#include <vector>

#include "model/FileSystemNode.h"
#include "model/FoundFileSet.h"
#include "model/DIRBuildCallback.h"
#include "scan/IFileSystemSearchController.h"
#include "scan/IntelligentSearchCallback.h"
#include "scan/ScanStatistics.h"
#include "model/SearchSettings.h"
#include "scanflow/PartitionRanking.h"
#include "storage/IStorageDev.h"

namespace quarra {

using ControllerList = std::vector<std::unique_ptr<IFileSystemSearchController>>;

// An existing partition of the scanned disk, as its partition table records it.
struct PartitionRecord {
    int fileSystemType = 7;
    uint64_t firstSector = 0;
    uint64_t sectorCount = 0;
};

// The volume the user picked, when the device is a volume rather than a whole disk.
struct VolumeSelection {
    int fileSystemType = 7;
};

struct FullScanCandidates;

struct ScanFlowOptions {
    // Drop files whose type is not selected (the photo recovery mode does).
    bool applyFileTypeFilter = true;
    // When nothing matches the partition records, build the suggested found partitions instead of
    // only the carved files (the command line has no partition page to offer them on).
    bool buildSuggestedWhenNoMatch = false;
    // When not empty: the found partitions to build (from 0, in ranked order), whatever the records say.
    std::vector<size_t> partitionsToBuild;
    // Stop after ranking: the host gets an empty top node.
    bool rankOnly = false;
    // When set, receives what the scan found once the flow ends, so more partitions can be built later.
    FullScanCandidates* keep = nullptr;
};

// What a full scan leaves for trees built later: the controllers remember what they saw, the set
// holds the carved files, the partitions are ranked (best first).
struct FullScanCandidates {
    std::unique_ptr<CFoundFileSet> found;  // the controllers point at it: it goes last
    ControllerList controllers;
    FoundPartitionList partitions;
    int treesBuilt = 0;  // running index of the trees asked for
};

// How a full scan went.
struct FullScanResult {
    ScanStatistics statistics;
    uint64_t scannedSectors = 0;  // the device's sector count unless the scan stopped early
    bool stoppedEarly = false;    // the user stopped it: what was found so far is kept
    bool failed = false;          // an error ended it (failureText); what was found is kept
    std::string failureText;
};

// What the front end supplies: progress sinks and the receiver of the tree.
class IScanFlowHost {
public:
    virtual ~IScanFlowHost() = default;
    // Progress of the full scan; may be null.
    virtual IIntelligentSearchCallback* GetFullScanCallback() = 0;
    // One progress sink per directory build.
    virtual std::unique_ptr<IDIRBuildCallback> CreateDirBuildCallback() = 0;
    // The found partitions after ranking, before any tree is built.
    virtual void OnPartitionsFound(const FoundPartitionList& /*partitions*/, const FullScanResult& /*scan*/) {}
    // The partitions about to be built; suggestedInstead when none matched and the suggested ones stand in.
    virtual void OnPartitionsChosen(const std::vector<CSearchedPartitionInfo*>& /*chosen*/, bool /*suggestedInstead*/) {}
    // Bad sectors cost a partition's tree this many file records (their files are missing).
    virtual void OnRecordsLost(uint64_t /*records*/) {}
    virtual void OnTreeBuilt(FileSystemTree top, IStorageDev* device, const VolumeSelection* volume) = 0;
};

// An empty "Root" container for the trees of one flow.
FileSystemTree MakeTopNode();

// FAT, NTFS (unless RAW files only), then RAW (when asked for), for the readers this build has.
void BuildControllerList(ControllerList& controllers, const SearchSettings& settings);

// The full scan over device on the calling thread, then collection, ranking and selection of the
// found partitions (also of those found before a stop).
FullScanResult RunFullScan(ControllerList& controllers, IStorageDev* device, FoundPartitionList& found,
                           IIntelligentSearchCallback* callback);

IFileSystemSearchController* FindControllerFor(ControllerList& controllers, const CSearchedPartitionInfo& partition);

// Null when no controller accepts the partition's file system.
CFileSystemNode* BuildPartitionTree(ControllerList& controllers, CSearchedPartitionInfo* partition, IStorageDev* device,
                                    int partitionIndex, IDIRBuildCallback* callback);

// The found partitions to build: on a whole disk those matching a partition record (same type, same
// start, size within 128 sectors); on a volume the first of the volume's type starting at 0 whose size
// lies within 128 sectors of the device's.
std::vector<CSearchedPartitionInfo*> ChoosePartitions(const FoundPartitionList& found, IStorageDev* device,
                                                      const std::vector<PartitionRecord>& records,
                                                      const VolumeSelection* volume);

// Builds the chosen partitions of a scan under top (FAT32 alternatives, file-type filter). False when
// a build was cancelled: top then holds only what was built before.
bool BuildChosenPartitions(FullScanCandidates& scan, const std::vector<CSearchedPartitionInfo*>& chosen,
                           IStorageDev* device, IScanFlowHost& host, const ScanFlowOptions& options,
                           CFileSystemNode* top);

// The whole flow from device to tree. True when a tree was handed to the host; false when the scan
// was cancelled during a directory build (everything built is discarded) or no top node could be made.
bool BuildRootFileNode(IStorageDev* device, const std::vector<PartitionRecord>& records,
                       const VolumeSelection* volume, IScanFlowHost& host, const ScanFlowOptions& options = {});

// The same with the given controllers instead of those the settings ask for.
bool BuildRootFileNode(ControllerList controllers, IStorageDev* device, const std::vector<PartitionRecord>& records,
                       const VolumeSelection* volume, IScanFlowHost& host, const ScanFlowOptions& options = {});

}  // namespace quarra
