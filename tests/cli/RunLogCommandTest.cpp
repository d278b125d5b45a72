// The run log of the quarra program: one file per run, --verbose anywhere on the command line,
// and the recovery writer's failures in it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "log/RunLog.h"
#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/MyFileProperties.h"
#include "model/NTFSDataRunList.h"
#include "recovery/RecoveryJobs.h"
#include "storage/MemoryStorageDevice.h"

namespace fs = std::filesystem;

namespace quarra {
namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::set<fs::path> RunLogs(const fs::path& folder) {
    std::set<fs::path> logs;
    std::error_code ignored;
    for (const auto& e : fs::directory_iterator(folder, ignored))
        if (IsRunLogName(e.path().filename().string())) logs.insert(e.path());
    return logs;
}

// A folder of its own for one test; the same folder in a death-test child, which learns it from
// the environment.
fs::path TestFolder(const char* variable) {
    if (const char* given = std::getenv(variable)) return given;
    std::string pattern = (fs::temp_directory_path() / "quarra-runlog-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return {};
    ::setenv(variable, pattern.c_str(), 1);
    return pattern;
}

TEST(RunLogCommand, VerboseIsTakenBeforeOrAfterTheCommandAndEveryRunHasItsOwnLog) {
    const fs::path dir = TestFolder("QUARRA_RUN_LOG_CLI_DIR");
    ::unsetenv("QUARRA_RUN_LOG_CLI_DIR");
    ASSERT_FALSE(dir.empty());
    const fs::path image = dir / "blank.img";
    std::ofstream(image, std::ios::binary) << std::string(256 * 1024, '\0');
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    const std::string img = "'" + image.string() + "'";
    const std::string out = "'" + (dir / "out").string() + "'";
    const struct {
        std::string arguments;
        bool verbose;
    } runs[] = {
        {"--verbose devices " + img, true},
        {"devices " + img + " --verbose", true},
        {"scan --verbose " + img, true},
        {"recover " + img + " --to " + out + " --quiet --verbose", true},
        {"devices " + img, false},
    };
    std::set<fs::path> seen;
    for (const auto& run : runs) {
        SCOPED_TRACE(run.arguments);
        const fs::path err = dir / "stderr.txt";
        const std::string command = "'" QUARRA_PROGRAM "' " + run.arguments + " >/dev/null 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 2) << ReadText(err);  // not a usage error

        // Exactly one new log for this run, echoed whole on stderr when asked.
        std::set<fs::path> logs = RunLogs(dir / "state" / "quarra");
        for (const auto& p : seen) logs.erase(p);
        ASSERT_EQ(logs.size(), 1u);
        const fs::path log = *logs.begin();
        seen.insert(log);
        const std::string text = ReadText(log);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(ReadText(err).find(text) != std::string::npos, run.verbose) << ReadText(err);
    }
    fs::remove_all(dir);
}

// The process log is chosen once per process: the save runs in a child of its own.
TEST(RunLogCommand, RecoveryFailuresReachTheRunLog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path dir = TestFolder("QUARRA_RUN_LOG_RECOVERY_DIR");
    ASSERT_FALSE(dir.empty());
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    EXPECT_EXIT(
        {
            if (!StartRunLog(false, nullptr)) std::_Exit(1);
            // A compressed file with clusters too large for compression units cannot be saved.
            auto root = std::make_unique<CFileSystemNode>();
            root->SetPartitionLocation(0, 16);
            root->SetFileSystemType(FsTypeNtfs);
            auto rootProperties = std::make_unique<CMyFileProperties>();
            rootProperties->SetName(u"Root");
            rootProperties->SetAttributes(FileAttrDirectory);
            rootProperties->SetCheckState(CheckStateChecked);
            root->SetFileProperties(std::move(rootProperties));
            auto* file = new CFileNode;
            auto properties = std::make_unique<CMyFileProperties>();
            properties->SetName(u"photo\u009b2J.jpg");
            properties->SetSize(100);
            properties->SetAttributes(FileAttrCompressed);
            properties->SetValidMask(ValidMaskFileSystem);
            properties->SetCheckState(CheckStateChecked);
            auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
            runs->AddRun({1, 1});
            properties->SetDataRunList(std::move(runs));
            file->SetFileProperties(std::move(properties));
            root->AppendChild(file);
            CMemoryStorageDevice device(std::vector<uint8_t>(64 * 512, 0x5A));
            TreeJobResult result;
            RecoverTree(nullptr, &device, root.get(), (dir / "out").string(), &result);
            DeleteSubtree(root.release());
            std::_Exit(result.counts.filesFailed == 1 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("QUARRA_RUN_LOG_RECOVERY_DIR");

    const std::set<fs::path> logs = RunLogs(dir / "state" / "quarra");
    ASSERT_EQ(logs.size(), 1u);
    const std::string text = ReadText(*logs.begin());
    const size_t line = text.find("recover file fail, :Root/photo");
    ASSERT_NE(line, std::string::npos) << text;
    // Whatever the name held, the line carries no control character but its end.
    const std::string failure = text.substr(line, text.find("\r\n", line) - line);
    EXPECT_TRUE(std::none_of(failure.begin(), failure.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; }))
        << failure;
    EXPECT_EQ(failure.find("\xC2\x9B"), std::string::npos) << failure;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarra
