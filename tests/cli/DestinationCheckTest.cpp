// A destination that cannot take the files is refused before the scan starts (the free space once
// the selection is known), and a refused run leaves no folders behind. The program runs as a child
// process so that its messages can be read.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/SpawnQuarra.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << "exit status " << o.status << "\n--- stdout\n" << o.out << "--- stderr\n" << o.err;
}

class DestinationCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("quarra-destcheck-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "run");
        // A picture between random (never zero) sectors: the scan finds it by its content.
        const char* root = std::getenv("QUARRA_SOURCE_DIR");
        const std::string picture = ReadText(fs::path(root ? root : QUARRA_SOURCE_DIR) / "tests/data/raw/minolta_exif.jpg");
        ASSERT_FALSE(picture.empty());
        std::mt19937 rng(5);
        std::string image;
        for (int i = 0; i < 64 * 512; ++i) image.push_back(char(rng() | 1));
        image += picture;
        image.resize((image.size() + 511) / 512 * 512 + 64 * 512, '\0');
        m_image = m_dir / "card.img";
        std::ofstream(m_image, std::ios::binary) << image;
        m_file = m_dir / "a-file";
        std::ofstream(m_file) << "not a folder";
    }
    void TearDown() override {
        for (const fs::path& mount : m_mounts) ::umount2(mount.c_str(), MNT_DETACH);
        std::error_code ignored;
        fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }

    Outcome Run(const std::vector<std::string>& args) {
        const fs::path out = m_dir / "stdout", err = m_dir / "stderr";
        std::vector<std::string> environment{"XDG_STATE_HOME=" + (m_dir / "state").string(),
                                             "XDG_RUNTIME_DIR=" + (m_dir / "run").string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
                environment.emplace_back(*e);
        int error = 0;
        const pid_t pid = quarra::test::SpawnQuarra(args, environment, out.string(), err.string(), error);
        Outcome o;
        if (pid < 0) {
            ADD_FAILURE() << std::strerror(error);
            return o;
        }
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
        o.out = ReadText(out);
        o.err = ReadText(err);
        return o;
    }

    // A small tmpfs (read-only when asked); "" when this process may not mount.
    fs::path Mount(const std::string& name, unsigned long flags, const std::string& options) {
        const fs::path at = m_dir / name;
        fs::create_directories(at);
        if (::mount("quarra-test", at.c_str(), "tmpfs", flags, options.c_str()) != 0) return {};
        m_mounts.push_back(at);
        return at;
    }

    // A folder nobody but root may write into: a read-only mount for root, a mode for others.
    fs::path ReadOnlyFolder() {
        if (::geteuid() == 0) return Mount("ro", MS_RDONLY, "size=64k");
        const fs::path at = m_dir / "ro";
        fs::create_directories(at);
        fs::permissions(at, fs::perms::owner_read | fs::perms::owner_exec);
        return at;
    }

    fs::path m_dir, m_image, m_file;
    std::vector<fs::path> m_mounts;
};

// Every refusal that needs no scan comes before the scan (no "Scanned" report) and leaves no
// folder behind.
TEST_F(DestinationCheckTest, UnusableDestinationIsRefusedBeforeTheScan) {
    const fs::path readOnly = ReadOnlyFolder();
    if (readOnly.empty()) GTEST_SKIP() << "cannot make a read-only folder here";
    const struct {
        const char* what;
        fs::path destination;
        std::string message;
        fs::path absentAfter;  // a folder the check must not leave behind
    } cases[] = {
        {"a file as destination", m_file, "is a file, not a folder", {}},
        {"a path below a file", m_file / "below/deeper", m_file.string() + " is a file, not a folder", {}},
        {"a new folder in a read-only folder", readOnly / "new/deeper", "cannot create", readOnly / "new"},
        {"a read-only folder itself", readOnly, "cannot write into", {}},
        {"a new folder on the source image", m_image / "inside", "lies on the scanned source", {}},
    };
    for (const auto& c : cases) {
        const Outcome o = Run({"recover", m_image.string(), "--to", c.destination.string(), "--quiet"});
        EXPECT_EQ(o.status, 1) << c.what << "\n" << o;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << c.what << "\n" << o;
        EXPECT_EQ(o.out.find("Scanned"), std::string::npos) << c.what << "\n" << o;
        if (!c.absentAfter.empty()) {
            EXPECT_FALSE(fs::exists(c.absentAfter)) << c.what;
        }
    }
    EXPECT_TRUE(fs::is_regular_file(m_file));
}

// The folders tried before the scan are not kept by a run that saves nothing; a run that saves
// makes them.
TEST_F(DestinationCheckTest, FoldersAreMadeOnlyWhenSomethingIsSaved) {
    const fs::path destination = m_dir / "new/deeper";
    const Outcome none = Run({"recover", m_image.string(), "--to", destination.string(), "--min-size", "10M", "--quiet"});
    EXPECT_EQ(none.status, 0) << none;
    EXPECT_NE(none.out.find("Scanned"), std::string::npos) << none;
    EXPECT_FALSE(fs::exists(m_dir / "new")) << none;

    const Outcome saved = Run({"recover", m_image.string(), "--to", destination.string(), "--quiet"});
    EXPECT_EQ(saved.status, 0) << saved;
    EXPECT_TRUE(fs::is_directory(destination)) << saved;
}

// Too little room is known only once the selection is: refused after the scan, without saving and
// without the folders made for the check.
TEST_F(DestinationCheckTest, TooLittleRoomIsRefusedBeforeSavingAndLeavesNoFolders) {
    const fs::path small = Mount("small", 0, "size=16k");
    if (small.empty()) GTEST_SKIP() << "cannot mount a small file system here";
    const Outcome o = Run({"recover", m_image.string(), "--to", (small / "new/deeper").string(), "--quiet"});
    EXPECT_EQ(o.status, 1) << o;
    EXPECT_NE(o.out.find("Scanned"), std::string::npos) << o;
    EXPECT_NE(o.err.find("free but the selection needs"), std::string::npos) << o;
    EXPECT_TRUE(fs::is_empty(small)) << o;
}

}  // namespace
