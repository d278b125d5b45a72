// A carved picture whose second half was overwritten is listed and saved as damaged, and
// --skip-damaged leaves it out; a whole picture beside it is neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The environment variable, when set, takes precedence over the source folder built into the test.
std::vector<uint8_t> Sample(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    return ReadAll(fs::path(root ? root : QUARRA_SOURCE_DIR) / "tests/data/raw" / name);
}

// Every file node of the JSON tree, by name.
void Files(const nlohmann::json& node, std::map<std::string, nlohmann::json>& out) {
    // value returns its default when a key is missing; a node is stored by its name, so two files
    // with the same name would keep only the last one.
    if (node.value("kind", "") == "file") out[node.value("name", "")] = node;
    if (node.contains("children"))
        for (const auto& c : node["children"]) Files(c, out);
}

// True only when the node has a state array and one of its entries equals the given state.
bool HasState(const nlohmann::json& file, const std::string& state) {
    if (!file.contains("state")) return false;
    for (const auto& s : file["state"])
        if (s == state) return true;
    return false;
}

class DamagedPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the pid, so parallel runs do not share it.
        m_dir = fs::temp_directory_path() / ("quarra-damaged-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "run");
        setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        m_whole = Sample("canon_exif_jfif.jpg");
        m_broken = Sample("minolta_exif.jpg");
        ASSERT_FALSE(m_whole.empty());
        ASSERT_FALSE(m_broken.empty());
        // Overwritten from the middle to just before EOI, with bytes that hold no marker, so the
        // carver still finds the picture's end where it was.
        std::mt19937 rng(5);
        // Bytes from the middle up to the third-last are replaced, keeping the final two; rng() %
        // 0xFF gives 0 to 254, never 0xFF, so no new marker can appear; for a 10000-byte file,
        // indices 5000 to 9997 change.
        for (size_t i = m_broken.size() / 2; i + 2 < m_broken.size(); ++i) m_broken[i] = uint8_t(rng() % 0xFF);
        std::vector<uint8_t> image;
        for (const auto* picture : {&m_whole, &m_broken}) {
            // 100 sectors of noise with the low bit set come before each picture, then zeros up to
            // a sector boundary plus 4096 more.
            for (int i = 0; i < 100 * 512; ++i) image.push_back(uint8_t(rng() | 1));
            image.insert(image.end(), picture->begin(), picture->end());
            image.resize((image.size() + 511) / 512 * 512 + 4096, 0);
        }
        m_image = m_dir / "card.img";
        std::ofstream(m_image, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
    fs::path m_image;
    std::vector<uint8_t> m_whole;
    std::vector<uint8_t> m_broken;
};

TEST_F(DamagedPictureTest, ListedInTheScanSavedWithTheStateAndLeftOutOnRequest) {
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ScanCommand({m_image.string(), "--json", "--quiet"}), ExitOk);
    const nlohmann::json tree = nlohmann::json::parse(::testing::internal::GetCapturedStdout());
    std::map<std::string, nlohmann::json> files;
    Files(tree, files);
    // Exactly two files must be listed: the whole picture and the overwritten one.
    ASSERT_EQ(files.size(), 2u) << tree.dump(1);
    int damaged = 0;
    for (const auto& [name, file] : files) {
        // The carver sizes the overwritten picture by what it finds; the whole one has its own size.
        const bool isBroken = file.value("size", uint64_t(0)) != m_whole.size();
        EXPECT_EQ(HasState(file, "damaged"), isBroken) << name;
        damaged += HasState(file, "damaged");
    }
    // Exactly one of the two may carry the damaged state.
    EXPECT_EQ(damaged, 1);

    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ScanCommand({m_image.string(), "--quiet"}), ExitOk);
    // The plain-text summary must count the damaged picture.
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("1 damaged"), std::string::npos);

    // Saved with the state in the report; left out with --skip-damaged.
    const fs::path all = m_dir / "all", skipped = m_dir / "skipped";
    ASSERT_EQ(RecoverCommand({m_image.string(), "--to", all.string(), "--quiet"}), ExitOk);
    std::ifstream reportFile(all / "recovery-report.json");
    const nlohmann::json report = nlohmann::json::parse(reportFile);
    ASSERT_EQ(report["files"].size(), 2u);
    for (const auto& f : report["files"])
        EXPECT_EQ(f.value("damaged", false), f.value("size", uint64_t(0)) != m_whole.size()) << f.dump();
    std::ifstream textFile(all / "recovery-report.txt");
    const std::string text{std::istreambuf_iterator<char>(textFile), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("damaged"), std::string::npos);

    // With --skip-damaged only the whole picture may be saved, and it must keep its exact bytes.
    ASSERT_EQ(RecoverCommand({m_image.string(), "--to", skipped.string(), "--skip-damaged", "--quiet"}), ExitOk);
    std::vector<std::vector<uint8_t>> kept;
    for (const auto& e : fs::recursive_directory_iterator(skipped))
        if (e.is_regular_file() && e.path().filename().string().rfind("recovery-report", 0) != 0)
            kept.push_back(ReadAll(e.path()));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0] == m_whole);
}

}  // namespace
}  // namespace quarra::cli
