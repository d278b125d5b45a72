// Feeds arbitrary bytes to every NTFS structure decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NTFSFileProperties.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NtfsBootSector.h"
#include "ntfs/NtfsFileRecord.h"
#include "ntfs/NtfsIndexRecord.h"
#include "ntfs/NtfsRunlist.h"
#include "model/FileSystemNode.h"
#include "storage/MemoryStorageDevice.h"

using namespace quarra;

// Fixups write into the buffer they are applied to, so the file-record and index-record paths each
// get their own copy, and buf stays as given for the volume-name read and the disk scan.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> buf(data, data + size);
    if (size >= 512) {
        NtfsBootSector boot;
        // The boot decoder is given only inputs of at least one full 512-byte sector.
        ReadNTFSBootSector(buf.data(), boot);
    }
    std::vector<NtfsRun> runs;
    if (IsValidRunlist(buf.data(), size)) DecodeRunlist(buf.data(), size, runs);
    // Decoding also runs without the validity check, so the decoder meets runlists that the check
    // rejects.
    DecodeRunlist(buf.data(), size, runs);

    std::vector<uint8_t> record = buf;
    // The record path goes on only when the bytes pass as a file record and the fixups apply;
    // UndoFixups closes the same branch.
    if (IsFileRecord(record.data(), record.size()) && ApplyFixups(record.data(), record.size())) {
        uint64_t parent = 0;
        auto props = BuildNTFSFileProperties(record.data(), record.size(), 0, &parent);
        if (props) EstimateSizeFromRuns(*props, 8);
        // A found attribute of any of the three types is fed to the index-root and attribute-list
        // decoders, so each decoder also meets values of the other kinds.
        for (uint32_t type : {AttrIndexRoot, AttrIndexAllocation, AttrAttributeList}) {
            NtfsAttribute a = FindAttribute(record.data(), record.size(), type, 0);
            if (!a) continue;
            IndexRootParent(a);
            IndexClusterSize(a);
            CheckedBytes v = a.ResidentValue();
            ParseAttributeList(v.Data(), v.Size(), 0);
        }
        IsSystemFile(record.data(), record.size(), u"$MFT");
        UndoFixups(record.data(), record.size());
    }
    ReadVolumeName(buf.data(), buf.size());

    std::vector<uint8_t> index = buf;
    uint64_t parent = 0;
    if (IsUsableIndexRecord(index.data(), index.size(), parent) && ApplyFixups(index.data(), index.size())) {
        IndexRecordParent(index.data(), index.size());
    }

    // The bytes as a small disk: the full scan over it, then both tree builds.
    CMemoryStorageDevice dev(buf);
    CNTFSSearchController scan;
    scan.SetStorageDevice(&dev);
    // The chunk size matches the loop step, so for 20 sectors the calls cover 0–6, 7–13 and 14–19.
    scan.SetChunkSectors(7);
    scan.BeginSearch();
    for (uint64_t first = 0; first < dev.GetSectorCount(); first += 7) {
        scan.SearchSectors(first, std::min<uint64_t>(7, dev.GetSectorCount() - first), nullptr);
    }
    scan.EndSearch();
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    scan.CollectFoundPartitions(found);
    for (auto& c : found) DeleteSubtree(scan.BuildDirectoryTree(c.get(), &dev, 0, nullptr));
    // An empty device is skipped because GetSectorCount() - 1 would wrap to the largest value.
    if (dev.GetSectorCount()) DeleteSubtree(BuildExistingVolumeTree(0, dev.GetSectorCount() - 1, &dev, nullptr));
    return 0;
}
