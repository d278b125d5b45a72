#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat/FATDirectoryBuilder.h"
#include "fat/FATSearchedPartitionInfo.h"
#include "scan/IFileSystemSearchController.h"

namespace quarra {

class CFATBootSector;

// The FAT member of the full scan: remembers boot sectors, table starts, directory sectors,
// labels and file entries wherever they lie, infers candidate partitions from them, and builds a
// candidate's tree from the remembered directory sectors.
class CFATSearchController : public IFileSystemSearchController {
public:
    // A file seen in a directory sector, kept to count how many land on carved files.
    struct FoundFileEntry {
        int typeId;
        int64_t clusterIndex;     // first cluster - 2
        int64_t directorySector;  // where the entry was seen
    };

    CFATSearchController() = default;
    ~CFATSearchController() override = default;

    void SetStorageDevice(IStorageDev* device) override { m_device = device; }
    void SetChunkSectors(int sectors) override { m_chunkSectors = sectors; }
    void BeginSearch() override {}
    void EndSearch() override;
    int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) override;
    void CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>& partitions) override;
    void SetFoundFileSet(CFoundFileSet* foundFiles) override { m_foundFiles = foundFiles; }
    int GetControllerKind() override { return ControllerKindFAT; }
    CFileSystemNode* BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device, int partitionIndex,
                                        IDIRBuildCallback* callback) override;
    bool AcceptsFileSystem(int type) override { return type >= 0 && type <= 2; }

    // What the scan remembered (read by tests and by the tree build).
    const FATFoundDirectorySectors& GetFoundDirectorySectors() const { return m_foundDirectorySectors; }
    const std::map<uint64_t, std::u16string>& GetFoundVolumeLabels() const { return m_foundVolumeLabels; }
    const std::vector<FoundFileEntry>& GetFoundFileEntries() const { return m_foundFileEntries; }
    size_t GetCandidateCount() const { return m_foundPartitionSet.size(); }

private:
    bool HandleBootSector(uint64_t s, const uint8_t* sector);
    std::unique_ptr<CFATSearchedPartitionInfo> FromBootSector(uint64_t p, const CFATBootSector& boot, bool backup);
    bool Insert(std::unique_ptr<CFATSearchedPartitionInfo> candidate);
    void MatchFATPosition(uint64_t s);
    void SubDirectoryEvidence(uint64_t s, uint32_t dotCluster);
    std::unique_ptr<CFATSearchedPartitionInfo> Hypothesis(uint64_t s, uint32_t dotCluster, uint32_t k);
    void RecordEntries(uint64_t s, const uint8_t* sector);
    void AppendFoundFile(const std::u16string& name, int64_t clusterIndex, int64_t directorySector);
    uint64_t CountFileMatches(const CFATSearchedPartitionInfo& c) const;

    IStorageDev* m_device = nullptr;
    int m_chunkSectors = -1;
    CFoundFileSet* m_foundFiles = nullptr;
    std::map<uint64_t, std::unique_ptr<CFATSearchedPartitionInfo>> m_foundPartitionSet;  // by data start
    std::multimap<uint64_t, CFATSearchedPartitionInfo*> m_expectedFATPositions;
    FATFoundDirectorySectors m_foundDirectorySectors;
    std::map<uint64_t, std::u16string> m_foundVolumeLabels;
    std::vector<FoundFileEntry> m_foundFileEntries;
};

}  // namespace quarra
