/*
 * Builds trees from FAT images. Intact volumes are checked over four images, with "mbr16" read
 * from its partition at sector 2048. Further tests cover deleted-only mode, fragmented files and a
 * zeroed device that must give no tree. Label reading must stop on a FAT32 root chain that loops.
 * Each tree is owned by a Tree, which frees the whole subtree.
 */
#include <gtest/gtest.h>

#include "fat/FATDirectoryBuilder.h"
#include "fat/FATImages.h"
#include "fat/FATVolumeLabel.h"
#include "fat/FATBootSector.h"

namespace quarra {
namespace {
using namespace fattest;

struct TreeDeleter {
    void operator()(CFileNode* n) const { DeleteSubtree(n); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

// Returns null when the boot sector at start does not open as a FAT volume, without building
// anything.
Tree BuildIntact(IStorageDev& dev, uint64_t start, bool includeExisting) {
    CFATSearchedPartitionInfo candidate;
    if (!MakeOpenedVolumeCandidate(&dev, start, candidate)) return nullptr;
    return Tree(BuildFromBootSector(nullptr, candidate, &dev, includeExisting));
}

class IntactVolume : public ::testing::TestWithParam<const char*> {};

TEST_P(IntactVolume, EveryLiveAndDeletedFileComesBack) {
    QUARRA_LOAD_FAT_IMAGE(img, GetParam());
    CMemoryStorageDevice dev(img.bytes);
    const uint64_t start = std::string(GetParam()) == "mbr16" ? 2048 : 0;
    Tree root = BuildIntact(dev, start, true);
    ASSERT_NE(root, nullptr);
    ExpectFiles(dev, img, root.get(), {"live", "deleted", "namedonly"});

    // The volume's label and type.
    std::vector<uint8_t> boot(512);
    ASSERT_TRUE(dev.ReadSectors(boot.data(), start, 1));
    CFATBootSector b(boot.data());
    // The tree's type and label must match what the boot sector and the label reader give
    // independently.
    EXPECT_EQ(root->GetFileSystemType(), b.Type());
    std::u16string label;
    ASSERT_TRUE(ReadFATVolumeLabel(&dev, start, b, label));
    EXPECT_EQ(std::u16string(root->GetLabel()), label);
    EXPECT_FALSE(label.empty());
}

INSTANTIATE_TEST_SUITE_P(Images, IntactVolume, ::testing::Values("fat12", "fat16", "fat32", "mbr16"));

TEST(IntactVolumeTree, DeletedOnlyModeLeavesOutLiveFilesOfLiveFolders) {
    QUARRA_LOAD_FAT_IMAGE(img, "fat16");
    CMemoryStorageDevice dev(img.bytes);
    Tree root = BuildIntact(dev, 0, false);
    ASSERT_NE(root, nullptr);
    ExpectFiles(dev, img, root.get(), {"deleted"});
    EXPECT_EQ(Find(root.get(), Split("/README.TXT"), false), nullptr);
    EXPECT_EQ(Find(root.get(), Split("/DCIM/100CANON/IMG_0001.JPG"), false), nullptr);
    // The folder still appears even though its live files are left out, because it leads to
    // deleted files.
    EXPECT_NE(Find(root.get(), Split("/DCIM/100CANON"), false), nullptr);
}

TEST(IntactVolumeTree, FragmentedFilesFollowTheirChainOrGuessAroundLiveFiles) {
    QUARRA_LOAD_FAT_IMAGE(img, "fat32");
    CMemoryStorageDevice dev(img.bytes);
    Tree root = BuildIntact(dev, 0, true);
    ASSERT_NE(root, nullptr);
    CFileNode* live = Find(root.get(), {"FRAGMENTED.BIN"}, false);
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->GetFileProperties()->GetDataRunList()->GetRunCount(), 2u);
    // The deleted one: the guess leaves out the clusters of the live file in its gap, so both
    // pieces come back.
    CFileNode* gone = Find(root.get(), {"frag_deleted.bin"}, true);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->GetFileProperties()->GetDataRunList()->GetRunCount(), 2u);
    for (const auto& e : img.manifest)
        if (e.path == "/frag_deleted.bin") {
            const auto original = Original(img, e), found = ReadFile(dev, gone);
            // The bytes read back through both runs must equal the file's original content.
            EXPECT_TRUE(found == original);
        }
}

TEST(IntactVolumeTree, NotAFATVolume) {
    CMemoryStorageDevice dev(std::vector<uint8_t>(64 * 512, 0));
    CFATSearchedPartitionInfo candidate;
    EXPECT_FALSE(MakeOpenedVolumeCandidate(&dev, 0, candidate));
    // Even with evidence flags set by hand, an all-zero device gives no tree.
    candidate.EvidenceFlags = 0x0C | 0xC0 | 0x300;
    EXPECT_EQ(BuildFromBootSector(nullptr, candidate, &dev, true), nullptr);
}

}  // namespace
}  // namespace quarra

namespace quarra {
namespace {
using namespace fattest;

TEST(FATVolumeLabel, Fat32RootChainThatLoopsEndsTheSearch) {
    QUARRA_LOAD_FAT_IMAGE(img, "fat32");
    std::vector<uint8_t> bytes = img.bytes;
    CFATBootSector boot(bytes.data());
    ASSERT_EQ(boot.Type(), FATType32);
    const uint64_t rootSector = ClusterToSector(0, boot, boot.RootCluster());
    ASSERT_EQ(bytes[rootSector * 512 + 0x0B], 0x08) << "the label is the root's first entry";
    // Erasing the label forces the search to walk the whole root chain.
    bytes[rootSector * 512] = 0xE5;  // label gone
    const size_t fatEntry = size_t(boot.ReservedSectors()) * 512 + boot.RootCluster() * 4;
    // In FAT32, each FAT entry is 4 bytes, and the first FAT starts after the reserved sectors.
    // The root's entry now points to the root itself, so the search has to stop instead of walking
    // the chain forever.
    bytes[fatEntry] = uint8_t(boot.RootCluster());  // the root cluster now points to itself
    bytes[fatEntry + 1] = bytes[fatEntry + 2] = bytes[fatEntry + 3] = 0;
    CMemoryStorageDevice dev(bytes);
    CFATBootSector view(bytes.data());
    std::u16string label;
    EXPECT_FALSE(ReadFATVolumeLabel(&dev, 0, view, label));
}

}  // namespace
}  // namespace quarra
