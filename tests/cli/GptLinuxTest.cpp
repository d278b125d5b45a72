// FAT and exFAT volumes in GPT partitions of the Linux filesystem type, as Linux tools make them
// on cards and sticks: listed with their file systems, and their deleted files come back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "scanflow/ExistingFileSystem.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

std::vector<fs::path> FilesNamed(const fs::path& folder, const std::string& name) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(folder, ignored))
        if (e.is_regular_file() && e.path().filename() == name) found.push_back(e.path());
    return found;
}

TEST(GptLinux, VolumesInLinuxPartitionsAreListedAndTheirDeletedFilesSaved) {
    const char* source = std::getenv("QUARRA_SOURCE_DIR");
    const fs::path script = fs::path(source ? source : QUARRA_SOURCE_DIR) / "tools/part/make-part-images.sh";
    const fs::path dir = fs::temp_directory_path() / ("quarra-gpt-linux-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const int rc = std::system(("'" + script.string() + "' '" + dir.string() + "' linux >/dev/null 2>&1").c_str());
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) {
        fs::remove_all(dir);
        GTEST_SKIP() << "sgdisk, mkfs.fat, mtools or mkfs.exfat missing (scripts/install-deps.sh installs them)";
    }
    ASSERT_EQ(rc, 0);
    const std::string image = (dir / "linux.img").string();

    AnalyzedDisk disk;
    int error = -1;
    ASSERT_TRUE(AnalyzeDisk(image, disk, error));
    using Row = std::tuple<uint64_t, int, std::u16string>;
    std::vector<Row> rows;
    for (const auto& p : disk.partitions) rows.emplace_back(p.firstSector, p.fileSystemType, p.label);
    EXPECT_EQ(rows, (std::vector<Row>{{2048, FsTypeFat16, u"LINUXFAT"}, {18432, FsTypeExFat, u"LINUXEX"}}));

    // Both the volume read directly and the full scan, which matches the volume it finds with the
    // partition, give the deleted file its name and its bytes.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{"--quick"}, std::vector<std::string>{}}) {
        const fs::path out = dir / (extra.empty() ? "full" : "quick");
        std::vector<std::string> args = {image, "--to", out.string(), "--deleted", "--all-files", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_EQ(RecoverCommand(args), ExitOk) << out;
        const auto saved = FilesNamed(out, "Gone photo notes.txt");
        ASSERT_EQ(saved.size(), 1u) << out;
        std::ifstream in(saved[0], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(3000, 'g')) << out;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarra::cli
