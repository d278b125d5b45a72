/*
 * Probes a boot record for NTFS, FAT or exFAT and reports its type, stated size and label. It also
 * opens a disk for partition analysis with that probe, and builds recovery trees for intact or
 * lost volumes. DetectFileSystem tries the three probes in order, and the first that accepts fills
 * info. BuildVolumeTree sends each type to its reader and frees the result on cancellation. Unless
 * the volume is whole, it keeps only the non-live FAT and NTFS files, then wraps the tree under a
 * new top node through MakeRootTop.
 */
#include "scanflow/ExistingFileSystem.h"

#include <algorithm>
#include <vector>

#include "fat/ExFatFullScanTree.h"
#include "fat/ExFatSearchController.h"
#include "fat/ExFatTree.h"
#include "fat/ExFatVolume.h"
#include "fat/FATBootSector.h"
#include "fat/FATDirectoryBuilder.h"
#include "fat/FATVolumeLabel.h"
#include "model/MyFileProperties.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NtfsBootSector.h"
#include "ntfs/NtfsFileRecord.h"
#include "model/StringTable.h"
#include "scanflow/FileFilter.h"
#include "storage/VolumeDev.h"

namespace quarra {
namespace {

// NTFS keeps the $Volume metadata file, which holds the volume name, at MFT record 3.
constexpr uint64_t kVolumeRecord = 3;
// DetectFileSystem cuts longer labels to this many UTF-16 units.
constexpr size_t kLabelUnits = 128;

// Returns true once the boot sector is NTFS, even when the MFT cannot be located or the record
// cannot be read; the label then stays empty.
bool DetectNtfs(FileSystemInfo& info, IStorageDev& device, uint64_t sector) {
    uint8_t boot[SectorSize];
    if (!device.ReadSectors(boot, sector, 1) || !IsNTFSBootSector(boot)) return false;
    info.fileSystemType = FsTypeNtfs;
    info.sizeSectors = TotalSectors(boot);
    NtfsMftLocation mft;
    if (LocateMft(device, sector, mft)) {
        // A negative sector means the record could not be placed. A 1024-byte record is read as
        // 1024 / SectorSize sectors, which is two 512-byte sectors.
        const int64_t at = mft.RecordSector(kVolumeRecord);
        std::vector<uint8_t> record(mft.recordBytes);
        if (at >= 0 && device.ReadSectors(record.data(), uint64_t(at), record.size() / SectorSize))
            info.label = ReadVolumeName(record.data(), record.size());
    }
    return true;
}

bool DetectFat(FileSystemInfo& info, IStorageDev& device, uint64_t sector) {
    uint8_t boot[4 * SectorSize];
    // All four sectors must be readable; one failed read rejects the volume even if its first
    // sector is a FAT boot sector.
    if (!device.ReadSectors(boot, sector, 4)) return false;
    const CFATBootSector view(boot);
    if (!view.IsFAT()) return false;
    info.fileSystemType = view.Type();
    info.sizeSectors = view.TotalSectors();
    ReadFATVolumeLabel(&device, sector, view, info.label);
    return true;
}

bool DetectExFat(FileSystemInfo& info, IStorageDev& device, uint64_t sector) {
    // The mount goes through a CVolumeDev built on device at sector. Any mount error means not
    // exFAT; the folder count is not used, and the volume is unmounted once its size and label are
    // copied.
    CVolumeDev window(&device, sector);
    ExFatVolume volume;
    int folders = 0;
    if (volume.MountExFat(&window, folders) != kExFatOk) return false;
    info.fileSystemType = FsTypeExFat;
    info.sizeSectors = volume.VolumeSectors();
    info.label = volume.Label();
    volume.UnmountExFat();
    return true;
}

// Takes ownership of tree as the only child of a new top node that copies its location and type.
// The caller owns the returned node.
CFileSystemNode* MakeRootTop(CFileSystemNode* tree) {
    FileSystemTree top = MakeTopNode();
    uint64_t firstSector = 0;
    uint32_t sectorsPerCluster = 0;
    tree->GetPartitionLocation(firstSector, sectorsPerCluster);
    top->SetPartitionLocation(firstSector, sectorsPerCluster);
    top->SetFileSystemType(tree->GetFileSystemType());
    top->AppendChild(tree);
    top->RecomputeStatistics();
    return top.release();
}

// A null callback never cancels; a Poll result of -1 counts as cancellation as well as
// IsCancelled.
bool Cancelled(IDIRBuildCallback* callback) { return callback && (callback->IsCancelled() || callback->Poll() == -1); }

// Live and deleted files of an exFAT volume that starts at the device's sector 0.
CFileSystemNode* BuildWholeExFatTree(IStorageDev* device, IDIRBuildCallback* callback) {
    uint8_t sector[SectorSize];
    ExFatBootInfo boot;
    // Both the read and the parse must succeed, or nothing is built.
    if (!device->ReadSectors(sector, 0, 1) || !ParseExFatBootSector(sector, boot)) return nullptr;
    CExFatSearchedPartitionInfo volume;
    volume.FileSystemType = FsTypeExFat;
    volume.PartitionStartSector = 0;
    // Clipped to the device, so a boot sector stating more sectors than the image holds does not
    // send the scan past its end.
    volume.TotalSectors = std::min<uint64_t>(boot.volumeSectors, device->GetSectorCount());
    volume.DataStartSector = boot.heapOffset;
    volume.ClusterSectors = boot.clusterSectors;
    // This field holds only 8 bits, so cluster sizes above 128 sectors are stored as 0 here, while
    // ClusterSectors keeps the full value (256 gives 0 and 256).
    volume.SectorsPerCluster = uint8_t(boot.clusterSectors <= 128 ? boot.clusterSectors : 0);
    volume.ClusterCount = boot.clusterCount;
    volume.FATSector = boot.fatOffset;
    volume.RootCluster = boot.rootCluster;
    volume.EvidenceFlags = ExFatEvidenceMainBoot;
    return BuildExFatFullScanTree(device, volume, {}, 0, callback);
}

ExistingTreeResult BuildVolumeTree(IStorageDev* device, int fileSystemType, IDIRBuildCallback* callback,
                                   FileSystemTree& top, uint64_t* unreadableRecords, bool whole) {
    // Clearing top and the count first means every early return leaves them empty.
    top.reset();
    if (unreadableRecords) *unreadableRecords = 0;
    if (device == nullptr) return ExistingTreeResult::NotRecognised;
    CFileSystemNode* tree = nullptr;
    switch (fileSystemType) {
    case FsTypeFat12:
    case FsTypeFat16:
    case FsTypeFat32: {
        CFATSearchedPartitionInfo candidate;
        if (!MakeOpenedVolumeCandidate(device, 0, candidate)) return ExistingTreeResult::NotRecognised;
        tree = BuildFromBootSector(callback, candidate, device, whole);
        break;
    }
    case FsTypeNtfs: {
        const uint64_t sectors = device->GetSectorCount();
        // An empty device would make sectors - 1 wrap around, so it is rejected before the NTFS
        // reader gets a last-sector bound.
        if (sectors == 0) return ExistingTreeResult::NotRecognised;
        tree = BuildExistingVolumeTree(0, sectors - 1, device, callback, unreadableRecords);
        break;
    }
    case FsTypeExFat:
        // A whole volume uses the full-scan reader, which keeps live files as well as deleted
        // ones.
        tree = whole ? BuildWholeExFatTree(device, callback) : BuildExFatTree(device, callback);
        break;
    default:
        return ExistingTreeResult::NotRecognised;
    }
    // Cancellation is checked only after the reader returns; a partly built tree is freed rather
    // than returned.
    if (Cancelled(callback)) {
        if (tree) DeleteSubtree(tree);
        return ExistingTreeResult::Cancelled;
    }
    if (tree == nullptr) return ExistingTreeResult::NothingFound;
    // Mask 7 keeps the files whose state is not 0, with their folders. CopyFilteredTree frees the
    // old tree, so only its result may be used.
    if (!whole && fileSystemType != FsTypeExFat) tree = CopyFilteredTree(tree, CFileStateFilter(7));
    top.reset(MakeRootTop(tree));
    return ExistingTreeResult::Built;
}

}  // namespace

bool DetectFileSystem(FileSystemInfo& info, IStorageDev& device, uint64_t sector) {
    info = FileSystemInfo{};
    if (DetectNtfs(info, device, sector) || DetectFat(info, device, sector) || DetectExFat(info, device, sector)) {
        // The cut applies whichever probe accepted.
        if (info.label.size() > kLabelUnits) info.label.resize(kLabelUnits);
        return true;
    }
    // Clears anything a rejecting probe may have written.
    info = FileSystemInfo{};
    return false;
}

FileSystemDetector MakeFileSystemDetector() {
    return [](FileSystemInfo& info, IStorageDev& device, uint64_t sector) {
        return DetectFileSystem(info, device, sector);
    };
}

bool AnalyzeDisk(const std::string& path, AnalyzedDisk& out, int& openError) {
    out.partitions.clear();
    // openError is reported even when the open succeeds.
    out.disk = std::make_unique<CDiskDev>(path);
    openError = out.disk->GetOpenError();
    if (!out.disk->IsOpen()) {
        // On failure out.disk is left null and partitions empty.
        out.disk.reset();
        return false;
    }
    // mapped reads through the raw pointer of disk, which is why disk stays owned by out alongside
    // it.
    out.mapped = std::make_unique<CMappedStorageDevice>(out.disk.get());
    CPartitionTableAnalyze(MakeFileSystemDetector()).AnalyzePartitions(*out.mapped, out.partitions);
    return true;
}

std::vector<PartitionRecord> ToPartitionRecords(const DiskPartitionList& partitions) {
    std::vector<PartitionRecord> records;
    // One record per partition, in list order.
    for (const DiskPartition& p : partitions) records.push_back({p.fileSystemType, p.firstSector, p.sectorCount});
    return records;
}

ExistingTreeResult BuildExistingFileSystemTree(IStorageDev* device, int fileSystemType, IDIRBuildCallback* callback,
                                               FileSystemTree& top, uint64_t* unreadableRecords) {
    return BuildVolumeTree(device, fileSystemType, callback, top, unreadableRecords, false);
}

ExistingTreeResult BuildWholeVolumeTree(IStorageDev* device, int fileSystemType, IDIRBuildCallback* callback,
                                        FileSystemTree& top, uint64_t* unreadableRecords) {
    return BuildVolumeTree(device, fileSystemType, callback, top, unreadableRecords, true);
}

}  // namespace quarra
