#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fat/FATFileProperties.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "fat/FATTable.h"
#include "model/FileSystemNode.h"
#include "model/DIRBuildCallback.h"
#include "storage/IStorageDev.h"

namespace quarra {

class CFoundFileSet;

// Directory sectors the full scan saw: sector -> (dot cluster, dotdot cluster); both -1 for a
// directory sector that does not start a directory.
using FATFoundDirectorySectors = std::map<uint64_t, std::pair<int64_t, int64_t>>;

// Builds the found-files tree of one FAT partition: existing and deleted entries, guessed extents
// of deleted files, folders whose parent is gone, and (from the full scan) carved free clusters.
// One builder serves one build.
class CFATDirectoryBuilder {
public:
    CFATDirectoryBuilder(IDIRBuildCallback* callback, IStorageDev* device);
    ~CFATDirectoryBuilder();
    CFATDirectoryBuilder(const CFATDirectoryBuilder&) = delete;
    CFATDirectoryBuilder& operator=(const CFATDirectoryBuilder&) = delete;

    // An intact volume: the boot sector at the candidate's start (or its FAT32 backup) gives the
    // geometry. Without includeExisting, live files of live folders are left out. The caller owns
    // the result; null when the boot sector does not verify or the build was cancelled.
    CFileSystemNode* BuildFromBootSector(const CFATSearchedPartitionInfo& candidate, bool includeExisting);

    // A candidate of the full scan, read from the directory sectors the scan remembered. Free
    // clusters are carved from foundFiles (may be null) into a "Raw Files" folder under the root.
    CFileSystemNode* BuildFromFullScan(const FATFoundDirectorySectors& directorySectors,
                                       const CFATSearchedPartitionInfo& candidate, const CFoundFileSet* foundFiles,
                                       int partitionIndex);

    // One bit per cluster index (cluster - 2) used by a file of the tree built.
    const std::vector<bool>& GetClusterUseBits() const { return m_clusterUseBits; }

private:
    using WorkList = std::deque<CFileNode*>;

    bool Cancelled() const { return m_state == 2; }
    bool CallbackCancels();
    std::u16string Text(int stringId, const char16_t* fallback) const;
    void SetGeometryFromBoot(const uint8_t* bootSector, uint64_t partitionStart);
    void SetGeometryFromCandidate(const CFATSearchedPartitionInfo& candidate);
    void MakeRoot(int partitionIndex);
    CFileNode* MakeNumberedFolder(uint32_t firstCluster, uint32_t parentCluster);
    CFileNode* LostFolder();
    uint64_t ClusterAreaSectors() const;
    bool ClusterInPartition(uint64_t cluster) const;
    uint64_t SectorOfCluster(uint32_t cluster) const;
    uint32_t Next(uint32_t cluster) const;
    bool Visited(uint32_t cluster) const;

    bool ReadRoot(WorkList& work, bool includeExisting);
    bool ReadDirectory(CFileNode* node, uint32_t firstCluster, WorkList& work, bool isRoot, bool includeExisting);
    int64_t ParseEntries(const uint8_t* buffer, size_t length, CFileNode* parent, WorkList& work, bool stopOnInvalid,
                         bool includeExisting);
    bool AddEntry(const uint8_t* group, size_t groupLength, bool parentDeleted, uint32_t parentCluster,
                  bool stopOnInvalid, WorkList& work, CFileNode* parent);
    std::unique_ptr<IDataRunList> BuildRunList(uint32_t firstCluster, uint64_t size, bool deleted);
    void MarkRuns(const IDataRunList& runs);
    void WalkWorkList(WorkList& work, bool includeExisting);
    void LinkOrphanFolders();
    void ReadLostDirectorySectors(const FATFoundDirectorySectors& sectors, uint64_t first, uint64_t last);
    void PairDeletedFolders();
    // Deleted files whose size their free space cannot hold take the size of the picture carved at
    // their start, and its clusters.
    void SizeUnbelievedFromCarving(const CFoundFileSet& foundFiles);
    void CarveFreeClusters(const CFoundFileSet& foundFiles);
    void CleanUp();

    IDIRBuildCallback* m_callback;
    IStorageDev* m_device;
    int m_type = 7;
    uint64_t m_partitionStart = 0;
    uint32_t m_sectorsPerCluster = 1;
    uint64_t m_rootDirSector = 0;
    uint32_t m_rootDirSectors = 0;
    uint32_t m_rootCluster = 0;
    bool m_hasRoot = false;
    uint64_t m_dataStart = 0;
    uint64_t m_totalSectors = 0;
    std::unique_ptr<CTwoFATTable> m_fat;
    int m_state = 0;
    std::map<uint32_t, CFileNode*> m_directoryByCluster;
    std::vector<bool> m_visitedClusters;  // by cluster number: directory clusters already read
    std::vector<bool> m_clusterUseBits;
    // Names of the short entries of camera folders, by the folder's first cluster.
    std::map<uint32_t, std::set<std::u16string>> m_entryNames;
    CFileSystemNode* m_root = nullptr;  // owned until handed out
    CFileNode* m_lostFolder = nullptr;
};

// Candidate for a volume opened directly: boot sector at partitionStart, both FAT copies as the
// settings allow. False when that sector is not a FAT boot sector.
bool MakeOpenedVolumeCandidate(IStorageDev* device, uint64_t partitionStart, CFATSearchedPartitionInfo& candidate);

// The two builds on a worker thread of their own; the calling thread waits. Null if the thread
// cannot be started.
CFileSystemNode* BuildFromBootSector(IDIRBuildCallback* callback, const CFATSearchedPartitionInfo& candidate,
                                     IStorageDev* device, bool includeExisting);
CFileSystemNode* BuildFromFullScan(IDIRBuildCallback* callback, const FATFoundDirectorySectors& directorySectors,
                                   const CFATSearchedPartitionInfo& candidate, const CFoundFileSet* foundFiles,
                                   IStorageDev* device, int partitionIndex);

}  // namespace quarra
