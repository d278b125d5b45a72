// FAT decoders over hostile bytes: boot sectors, table starts, directory sectors and entry groups,
// then the whole reader (intact-volume build, full-scan controllers of FAT and exFAT and their tree
// builds) over the input taken as a tiny disk. The exFAT controller also sees the input as the scan shows
// it, in chunks of a few sectors looked at in place. Seeds: the boot region, FAT start and directory
// clusters of the camera card of tools/exfat/make-exfat-card.sh, and the first 96 KiB of a 4 MiB
// `mkfs.exfat -c 512 -b 4096` volume with a few folders and files, some deleted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fat/ExFatSearchController.h"
#include "fat/FATBootSector.h"
#include "fat/FATDirEntry.h"
#include "fat/FATDirSector.h"
#include "fat/FATDirectoryBuilder.h"
#include "fat/FATFileProperties.h"
#include "fat/FATSearchController.h"
#include "fat/FATVolumeLabel.h"
#include "storage/MemoryStorageDevice.h"

using namespace quarra;

namespace {

// Shows each chunk in a buffer of its own size, so that a look past the chunk is caught.
class ChunkDevice : public IStorageDev {
public:
    explicit ChunkDevice(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first >= GetSectorCount() || count > GetSectorCount() - first) return false;
        std::memcpy(buffer, m_bytes.data() + first * 512, size_t(count) * 512);
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / 512; }
    int GetDeviceType() override { return DevTypeDisk; }
    const uint8_t* PeekSectors(uint64_t first, uint64_t count) override {
        if (first >= GetSectorCount() || count > GetSectorCount() - first) return nullptr;
        m_chunk.assign(m_bytes.begin() + std::ptrdiff_t(first * 512), m_bytes.begin() + std::ptrdiff_t((first + count) * 512));
        return m_chunk.data();
    }

private:
    const std::vector<uint8_t>& m_bytes;
    std::vector<uint8_t> m_chunk;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize(std::max<size_t>(512, (size + 511) / 512 * 512), 0);

    volatile uint64_t sink = 0;
    for (size_t o = 0; o < bytes.size(); o += 512) {
        const uint8_t* s = bytes.data() + o;
        CFATBootSector boot(s);
        sink = sink + boot.TotalSectors() + boot.SectorsPerFAT() + boot.RootCluster() + boot.FirstDataSector(o / 512) +
               ClusterToSector(o / 512, boot, boot.RootCluster()) + IsFATTableStart(s) + HasBootSignature(s);
        const CFATDirSectorInfo info = AnalyseFATDirSector(s);
        sink = sink + info.kind + info.entryCount;
        for (int i = 0; i < 16; ++i) {
            CFATDirEntry e(s + i * 32);
            sink = sink + e.IsValid(true) + e.IsValid(false) + e.ShortNameText(true).size() + e.LongNamePiece().size();
        }
    }
    if (auto props = MakeFATFileProperties(bytes.data(), std::min<size_t>(bytes.size(), 4096))) sink = sink + props->GetSize();

    CMemoryStorageDevice dev(bytes);
    CFATBootSector first(bytes.data());
    std::u16string label;
    ReadFATVolumeLabel(&dev, 0, first, label);
    CFATSearchedPartitionInfo opened;
    if (MakeOpenedVolumeCandidate(&dev, 0, opened))
        DeleteSubtree(CFATDirectoryBuilder(nullptr, &dev).BuildFromBootSector(opened, true));

    CFATSearchController controller;
    controller.SetStorageDevice(&dev);
    controller.BeginSearch();
    controller.SearchSectors(0, dev.GetSectorCount(), nullptr);
    controller.EndSearch();
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    controller.CollectFoundPartitions(found);
    for (size_t i = 0; i < found.size() && i < 3; ++i) {
        auto* c = static_cast<CFATSearchedPartitionInfo*>(found[i].get());
        DeleteSubtree(CFATDirectoryBuilder(nullptr, &dev).BuildFromFullScan(controller.GetFoundDirectorySectors(), *c,
                                                                            nullptr, int(i)));
    }

    ExFatEntrySet set;
    ExFatBootInfo exfatBoot;
    for (size_t o = 0; o < bytes.size(); o += 32) sink = sink + ParseExFatEntrySet(bytes.data() + o, bytes.size() - o, set);
    sink = sink + ParseExFatBootSector(bytes.data(), exfatBoot);
    CExFatSearchController exfat;
    exfat.SetStorageDevice(&dev);
    exfat.BeginSearch();
    exfat.SearchSectors(0, dev.GetSectorCount(), nullptr);
    exfat.EndSearch();
    {
        ChunkDevice chunks(bytes);
        CExFatSearchController inPlace;
        inPlace.SetStorageDevice(&chunks);
        for (uint64_t s = 0; s < chunks.GetSectorCount(); s += 5)
            inPlace.SearchSectors(s, std::min<uint64_t>(5, chunks.GetSectorCount() - s), nullptr);
        inPlace.EndSearch();
        std::vector<std::unique_ptr<CSearchedPartitionInfo>> inPlaceFound;
        inPlace.CollectFoundPartitions(inPlaceFound);
        sink = sink + inPlaceFound.size() + inPlace.GetEntrySetCount();
    }
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> exfatFound;
    exfat.CollectFoundPartitions(exfatFound);
    for (size_t i = 0; i < exfatFound.size() && i < 3; ++i)
        DeleteSubtree(exfat.BuildDirectoryTree(exfatFound[i].get(), &dev, int(i), nullptr));
    return 0;
}
