// Disks whose partition table was zeroed or replaced (tools/lost/make-lost-images.sh): the lost
// volumes are listed and their files saved byte for byte; the full scan's partitions are listed and
// built by number.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

// Reads the whole file as a string, so contents can serve as map keys.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below folder by its bytes.
std::multimap<std::string, std::string> FilesByContent(const fs::path& folder) {
    // Keyed by content with the file name as value; identical contents are kept as separate
    // entries.
    std::multimap<std::string, std::string> found;
    std::error_code ignored;
    for (const auto& e : fs::recursive_directory_iterator(folder, ignored))
        if (e.is_regular_file()) found.emplace(ReadAll(e.path()), e.path().filename().string());
    return found;
}

class LostPartitionCommand : public testing::Test {
protected:
    // The images are built once for the suite. The script's exit status is kept for each test's
    // SetUp, and is -1 when the script did not exit normally.
    static void SetUpTestSuite() {
        const char* source = std::getenv("QUARRA_SOURCE_DIR");
        const fs::path script = fs::path(source ? source : QUARRA_SOURCE_DIR) / "tools/lost/make-lost-images.sh";
        s_dir = fs::temp_directory_path() / ("quarra-lost-cli-" + std::to_string(::getpid()));
        fs::remove_all(s_dir);
        const int rc = std::system(("'" + script.string() + "' '" + s_dir.string() + "' >/dev/null 2>&1").c_str());
        s_status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        setenv("XDG_STATE_HOME", (s_dir / "state").c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    void SetUp() override {
        // Status 77 skips each test, and any other nonzero status fails it.
        if (s_status == 77) GTEST_SKIP() << "sfdisk, mkfs.fat, mtools, mkntfs or mkfs.exfat missing";
        ASSERT_EQ(s_status, 0);
    }
    static std::string Image(const char* name) { return (s_dir / name).string(); }

    // Appends --json and --quiet and parses the captured stdout. parse is told not to throw, so
    // bad output yields a discarded value that the checks that follow then fail on.
    static nlohmann::json Partitions(std::vector<std::string> args) {
        args.push_back("--json");
        args.push_back("--quiet");
        ::testing::internal::CaptureStdout();
        const int status = PartitionsCommand(args);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, ExitOk) << out;
        return nlohmann::json::parse(out, nullptr, false);
    }

    static inline fs::path s_dir;
    static inline int s_status = -1;
};

using Row = std::tuple<std::string, std::string, uint64_t, std::string>;
// Each row is id, file system, first sector and label, in the listing's order.
std::vector<Row> Rows(const nlohmann::json& list) {
    std::vector<Row> rows;
    for (const auto& r : list) rows.emplace_back(r["id"], r["fileSystem"], r["firstSector"], r["label"]);
    return rows;
}

// These are the six volumes the script leaves without a table entry, in order of first sector. The
// same list is expected whether the table was zeroed or replaced.
const std::vector<Row> kLost = {
    {"L1", "FAT12", 63, "DOSFAT"},      {"L2", "FAT16", 16065, "CYLFAT"}, {"L3", "FAT16", 45360, "HEADS240"},
    {"L4", "NTFS", 65536, "NTFSLOST"}, {"L5", "exFAT", 100352, "EXLOST"}, {"L6", "FAT32", 133120, "BIGFAT32"},
};

TEST_F(LostPartitionCommand, ListsTheTableAndTheLostVolumes) {
    const nlohmann::json zeroed = Partitions({Image("zeroed.img"), "--lost"});
    EXPECT_TRUE(zeroed["table"].empty());
    EXPECT_EQ(Rows(zeroed["lost"]), kLost);

    // The new table's single FAT16 partition at 204800 is listed apart from the six lost ones.
    const nlohmann::json rewritten = Partitions({Image("rewritten.img"), "--lost"});
    EXPECT_EQ(Rows(rewritten["table"]), (std::vector<Row>{{"1", "FAT16", 204800, "NEWVOL"}}));
    EXPECT_EQ(Rows(rewritten["lost"]), kLost);

    const nlohmann::json empty = Partitions({Image("empty.img"), "--lost"});
    EXPECT_TRUE(empty["table"].empty());
    // lost must still be an array when nothing is found.
    EXPECT_TRUE(empty["lost"].is_array() && empty["lost"].empty());
}

TEST_F(LostPartitionCommand, RecoversTheFilesOfLostVolumesByteForByte) {
    const fs::path out = s_dir / "lost-out";
    ::testing::internal::CaptureStdout();
    // L1, L3 and L6 pick the DOSFAT, HEADS240 and BIGFAT32 volumes from kLost.
    const int status =
        RecoverCommand(
        {Image("rewritten.img"), "--partition", "L1,L3,L6", "--to", out.string(), "--quiet", "--all-files"});
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, ExitOk) << log;
    const auto saved = FilesByContent(out);
    size_t compared = 0;
    for (const char* label : {"DOSFAT", "HEADS240", "BIGFAT32"}) {
        for (const auto& e : fs::directory_iterator(s_dir / "files" / label)) {
            SCOPED_TRACE(e.path().string());
            // Each source file must come back with both its bytes and its name; the three folders
            // hold seven files in all.
            const auto match = saved.find(ReadAll(e.path()));
            ASSERT_NE(match, saved.end());
            EXPECT_EQ(match->second, e.path().filename().string());
            ++compared;
        }
    }
    EXPECT_EQ(compared, 7u);
    // Nothing of the partitions not asked for.
    EXPECT_EQ(saved.count(ReadAll(s_dir / "files/CYLFAT/PHOTO.BIN")), 0u);
}

TEST_F(LostPartitionCommand, NumbersOutOfTheListAreRefused) {
    const fs::path out = s_dir / "refused";
    testing::internal::CaptureStderr();
    // A well-formed number that is not in the list fails with ExitFailure and is named on stderr.
    EXPECT_EQ(RecoverCommand({Image("zeroed.img"), "--partition", "L7", "--to", out.string(), "--quiet"}), ExitFailure);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("there is no lost partition L7"), std::string::npos);
    // Malformed lists, an empty one and one with an empty item included, are usage errors from the
    // scan command. Their stderr is captured and dropped.
    for (const char* bad : {"L0", "L1,F2", "1,2", "X1", "", "L1,,L2"}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ScanCommand({Image("zeroed.img"), "--partition", bad}), ExitUsage);
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(LostPartitionCommand, FullScanPartitionsAreListedAndBuiltByNumber) {
    const nlohmann::json listed = Partitions({Image("zeroed.img"), "--full"});
    std::string id;
    // The full scan's id is looked up by label and first sector, the same volume as L3 at 45360.
    for (const auto& r : listed["found"])
        if (r["label"] == "HEADS240" && r["firstSector"] == 45360) id = r["id"];
    ASSERT_FALSE(id.empty()) << listed.dump(1);

    const fs::path out = s_dir / "full-out";
    ::testing::internal::CaptureStdout();
    // --existing with the found id builds that volume. Each of its two files must be saved exactly
    // once, and nothing from CYLFAT may appear.
    const int status = RecoverCommand({Image("zeroed.img"), "--partition", id, "--to", out.string(), "--quiet",
                                       "--all-files", "--existing"});
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(status, ExitOk) << log;
    const auto saved = FilesByContent(out);
    for (const char* name : {"PHOTO.BIN", "NOTES.TXT"})
        EXPECT_EQ(saved.count(ReadAll(s_dir / "files/HEADS240" / name)), 1u) << name;
    EXPECT_EQ(saved.count(ReadAll(s_dir / "files/CYLFAT/PHOTO.BIN")), 0u);
}

}  // namespace
}  // namespace quarra::cli
