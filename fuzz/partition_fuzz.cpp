// Partition tables (MBR, extended chains, GPT) and the exFAT reader over arbitrary disk bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fat/ExFatTree.h"
#include "fat/ExFatVolume.h"
#include "model/FileNode.h"
#include "storage/MemoryStorageDevice.h"
#include "storage/PartitionTable.h"
#include "storage/VolumeDev.h"

#include "ExFatSeal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (8u << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    // The boot checksum is rewritten before the disk is built, so an input with a plausible exFAT
    // boot region can mount and reach the directory reader.
    quarra::fuzz::SealExFatBootRegion(bytes);
    quarra::CMemoryStorageDevice disk(std::move(bytes));

    // For each offset the table analysis proposes, the callback mounts exFAT in a window starting
    // there; a failed mount returns false, and a successful one fills the type, size and label.
    quarra::CPartitionTableAnalyze analyze([](quarra::FileSystemInfo& info, quarra::IStorageDev& device, uint64_t at) {
        quarra::CVolumeDev window(&device, at);
        quarra::ExFatVolume volume;
        int folders = 0;
        if (volume.MountExFat(&window, folders) != quarra::kExFatOk) return false;
        info.fileSystemType = 8;
        info.sizeSectors = volume.VolumeSectors();
        info.label = volume.Label();
        return true;
    });
    quarra::DiskPartitionList partitions;
    analyze.AnalyzePartitions(disk, partitions);

    // The tree build runs over the whole disk, whatever the table analysis found, and a null root
    // leaves nothing to free.
    if (quarra::CFileSystemNode* root = quarra::BuildExFatTree(&disk, nullptr)) quarra::DeleteSubtree(root);
    return 0;
}
