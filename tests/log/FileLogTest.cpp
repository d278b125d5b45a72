/*
 * Checks that CFileLog, given a name in the state folder, replaces old text, leaves the file at
 * mode 0600 even when it was 0644, and refuses to open through a symbolic link. The refusal
 * reports ELOOP, blocks later writes and leaves the link's target unchanged.
 */
#include "log/FileLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "LogTestEnvironment.h"

namespace quarra {
namespace {

using FileLogTest = testing::LogTestEnvironment;

TEST_F(FileLogTest, StartsEmptyPrivateAndNeverThroughALink) {
    std::filesystem::create_directories(StateFolder());
    const auto path = StateFolder() / "vexalog.log";
    std::ofstream(path) << "old text";
    std::filesystem::permissions(path, std::filesystem::perms(0644));

    CFileLog log;
    ASSERT_TRUE(log.OpenA("vexalog.log"));
    ASSERT_TRUE(log.Write("new\r\n", 5));
    EXPECT_EQ(ReadAll(path), "new\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const auto target = Root() / "target";
    std::ofstream(target) << "untouched";
    std::filesystem::create_symlink(target, StateFolder() / "DefaultLog.log");
    CFileLog linked;
    EXPECT_FALSE(linked.OpenW(L"DefaultLog.log"));
    EXPECT_EQ(linked.OpenError(), ELOOP);
    EXPECT_FALSE(linked.Write("x", 1));
    EXPECT_EQ(ReadAll(target), "untouched");
}

}  // namespace
}  // namespace quarra
