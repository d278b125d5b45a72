#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "ntfs/NTFSFileProperties.h"
#include "ntfs/NtfsRunlist.h"

namespace quarra {

class CFileSystemNode;
class IDIRBuildCallback;
class IStorageDev;

// Where one volume's MFT lies: record 0's sector, the runs of $MFT's $DATA (all extents),
// the volume start and cluster size, and the record size.
struct NtfsMftLocation {
    uint64_t mftSector = 0;
    uint64_t volumeStart = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t recordBytes = 1024;
    std::vector<NtfsRun> runs;

    // Device sector of record `number`, or -1 when the runs do not hold it.
    int64_t RecordSector(uint64_t number) const;
    // Record number of the record starting at `sector`, or -1 when it is not one.
    int64_t RecordNumberAt(uint64_t sector) const;
    bool Contains(uint64_t sector) const;
    uint64_t SectorCount() const;
};

// One usable file record.
struct NtfsRecordEntry {
    bool isDirectory = false;
    uint64_t sector = 0;
    int64_t number = -1;
    int64_t parent = -1;
    std::unique_ptr<CNTFSFileProperties> properties;
};

// An entry for the record at `sector` (fixups not yet applied; the buffer is changed), or
// null for short, hidden system, torn and extension records. With `mft` the record number
// can come from its place in the MFT and attribute-list extents are read through `device`.
std::unique_ptr<NtfsRecordEntry> MakeRecordEntry(uint8_t* record, size_t recordBytes, uint64_t sector,
                                                 const NtfsMftLocation* mft, IStorageDev* device,
                                                 int64_t knownNumber = -1);

// The MFT location of a volume from its boot sector and record 0; false when unreadable.
bool LocateMft(IStorageDev& device, uint64_t volumeStart, NtfsMftLocation& out);

// Tree of an intact volume whose boot sector lies at `startSector`. The caller owns the
// result (free it with DeleteSubtree); null when nothing was found or the build was cancelled.
// `unreadableRecords` receives the number of MFT records lost to read errors.
CFileSystemNode* BuildExistingVolumeTree(uint64_t startSector, uint64_t lastSector, IStorageDev* device,
                                         IDIRBuildCallback* callback, uint64_t* unreadableRecords = nullptr);

// Places record entries (grouped per MFT) under a new root; used by both builders.
struct NtfsTreeInput {
    int partitionIndex = 0;
    uint64_t volumeStart = 0;
    uint32_t sectorsPerCluster = 0;
    std::u16string volumeName;
    std::vector<std::vector<std::unique_ptr<NtfsRecordEntry>>> groups;
};
// Null when the build was cancelled, or when the root would be empty unless keepEmpty.
CFileSystemNode* PlaceRecords(NtfsTreeInput& input, IDIRBuildCallback* callback, bool& cancelled,
                              bool keepEmpty = false);

class CFoundFileSet;
class CSearchedNTFSPartitionInfo;
struct NtfsRecordRun;
struct NtfsMftSighting;
// Tree of a candidate of the full scan from the records it kept; the free clusters are
// carved into a "Raw Files" folder. Null when nothing was found or the build was cancelled.
// `unreadableRecords` receives the number of records of the volume's MFT lost to read errors.
CFileSystemNode* BuildFromFullScan(IDIRBuildCallback* callback, const CSearchedNTFSPartitionInfo& candidate,
                                   IStorageDev* device, const CFoundFileSet* foundFiles, int partitionIndex,
                                   const std::vector<NtfsRecordRun>& records,
                                   const std::vector<NtfsMftSighting>& sightings,
                                   uint64_t* unreadableRecords = nullptr);

}  // namespace quarra
