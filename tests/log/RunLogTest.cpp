/*
 * Tests run logs: StartRunLog gives a CLogger a new 0600 file under the state folder, named from a
 * start time, a pid and, when needed, a numbered suffix. Lines are escaped and can be echoed to a
 * file descriptor. Older run logs are pruned so ten remain, while other names, folders and links
 * are left alone. The fixture sets TZ to UTC so names built from Started are fixed, and Place
 * builds the RunLogPlace. The file also checks IsRunLogName and, in a death-test child, the
 * process-wide StartRunLog.
 */
#include "log/RunLog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "LogTestEnvironment.h"
#include "log/Log.h"
#include "platform/StateDirectory.h"

namespace quarra {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t Started = 1700000000;  // 2023-11-14 22:13:20 UTC

void WriteNarrow(CLogger& logger, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void WriteNarrow(CLogger& logger, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger.WriteAV(level, format, args);
    va_end(args);
}

void WriteWide(CLogger& logger, int level, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    logger.WriteV(level, format, args);
    va_end(args);
}

unsigned Mode(const fs::path& path) {
    struct stat st {};
    // lstat reports a link's own mode rather than its target's. 07777 keeps the permission and
    // special bits, and 0xFFFF marks a missing path, a value no masked mode can take.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
}

// Everything written to the pipe so far.
std::string Drain(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
    return out;
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

class RunLogTest : public testing::LogTestEnvironment {
protected:
    void SetUp() override {
        LogTestEnvironment::SetUp();
        // Saves whether TZ was set and its value, so TearDown restores or unsets it exactly; tzset
        // makes time conversion pick up each change.
        const char* tz = std::getenv("TZ");
        m_tz = tz ? tz : "";
        m_hadTz = tz != nullptr;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            ::setenv("TZ", m_tz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        LogTestEnvironment::TearDown();
    }
    // Fields are folder, start time, pid 4242 and echo descriptor; tests that read no echo keep
    // the default -1.
    RunLogPlace Place(int echoFd = -1) const { return {StateFolder().string(), Started, 4242, echoFd}; }

private:
    std::string m_tz;
    bool m_hadTz = false;
};

TEST_F(RunLogTest, StateFolderIsMadePrivate) {
    fs::create_directories(StateFolder());
    fs::permissions(StateFolder(), fs::perms(0755));
    // StateDirectory returns the state folder and tightens its mode from 0755 to 0700.
    EXPECT_EQ(StateDirectory(), StateFolder().string());
    EXPECT_EQ(Mode(StateFolder()), 0700u);
}

TEST_F(RunLogTest, EveryLineGoesToANewPrivateFileAndEscapedToTheEcho) {
    ASSERT_EQ(StateDirectory(), StateFolder().string());
    int pipe[2];
    // O_NONBLOCK lets Drain end on an empty pipe instead of blocking.
    ASSERT_EQ(::pipe2(pipe, O_NONBLOCK | O_CLOEXEC), 0);
    CLogger logger(NewBlockName());
    std::string path;
    ASSERT_TRUE(StartRunLog(logger, Place(pipe[1]), &path));
    // The name is the prefix, Started in UTC as YYYYMMDD-HHMMSS, and pid 4242.
    EXPECT_EQ(path, (StateFolder() / "quarra-20231114-221320-4242.log").string());
    // The first initialisation has chosen the back end: a later one changes nothing.
    logger.Init("other.log", 3, LogKindFile);

    WriteNarrow(logger, 2, "recover file fail, :%s", "a\x1b[2J\r\n2 forged line");
    WriteWide(logger, 1, L"opening file fail %ls", L"b\u009bc");
    WriteNarrow(logger, 1, "debug only");
    const std::string text = ReadAll(path);
    ::close(pipe[1]);
    const std::string echoed = Drain(pipe[0]);
    ::close(pipe[0]);

    const std::string lines =
        "recover file fail, :a\\x1B[2J\\r\\n2 forged line\r\n"
        "opening file fail b\\u009Bc\r\n";
    ASSERT_GE(text.size(), lines.size());
    EXPECT_EQ(text.substr(text.size() - lines.size()), lines);
    // One heading line that names the process.
    const std::string heading = text.substr(0, text.size() - lines.size());
    EXPECT_NE(heading.find("4242"), std::string::npos) << heading;
    EXPECT_EQ(std::count(heading.begin(), heading.end(), '\n'), 1) << heading;
    // The echo matches the file byte for byte, heading included.
    EXPECT_EQ(echoed, text);
    EXPECT_EQ(Mode(path), 0600u);
    // Only the new log is in the folder afterwards.
    EXPECT_EQ(Names(StateFolder()), std::set<std::string>{"quarra-20231114-221320-4242.log"});
}

TEST_F(RunLogTest, RunsOfTheSameSecondNeverShareAFileNorFollowALink) {
    ASSERT_EQ(StateDirectory(), StateFolder().string());
    const fs::path victim = Root() / "victim";
    std::ofstream(victim) << "keep";
    // The link takes the exact name the first run would use.
    fs::create_symlink(victim, StateFolder() / "quarra-20231114-221320-4242.log");

    CLogger first(NewBlockName()), second(NewBlockName());
    std::string firstPath, secondPath;
    // Both runs share Started and pid. They must still get distinct files, and neither may open
    // through the link.
    ASSERT_TRUE(StartRunLog(first, Place(), &firstPath));
    ASSERT_TRUE(StartRunLog(second, Place(), &secondPath));
    EXPECT_NE(firstPath, secondPath);
    WriteNarrow(first, 2, "one");
    WriteNarrow(second, 2, "two");
    WriteNarrow(first, 2, "three");

    const std::string a = ReadAll(firstPath), b = ReadAll(secondPath);
    EXPECT_NE(a.find("one\r\nthree\r\n"), std::string::npos) << a;
    EXPECT_EQ(a.find("two"), std::string::npos) << a;
    EXPECT_NE(b.find("two\r\n"), std::string::npos) << b;
    EXPECT_EQ(ReadAll(victim), "keep");
    // The link itself is left in place, as is its target's content.
    EXPECT_TRUE(fs::is_symlink(StateFolder() / "quarra-20231114-221320-4242.log"));
    for (const auto& p : {firstPath, secondPath}) {
        EXPECT_EQ(fs::path(p).parent_path(), StateFolder());
        EXPECT_TRUE(IsRunLogName(fs::path(p).filename().string())) << p;
        EXPECT_EQ(Mode(p), 0600u) << p;
    }
}

TEST_F(RunLogTest, OnlyTheLastTenRunLogsAreKept) {
    ASSERT_EQ(StateDirectory(), StateFolder().string());
    std::vector<std::string> old;
    // Twelve dated logs plus one with a -2 suffix make 13 old run logs, listed oldest to newest.
    // With the new log, keeping old.end() - 9 onward leaves ten run logs.
    for (int day = 1; day <= 12; ++day) {
        char name[64];
        std::snprintf(name, sizeof name, "quarra-202311%02d-080000-%d.log", day, 100 + day);
        old.push_back(name);
        std::ofstream(StateFolder() / name) << "old run\r\n";
    }
    old.push_back("quarra-20231113-235959-77-2.log");  // a second log of one run's second
    std::ofstream(StateFolder() / old.back()) << "old run\r\n";
    // Not run logs: left alone whatever their age.
    const std::set<std::string> others = {"DefaultLog.log", "vexalog.log", "quarra-notes.log",
                                          "quarra-20200101-000000-1.txt", "quarra-20200101-000000-x.log",
                                          "quarra-20200101-000000-5.log.keep"};
    for (const auto& name : others) std::ofstream(StateFolder() / name) << "other";
    // A folder and a link bearing run-log names are the oldest names here, yet both stay, and the
    // link's target is untouched.
    fs::create_directory(StateFolder() / "quarra-20190101-000000-1.log");
    std::ofstream(Root() / "outside") << "outside";
    fs::create_symlink(Root() / "outside", StateFolder() / "quarra-20180101-000000-1.log");

    CLogger logger(NewBlockName());
    std::string path;
    ASSERT_TRUE(StartRunLog(logger, Place(), &path));

    std::set<std::string> expected = others;
    expected.insert(old.end() - 9, old.end());
    expected.insert(fs::path(path).filename().string());
    expected.insert("quarra-20190101-000000-1.log");
    expected.insert("quarra-20180101-000000-1.log");
    EXPECT_EQ(Names(StateFolder()), expected);
    EXPECT_EQ(ReadAll(Root() / "outside"), "outside");
}

TEST(RunLogName, OnlyNamesOfRunLogsAreTaken) {
    const struct {
        const char* name;
        bool runLog;
    } cases[] = {
        {"quarra-20231114-221320-4242.log", true},
        {"quarra-20231114-221320-4242-3.log", true},
        {"quarra-20231114-221320-.log", false},
        {"quarra-2023111-221320-4242.log", false},
        {"quarra-20231114-221320-42a.log", false},
        {"quarra-20231114-221320-4242.log~", false},
        {"xquarra-20231114-221320-4242.log", false},
        {"quarra-20231114-221320-4242--3.log", false},
        {"DefaultLog.log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsRunLogName(c.name), c.runLog) << c.name;
}

// The process-wide log is chosen once per process, so this runs in a child of its own. Its
// folder comes from the parent through the environment.
TEST(ProcessRunLog, StartsInTheStateFolderAndEchoesOnStderr) {
    // The threadsafe style runs this test again in a fresh child process from the top. The
    // environment variable hands that child the parent's folder, so it skips mkdtemp.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* given = std::getenv("QUARRA_RUN_LOG_TEST_DIR");
    std::string dir = given ? given : "";
    if (dir.empty()) {
        std::string pattern = (fs::temp_directory_path() / "quarra-runlog-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        ::setenv("QUARRA_RUN_LOG_TEST_DIR", dir.c_str(), 1);
    }
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    // The child exits 0 only if the log started inside dir/quarra. The pattern shows stderr
    // carries the escaped form of the escape byte.
    EXPECT_EXIT(
        {
            std::string path;
            const bool started = StartRunLog(true, &path);
            LogA(2, "recover file fail, :%s", "photo\x1b[31m.jpg");
            std::_Exit(started && fs::path(path).parent_path() == fs::path(dir) / "quarra" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "recover file fail, :photo\\\\x1B\\[31m\\.jpg");
    ::unsetenv("QUARRA_RUN_LOG_TEST_DIR");

    std::vector<fs::path> logs;
    for (const auto& e : fs::directory_iterator(fs::path(dir) / "quarra")) logs.push_back(e.path());
    // Exactly one file is left in dir/quarra after the child exits: the run log it started.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_TRUE(IsRunLogName(logs[0].filename().string()));
    std::ifstream in(logs[0], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("recover file fail, :photo\\x1B[31m.jpg\r\n"),
              std::string::npos);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarra
