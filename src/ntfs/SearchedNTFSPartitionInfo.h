#pragma once
#include <cstdint>

#include "model/FileSystemType.h"
#include "scan/SearchedPartitionInfo.h"

namespace quarra {

// Evidence that placed an NTFS candidate.
enum NtfsEvidence : uint32_t {
    NtfsEvidenceBoot = 0x01,
    NtfsEvidenceBackupBoot = 0x02,
    NtfsEvidenceMftAndMirror = 0x04,
    NtfsEvidenceMft = 0x08,
    NtfsEvidenceMirror = 0x10,
    NtfsEvidenceIndex = 0x20,
    NtfsEvidenceLogFirstPage = 0x40,
    NtfsEvidenceLogSecondPage = 0x80,
};

// An NTFS volume deduced by the full scan. DataStartSector is where cluster 0 lies.
class CSearchedNTFSPartitionInfo : public CSearchedPartitionInfo {
public:
    CSearchedNTFSPartitionInfo() { FileSystemType = FsTypeNtfs; }
    int GetPartitionKind() const override { return 0; }

    int64_t MFTCluster = -1;
    uint32_t EvidenceFlags = 0;
    int UseMFT = 0;   // build from the records that the MFT runs place
    int MFTOnly = 0;  // and only from those
    int64_t ClusterCount = -1;
    int64_t LogFilePageCount = -1;
    int64_t AttrDefSectorCount = -1;
    int64_t UpCaseSectorCount = -1;
    int64_t MFTStartSector = -1;
};

}  // namespace quarra
