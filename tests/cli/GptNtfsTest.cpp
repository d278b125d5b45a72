// An NTFS volume behind a GPT partition: found by the full scan, matched with the partition table and
// saved through the command line with every file at its path and size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

TEST(GptNtfs, VolumeIsMatchedWithItsPartitionAndEveryFileSaved) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const fs::path data = fs::path(root ? root : QUARRA_SOURCE_DIR) / "tests/data/ntfs";
    const fs::path dir = fs::temp_directory_path() / ("quarra-gpt-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const std::string d = "'" + dir.string() + "'";
    // The volume goes at sector 2048; its boot sector's hidden-sectors field says so, as Windows writes it.
    const std::string build =
        "set -e; cd " + d + "; zstd -dqc '" + (data / "volume.img.zst").string() + "' > vol.img;"
        " s=$(( $(stat -c %s vol.img) / 512 )); truncate -s $(( (s + 4096) * 512 )) disk.img;"
        " sgdisk -n 1:2048:$(( 2048 + s - 1 )) -t 1:0700 -u 1:6A2E1F8B-0C4D-4E6F-9A1B-2C3D4E5F6071 disk.img >/dev/null;"
        " dd if=vol.img of=disk.img bs=512 seek=2048 conv=notrunc status=none;"
        " printf '\\000\\010\\000\\000' | dd of=disk.img bs=1 seek=$(( 2048 * 512 + 28 )) conv=notrunc status=none";
    if (std::system("command -v zstd >/dev/null && command -v sgdisk >/dev/null") != 0) {
        fs::remove_all(dir);
        GTEST_SKIP() << "zstd or sgdisk missing (scripts/install-deps.sh installs them)";
    }
    ASSERT_EQ(std::system(build.c_str()), 0);

    const fs::path out = dir / "out";
    ASSERT_EQ(RecoverCommand({(dir / "disk.img").string(), "--to", out.string(), "--all-files", "--quiet"}), ExitOk);
    std::ifstream expected(data / "expected.tsv");
    std::string line;
    int checked = 0;
    while (std::getline(expected, line)) {
        std::istringstream fields(line);
        std::string state, record, size, t1, t2, hash, path;
        std::getline(fields, state, '\t');
        std::getline(fields, record, '\t');
        std::getline(fields, size, '\t');
        std::getline(fields, t1, '\t');
        std::getline(fields, t2, '\t');
        std::getline(fields, hash, '\t');
        std::getline(fields, path);
        const fs::path saved = out / "1 NTFS" / path;
        ASSERT_TRUE(fs::is_regular_file(saved)) << state << " " << path;
        EXPECT_EQ(fs::file_size(saved), std::stoull(size)) << path;
        ++checked;
    }
    EXPECT_GT(checked, 50);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarra::cli
