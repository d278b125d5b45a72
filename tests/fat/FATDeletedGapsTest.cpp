// Deleted photos written in pieces around live files: the guessed extent leaves out every cluster the
// table marks as used, FAT32 end markers of any spelling included, so each piece comes back in place.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "fat/FATImages.h"
#include "fat/FATSearchController.h"
#include "scan/IntelligentSearchController.h"

namespace quarra {
namespace {
using namespace fattest;

TEST(FATDeletedGaps, DeletedPhotosAroundLiveFilesComeBackExact) {
    const std::string dir = ImageDir() + "/gapcard";
    const std::string data = std::string(QUARRA_SOURCE_DIR) + "/tests/data/raw/";
    std::string cmd = "'" + std::string(QUARRA_SOURCE_DIR) + "/tools/fat/make-gap-card.sh' '" + dir + "'";
    for (const char* f : {"jpeg_motion.jpg", "jpeg_mpf.jpg", "progressive.jpg", "jpeg_xmp_first.jpg",
                          "minolta_exif.jpg", "jpeg_restart.jpg", "canon_exif_jfif.jpg"})
        cmd += " '" + data + f + "'";
    const int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "mkfs.fat or mtools missing (scripts/install-deps.sh)";
    ASSERT_EQ(rc, 0) << cmd;

    CMemoryStorageDevice dev(ReadWholeFile(dir + "/gapcard.img"));
    CFATSearchController controller;
    CIntelligentSearchController scan;
    scan.SetDevice(&dev);
    scan.AddController(&controller);
    ASSERT_TRUE(scan.Run(nullptr));
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    controller.CollectFoundPartitions(found);
    ASSERT_EQ(found.size(), 1u);
    std::unique_ptr<CFileSystemNode, void (*)(CFileNode*)> root(
        controller.BuildDirectoryTree(found[0].get(), &dev, 0, nullptr), [](CFileNode* n) { DeleteSubtree(n); });
    ASSERT_NE(root, nullptr);

    std::ifstream manifest(dir + "/gapcard.manifest");
    int deleted = 0;
    for (std::string line; std::getline(manifest, line);) {
        std::stringstream ss(line);
        std::string state, path, original;
        std::getline(ss, state, '\t');
        std::getline(ss, path, '\t');
        std::getline(ss, original, '\t');
        CFileNode* node = Find(root.get(), Split(path), state == "deleted");
        ASSERT_NE(node, nullptr) << path << "\n" << Describe(root.get());
        EXPECT_TRUE(ReadFile(dev, node) == ReadWholeFile(dir + "/" + original)) << path;
        if (state != "deleted") continue;
        ++deleted;
        // The recipe's point: each photo lies in more than one piece.
        EXPECT_GE(node->GetFileProperties()->GetDataRunList()->GetRunCount(), 2u) << path;
    }
    EXPECT_EQ(deleted, 7);
}

}  // namespace
}  // namespace quarra
