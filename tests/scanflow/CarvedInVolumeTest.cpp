// Pictures lying in the free space of a volume (written over a fresh mkfs.exfat or mkfs.fat image, no
// directory entry left): the scan carves them and lists them under that volume's root, on exFAT as on
// FAT32, and their bytes read back whole.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ntfs/NtfsFixture.h"
#include "scanflow/ExistingFileSystem.h"
#include "scanflow/ScanSession.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> ReadWhole(const ScanSession& session, const CFileNode& node) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        const int64_t n = session.ReadFileContents(node, out.size(), buffer.data(), buffer.size());
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// A fresh volume image made by the tool; empty when the tool is missing.
std::vector<uint8_t> FreshVolume(const std::string& mkfs) {
    char tmpl[] = "/tmp/quarra-carved-XXXXXX";
    if (!mkdtemp(tmpl)) return {};
    const fs::path dir = tmpl;
    const std::string img = (dir / "v.img").string();
    const int status = std::system(("cd '" + dir.string() + "' && " + mkfs + " >/dev/null 2>&1").c_str());
    std::vector<uint8_t> bytes = status == 0 ? ReadAll(img) : std::vector<uint8_t>{};
    fs::remove_all(dir);
    return bytes;
}

struct VolumeCase {
    const char* name;
    const char* mkfs;  // builds v.img
    int fileSystemType;
    const char* root;  // the volume's root folder in the tree
};

TEST(CarvedInVolume, PicturesInFreeSpaceAreListedUnderTheVolumeOnExFatAsOnFat32) {
    const char* source = std::getenv("QUARRA_SOURCE_DIR");
    const std::vector<uint8_t> picture =
        ReadAll(fs::path(source ? source : QUARRA_SOURCE_DIR) / "tests/data/fragments/dune_a.jpg");
    ASSERT_GT(picture.size(), 10000u);
    const std::vector<VolumeCase> cases = {
        {"exFAT", "truncate -s 32M v.img && mkfs.exfat v.img", FsTypeExFat, "1 exFAT"},
        {"FAT32", "mkfs.fat --invariant -F 32 -s 1 -C v.img 34000", FsTypeFat32, nullptr},
    };
    for (const VolumeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = FreshVolume(c.mkfs);
        if (bytes.empty()) GTEST_SKIP() << "mkfs.exfat or mkfs.fat missing (scripts/install-deps.sh installs them)";
        // Three copies in free space, 4 MiB apart from 8 MiB on.
        for (size_t k = 0; k < 3; ++k)
            std::copy(picture.begin(), picture.end(), bytes.begin() + std::ptrdiff_t((8 + 4 * k) << 20));

        CMemoryStorageDevice device(bytes, DevTypeVolume);
        FileSystemInfo info;
        ASSERT_TRUE(DetectFileSystem(info, device, 0));
        ASSERT_EQ(info.fileSystemType, c.fileSystemType);
        ScanSession session(GetSearchSettings());
        ASSERT_TRUE(session.OpenDevice(&device, VolumeSelection{info.fileSystemType}));
        ASSERT_TRUE(session.Start(ScanOptions{}));
        session.Wait();
        ASSERT_EQ(session.State(), SessionState::Ready);
        ASSERT_NE(session.Tree(), nullptr);

        // The volume is the top's one child, and the carved pictures hang below it.
        CFileNode* volume = session.Tree()->GetFirstChild();
        ASSERT_NE(volume, nullptr);
        EXPECT_EQ(volume->GetNextSibling(), nullptr);
        if (c.root) {
            EXPECT_EQ(test::Utf8(volume->GetFileProperties()->GetName()), c.root);
        }
        int whole = 0;
        for (const auto& [path, node] : test::PathMap(volume)) {
            if (node->GetFirstChild() || path.rfind("Raw Files/", 0) != 0) continue;
            EXPECT_TRUE(ReadWhole(session, *node) == picture) << path;
            ++whole;
        }
        EXPECT_EQ(whole, 3);
    }
}

}  // namespace
}  // namespace quarra
