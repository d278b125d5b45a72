// A deleted picture on an mtools-made FAT32 card whose middle clusters were overwritten comes out of
// the session as damaged; a deleted picture beside it that decodes whole does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "scanflow/ExistingFileSystem.h"
#include "scanflow/ScanSession.h"
#include "ntfs/NtfsFixture.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

namespace fs = std::filesystem;

// Reads a whole file into bytes; a path that cannot be opened yields an empty vector, since both
// iterators then compare equal at once.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DamagedPictureSession, DeletedPictureWithOverwrittenClustersIsMarkedDamaged) {
    // `command -v` exits non-zero when any of the three tools is absent, so the test skips instead
    // of failing on a machine without them.
    if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && command -v mdel >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.fat or mtools missing (scripts/install-deps.sh installs them)";
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const fs::path data = fs::path(root ? root : QUARRA_SOURCE_DIR) / "tests/data/raw";
    char tmpl[] = "/tmp/quarra-damaged-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string img = (dir / "card.img").string();
    // With set -e the first failing step ends the script; it makes a FAT32 volume of 34000 one-KiB
    // blocks with one sector per cluster, copies both pictures in, then deletes both, so each
    // survives only as a deleted directory entry.
    const std::string script = "set -e; export MTOOLS_SKIP_CHECK=1 LC_ALL=C TZ=UTC; mkfs.fat --invariant -F 32 -s 1 -C '" +
                               img + "' 34000; mcopy -i '" + img + "' '" + (data / "canon_exif_jfif.jpg").string() +
                               "' ::/IMG_0001.JPG; mcopy -i '" + img + "' '" + (data / "minolta_exif.jpg").string() +
                               "' ::/IMG_0002.JPG; mdel -i '" + img + "' ::/IMG_0001.JPG ::/IMG_0002.JPG";
    const int made = std::system(("bash -c \"" + script + "\" >/dev/null 2>&1").c_str());
    // The image is read and the folder removed before the exit status is checked, so a failed
    // recipe still leaves no temporary folder behind.
    std::vector<uint8_t> bytes = ReadAll(img);
    fs::remove_all(dir);
    ASSERT_EQ(made, 0) << "the FAT32 recipe failed";

    // Clusters in the middle of the first picture overwritten by other data, as a camera does when it
    // reuses freed space.
    const std::vector<uint8_t> canon = ReadAll(data / "canon_exif_jfif.jpg");
    const size_t middle = canon.size() / 2;
    // Finds where the first picture lies in the image by searching for 64 of its bytes taken from
    // halfway through the file.
    const auto at = std::search(bytes.begin(), bytes.end(), canon.begin() + std::ptrdiff_t(middle),
                                canon.begin() + std::ptrdiff_t(middle + 64));
    ASSERT_NE(at, bytes.end());
    // A fixed seed gives the same 12,288 overwritten bytes, starting at the found position, on
    // every run.
    std::mt19937 rng(3);
    for (auto it = at; it < at + 3 * 4096; ++it) *it = uint8_t(rng());

    CMemoryStorageDevice device(bytes, DevTypeVolume);
    FileSystemInfo info;
    ASSERT_TRUE(DetectFileSystem(info, device, 0));
    ScanSession session(GetSearchSettings());
    ASSERT_TRUE(session.OpenDevice(&device, VolumeSelection{info.fileSystemType}));
    ASSERT_TRUE(session.Start(ScanOptions{}));
    session.Wait();
    ASSERT_EQ(session.State(), SessionState::Ready);
    int seen = 0;
    for (const auto& [path, node] : test::PathMap(session.Tree())) {
        // Carved raw nodes and folders are skipped, so only the two file-system entries are
        // counted.
        if (node->GetFileSystemType() == FsTypeRaw || node->GetFirstChild() != nullptr) continue;
        // The leading "I" is left out of the match because FAT overwrites the first byte of a
        // deleted entry's short name.
        const bool first = path.find("MG_0001.JPG") != std::string::npos;
        const bool second = path.find("MG_0002.JPG") != std::string::npos;
        if (!first && !second) continue;
        ++seen;
        // Only the overwritten first picture may carry the damaged flag; the intact second one
        // must not.
        EXPECT_EQ((node->GetFileProperties()->GetState() & FileStateDamaged) != 0, first) << path;
    }
    EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace quarra
