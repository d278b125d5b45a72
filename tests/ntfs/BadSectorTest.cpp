/*
 * Checks how unreadable sectors inside an NTFS volume's MFT affect the files that are found. This
 * is tested both when building the tree of an existing volume and when a full sector scan finds
 * the volume on a disk image. The fixture unpacks a test image, locates its MFT and loads the
 * expected file list. CFaultyDevice wraps an in-memory copy and fails reads of chosen sectors.
 * Each test compares the built tree's paths and the reported count of unreadable records with the
 * expected list, and the last test checks ReadSectorsSalvaging's sector-by-sector retry.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "NtfsFixture.h"
#include "model/FileSystemNode.h"
#include "model/FoundFileSet.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NtfsSalvageRead.h"
#include "storage/FaultyDevice.h"
#include "storage/MemoryStorageDevice.h"

// Unreadable sectors inside the MFT cost the records they hold and nothing more.
namespace quarra {
namespace {
using namespace quarra::test;

using TreePtr = std::unique_ptr<CFileSystemNode, void (*)(CFileNode*)>;

// Where a bad sector is put: in which MFT record (-1: the last one), and which of its sectors.
struct BadSpot {
    const char* label;
    int64_t record;
    // Offset in sectors from the start of the record; with 1024-byte records, only 0 and 1 fall
    // inside it.
    uint64_t sectorInRecord;
};

const BadSpot kSpots[] = {
    {"record 0, whose copy in the mirror locates the MFT", 0, 0},
    {"a file's record, first sector", 100, 0},
    {"a file's record, second sector", 100, 1},
    {"the last record of the MFT", -1, 1},
};

class NtfsBadMftSector : public ::testing::Test {
protected:
    void SetUp() override {
        image = LoadFixtureImage();
        // An empty image means it could not be unpacked, and the test is skipped.
        if (image.empty()) GTEST_SKIP() << "zstd is needed to unpack the fixture";
        expected = LoadExpected();
        CMemoryStorageDevice dev(image);
        ASSERT_TRUE(LocateMft(dev, 0, mft));
        // The record size is checked because SectorOf and NumberOf assume two sectors per record.
        ASSERT_EQ(mft.recordBytes, 1024u);
    }
    // Volume sector of the spot.
    uint64_t SectorOf(const BadSpot& spot) const {
        // Two sectors per 1024-byte record, so an MFT of 2N sectors holds N records, and record -1
        // maps to N - 1.
        const uint64_t records = mft.SectorCount() / 2;
        const uint64_t number = spot.record < 0 ? records - 1 : static_cast<uint64_t>(spot.record);
        const int64_t s = mft.RecordSector(number);
        EXPECT_GE(s, 0);
        return static_cast<uint64_t>(s) + spot.sectorInRecord;
    }
    int64_t NumberOf(const BadSpot& spot) const { return spot.record < 0 ? int64_t(mft.SectorCount() / 2 - 1) : spot.record; }
    // Every expected file is in the tree, except those whose record is `lostRecord`, which are not.
    void ExpectAllButRecord(CFileSystemNode* root, int64_t lostRecord) const {
        auto paths = PathMap(root);
        for (const ExpectedFile& e : expected) {
            // A kept file must appear exactly once, and a file from the lost record must not
            // appear at all.
            const bool lost = static_cast<int64_t>(e.record) == lostRecord;
            EXPECT_EQ(paths.count(e.path), lost ? 0u : 1u) << e.path;
        }
    }

    std::vector<uint8_t> image;
    std::vector<ExpectedFile> expected;
    NtfsMftLocation mft;
};

TEST_F(NtfsBadMftSector, VolumeTreeLosesOnlyTheRecordOfTheBadSector) {
    CMemoryStorageDevice intact(image);
    for (const BadSpot& spot : kSpots) {
        SCOPED_TRACE(spot.label);
        CFaultyDevice dev(intact, {SectorOf(spot)});
        // Starting at 99 shows the build overwrites the count rather than adding to it.
        uint64_t unreadable = 99;
        TreePtr root(BuildExistingVolumeTree(0, dev.GetSectorCount() - 1, &dev, nullptr, &unreadable), DeleteSubtree);
        ASSERT_TRUE(root);
        // FailedRequests confirms the bad sector was actually requested.
        EXPECT_GT(dev.FailedRequests(), 0u);
        EXPECT_EQ(unreadable, 1u);
        ExpectAllButRecord(root.get(), NumberOf(spot));
    }
}

TEST_F(NtfsBadMftSector, VolumeTreeCountsEachLostRecordOnce) {
    CMemoryStorageDevice intact(image);
    const uint64_t r70 = SectorOf({"", 70, 0}), r100 = SectorOf({"", 100, 0});
    // Both sectors of record 70, one of record 100, and a sector of file data outside the MFT.
    CFaultyDevice dev(intact, {r70, r70 + 1, r100, mft.SectorCount() + SectorOf({"", 0, 0}) + 64});
    uint64_t unreadable = 0;
    TreePtr root(BuildExistingVolumeTree(0, dev.GetSectorCount() - 1, &dev, nullptr, &unreadable), DeleteSubtree);
    ASSERT_TRUE(root);
    // Both sectors of record 70 count as one lost record, which with record 100 makes 2; the
    // sector outside the MFT adds nothing to the count.
    EXPECT_EQ(unreadable, 2u);
    auto paths = PathMap(root.get());
    for (const ExpectedFile& e : expected) {
        EXPECT_EQ(paths.count(e.path), e.record == 70 || e.record == 100 ? 0u : 1u) << e.path;
    }

    CMemoryStorageDevice healthy(image);
    // The same counter, reused on a healthy device, is reset to 0.
    TreePtr whole(BuildExistingVolumeTree(0, healthy.GetSectorCount() - 1, &healthy, nullptr, &unreadable), DeleteSubtree);
    ASSERT_TRUE(whole);
    EXPECT_EQ(unreadable, 0u);
}

TEST_F(NtfsBadMftSector, ResidentDataIsReadWhenTheNextRecordIsUnreadable) {
    CMemoryStorageDevice intact(image);
    std::vector<const ExpectedFile*> resident;
    for (const ExpectedFile& e : expected) {
        // Small live files, under 700 bytes, are the ones the test treats as held inside their own
        // record.
        if (e.size > 0 && e.size < 700 && !e.deleted) resident.push_back(&e);
    }
    ASSERT_GE(resident.size(), 3u);
    for (const ExpectedFile* e : resident) {
        SCOPED_TRACE(e->path);
        // Only the record after the file's own is made unreadable; the file's content must still
        // be read and hash to the expected value.
        CFaultyDevice dev(intact, {SectorOf({"", int64_t(e->record) + 1, 0})});
        TreePtr root(BuildExistingVolumeTree(0, dev.GetSectorCount() - 1, &dev, nullptr), DeleteSubtree);
        ASSERT_TRUE(root);
        auto paths = PathMap(root.get());
        ASSERT_TRUE(paths.count(e->path));
        EXPECT_EQ(Fnv(ReadContent(paths[e->path], dev)), e->hash);
    }
}

TEST_F(NtfsBadMftSector, FullScanTreeLosesOnlyTheRecordOfTheBadSector) {
    // Disk places the volume image at kVolumeStart on a larger device, so bad sector numbers are
    // shifted by that start.
    CMemoryStorageDevice disk(Disk(image));
    for (const BadSpot& spot : kSpots) {
        SCOPED_TRACE(spot.label);
        CFaultyDevice dev(disk, {kVolumeStart + SectorOf(spot)});
        CNTFSSearchController controller;
        constexpr uint64_t kChunk = 999;
        controller.SetStorageDevice(&dev);
        controller.SetChunkSectors(kChunk);
        controller.BeginSearch();
        // Feeds the whole disk in chunks of 999 sectors, with min shortening the last chunk to
        // what remains.
        for (uint64_t first = 0; first < dev.GetSectorCount(); first += kChunk) {
            controller.SearchSectors(first, std::min(kChunk, dev.GetSectorCount() - first), nullptr);
        }
        controller.EndSearch();
        std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
        controller.CollectFoundPartitions(found);
        CSearchedPartitionInfo* volume = nullptr;
        for (auto& p : found) {
            auto* n = dynamic_cast<CSearchedNTFSPartitionInfo*>(p.get());
            // Of the partitions found, the test keeps the NTFS one at kVolumeStart with 8 sectors
            // per cluster.
            if (n && n->DataStartSector == kVolumeStart && n->SectorsPerCluster == 8) volume = n;
        }
        ASSERT_TRUE(volume);
        CFoundFileSet none;
        // An empty found-file set is given to the controller before BuildDirectoryTree.
        controller.SetFoundFileSet(&none);
        TreePtr root(controller.BuildDirectoryTree(volume, &dev, 0, nullptr), DeleteSubtree);
        ASSERT_TRUE(root);
        // Without record 0 the scan sees no $MFT record where the volume puts its MFT: the records are
        // still placed by their parents, but there is no MFT to count lost records in.
        EXPECT_EQ(controller.UnreadableMftRecords(), spot.record == 0 ? 0u : 1u);
        ExpectAllButRecord(root.get(), NumberOf(spot));
    }
}

TEST(NtfsSalvageRead, AFailedRequestIsReadAgainSectorBySector) {
    // Sector i of the 16-sector image is filled with the byte i + 1, so each sector's value
    // identifies it.
    std::vector<uint8_t> bytes(16 * 512);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(1 + i / 512);
    CMemoryStorageDevice inner(bytes);
    CFaultyDevice dev(inner, {3, 9});
    // Output and marks start as 0xEE and 7 so the test can see which bytes and marks the call
    // writes.
    std::vector<uint8_t> out(12 * 512, 0xEE), marks(12, 7);
    // Reading 12 sectors from sector 2 returns 2, the number of sectors that failed.
    EXPECT_EQ(ReadSectorsSalvaging(dev, out.data(), 2, 12, marks.data()), 2u);
    for (size_t s = 0; s < 12; ++s) {
        // Slot s holds sector s + 2, whose fill value is s + 3. Slots for sectors 3 and 9 are
        // zeroed and marked 1, and the rest are marked 0.
        const bool bad = s + 2 == 3 || s + 2 == 9;
        EXPECT_EQ(marks[s], bad ? 1 : 0) << s;
        EXPECT_EQ(out[s * 512], bad ? 0 : uint8_t(s + 3)) << s;
        EXPECT_EQ(out[s * 512 + 511], bad ? 0 : uint8_t(s + 3)) << s;
    }
    // A request that succeeds is made once.
    const uint64_t before = dev.Requests();
    // Sectors 10 to 15 hold no fault, so a single request suffices and the first six marks are
    // cleared.
    EXPECT_EQ(ReadSectorsSalvaging(dev, out.data(), 10, 6, marks.data()), 0u);
    EXPECT_EQ(dev.Requests(), before + 1);
    EXPECT_EQ(std::count(marks.begin(), marks.begin() + 6, 0), 6);
}

}  // namespace
}  // namespace quarra
