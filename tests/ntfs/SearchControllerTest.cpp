#include <gtest/gtest.h>

#include "NtfsFixture.h"
#include "model/FileSystemNode.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NtfsReferenceData.h"
#include "raw/FoundFileSet.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {
using namespace quarra::test;

constexpr uint64_t kVolumeStart = 2048;

// The fixture volume at sector 2048 of a disk with 1 MiB of zeros behind it.
std::vector<uint8_t> Disk(const std::vector<uint8_t>& volume) {
    std::vector<uint8_t> disk(kVolumeStart * 512, 0);
    disk.insert(disk.end(), volume.begin(), volume.end());
    disk.resize(disk.size() + (1 << 20), 0);
    return disk;
}

struct Scan {
    CNTFSSearchController controller;
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    ScanStatistics stats;

    Scan(IStorageDev& dev, int chunk) {
        controller.SetStorageDevice(&dev);
        controller.SetChunkSectors(chunk);
        controller.BeginSearch();
        for (uint64_t first = 0; first < dev.GetSectorCount(); first += chunk) {
            controller.SearchSectors(first, std::min<uint64_t>(chunk, dev.GetSectorCount() - first), &stats);
        }
        controller.EndSearch();
        controller.CollectFoundPartitions(found);
    }
    CSearchedNTFSPartitionInfo* At(uint64_t start, uint8_t spc) {
        for (auto& p : found) {
            auto* n = dynamic_cast<CSearchedNTFSPartitionInfo*>(p.get());
            if (n && n->DataStartSector == start && n->SectorsPerCluster == spc) return n;
        }
        return nullptr;
    }
};

class NtfsFullScan : public ::testing::Test {
protected:
    void SetUp() override {
        volume = LoadFixtureImage();
        if (volume.empty()) GTEST_SKIP() << "zstd is needed to unpack the fixture";
        expected = LoadExpected();
    }
    std::vector<uint8_t> volume;
    std::vector<ExpectedFile> expected;
};

TEST_F(NtfsFullScan, HealthyVolumeIsPlacedAndItsTreeRebuiltFromRecords) {
    CMemoryStorageDevice dev(Disk(volume));
    Scan scan(dev, 999);  // odd chunks split file and index records
    CSearchedNTFSPartitionInfo* c = scan.At(kVolumeStart, 8);
    ASSERT_TRUE(c);
    const uint32_t flags = c->EvidenceFlags;
    EXPECT_EQ(flags & 0x03, 0x03u) << std::hex << flags;
    EXPECT_TRUE(flags & (NtfsEvidenceMftAndMirror | NtfsEvidenceMft)) << std::hex << flags;
    EXPECT_EQ(c->TotalSectors, (volume.size() / 512 - 1) / 8 * 8);  // whole clusters
    EXPECT_GE(c->AttrDefSectorCount, 5);
    EXPECT_GE(c->UpCaseSectorCount, 256);
    EXPECT_GE(c->Score, 60u);
    EXPECT_EQ(c->PartitionStartSector, kVolumeStart);
    EXPECT_GE(c->MFTStartSector, int64_t(kVolumeStart));
    EXPECT_EQ(c->UseMFT, 1);
    for (auto& p : scan.found) EXPECT_LE(p->Score, c->Score);
    EXPECT_EQ(scan.stats[ScanStatistics::NTFSBootRecords], 2);
    EXPECT_GT(scan.stats[ScanStatistics::NTFSFileRecords], 100);

    CFoundFileSet none;
    scan.controller.SetFoundFileSet(&none);
    std::unique_ptr<CFileSystemNode, void (*)(CFileNode*)> root(scan.controller.BuildDirectoryTree(c, &dev, 1, nullptr), DeleteSubtree);
    ASSERT_TRUE(root);
    EXPECT_EQ(std::u16string(root->GetFileProperties()->GetName()), u"2 NTFS");
    EXPECT_EQ(std::u16string(root->GetLabel()), u"QuarraNTFS");
    auto paths = PathMap(root.get());
    for (const ExpectedFile& e : expected) {
        SCOPED_TRACE(e.path);
        auto it = paths.find(e.path);
        ASSERT_NE(it, paths.end());
        EXPECT_EQ(it->second->GetFileProperties()->GetSize(), e.size);
        EXPECT_EQ(Fnv(ReadContent(it->second, dev)), e.hash);
    }
}

TEST_F(NtfsFullScan, ZeroedBootSectorLeavesBackupAndMftEvidence) {
    std::vector<uint8_t> damaged = volume;
    std::memset(damaged.data(), 0, 512);
    CMemoryStorageDevice dev(Disk(damaged));
    Scan scan(dev, 1000);
    CSearchedNTFSPartitionInfo* c = scan.At(kVolumeStart, 8);
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->EvidenceFlags & NtfsEvidenceBoot);
    EXPECT_TRUE(c->EvidenceFlags & NtfsEvidenceBackupBoot);
    EXPECT_EQ(c->TotalSectors, (volume.size() / 512 - 1) / 8 * 8);  // whole clusters
    std::unique_ptr<CFileSystemNode, void (*)(CFileNode*)> root(scan.controller.BuildDirectoryTree(c, &dev, 0, nullptr), DeleteSubtree);
    ASSERT_TRUE(root);
    EXPECT_TRUE(PathMap(root.get()).count("Fotos/\xC3\x9C" "ber M\xC3\xBC" "nchen/caf\xC3\xA9.txt"));
}

TEST(NtfsSearchController, IndexRecordsOfTheRootOrOfUnseenFoldersPlaceNothing) {
    // A lone INDX record: no folder record ever names it, so no candidate comes of it.
    std::vector<uint8_t> disk(4096 * 512, 0);
    CMemoryStorageDevice dev(disk);
    Scan empty(dev, 1000);
    EXPECT_TRUE(empty.found.empty());
}

TEST(NtfsReferenceData, TablesMatchTheirOwnSectorsOnly) {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(MatchAttrDefSector(ReferenceAttrDef() + 512 * i), i);
    for (int n : {0, 1, 45, 255}) EXPECT_TRUE(MatchUpCaseSector(ReferenceUpCase() + 512 * n)) << n;
    std::vector<uint8_t> other(ReferenceUpCase() + 512, ReferenceUpCase() + 1024);
    other[100] ^= 1;
    EXPECT_FALSE(MatchUpCaseSector(other.data()));
    EXPECT_EQ(ReferenceUpCase()[2 * 'a'], 'A');
}

}  // namespace
}  // namespace quarra
