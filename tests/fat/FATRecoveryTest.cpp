// The whole path a memory card takes: full scan, tree of the found volume, saving every file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "fat/FATImages.h"
#include "fat/FATSearchController.h"
#include "platform/FileOutput.h"
#include "recovery/RecoveryWriter.h"
#include "scan/IntelligentSearchController.h"

namespace quarra {
namespace {
using namespace fattest;

TEST(FATRecovery, SavedCardFilesEqualTheOriginals) {
    QUARRA_LOAD_FAT_IMAGE(img, "fat32");
    CMemoryStorageDevice dev(img.bytes);
    CFATSearchController controller;
    CIntelligentSearchController scan;
    scan.SetDevice(&dev);
    scan.AddController(&controller);
    // Scans the whole device with the FAT controller as its only controller.
    ASSERT_TRUE(scan.Run(nullptr));
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> found;
    controller.CollectFoundPartitions(found);
    ASSERT_EQ(found.size(), 1u);
    // The tree is freed through DeleteSubtree when root goes out of scope.
    std::unique_ptr<CFileSystemNode, void (*)(CFileNode*)> root(
        controller.BuildDirectoryTree(found[0].get(), &dev, 0, nullptr), [](CFileNode* n) { DeleteSubtree(n); });
    ASSERT_NE(root, nullptr);
    // The whole tree is marked checked before the writer runs.
    root->SetSubtreeCheckState(root.get(), false, CheckStateChecked);

    const std::string dest = img.dir + "/saved";
    CDirHandle out;
    ASSERT_EQ(out.OpenPath(dest, true), 0);
    CRecoveryWriter writer(nullptr, &dev);
    ASSERT_EQ(writer.RecoverChildren(out, *root, nullptr, ""), RecoverWritten);

    for (const ManifestEntry& e : img.manifest) {
        if ((e.state != "live" && e.state != "deleted") || e.original == "-") continue;
        // Without a target folder every file lands in the destination itself.
        const std::string name = Split(e.path).back();
        std::string path = dest + "/" + name;
        struct stat probe {};
        // A deleted file not found under its own name is looked for under its deleted name, such
        // as #HOTO.JPG.
        if (e.state == "deleted" && ::stat(path.c_str(), &probe) != 0) path = dest + "/" + DeletedName(name);
        EXPECT_TRUE(ReadWholeFile(path) == Original(img, e)) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The saved time is compared with the manifest time rounded down to an even second.
        EXPECT_EQ(st.st_mtime, e.mtime / 2 * 2) << path;
    }
}

}  // namespace
}  // namespace quarra
