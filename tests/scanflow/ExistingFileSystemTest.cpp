// Partition tables with file-system detection, and the trees of intact volumes, over images made by
// sfdisk, mkfs.fat, mkntfs, mkfs.exfat and exfat-fuse.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fat/FATFileProperties.h"
#include "scanflow/ExistingFileSystem.h"
#include "scanflow/FileFilter.h"
#include "storage/PartitionDevice.h"
#include "scanflow/TreeHelpers.h"
#include "TempFolder.h"

namespace quarra {
namespace {

// One temporary folder, created on first use, holds the images of every test in the process.
std::string TempDir() {
    static const test::TempFolder folder("quarra-existing");
    return folder.Path();
}

// Runs a recipe of tools/ once; the exit status (77: tools missing).
int Recipe(const std::string& script, const std::string& args) {
    // Exit statuses are cached by script and arguments, so a recipe shared by several tests runs
    // only once per process and later tests reuse both its images and its result.
    static std::map<std::string, int> done;
    const std::string key = script + " " + args;
    auto it = done.find(key);
    if (it != done.end()) return it->second;
    const std::string cmd =
        std::string("'") + QUARRA_SOURCE_DIR + "/tools/" + script + "' '" + TempDir() + "' " + args + " >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    // A script ended by a signal is recorded as -1, which is neither 0 nor 77 and so fails the
    // assertion in REQUIRE_RECIPE.
    return done[key] = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Skips the test when the recipe reports 77 and fails it on any other non-zero status; script must
// be a string literal because it is joined to the skip message by literal concatenation.
#define REQUIRE_RECIPE(script, args)                                                    \
    do {                                                                                \
        const int rc = Recipe(script, args);                                            \
        if (rc == 77) GTEST_SKIP() << "tools for " script " are missing";               \
        ASSERT_EQ(rc, 0) << script;                                                     \
    } while (0)

using Row = std::tuple<uint64_t, uint64_t, int, std::u16string>;
// Flattens each partition into first sector, sector count, file-system type and label, so a whole
// list can be compared in one expectation, order included.
std::vector<Row> Rows(const DiskPartitionList& list) {
    std::vector<Row> rows;
    for (const auto& p : list) rows.emplace_back(p.firstSector, p.sectorCount, p.fileSystemType, p.label);
    return rows;
}

TEST(ExistingFileSystem, PartitionsAreSizedAndNamedByTheirFileSystems) {
    REQUIRE_RECIPE("part/make-part-images.sh", "mbr gpt");
    AnalyzedDisk mbr;
    int error = -1;
    // AnalyzeDisk fills the partition list, and on failure returns false with an errno value in
    // error.
    ASSERT_TRUE(AnalyzeDisk(TempDir() + "/mbr.img", mbr, error));
    // NTFS states one sector less than its partition (the last holds the boot sector's copy).
    const std::vector<Row> expected = {{2048, 16384, FsTypeFat16, u"PRIMARY"},
                                       {18432, 16383, FsTypeNtfs, u"NTFSVOL"},
                                       {36864, 16384, FsTypeFat12, u"LOGICAL1"},
                                       {55296, 16384, FsTypeExFat, u"EXVOL"},
                                       {73728, 8192, FsTypeNone, u""}};
    EXPECT_EQ(Rows(mbr.partitions), expected);
    // Conversion keeps one record per partition; index 1 is the NTFS partition, whose type and
    // first sector must carry over.
    const std::vector<PartitionRecord> records = ToPartitionRecords(mbr.partitions);
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[1].fileSystemType, FsTypeNtfs);
    EXPECT_EQ(records[1].firstSector, 18432u);

    AnalyzedDisk gpt;
    ASSERT_TRUE(AnalyzeDisk(TempDir() + "/gpt.img", gpt, error));
    // The empty partition of the Linux filesystem type is listed with no file system.
    const std::vector<Row> gptExpected = {{2048, 16384, FsTypeFat16, u"GPTDATA"},
                                          {18432, 8192, FsTypeNone, u""},
                                          {26624, 8192, FsTypeFat12, u"SECOND"}};
    EXPECT_EQ(Rows(gpt.partitions), gptExpected);

    AnalyzedDisk missing;
    EXPECT_FALSE(AnalyzeDisk(TempDir() + "/no-such.img", missing, error));
    // A missing image is reported through error as ENOENT.
    EXPECT_EQ(error, ENOENT);
}

TEST(ExistingFileSystem, VolumeWithoutTableIsOneWholeDiskRecord) {
    REQUIRE_RECIPE("exfat/make-exfat-images.sh", "");
    AnalyzedDisk disk;
    int error = -1;
    ASSERT_TRUE(AnalyzeDisk(TempDir() + "/exfat.img", disk, error));
    // With no partition table the whole image is one record starting at sector 0; 16 × 2048 gives
    // 32,768 sectors.
    const std::vector<Row> expected = {{0, 16 * 2048, FsTypeExFat, u"PHOTOS"}};
    EXPECT_EQ(Rows(disk.partitions), expected);
}

// Lists only the direct children of folder, in sibling order.
std::vector<std::u16string> Names(const CFileNode* folder) {
    std::vector<std::u16string> names;
    for (const CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
        names.emplace_back(c->GetFileProperties()->GetName());
    return names;
}

TEST(ExistingFileSystem, IntactVolumesListOnlyWhatWasDeleted) {
    REQUIRE_RECIPE("part/make-part-images.sh", "mbr gpt");
    AnalyzedDisk mbr;
    int error = -1;
    ASSERT_TRUE(AnalyzeDisk(TempDir() + "/mbr.img", mbr, error));
    ASSERT_EQ(mbr.partitions.size(), 5u);

    // FAT: the live HELLO.TXT is filtered out, the deleted file stays with its size.
    const DiskPartition& fat = mbr.partitions[0];
    // The same top is rebuilt for each volume below; a NotRecognised result leaves it null.
    FileSystemTree top;
    ASSERT_EQ(BuildExistingFileSystemTree(fat.device.get(), fat.fileSystemType, nullptr, top),
              ExistingTreeResult::Built);
    EXPECT_EQ(std::u16string(top->GetFileProperties()->GetName()), u"Root");
    EXPECT_EQ(top->GetFileSystemType(), FsTypeFat16);
    ASSERT_NE(top->GetFirstChild(), nullptr);
    const CFileNode* volume = top->GetFirstChild();
    EXPECT_EQ(Names(volume), std::vector<std::u16string>{u"Gone photo notes.txt"});
    // Guarded so that a missing child fails only the Names check above instead of dereferencing
    // null.
    if (volume->GetFirstChild()) {
        const IFileProperties* p = volume->GetFirstChild()->GetFileProperties();
        EXPECT_EQ(p->GetSize(), 3000u);
        // Only the deleted bit is compared, so other state bits on the entry do not matter.
        EXPECT_EQ(p->GetState() & FileStateDeleted, FileStateDeleted);
    }

    // The fresh exFAT volume has nothing deleted: an empty volume node.
    const DiskPartition& exfat = mbr.partitions[3];
    ASSERT_EQ(BuildExistingFileSystemTree(exfat.device.get(), exfat.fileSystemType, nullptr, top),
              ExistingTreeResult::Built);
    ASSERT_NE(top->GetFirstChild(), nullptr);
    EXPECT_EQ(top->GetFirstChild()->GetFirstChild(), nullptr);
    // The volume node is cast to CFileSystemNode to reach the label read from the exFAT partition.
    EXPECT_EQ(std::u16string(static_cast<CFileSystemNode*>(top->GetFirstChild())->GetLabel()), u"EXVOL");

    const DiskPartition& unknown = mbr.partitions[4];
    // Partition 4 has no detected file system, so no tree is built and top is cleared.
    EXPECT_EQ(BuildExistingFileSystemTree(unknown.device.get(), unknown.fileSystemType, nullptr, top),
              ExistingTreeResult::NotRecognised);
    EXPECT_EQ(top, nullptr);
}

TEST(ExistingFileSystem, ExFatVolumeTreeIsNotFilteredAgain) {
    REQUIRE_RECIPE("exfat/make-exfat-images.sh", "");
    AnalyzedDisk disk;
    int error = -1;
    ASSERT_TRUE(AnalyzeDisk(TempDir() + "/exfat.img", disk, error));
    ASSERT_EQ(disk.partitions.size(), 1u);
    FileSystemTree top;
    ASSERT_EQ(BuildExistingFileSystemTree(disk.partitions[0].device.get(), FsTypeExFat, nullptr, top),
              ExistingTreeResult::Built);
    EXPECT_EQ(top->GetFileSystemType(), FsTypeExFat);
    const CFileNode* volume = top->GetFirstChild();
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(std::u16string(volume->GetFileProperties()->GetName()), u"1 exFAT");
    const auto names = Names(volume);
    // Deleted folders stay as they are (an empty one would be dropped by the state filter).
    EXPECT_NE(std::find(names.begin(), names.end(), u"Old trip"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), u"gone.jpg"), names.end());
    // keep.txt is live, so it must not appear among the volume's children.
    EXPECT_EQ(std::find(names.begin(), names.end(), u"keep.txt"), names.end());
}

// Mask -1 accepts every file, even one whose state is 0; a narrower mask accepts only the states
// it covers, so mask 8 rejects a deleted file that mask 7 accepts.
TEST(ExistingFileSystem, StateFilterTakesFilesWhoseStateIsNotZero) {
    CMyFileProperties p;
    p.SetValidMask(ValidMaskFileSystem);
    struct Case {
        int32_t mask;
        uint8_t state;
        bool matches;
    } cases[] = {{-1, 0, true}, {7, 0, false}, {7, FileStateDeleted, true}, {1, FileStateCarved, true},
                 {4, FileStateLostItem, true}, {8, FileStateDeleted, false}};
    for (const Case& c : cases) {
        p.SetState(c.state);
        EXPECT_EQ(CFileStateFilter(c.mask).Matches(p), c.matches) << c.mask << " " << int(c.state);
    }
    // With the state slot marked invalid, even mask -1 rejects the file.
    p.SetValidMask(ValidMaskFileSystem & ~ValidState);
    EXPECT_FALSE(CFileStateFilter(-1).Matches(p));
}

TEST(ExistingFileSystem, FilteredCopyKeepsPathsToAcceptedFilesOfADeepTree) {
    // The source volume's label, partition location and file-system type must all be carried into
    // the filtered copy.
    auto* source = new CFileSystemNode();
    source->SetFileProperties(std::make_unique<CMyFileProperties>());
    source->SetLabel(u"DEEP");
    source->SetPartitionLocation(100, 8);
    source->SetFileSystemType(FsTypeFat32);
    // live.txt has state 0 and empty holds nothing, so mask 7 drops both and only the chain of d
    // folders leading to gone.jpg remains.
    test::AddNode(source, u"live.txt", false);
    test::AddNode(source, u"empty", true);
    CFileNode* folder = test::AddNode(source, u"d", true);
    // Deep enough that a recursive walk would overflow the stack.
    for (int i = 0; i < 200000; ++i) folder = test::AddNode(folder, u"d", true);
    CFileNode* gone = test::AddNode(folder, u"gone.jpg", false);
    static_cast<CMyFileProperties*>(gone->GetFileProperties())->SetState(FileStateDeleted);
    test::AddNode(folder, u"kept-live.jpg", false);

    // The deleter frees the whole copied subtree when the pointer goes out of scope.
    std::unique_ptr<CFileSystemNode, void (*)(CFileSystemNode*)> copy(CopyFilteredTree(source, CFileStateFilter(7)),
                                                                      [](CFileSystemNode* n) { DeleteSubtree(n); });
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::u16string(copy->GetLabel()), u"DEEP");
    EXPECT_EQ(copy->GetFileSystemType(), FsTypeFat32);
    uint64_t first = 0;
    uint32_t spc = 0;
    copy->GetPartitionLocation(first, spc);
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(spc, 8u);
    EXPECT_EQ(Names(copy.get()), std::vector<std::u16string>{u"d"});
    const CFileNode* n = copy->GetFirstChild();
    int depth = 0;
    while (n->GetFirstChild() && Names(n) == std::vector<std::u16string>{u"d"}) n = n->GetFirstChild(), ++depth;
    EXPECT_EQ(depth, 200000);
    EXPECT_EQ(Names(n), std::vector<std::u16string>{u"gone.jpg"});
}

}  // namespace
}  // namespace quarra
