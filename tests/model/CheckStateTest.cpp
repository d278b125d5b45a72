/*
 * Exercises check-state propagation and checked-file statistics on a small tree of file and
 * file-system nodes. SetSubtreeCheckState sets a node's state. Unless its second argument is true,
 * it also spreads the state down to descendants, resolves each ancestor to Checked, Unchecked or
 * Partial, and updates the counts read through GetStatistics. With the second argument true, only
 * the named node changes, and RecomputeCheckStates later rebuilds folder states and checked counts
 * from the leaves. File totals come from RecomputeStatistics, which SetUp runs once the tree is
 * built.
 */
#include <gtest/gtest.h>

#include <initializer_list>

#include "TreeFixture.h"
#include "model/FileNode.h"
#include "model/FileSystemNode.h"

namespace quarra {
namespace {

using test::AddFile;
using test::AddFileSystem;
using test::AddFolder;
using test::StateOf;

// Fills a fresh NodeStatistics from the node, so each call reads the counts as they stand at that
// moment.
NodeStatistics StatsOf(const CFileSystemNode* fs) {
    NodeStatistics s;
    fs->GetStatistics(s);
    return s;
}

// top (no file system)
//   fat: A {a1 100, a2 200 compressed, a3 300 encrypted}, B {b1 10, b2 20}, E {}
//   raw: r1 5
class CheckStates : public ::testing::Test {
protected:
    // Builds the tree drawn above, calling RecomputeStatistics last so the totals include every
    // file added. Sizes sum to 635 over six files: 630 in fat and 5 in raw. a2 is the one
    // compressed file and a3 the one encrypted file.
    void SetUp() override {
        top = AddFileSystem(nullptr, FsTypeNone);
        fat = AddFileSystem(top, FsTypeFat32);
        a = AddFolder(fat, u"A");
        a1 = AddFile(a, u"a1", 100);
        a2 = AddFile(a, u"a2", 200, FileAttrCompressed);
        a3 = AddFile(a, u"a3", 300, FileAttrEncrypted);
        b = AddFolder(fat, u"B");
        b1 = AddFile(b, u"b1", 10);
        b2 = AddFile(b, u"b2", 20);
        e = AddFolder(fat, u"E");
        raw = AddFileSystem(top, FsTypeRaw);
        r1 = AddFile(raw, u"r1", 5);
        top->RecomputeStatistics();
    }
    void TearDown() override { DeleteSubtree(top); }

    // Checks checked count and checked size at fat and at top together; any difference between the
    // two is what raw contributes.
    void ExpectAllChecked(uint32_t fatFiles, uint64_t fatSize, uint32_t topFiles, uint64_t topSize) {
        EXPECT_EQ(StatsOf(fat).checkedFileCount, fatFiles);
        EXPECT_EQ(StatsOf(fat).checkedSize, fatSize);
        EXPECT_EQ(StatsOf(top).checkedFileCount, topFiles);
        EXPECT_EQ(StatsOf(top).checkedSize, topSize);
    }

    CFileSystemNode* top;
    CFileSystemNode* fat;
    CFileSystemNode* raw;
    CFileNode *a, *a1, *a2, *a3, *b, *b1, *b2, *e, *r1;
};

TEST_F(CheckStates, StatisticsCountFilesOnly) {
    const NodeStatistics s = StatsOf(top);
    EXPECT_EQ(s.fileCount, 6u);
    // 100 + 200 + 300 + 10 + 20 + 5; folders and file-system nodes add no files of their own,
    // since the count is 6.
    EXPECT_EQ(s.totalSize, 635u);
    EXPECT_EQ(s.compressedCount, 1u);
    EXPECT_EQ(s.encryptedCount, 1u);
    EXPECT_EQ(s.checkedFileCount, 0u);
    // Nested file-system nodes are recounted with the top.
    EXPECT_EQ(StatsOf(fat).fileCount, 5u);
    EXPECT_EQ(StatsOf(raw).totalSize, 5u);

    // A file system holding only nested folders reports all-zero statistics because folders are
    // not counted. It lives on the stack, so only its child subtree is handed to DeleteSubtree.
    CFileSystemNode foldersOnly;
    AddFolder(AddFolder(&foldersOnly, u"x"), u"y");
    foldersOnly.RecomputeStatistics();
    EXPECT_EQ(StatsOf(&foldersOnly), NodeStatistics{});
    DeleteSubtree(foldersOnly.GetFirstChild());
}

TEST_F(CheckStates, SelectingOrDeselectingAllTwiceCountsOnce) {
    // Set against `none` below, the second, fourth, sixth and eighth members are the checked
    // counterparts of the 6 files, 635 bytes, one compressed file and one encrypted file.
    const NodeStatistics all{6, 6, 635, 635, 1, 1, 1, 1};
    // Running each direction twice shows that checking an already checked subtree does not count
    // its files again.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(top->SetSubtreeCheckState(top, false, CheckStateChecked));
        EXPECT_EQ(StatsOf(top), all) << "round " << round;
        ExpectAllChecked(5, 630, 6, 635);
        EXPECT_EQ(StatsOf(raw).checkedFileCount, 1u);
        for (const CFileNode* n : std::initializer_list<const CFileNode*>{top, fat, a, a3, e, r1}) EXPECT_EQ(StateOf(n), CheckStateChecked);
    }
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(top->SetSubtreeCheckState(top, false, CheckStateUnchecked));
        const NodeStatistics none{6, 0, 635, 0, 1, 0, 1, 0};
        EXPECT_EQ(StatsOf(top), none) << "round " << round;
        ExpectAllChecked(0, 0, 0, 0);
        for (const CFileNode* n : std::initializer_list<const CFileNode*>{top, fat, b, b2, e, r1}) EXPECT_EQ(StateOf(n), CheckStateUnchecked);
    }
}

TEST_F(CheckStates, TogglingACheckedFolderUnchecksItsFiles) {
    top->SetSubtreeCheckState(a, false, CheckStateChecked);
    ExpectAllChecked(3, 600, 3, 600);
    // Only A is checked, so fat, which also holds the unchecked B and the empty E, resolves to
    // Partial.
    EXPECT_EQ(StateOf(fat), CheckStatePartial);

    // Toggling a fully checked folder clears it and all its files, which also clears the
    // compressed and encrypted checked counts that a2 and a3 brought in.
    top->SetSubtreeCheckState(a, false, CheckStateToggle);
    for (CFileNode* n : {a, a1, a2, a3}) EXPECT_EQ(StateOf(n), CheckStateUnchecked);
    ExpectAllChecked(0, 0, 0, 0);
    EXPECT_EQ(StatsOf(fat).checkedCompressedCount, 0u);
    EXPECT_EQ(StatsOf(fat).checkedEncryptedCount, 0u);
    EXPECT_EQ(StateOf(fat), CheckStateUnchecked);
    EXPECT_EQ(StateOf(top), CheckStateUnchecked);
}

TEST_F(CheckStates, TogglingAFileMakesItsFoldersPartial) {
    // Toggling an unchecked file checks it; with b2 still unchecked, B and every ancestor up to
    // top become Partial.
    top->SetSubtreeCheckState(b1, false, CheckStateToggle);
    EXPECT_EQ(StateOf(b1), CheckStateChecked);
    EXPECT_EQ(StateOf(b2), CheckStateUnchecked);
    EXPECT_EQ(StateOf(b), CheckStatePartial);
    EXPECT_EQ(StateOf(fat), CheckStatePartial);
    EXPECT_EQ(StateOf(top), CheckStatePartial);
    ExpectAllChecked(1, 10, 1, 10);
    EXPECT_EQ(StatsOf(raw).checkedFileCount, 0u);

    top->SetSubtreeCheckState(b1, false, CheckStateToggle);
    EXPECT_EQ(StateOf(b), CheckStateUnchecked);
    ExpectAllChecked(0, 0, 0, 0);
}

TEST_F(CheckStates, CheckingTheLastUncheckedFileCompletesEveryAncestor) {
    top->SetSubtreeCheckState(top, false, CheckStateChecked);
    // Unchecking b2 leaves 4 files and 630 - 20 = 610 bytes checked in fat, and 5 files and 615
    // bytes at top with r1 included.
    top->SetSubtreeCheckState(b2, false, CheckStateToggle);
    EXPECT_EQ(StateOf(b), CheckStatePartial);
    EXPECT_EQ(StateOf(fat), CheckStatePartial);
    EXPECT_EQ(StateOf(top), CheckStatePartial);
    ExpectAllChecked(4, 610, 5, 615);

    // Checking b2 again leaves every child of B checked, so B, fat and top each resolve back to
    // Checked rather than staying Partial.
    top->SetSubtreeCheckState(b2, false, CheckStateChecked);
    EXPECT_EQ(StateOf(b), CheckStateChecked);
    EXPECT_EQ(StateOf(fat), CheckStateChecked);
    EXPECT_EQ(StateOf(top), CheckStateChecked);
    ExpectAllChecked(5, 630, 6, 635);
}

TEST_F(CheckStates, ThisNodeOnlyTouchesNothingElseUntilRecomputed) {
    // With the second argument true, the call reports success but changes only the named node: A
    // stays Unchecked and no counts move.
    EXPECT_TRUE(top->SetSubtreeCheckState(a1, true, CheckStateToggle));
    top->SetSubtreeCheckState(a2, true, CheckStateChecked);
    top->SetSubtreeCheckState(a3, true, CheckStateChecked);
    top->SetSubtreeCheckState(b1, true, CheckStateChecked);
    top->SetSubtreeCheckState(e, true, CheckStateChecked);
    EXPECT_EQ(StateOf(a1), CheckStateChecked);
    EXPECT_EQ(StateOf(a), CheckStateUnchecked);
    ExpectAllChecked(0, 0, 0, 0);
    // A null target is refused with false.
    EXPECT_FALSE(top->SetSubtreeCheckState(nullptr, false, CheckStateChecked));

    // RecomputeCheckStates rebuilds folder states from the children and redoes the checked counts.
    // a1, a2 and a3 make A Checked, b1 alone makes B Partial, and raw has no checked file.
    top->RecomputeCheckStates();
    EXPECT_EQ(StateOf(a), CheckStateChecked);
    EXPECT_EQ(StateOf(b), CheckStatePartial);
    EXPECT_EQ(StateOf(e), CheckStateChecked);  // no children: keeps its state
    EXPECT_EQ(StateOf(fat), CheckStatePartial);
    EXPECT_EQ(StateOf(raw), CheckStateUnchecked);
    EXPECT_EQ(StateOf(top), CheckStatePartial);
    // 100 + 200 + 300 + 10 = 610 over four files; raw adds nothing, so top matches fat.
    ExpectAllChecked(4, 610, 4, 610);
    EXPECT_EQ(StatsOf(top).checkedCompressedCount, 1u);
    EXPECT_EQ(StatsOf(top).checkedEncryptedCount, 1u);
}

// A chain of 100000 folders above two files checks that propagation and recomputation finish on a
// very deep tree.
TEST(CheckStatesDeep, HundredThousandNestedFoldersNeedNoRecursion) {
    CFileSystemNode* top = AddFileSystem(nullptr, FsTypeNone);
    CFileNode* n = top;
    for (int i = 0; i < 100000; ++i) n = AddFolder(n, u"d");
    CFileNode* file = AddFile(n, u"f", 7);
    AddFile(n, u"g", 3);
    top->RecomputeStatistics();

    top->SetSubtreeCheckState(top, false, CheckStateChecked);
    EXPECT_EQ(StatsOf(top).checkedSize, 10u);
    // Unchecking the 7-byte file leaves only g's 3 bytes checked, and the Partial state reaches
    // the outermost folder.
    top->SetSubtreeCheckState(file, false, CheckStateToggle);
    EXPECT_EQ(StateOf(n), CheckStatePartial);
    EXPECT_EQ(StateOf(top->GetFirstChild()), CheckStatePartial);
    EXPECT_EQ(StatsOf(top).checkedSize, 3u);

    // Rechecking the file with the second argument true changes only that file, so
    // RecomputeCheckStates is needed before top comes back to Checked with both files counted.
    top->SetSubtreeCheckState(file, true, CheckStateChecked);
    top->RecomputeCheckStates();
    EXPECT_EQ(StateOf(top), CheckStateChecked);
    EXPECT_EQ(StatsOf(top).checkedFileCount, 2u);
    DeleteSubtree(top);
}

}  // namespace
}  // namespace quarra
