// An exFAT card (mkfs.exfat, files written and deleted through exfat-fuse): the full scan's exFAT controller
// builds its tree with the live and the deleted files; --quick reads the deleted ones alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExFatCommand, TheFullScanKeepsLiveAndDeletedFilesAndQuickReadsTheDeletedAlone) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const fs::path script = fs::path(root ? root : QUARRA_SOURCE_DIR) / "tools/exfat/make-exfat-images.sh";
    const fs::path dir = fs::temp_directory_path() / ("quarra-exfat-cli-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const int status = std::system(("'" + script.string() + "' '" + dir.string() + "' >/dev/null 2>&1").c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        fs::remove_all(dir);
        GTEST_SKIP() << "needs root, loop devices, FUSE and the exFAT tools";
    }
    ASSERT_EQ(status, 0);
    const fs::path image = dir / "exfat.img";

    for (const bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "--quick" : "full scan");
        const fs::path out = dir / (quick ? "quick" : "full");
        std::vector<std::string> args = {image.string(), "--to", out.string(), "--all-files", "--quiet"};
        if (quick) args.push_back("--quick");
        ASSERT_EQ(RecoverCommand(args), ExitOk);
        std::ifstream manifest(dir / "exfat.manifest");
        std::string line;
        int deleted = 0;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string state, path, original;
            std::getline(fields, state, '\t');
            std::getline(fields, path, '\t');
            std::getline(fields, original, '\t');
            const fs::path saved = out / "1 exFAT" / fs::path(path).relative_path();
            if (state == "live" && quick) {
                EXPECT_FALSE(fs::exists(saved)) << path;
            } else if (state == "live" || state == "deleted") {
                deleted += state == "deleted";
                ASSERT_TRUE(fs::is_regular_file(saved)) << path;
                EXPECT_EQ(ReadAll(saved), ReadAll(dir / original)) << path;
            }
        }
        EXPECT_GT(deleted, 2);
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarra::cli
