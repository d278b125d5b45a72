/*
 * Runs the NTFS search controller over whole in-memory disks and checks the volume candidates it
 * reports: evidence flags, score and size, and the directory tree rebuilt from them. Scan drives
 * the controller in its fixed order, from setup through chunked sector searches to collection, and
 * At picks a candidate by data start and cluster size. The fixture tests scan a prepared volume
 * image against its list of expected files and are skipped when the image cannot be unpacked. The
 * other tests place hand-built boot sectors and FILE, INDX and RSTR records at chosen sectors of a
 * zeroed 2 MiB disk.
 */
#include <gtest/gtest.h>

#include "NtfsFixture.h"
#include "RecordBuilder.h"
#include "model/FileSystemNode.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NtfsFileRecord.h"
#include "ntfs/NtfsReferenceData.h"
#include "model/FoundFileSet.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {
using namespace quarra::test;

struct Scan {
    CNTFSSearchController controller;
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    ScanStatistics stats;

    // Calls keep this order: device and chunk size, BeginSearch, every chunk from sector 0 upward,
    // EndSearch, then collection. The last chunk is cut to what is left: 4096 sectors in chunks of
    // 1000 give four full calls and one of 96 sectors.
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
    // Returns the first NTFS candidate with that data start and cluster size, or nullptr;
    // candidates of other types fail the dynamic_cast and are passed over.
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
        // Skipping in SetUp also skips the test body, so no test runs on an empty image.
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
    // One sector is dropped before rounding down to whole clusters: an image of 20 003 sectors
    // gives 20 002 / 8 × 8 = 20 000.
    EXPECT_EQ(c->TotalSectors, (volume.size() / 512 - 1) / 8 * 8);  // whole clusters
    EXPECT_GE(c->AttrDefSectorCount, 5);
    EXPECT_GE(c->UpCaseSectorCount, 256);
    EXPECT_GE(c->Score, 60u);
    EXPECT_EQ(c->PartitionStartSector, kVolumeStart);
    EXPECT_GE(c->MFTStartSector, int64_t(kVolumeStart));
    EXPECT_EQ(c->UseMFT, 1);
    // No other candidate may outscore the real volume.
    for (auto& p : scan.found) EXPECT_LE(p->Score, c->Score);
    // Two boot records: the volume's own and the backup copy that the next test falls back on.
    EXPECT_EQ(scan.stats[ScanStatistics::NTFSBootRecords], 2);
    EXPECT_GT(scan.stats[ScanStatistics::NTFSFileRecords], 100);

    CFoundFileSet none;
    scan.controller.SetFoundFileSet(&none);
    // DeleteSubtree frees the tree even when an ASSERT below returns early.
    std::unique_ptr<CFileSystemNode, void (*)(CFileNode*)> root(scan.controller.BuildDirectoryTree(c, &dev, 1, nullptr), DeleteSubtree);
    ASSERT_TRUE(root);
    EXPECT_EQ(std::u16string(root->GetFileProperties()->GetName()), u"2 NTFS");
    EXPECT_EQ(std::u16string(root->GetLabel()), u"QuarraNTFS");
    auto paths = PathMap(root.get());
    // Each expected file must appear at its path with its size, and its content, read back through
    // the device, must match the stored hash.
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
    // Only the volume's first 512 bytes are cleared, so place and size must come from the backup
    // boot sector and MFT records.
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
    // The path holds multi-byte UTF-8, so names decoded from UTF-16 records are checked as well.
    EXPECT_TRUE(PathMap(root.get()).count("Fotos/\xC3\x9C" "ber M\xC3\xBC" "nchen/caf\xC3\xA9.txt"));
}

void Place(std::vector<uint8_t>& disk, uint64_t sector, const std::vector<uint8_t>& bytes) {
    // Copies to sector × 512 with no bounds check; callers keep the bytes inside the disk.
    std::memcpy(&disk[sector * 512], bytes.data(), bytes.size());
}

std::vector<uint8_t> FolderRecord(uint32_t number, uint8_t lcn) {
    FileNameSpec f;
    f.name = u"folder";
    f.flags = 0x10000000;
    // A directory record whose $I30 allocation is one cluster at lcn: runlist header 0x11 means
    // one length byte (1) and one offset byte (lcn), and 0 ends the list. As a uint8_t, lcn is at
    // most 255.
    return RecordBuilder(0x03, number)
        .StdInfo(1, 0x10)
        .FileName(f)
        .NonResident(AttrIndexAllocation, {0x11, 0x01, lcn, 0x00}, 0, 4096, 0, u"$I30")
        .Finish();
}

TEST(NtfsSearchController, IndexRecordsArePlacedOnlyThroughTheirFolders) {
    std::vector<uint8_t> disk(4096 * 512, 0);
    FileNameSpec child;
    child.parent = 40 | (uint64_t{1} << 48);
    FileNameSpec unseen = child, inRoot = child;
    unseen.parent = 41;
    inRoot.parent = 5;
    // At 8 sectors per cluster, folder 40's cluster 100 lies 800 sectors into its volume, so this
    // INDX at 1800 places a volume at 1000. The root's cluster 50 would put its INDX at 2400 − 400
    // = 2000.
    Place(disk, 1800, MakeIndexRecord({child}));   // VCN 0 of folder 40, whose allocation is cluster 100
    Place(disk, 2200, MakeIndexRecord({unseen}));  // its folder record never appears
    Place(disk, 2400, MakeIndexRecord({inRoot}));  // the root's index is never used
    // Its index record comes earlier in scan order, so the controller must keep index records
    // until a folder record places them.
    Place(disk, 3000, FolderRecord(40, 100));      // seen after its index record
    Place(disk, 3010, FolderRecord(5, 50));        // would place the root's INDX at start 2000
    CMemoryStorageDevice dev(disk);
    Scan scan(dev, 1000);
    ASSERT_EQ(scan.found.size(), 1u);
    CSearchedNTFSPartitionInfo* c = scan.At(1000, 8);
    ASSERT_TRUE(c);
    // The unplaced INDX at 2200 and the unused root index add nothing, leaving index evidence
    // alone and a score of 0.
    EXPECT_EQ(c->EvidenceFlags, NtfsEvidenceIndex);
    EXPECT_EQ(c->Score, 0u);
}

TEST(NtfsSearchController, LogFileRestartPagesConfirmTheVolume) {
    std::vector<uint8_t> disk(4096 * 512, 0);
    std::vector<uint8_t> boot(512, 0);
    std::memcpy(&boot[3], "NTFS    ", 8);
    Put16(boot, 0x0B, 512);
    boot[0x0D] = 8;
    // Sector 1000 holds a boot sector with 512-byte sectors, 8 sectors per cluster, MFT cluster 4
    // and 5000 total sectors; 1000 + 5000 lies past this 4096-sector disk.
    Put64(boot, 0x28, 5000);  // no backup on this disk
    Put64(boot, 0x30, 4);
    boot[0x1FE] = 0x55;
    boot[0x1FF] = 0xAA;
    Place(disk, 1000, boot);
    FileNameSpec log;
    log.name = u"$LogFile";
    log.parent = 5;
    // $LogFile, record 2, holds 65536 bytes in one run of 0x10 clusters at LCN 0x32 = 50, that is
    // sector 1000 + 50 × 8 = 1400.
    Place(disk, 1100, RecordBuilder(0x01, 2).StdInfo(1, 0x06).FileName(log).NonResident(AttrData, {0x11, 0x10, 0x32, 0}, 0, 65536).Finish());
    for (uint64_t page : {1400u, 1408u}) {  // cluster 50, first and second page
        std::vector<uint8_t> rstr(4096, 0);
        std::memcpy(rstr.data(), "RSTR", 4);
        Put16(rstr, 30, 0x0A0B);
        // Each of the eight sector ends carries 0x0A0B, the same word written at offset 30.
        for (size_t i = 1; i <= 8; ++i) Put16(rstr, i * 512 - 2, 0x0A0B);
        const char16_t name[] = u"NTFS";
        for (int i = 0; i < 4; ++i) Put16(rstr, 144 + 2 * i, name[i]);
        Place(disk, page, rstr);
    }
    CMemoryStorageDevice dev(disk);
    Scan scan(dev, 1000);
    CSearchedNTFSPartitionInfo* c = scan.At(1000, 8);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->EvidenceFlags, NtfsEvidenceBoot | NtfsEvidenceLogFirstPage | NtfsEvidenceLogSecondPage);
    EXPECT_EQ(c->Score, 30u);
    // The stated 5000 sectors are cut to what the disk holds: (4096 − 1000) / 8 × 8 = 3096.
    EXPECT_EQ(c->TotalSectors, (4096u - 1000) / 8 * 8);  // cut at the device end
}

TEST(NtfsReferenceData, TablesMatchTheirOwnSectorsOnly) {
    // AttrDef sector i must be reported as index i, every UpCase sector tried must match, and one
    // flipped bit must spoil the match.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(MatchAttrDefSector(ReferenceAttrDef() + 512 * i), i);
    for (int n : {0, 1, 45, 255}) EXPECT_TRUE(MatchUpCaseSector(ReferenceUpCase() + 512 * n)) << n;
    std::vector<uint8_t> other(ReferenceUpCase() + 512, ReferenceUpCase() + 1024);
    other[100] ^= 1;
    EXPECT_FALSE(MatchUpCaseSector(other.data()));
    // The table is UTF-16 little-endian, so byte 2 × 'a' is the low byte of the upper-case form of
    // 'a'.
    EXPECT_EQ(ReferenceUpCase()[2 * 'a'], 'A');
}

}  // namespace
}  // namespace quarra
