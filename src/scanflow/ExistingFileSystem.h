#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/FileSystemNode.h"
#include "model/DIRBuildCallback.h"
#include "scanflow/ScanFlow.h"
#include "storage/DiskDev.h"
#include "storage/IStorageDev.h"
#include "storage/MappedStorageDevice.h"
#include "storage/PartitionTable.h"

namespace quarra {

// Probes the boot record at `sector` of device: NTFS, then FAT, then exFAT. Fills the type, the
// size the file system states (in 512-byte sectors) and its volume label.
bool DetectFileSystem(FileSystemInfo& info, IStorageDev& device, uint64_t sector);

// The probe above in the form the partition-table analysis and the enumeration take.
FileSystemDetector MakeFileSystemDetector();

// A disk or disk image opened read-only, with the partitions its table describes. Everything reads
// it through mapped, which keeps its unreadable sectors; the partitions' windows read through mapped,
// so disk and mapped must outlive them (members are destroyed in reverse order).
struct AnalyzedDisk {
    std::unique_ptr<CDiskDev> disk;
    std::unique_ptr<CMappedStorageDevice> mapped;
    DiskPartitionList partitions;
};

// Opens path read-only and reads its partition table with file-system detection. False when the
// path cannot be opened (openError holds the errno value); a disk without recognised partitions
// gives true and an empty list.
bool AnalyzeDisk(const std::string& path, AnalyzedDisk& out, int& openError);

// The records the scan flow compares found partitions with.
std::vector<PartitionRecord> ToPartitionRecords(const DiskPartitionList& partitions);

enum class ExistingTreeResult {
    Built,
    Cancelled,      // the build was cancelled: nothing is kept
    NotRecognised,  // not a FAT, NTFS or exFAT volume ("The file system cannot be recognized.")
    NothingFound,   // the reader built nothing
};

// Reads an intact volume (device starts at its first sector) through its own file system and puts
// what it finds under a new "Root" top node. FAT and NTFS trees keep only the files whose state is
// not 0 (deleted, lost or carved) and the folders leading to them; the exFAT reader lists only
// deleted files already. The build runs on the calling thread; callback may be null. top is set only
// for Built. unreadableRecords (optional) receives the file records that could not be read.
ExistingTreeResult BuildExistingFileSystemTree(IStorageDev* device, int fileSystemType, IDIRBuildCallback* callback,
                                               FileSystemTree& top, uint64_t* unreadableRecords = nullptr);

// The same for a volume whose partition was lost: everything it holds is lost to the user, so its
// live files are kept too (exFAT included).
ExistingTreeResult BuildWholeVolumeTree(IStorageDev* device, int fileSystemType, IDIRBuildCallback* callback,
                                        FileSystemTree& top, uint64_t* unreadableRecords = nullptr);

}  // namespace quarra
