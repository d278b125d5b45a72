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

namespace {

// Writes the boot checksum an exFAT boot region needs, so that inputs reach the directory reader.
void SealExFatBootRegion(std::vector<uint8_t>& bytes) {
    if (bytes.size() < 512) return;
    const uint32_t shift = bytes[108];
    if (shift < 9 || shift > 12) return;
    const size_t sector = size_t(1) << shift;
    if (bytes.size() < sector * 12) return;
    uint32_t sum = 0;
    for (size_t i = 0; i < sector * 11; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + bytes[i];
    }
    for (size_t i = sector * 11; i + 4 <= sector * 12; i += 4)
        for (int b = 0; b < 4; ++b) bytes[i + size_t(b)] = uint8_t(sum >> (8 * b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (8u << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    SealExFatBootRegion(bytes);
    quarra::CMemoryStorageDevice disk(std::move(bytes));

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

    if (quarra::CFileSystemNode* root = quarra::BuildExFatTree(&disk, nullptr)) quarra::DeleteSubtree(root);
    return 0;
}
