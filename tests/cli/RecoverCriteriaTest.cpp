// `quarra recover` with the search's criteria on a card made by mkfs.fat and mtools: the files
// saved are exactly those that the name mask, the dates, the size and the states select.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "cli/SpawnQuarra.h"

// Declared here so that Run can copy the test process's own environment into the child's.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test gets a fresh folder under /tmp for the card image, the output, the captured streams
// and the state folder, and TearDown removes all of it.
class RecoverCriteria : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the folder it created; a failed
        // ASSERT in SetUp stops the test before it runs.
        char tmpl[] = "/tmp/quarra-criteria-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs quarra; its exit status, or -1.
    int Run(std::vector<std::string> args, std::string& said) {
        // Pointing XDG_STATE_HOME into the test folder keeps whatever quarra writes there inside
        // m_dir, where TearDown removes it.
        std::vector<std::string> environment{"XDG_STATE_HOME=" + (m_dir / "state").string()};
        // Copies every other variable; 15 is the length of "XDG_STATE_HOME=", so the parent's own
        // value is dropped and the child sees only one.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0) environment.emplace_back(*e);
        int error = 0;
        const pid_t pid = quarra::test::SpawnQuarra(args, environment, (m_dir / "stdout").string(),
                                                    (m_dir / "stderr").string(), error);
        // -1 lies outside the 0 to 255 range of exit statuses, so a failed spawn can never pass
        // for one.
        if (pid <= 0) return -1;
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        // stdout comes first and stderr after it, so a check finds a message whichever stream it
        // went to.
        const Bytes out = ReadAll(m_dir / "stdout"), err = ReadAll(m_dir / "stderr");
        said.assign(out.begin(), out.end());
        said.append(err.begin(), err.end());
        // A child ended by a signal also yields -1.
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    fs::path m_dir;
};

TEST_F(RecoverCriteria, SavesExactlyTheFilesTheCriteriaSelect) {
    const fs::path data = fs::path(QUARRA_SOURCE_DIR) / "tests/data/raw";
    const struct {
        const char* path;
        const char* sample;
        const char* written;  // last write time on the card
        bool deleted;
        bool selected;
    } files[] = {
        {"DCIM/IMG_0001.JPG", "jfif_small.jpg", "2024-04-10 12:00", false, false},   // too early
        {"DCIM/IMG_0002.JPG", "progressive.jpg", "2024-05-10 12:00", false, true},
        {"DCIM/IMG_0003.JPG", "jpeg_restart.jpg", "2024-05-20 08:30", true, true},   // deleted
        {"DCIM/DSC_0004.JPG", "jpeg_mpf.jpg", "2024-05-15 12:00", false, false},     // another name
        {"DCIM/IMG_0005.PNG", "jpeg_tiny_exif.jpg", "2024-05-12 12:00", false, false},  // another extension
        {"IMG_0006.JPG", "jpeg_motion.jpg", "2024-06-01 00:00", false, false},       // just too late
        {"DCIM/IMG_0007.JPG", "minolta_exif.jpg", "2024-05-11 12:00", false, false},  // too large
        {"IMG_0008.JPG", "jpeg_xmp_first.jpg", "2024-05-31 23:59", false, true},
    };
    // set -e ends the script at its first failing step, and TZ=UTC makes the touch times match the
    // UTC dates given to the criteria; the size 16384 is in 1 KiB blocks, giving a 16 MiB card.
    std::string script = "set -e; export TZ=UTC MTOOLS_SKIP_CHECK=1; cd '" + m_dir.string() +
                         "'; mkfs.fat --invariant -F 16 -C card.img 16384; mmd -i card.img ::/DCIM";
    for (const auto& f : files) {
        const std::string name = fs::path(f.path).filename().string();
        // mcopy -m keeps the modification time just set by touch, so the card's dates are the ones
        // in the table.
        script += "; cp '" + (data / f.sample).string() + "' " + name + "; touch -d '" + f.written + "' " + name +
                  "; mcopy -m -i card.img " + name + " ::/" + f.path;
    }
    // Deleting only after every copy leaves the deleted entry among the live ones in its folder.
    for (const auto& f : files)
        if (f.deleted) script += "; mdel -i card.img ::/" + std::string(f.path);
    // A missing or failing tool skips the test rather than failing it, and all tool output is
    // silenced.
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "mkfs.fat or mtools failed";

    std::string said;
    const fs::path out = m_dir / "out";
    // "?MG_" also takes the deleted short name, whose first letter is gone.
    ASSERT_EQ(Run({"recover", (m_dir / "card.img").string(), "--to", out.string(), "--name", "?MG_*.jpg",
                   "--modified-after", "2024-05-01", "--modified-before", "2024-06-01", "--max-size", "60K",
                   "--state", "existing,deleted"},
                  said),
              0)
        << said;
    // Multisets of contents are compared, so the names the files are saved under do not matter,
    // while duplicates still count.
    std::multiset<Bytes> expected, saved;
    for (const auto& f : files)
        if (f.selected) expected.insert(ReadAll(data / f.sample));
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && e.path().filename().string().rfind("recovery-report", 0) != 0)
            saved.insert(ReadAll(e.path()));
    // The size check comes first so that a wrong count is reported plainly before the whole
    // comparison.
    EXPECT_EQ(saved.size(), expected.size()) << said;
    EXPECT_TRUE(saved == expected) << said;
}

TEST_F(RecoverCriteria, MalformedCriteriaAreUsageErrors) {
    const struct {
        const char* option;
        const char* value;
        const char* says;
    } cases[] = {
        {"--name", "DCIM/IMG*", "--name takes"},
        {"--modified-after", "2024-13-01", "--modified-after takes"},
        {"--modified-before", "2024-02-30", "--modified-before takes"},
        {"--modified-after", "yesterday", "--modified-after takes"},
        {"--max-size", "big", "--max-size takes"},
        {"--state", "deleted,gone", "'gone' is not one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        std::string said;
        // The image does not exist, so each case passes only when the bad value itself yields
        // status 2 and the message naming the option.
        EXPECT_EQ(Run({"recover", "/nonexistent.img", "--to", (m_dir / "out").string(), c.option, c.value}, said), 2);
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
}

}  // namespace
