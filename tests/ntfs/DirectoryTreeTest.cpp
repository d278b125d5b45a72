/*
 * Builds directory trees from the NTFS fixture image and from hand-made record lists, and checks
 * them against the expected listing. The fixture tests load the image and the listing in SetUp,
 * hand the whole device to BuildExistingVolumeTree, keep the returned root in Tree so the subtree
 * is freed, and look nodes up by path through PathMap. Damage is made on a copy of the image
 * before building again, so every test starts from the unchanged fixture. The last test calls
 * PlaceRecords directly to check where records with missing parents end up.
 */
#include <gtest/gtest.h>

#include "NtfsFixture.h"
#include "model/FileSystemNode.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NtfsFileRecord.h"
#include "model/DIRBuildCallback.h"
#include "recovery/RecoveryJobs.h"
#include "storage/MemoryStorageDevice.h"

#include <filesystem>

namespace quarra {
namespace {
using namespace quarra::test;

// Progress callback that sums every Advance step and keeps the stage texts. Once the sum reaches
// cancelAfter it answers -1 from every method; a negative cancelAfter means it never cancels. With
// cancelAfter = 10 and steps of 4, the third Advance brings the sum to 12 and sets cancelled.
struct CountingCallback : IDIRBuildCallback {
    int64_t advanced = 0;
    int64_t cancelAfter = -1;
    std::vector<std::u16string> stages;
    bool cancelled = false;
    int Answer() { return cancelled ? -1 : 0; }
    int BeginStage(const std::u16string& text, int64_t) override { stages.push_back(text); return Answer(); }
    int Advance(int64_t d) override {
        advanced += d;
        if (cancelAfter >= 0 && advanced >= cancelAfter) cancelled = true;
        return Answer();
    }
    int SetPosition(int64_t) override { return Answer(); }
    int FinishStage() override { return Answer(); }
    int Poll() override { return Answer(); }
    bool IsCancelled() override { return cancelled; }
    std::u16string GetText(int) override { return u""; }
};

// Owns a built tree for one test, so its nodes are freed even when an ASSERT returns early.
struct Tree {
    CFileSystemNode* root = nullptr;
    ~Tree() { DeleteSubtree(root); }
};

class NtfsVolumeTree : public ::testing::Test {
protected:
    // Skips rather than fails when the image could not be unpacked. The lower bound on rows
    // catches a missing or unread listing, which would otherwise let the per-file loops pass with
    // nothing checked.
    void SetUp() override {
        image = LoadFixtureImage();
        if (image.empty()) GTEST_SKIP() << "zstd is needed to unpack the fixture";
        expected = LoadExpected();
        ASSERT_GT(expected.size(), 50u);
    }
    // Sector of the record with this number in the fixture (contiguous MFT at cluster 4... found via the tree).
    std::vector<uint8_t> image;
    // Rows of the expected listing, one per file that must be found, with paths relative to the
    // volume root.
    std::vector<ExpectedFile> expected;
};

TEST_F(NtfsVolumeTree, EveryLiveAndDeletedFileIsFoundAndReadBack) {
    CMemoryStorageDevice dev(image);
    CountingCallback cb;
    // Sector 0 through the device's last sector is given as the volume, because the fixture image
    // starts with the volume's boot sector.
    Tree t{BuildExistingVolumeTree(0, dev.GetSectorCount() - 1, &dev, &cb)};
    ASSERT_TRUE(t.root);
    EXPECT_EQ(std::u16string(t.root->GetFileProperties()->GetName()), u"1 NTFS");
    EXPECT_EQ(std::u16string(t.root->GetLabel()), u"QuarraNTFS");
    EXPECT_EQ(t.root->GetFileSystemType(), 3);
    auto paths = PathMap(t.root);
    // Only a lower bound: more than 60 Advance units shows that progress was reported while
    // building.
    EXPECT_GT(cb.advanced, 60);
    size_t compared = 0;
    for (const ExpectedFile& e : expected) {
        SCOPED_TRACE(e.path);
        auto it = paths.find(e.path);
        ASSERT_NE(it, paths.end());
        auto* p = dynamic_cast<CNTFSFileProperties*>(it->second->GetFileProperties());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetSize(), e.size);
        // Times are compared in whole Unix seconds, so sub-second parts never count.
        EXPECT_EQ(UnixSeconds(p->GetLastWriteTime()), e.mtime);
        EXPECT_EQ(UnixSeconds(p->GetCreationTime()), e.crtime);
        EXPECT_EQ((p->GetState() & FileStateDeleted) != 0, e.deleted);
        // Content is rebuilt from the node's runs, with compressed units decoded, and compared by
        // hash instead of by stored bytes.
        EXPECT_EQ(Fnv(ReadContent(it->second, dev)), e.hash);
        ++compared;
    }
    EXPECT_EQ(compared, expected.size());
    // The deleted folder keeps its place and its deleted state; metadata files never show.
    ASSERT_TRUE(paths.count("OldFolder/Sub"));
    EXPECT_EQ(paths["OldFolder"]->GetFileProperties()->GetState(), FileStateDeleted);
    EXPECT_EQ(paths["OldFolder"]->GetFileProperties()->GetAttributes() & FileAttrDirectory, FileAttrDirectory);
    EXPECT_TRUE(paths["Packed/mixed.bin"]->GetFileProperties()->GetAttributes() & FileAttrCompressed);
    // LostFiles is in the list because an undamaged volume has no orphans, so no lost folder may
    // be made.
    for (const char* hidden : {"$MFT", "$LogFile", "$Bitmap", "$Extend", ".", "LostFiles"}) EXPECT_FALSE(paths.count(hidden)) << hidden;
}

// Recovery callback that ignores progress and answers 0 everywhere, so RecoverTree runs without
// interruption.
struct QuietRecovery : IFileRecoverCallback {
    void BeginRecovery(int, uint64_t) override {}
    int FilesDone(int) override { return 0; }
    int BytesDone(uint64_t) override { return 0; }
    void BytesUndone(int) override {}
    int FileStarted(std::string_view) override { return 0; }
    int Poll() override { return 0; }
};

TEST_F(NtfsVolumeTree, RecoveryWriterSavesEveryFileByteForByte) {
    CMemoryStorageDevice dev(image);
    Tree t{BuildExistingVolumeTree(0, dev.GetSectorCount() - 1, &dev, nullptr)};
    ASSERT_TRUE(t.root);
    // Checks the whole subtree so that the recovery covers every file of the listing.
    t.root->SetSubtreeCheckState(t.root, false, CheckStateChecked);
    // The process id keeps concurrent test runs from writing into the same folder.
    const std::filesystem::path out = std::filesystem::temp_directory_path() / ("quarra-ntfs-" + std::to_string(::getpid()));
    QuietRecovery cb;
    TreeJobResult result;
    ASSERT_EQ(RecoverTree(&cb, &dev, t.root, out.string(), &result), 1);
    EXPECT_EQ(result.counts.filesFailed, 0u);
    for (const ExpectedFile& e : expected) {
        SCOPED_TRACE(e.path);
        // Files are looked up below the folder the writer reports in result.savedPath, joined with
        // the listing's relative path.
        std::ifstream in(std::filesystem::path(result.savedPath) / e.path, std::ios::binary);
        ASSERT_TRUE(in.good());
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.size(), e.size);
        EXPECT_EQ(Fnv(bytes), e.hash);
    }
    std::filesystem::remove_all(out);
}

TEST_F(NtfsVolumeTree, OrphansGoToLostFilesByMissingParent) {
    // Break the records of the folders "frag" and "Deep/a/b".
    CMemoryStorageDevice intact(image);
    Tree before{BuildExistingVolumeTree(0, intact.GetSectorCount() - 1, &intact, nullptr)};
    ASSERT_TRUE(before.root);
    auto paths = PathMap(before.root);
    // Record sectors are taken from the intact tree, so the damage hits exactly these two folders'
    // records.
    std::vector<uint8_t> damaged = image;
    for (const char* folder : {"frag", "Deep/a/b"}) {
        ASSERT_TRUE(paths.count(folder));
        auto* p = dynamic_cast<CNTFSFileProperties*>(paths[folder]->GetFileProperties());
        // A record is 1024 bytes, two 512-byte sectors, zeroed from the record's first sector.
        std::memset(&damaged[p->GetRecordSector() * 512], 0, 1024);
    }
    CMemoryStorageDevice dev(damaged);
    Tree t{BuildExistingVolumeTree(0, dev.GetSectorCount() - 1, &dev, nullptr)};
    ASSERT_TRUE(t.root);
    auto lost = PathMap(t.root);
    // With frag's record gone, its files can no longer hang under frag.
    EXPECT_FALSE(lost.count("frag/keep1.bin"));
    ASSERT_TRUE(lost.count("LostFiles"));
    EXPECT_EQ(lost["LostFiles"]->GetFileProperties()->GetState(), FileStateLostItem);
    // Directories directly below LostFiles with their subtree; files grouped by missing parent.
    EXPECT_TRUE(lost.count("LostFiles/c/d/e/deep.bin"));
    ASSERT_TRUE(lost.count("LostFiles/#Dir1"));
    EXPECT_EQ(lost["LostFiles/#Dir1"]->GetFileProperties()->GetState(), FileStateMadeUpFolder);
    for (const char* f : {"keep1.bin", "keep2.bin", "fragmented.bin"}) EXPECT_TRUE(lost.count(std::string("LostFiles/#Dir1/") + f)) << f;
    // Only one made-up group is expected: frag's files form #Dir1, while the orphan below Deep/a/b
    // is a directory and needs no group.
    EXPECT_FALSE(lost.count("LostFiles/#Dir2"));
}

TEST_F(NtfsVolumeTree, DamagedBootOrMftAndCancelGiveNoTree) {
    std::vector<uint8_t> zeroedBoot = image;
    // Without a readable boot sector no volume can be described, so the builder must return null.
    std::memset(zeroedBoot.data(), 0, 512);
    CMemoryStorageDevice noBoot(zeroedBoot);
    EXPECT_EQ(BuildExistingVolumeTree(0, noBoot.GetSectorCount() - 1, &noBoot, nullptr), nullptr);

    // Record 0 in both the MFT and its mirror unreadable.
    std::vector<uint8_t> noMft = image;
    // Offsets 0x30 and 0x38 of the NTFS boot sector hold the cluster numbers of the MFT and of its
    // mirror. With 4096-byte clusters and the volume at byte 0, cluster × 4096 is the byte offset
    // of record 0.
    CheckedBytes boot(noMft.data(), 512);
    for (uint64_t cluster : {boot.U64(0x30), boot.U64(0x38)}) std::memset(&noMft[cluster * 4096], 0xEE, 1024);
    CMemoryStorageDevice dev(noMft);
    EXPECT_EQ(BuildExistingVolumeTree(0, dev.GetSectorCount() - 1, &dev, nullptr), nullptr);

    // Only the MFT's record 0 damaged: the mirror stands in.
    std::vector<uint8_t> mirror = image;
    // The boot sector is the same in every copy, so the offsets read through noMft also serve for
    // this copy.
    std::memset(&mirror[boot.U64(0x30) * 4096], 0xEE, 1024);
    CMemoryStorageDevice mirrored(mirror);
    Tree t{BuildExistingVolumeTree(0, mirrored.GetSectorCount() - 1, &mirrored, nullptr)};
    EXPECT_TRUE(t.root && PathMap(t.root).count("Packed/licence.txt"));

    CMemoryStorageDevice whole(image);
    CountingCallback cancel;
    // Cancel is requested after 10 units. The builder must then return null rather than a partial
    // tree, and the bound of 20 shows it stops soon after instead of finishing the scan.
    cancel.cancelAfter = 10;
    EXPECT_EQ(BuildExistingVolumeTree(0, whole.GetSectorCount() - 1, &whole, &cancel), nullptr);
    EXPECT_LT(cancel.advanced, 20);
}

}  // namespace
}  // namespace quarra

namespace quarra {
namespace {

// Makes a bare record entry. Number and parent decide placement, isDirectory decides whether an
// orphan goes directly below LostFiles or into a group, and every entry gets its properties from
// MakeFolder with just the name.
std::unique_ptr<NtfsRecordEntry> Entry(const char16_t* name, int64_t number, int64_t parent, bool directory) {
    auto e = std::make_unique<NtfsRecordEntry>();
    e->number = number;
    e->parent = parent;
    e->isDirectory = directory;
    e->properties = CNTFSFileProperties::MakeFolder(name, 0);
    return e;
}

TEST(NtfsPlaceRecords, LostItemsAreGroupedAndCyclesCannotLoop) {
    NtfsTreeInput input;
    input.sectorsPerCluster = 8;
    input.volumeName = std::u16string(65, u'n');  // too long for a label
    input.groups.emplace_back();
    auto& g = input.groups.back();
    // Parent 5 is the record number of the NTFS root directory, so top.txt is placed at the top.
    g.push_back(Entry(u"top.txt", 40, 5, false));
    // Parents 900, 700 and 999 have no entry. Both files of 900 must share one group.
    g.push_back(Entry(u"a-of-900", 41, 900, false));
    g.push_back(Entry(u"b-of-700", 42, 700, false));
    g.push_back(Entry(u"c-of-900", 43, 900, false));
    g.push_back(Entry(u"lostdir", 800, 999, true));
    g.push_back(Entry(u"in-lostdir", 44, 800, false));
    // Records 50 and 51 name each other as parent and neither reaches the root, so placement has
    // to break the cycle.
    g.push_back(Entry(u"cycle50", 50, 51, true));
    g.push_back(Entry(u"cycle51", 51, 50, true));
    bool cancelled = false;
    // With a null callback, PlaceRecords runs without progress reporting.
    Tree t{PlaceRecords(input, nullptr, cancelled)};
    ASSERT_TRUE(t.root);
    EXPECT_EQ(t.root->GetLabelLength(), 0u);
    auto paths = PathMap(t.root);
    EXPECT_TRUE(paths.count("top.txt"));
    EXPECT_TRUE(paths.count("LostFiles/#Dir1/b-of-700"));  // groups in ascending parent order
    EXPECT_TRUE(paths.count("LostFiles/#Dir2/a-of-900"));
    EXPECT_TRUE(paths.count("LostFiles/#Dir2/c-of-900"));
    EXPECT_TRUE(paths.count("LostFiles/lostdir/in-lostdir"));
    // The two folders naming each other: one holds the other, and both are in the tree once.
    const bool a = paths.count("LostFiles/cycle50/cycle51"), b = paths.count("LostFiles/cycle51/cycle50");
    EXPECT_TRUE(a != b);
    EXPECT_EQ(paths.size(), 11u);  // every entry once, plus LostFiles and two groups
}

}  // namespace
}  // namespace quarra
