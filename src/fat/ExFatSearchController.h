#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "scan/IFileSystemSearchController.h"
#include "scan/SearchedPartitionInfo.h"

namespace quarra {

// One file entry set (file, stream extension, name entries) whose set checksum and name hash agree.
struct ExFatEntrySet {
    bool deleted = false;          // the in-use bit is clear on every entry of the set
    uint8_t entries = 0;           // 1 + secondary count
    uint16_t attributes = 0;
    uint32_t firstCluster = 0;
    uint64_t dataLength = 0;
    bool contiguous = false;       // no FAT chain: the clusters follow each other
    uint16_t creationTime = 0, creationDate = 0, modifiedTime = 0, modifiedDate = 0, accessedTime = 0,
             accessedDate = 0;
    std::u16string name;
    bool IsFolder() const { return (attributes & 0x10) != 0; }
};

// Parses the set that starts at bytes[0] (a file entry, 0x85 or 0x05) within `available` bytes; false
// when it does not fit, is malformed, or its checksum or name hash is wrong. Characters exFAT forbids
// in a name, and a name "." or "..", come out as "_".
bool ParseExFatEntrySet(const uint8_t* bytes, size_t available, ExFatEntrySet& set);

// A volume label entry (0x83) holds at most 11 characters; false for one whose length says more (a damaged
// entry, which is skipped: the volume is not).
bool ParseExFatLabel(const uint8_t* entry, std::u16string& label);

// What a main or backup boot region says, once its checksum is verified.
struct ExFatBootInfo {
    uint32_t sectorUnits = 1;  // 512-byte sectors per exFAT sector
    uint64_t volumeSectors = 0;
    uint64_t fatOffset = 0;    // in 512-byte sectors from the volume start
    uint64_t heapOffset = 0;   // in 512-byte sectors from the volume start
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;
    uint32_t clusterSectors = 0;  // 512-byte sectors per cluster
};
// The boot sector fields alone (no checksum): false when they cannot describe a volume.
bool ParseExFatBootSector(const uint8_t* sector, ExFatBootInfo& info);

// Evidence found for an exFAT candidate.
constexpr uint32_t ExFatEvidenceMainBoot = 0x01;    // a verified boot region at the partition start
constexpr uint32_t ExFatEvidenceBackupBoot = 0x02;  // a verified boot region 12 exFAT sectors after it
constexpr uint32_t ExFatEvidenceFolders = 0x10;     // geometry solved from folders and the entries naming them
constexpr uint32_t ExFatEvidenceRoot = 0x20;        // a root folder (bitmap and up-case entries) at its place
constexpr uint32_t ExFatEvidenceFAT = 0x40;         // a FAT start at the FAT's place

class CExFatSearchedPartitionInfo : public CSearchedPartitionInfo {
public:
    int GetPartitionKind() const override { return 2; }

    // SectorsPerCluster of the base holds at most 255; exFAT clusters reach 32 MiB.
    uint32_t ClusterSectors = 0;
    uint32_t ClusterCount = 0;
    uint64_t FATSector = 0;    // first sector of the FAT from the device start; 0 when none is known
    uint32_t RootCluster = 0;  // 0 when no root folder is known
    uint32_t EvidenceFlags = 0;
};

// The exFAT member of the full scan: remembers verified boot regions, FAT starts and the directory
// sectors with their entry sets, solves the geometry of volumes whose boot region is gone from where
// the folders lie and which entries name them, and builds a candidate's tree of live and deleted files.
class CExFatSearchController : public IFileSystemSearchController {
public:
    // A folder's entry set seen during the scan: where, and which cluster it names.
    struct FolderReference {
        uint64_t sector;
        uint32_t firstCluster;
        uint64_t dataLength;
        bool contiguous;
    };

    void SetStorageDevice(IStorageDev* device) override { m_device = device; }
    void SetChunkSectors(int) override {}
    void BeginSearch() override {}
    void EndSearch() override;
    int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) override;
    void CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>& partitions) override;
    void SetFoundFileSet(CFoundFileSet* foundFiles) override { m_foundFiles = foundFiles; }
    int GetControllerKind() override { return ControllerKindFAT; }
    CFileSystemNode* BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device, int partitionIndex,
                                        IDIRBuildCallback* callback) override;
    bool AcceptsFileSystem(int type) override { return type == 8; }

    // Sectors where a folder's first cluster may begin: entry 0 starts a verified set or is a root entry.
    const std::set<uint64_t>& GetFolderStartSectors() const { return m_folderStarts; }
    const std::set<uint64_t>& GetRootSectors() const { return m_rootSectors; }
    const std::vector<FolderReference>& GetFolderReferences() const { return m_folderReferences; }
    uint64_t GetEntrySetCount() const { return m_entrySets; }
    size_t GetCandidateCount() const { return m_candidates.size(); }

private:
    void AnalyseSector(uint64_t s, const uint8_t* sector, const uint8_t* next);
    void HandleBootSector(uint64_t s, const uint8_t* sector);
    CExFatSearchedPartitionInfo* CandidateAt(uint64_t start, const ExFatBootInfo& boot);  // null when full
    void SolveGeometry();
    uint64_t CountFolderMatches(uint64_t heap, uint32_t k, uint64_t end) const;
    uint32_t FindRoot(uint64_t heap, uint32_t k, uint64_t end) const;

    IStorageDev* m_device = nullptr;
    CFoundFileSet* m_foundFiles = nullptr;
    std::map<uint64_t, std::unique_ptr<CExFatSearchedPartitionInfo>> m_candidates;  // by partition start
    std::set<uint64_t> m_fatStarts;
    std::set<uint64_t> m_folderStarts;
    std::set<uint64_t> m_rootSectors;
    std::map<uint64_t, std::u16string> m_rootLabels;  // root sectors' volume labels
    std::vector<FolderReference> m_folderReferences;
    uint64_t m_entrySets = 0;
};

}  // namespace quarra
