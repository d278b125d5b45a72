#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ntfs/NtfsRunlist.h"
#include "ntfs/SearchedNTFSPartitionInfo.h"
#include "scan/IFileSystemSearchController.h"

namespace quarra {

// The system files whose records the scan uses.
enum class NtfsSystemFile : uint8_t { None, Mft, MftMirr, Bitmap, LogFile, AttrDef, UpCase };

// A $MFT record met by the scan: where it lay and where its data runs place the MFT.
struct NtfsMftSighting {
    uint64_t sector = 0;
    std::vector<NtfsRun> runs;
};

// Runs of 1024-byte file records lying back to back.
struct NtfsRecordRun {
    uint64_t first = 0;
    uint64_t count = 0;
};

// The NTFS member of the full scan: deduces volumes from boot sectors, MFT records and
// index records anywhere on the device and builds the tree of a chosen one.
class CNTFSSearchController : public IFileSystemSearchController {
public:
    CNTFSSearchController();
    ~CNTFSSearchController() override;

    void SetStorageDevice(IStorageDev* device) override;
    void SetChunkSectors(int sectors) override { m_chunkSectors = sectors > 0 ? static_cast<uint64_t>(sectors) : 1; }
    void BeginSearch() override;
    void EndSearch() override;
    int SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) override;
    void CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>& partitions) override;
    void SetFoundFileSet(CFoundFileSet* foundFiles) override { m_foundFiles = foundFiles; }
    int GetControllerKind() override { return ControllerKindNTFS; }
    // Runs the build on a worker thread and waits for it.
    CFileSystemNode* BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device, int partitionIndex,
                                        IDIRBuildCallback* callback) override;
    bool AcceptsFileSystem(int fileSystemType) override;

    // What the scan kept for the tree builds.
    const std::vector<NtfsRecordRun>& FileRecordRuns() const { return m_recordRuns; }
    const std::vector<NtfsMftSighting>& MftSightings() const { return m_mftSightings; }
    // Records of the volume's MFT that the last tree build could not read.
    uint64_t UnreadableMftRecords() const { return m_unreadableMftRecords; }

    struct Tracker;  // per-scan state (MFT following, locators, maps)

private:
    using Key = std::pair<uint64_t, uint8_t>;  // start, sectors per cluster

    void HandleBootSector(uint64_t sector, const uint8_t* data);
    void HandleFileRecord(uint64_t sector, const uint8_t* data);
    void HandleIndexRecord(uint64_t sector, const uint8_t* data, size_t available);
    void HandleFolderRecord(uint64_t sector, const uint8_t* record, size_t bytes);
    void PlaceIndex(uint64_t sector, uint64_t vcn, const std::vector<NtfsRun>& runs, uint32_t spc);
    // record: fixups applied when valid; kind: which system file it is, if any.
    void TrackMft(uint64_t sector, const uint8_t* record, bool valid, NtfsSystemFile kind);
    void EndMft();
    void AppendRecordSector(uint64_t sector);
    void AddFoundFileEntry(const uint8_t* record, size_t bytes, uint64_t sector);

    std::unique_ptr<CSearchedNTFSPartitionInfo> MakeCandidate(uint64_t sector, uint64_t cluster, uint32_t spc, uint32_t flag) const;
    // Adds flag to the agreeing candidates, or inserts the candidate; true when some agreed.
    bool AddEvidence(std::unique_ptr<CSearchedNTFSPartitionInfo> candidate, uint32_t flag, bool folderMatch = false);
    // One candidate per possible cluster size when the size is unknown (spc 0).
    void AddPlaced(uint64_t sector, uint64_t cluster, uint32_t spc, uint32_t flag);
    void ClearEvidence(Key key, uint32_t flag);
    void TouchByMft(Key key);
    uint64_t CountFileMatches(const CSearchedNTFSPartitionInfo& c) const;

    IStorageDev* m_device = nullptr;
    uint64_t m_deviceSectors = 0;
    uint64_t m_chunkSectors = 1000;
    CFoundFileSet* m_foundFiles = nullptr;
    std::vector<uint8_t> m_buffer;
    std::multimap<Key, std::unique_ptr<CSearchedNTFSPartitionInfo>> m_candidates;
    std::vector<NtfsRecordRun> m_recordRuns;
    std::vector<NtfsMftSighting> m_mftSightings;
    std::unique_ptr<Tracker> m_tracker;
    int64_t m_bootsInChunk = 0;
    int64_t m_recordsInChunk = 0;
    uint64_t m_unreadableMftRecords = 0;
};

}  // namespace quarra
