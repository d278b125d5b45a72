// The session on a disk whose partition table was zeroed (tools/lost/make-lost-images.sh): the lost
// volumes are searched for and read whole, and the partitions of one full scan are built one request
// after another without scanning again.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "model/TreeWalk.h"
#include "scanflow/ScanSession.h"

namespace fs = std::filesystem;

namespace quarra {
namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The zeroed disk image is built once for the whole suite by the script; each test then opens its
// own session on it.
class LostPartitionSession : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* source = std::getenv("QUARRA_SOURCE_DIR");
        const fs::path script = fs::path(source ? source : QUARRA_SOURCE_DIR) / "tools/lost/make-lost-images.sh";
        // The process id in the folder name keeps concurrent runs apart, and the remove_all clears
        // anything left from an earlier run.
        s_dir = fs::temp_directory_path() / ("quarra-lost-session-" + std::to_string(::getpid()));
        fs::remove_all(s_dir);
        const int rc =
            std::system(("'" + script.string() + "' '" + s_dir.string() + "' zeroed >/dev/null 2>&1").c_str());
        // Keeps the script's exit code for SetUp; a run ended by a signal is stored as -1.
        s_status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    void SetUp() override {
        // Exit code 77 is the script's way of saying tools are missing, which skips the test; any
        // other nonzero code fails it.
        if (s_status == 77) GTEST_SKIP() << "sfdisk, mkfs.fat, mtools, mkntfs or mkfs.exfat missing";
        ASSERT_EQ(s_status, 0);
        SourceError error;
        ASSERT_TRUE(m_session.Open((s_dir / "zeroed.img").string(), error)) << error.text;
    }

    // Every file of the tree by name, with the bytes the session reads for it.
    std::map<std::string, std::string> Files() {
        std::map<std::string, std::string> files;
        CFileSystemNode* tree = m_session.Tree();
        EXPECT_NE(tree, nullptr);
        ForEachBreadthFirst(tree, [&](CFileNode* n) {
            // Only leaves count as files, and the root is skipped so that an empty tree yields an
            // empty map.
            if (n->GetFirstChild() != nullptr || n == tree) return;
            const IFileProperties* p = n->GetFileProperties();
            // Files over 1 MiB (1 << 20 = 1048576 bytes) are left out.
            if (p == nullptr || p->GetSize() > (1u << 20)) return;
            std::string bytes(size_t(p->GetSize()), '\0');
            const int64_t read = m_session.ReadFileContents(*n, 0, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
            // A negative read result leaves an empty string and a short read truncates it, so any
            // failure shows up as a content mismatch.
            bytes.resize(size_t(std::max<int64_t>(read, 0)));
            const std::u16string name = p->GetName();
            // Each UTF-16 unit is narrowed to one char, which is only faithful for ASCII names
            // like these.
            files[std::string(name.begin(), name.end())] = bytes;
        });
        return files;
    }
    std::string Original(const char* label, const char* name) { return ReadAll(s_dir / "files" / label / name); }

    // Static, so SetUpTestSuite, TearDownTestSuite and every test share one folder and one status.
    static inline fs::path s_dir;
    static inline int s_status = -1;
    ScanSession m_session;
};

TEST_F(LostPartitionSession, LostVolumesAreReadWholeWithTheirLiveFiles) {
    // The search for lost volumes runs first; when it finishes the session is back to Idle, with
    // six volumes, each announced by a PartitionFound event.
    ASSERT_TRUE(m_session.StartLostSearch());
    m_session.Wait();
    EXPECT_EQ(m_session.State(), SessionState::Idle);
    const std::vector<LostPartitionInfo> lost = m_session.LostPartitions();
    ASSERT_EQ(lost.size(), 6u);
    EXPECT_EQ(lost[5].label, u"BIGFAT32");
    size_t found = 0;
    for (const SessionEvent& e : m_session.TakeEvents()) found += e.kind == SessionEvent::PartitionFound;
    EXPECT_EQ(found, 6u);

    ScanOptions options;
    options.mode = ScanMode::Quick;
    options.allFiles = true;
    // Index 5 into LostPartitions, the BIGFAT32 volume checked above.
    options.lostPartitions = {5};
    ASSERT_TRUE(m_session.Start(options));
    m_session.Wait();
    const auto files = Files();
    EXPECT_EQ(files.at("IMG_0001.BIN"), Original("BIGFAT32", "IMG_0001.BIN"));
    EXPECT_EQ(files.at("PHOTO.BIN"), Original("BIGFAT32", "PHOTO.BIN"));
    // Three files in all: the two compared here and one more.
    EXPECT_EQ(files.size(), 3u);
}

TEST_F(LostPartitionSession, OneFullScanBuildsEachPartitionAskedForLater) {
    ScanOptions options;
    options.allFiles = true;
    // With rankOnly the scan leaves the tree empty but records what it found in
    // Progress().partitions.
    options.rankOnly = true;
    ASSERT_TRUE(m_session.Start(options));
    m_session.Wait();
    ASSERT_EQ(m_session.State(), SessionState::Ready);
    EXPECT_EQ(m_session.Tree()->GetFirstChild(), nullptr);
    std::map<std::u16string, size_t> index;
    const std::vector<FoundPartitionSummary> partitions = m_session.Progress().partitions;
    // Label to position; emplace keeps the first index if a label appears twice.
    for (size_t i = 0; i < partitions.size(); ++i) index.emplace(partitions[i].label, i);
    ASSERT_TRUE(index.count(u"HEADS240") && index.count(u"CYLFAT"));

    for (const char* label : {"HEADS240", "CYLFAT"}) {
        SCOPED_TRACE(label);
        // Builds just the chosen partition from the earlier scan's results; the ASCII label is
        // widened to UTF-16 to look up its index.
        ASSERT_TRUE(m_session.StartBuildFound({index.at(std::u16string(label, label + std::strlen(label)))}));
        m_session.Wait();
        ASSERT_EQ(m_session.State(), SessionState::Ready);
        const auto files = Files();
        EXPECT_EQ(files.at("PHOTO.BIN"), Original(label, "PHOTO.BIN"));
        EXPECT_EQ(files.at("NOTES.TXT"), Original(label, "NOTES.TXT"));
    }
    // An index equal to the list's size is out of range and is refused.
    EXPECT_FALSE(m_session.StartBuildFound({partitions.size()}));
}

}  // namespace
}  // namespace quarra
