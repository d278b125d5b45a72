// The quarra commands run in-process on image files in a temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/Text.h"
#include "cli/TreeReport.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

// The reports every save writes next to the saved files.
bool IsSaveReport(const fs::path& path) { return path.filename().string().rfind("recovery-report", 0) == 0; }

// Reads the whole file as bytes; a missing file gives an empty vector.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The environment variable, when set at run time, takes precedence over the source folder built
// into the test.
std::vector<uint8_t> Sample(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    return ReadAll(fs::path(root ? root : QUARRA_SOURCE_DIR) / "tests/data/raw" / name);
}

// Builds, for each test, a card image of four pictures hidden between noise and zero padding, and
// runs the commands in this process against it.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name carries the pid and the test name so that tests and runs do not share a
        // folder; removing it first clears anything left by an earlier run.
        m_dir = fs::temp_directory_path() / ("quarra-cli-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // The commands run in this process, so the XDG variables are set here to folders inside
        // the test folder, and the runtime folder is created for them.
        setenv("XDG_STATE_HOME", (m_dir / "state").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_dir / "run").c_str(), 1);
        fs::create_directories(m_dir / "run");
        // Pictures at sector boundaries between random (never zero) sectors and zero padding.
        std::mt19937 rng(99);
        // Each picture gets 200 sectors of noise whose low bit is always set, so no byte is zero,
        // then its bytes, then zeros up to the next sector boundary plus 2048 more; since the
        // length before the noise is a multiple of 512, every picture starts on a sector boundary.
        for (const char* name : {"canon_exif_jfif.jpg", "wallpaper.png", "small.gif", "v3_header.bmp"}) {
            for (int i = 0; i < 200 * 512; ++i) m_image.push_back(uint8_t(rng() | 1));
            m_originals.push_back(Sample(name));
            // An empty sample stops SetUp with a fatal failure, so the test body never runs on a
            // short image.
            ASSERT_FALSE(m_originals.back().empty()) << name;
            m_image.insert(m_image.end(), m_originals.back().begin(), m_originals.back().end());
            // Worked example: with the first picture 1000 bytes long, the image ends at 102400 +
            // 1000 = 103400, rounds up to 103424 and grows to 105472.
            m_image.resize((m_image.size() + 511) / 512 * 512 + 2048, 0);
        }
        m_imagePath = m_dir / "card.img";
        // The image is written from m_image, which stays in memory so that later checks can prove
        // the file was never changed.
        std::ofstream(m_imagePath, std::ios::binary).write(reinterpret_cast<const char*>(m_image.data()),
                                                            std::streamsize(m_image.size()));
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Gathers the contents of every regular file below the folder, reports left out; the order
    // follows directory iteration, so callers search the list rather than index it.
    std::vector<std::vector<uint8_t>> FilesBelow(const fs::path& folder) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& e : fs::recursive_directory_iterator(folder))
            if (e.is_regular_file() && !IsSaveReport(e.path())) out.push_back(ReadAll(e.path()));
        return out;
    }

    fs::path m_dir;
    fs::path m_imagePath;
    std::vector<uint8_t> m_image;
    // Held in the order of the loop in SetUp, so index 1 is the PNG.
    std::vector<std::vector<uint8_t>> m_originals;
};

TEST_F(CommandsTest, RecoverSavesCarvedPicturesExactlyAndNeverTouchesTheSource) {
    const fs::path out = m_dir / "out" / "nested";  // created by the command
    // The arguments are given without the command name, and the nested destination does not exist
    // before this call.
    ASSERT_EQ(RecoverCommand({m_imagePath.string(), "--to", out.string(), "--quiet"}), ExitOk);
    const auto saved = FilesBelow(out);
    for (const auto& original : m_originals)
        EXPECT_NE(std::find(saved.begin(), saved.end(), original), saved.end()) << original.size() << " bytes";
    EXPECT_EQ(ReadAll(m_imagePath), m_image);

    // A second save into the same folder keeps the first one and gets a numbered folder.
    ASSERT_EQ(RecoverCommand({m_imagePath.string(), "--to", out.string(), "--quiet"}), ExitOk);
    // The second save must not overwrite the first: its results go into a folder with a numbered
    // suffix beside the first one.
    EXPECT_TRUE(fs::is_directory(out / "Raw Files"));
    EXPECT_TRUE(fs::is_directory(out / "Raw Files_000"));
    EXPECT_EQ(FilesBelow(out).size(), 2 * saved.size());
    EXPECT_EQ(ReadAll(m_imagePath), m_image);
}

TEST_F(CommandsTest, FiltersChooseWhatIsSaved) {
    const fs::path png = m_dir / "png";
    // Only the PNG is chosen, so exactly one file is saved and it must equal the second original.
    ASSERT_EQ(RecoverCommand({m_imagePath.string(), "--to", png.string(), "--type", "png", "--quiet"}), ExitOk);
    auto saved = FilesBelow(png);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], m_originals[1]);

    const fs::path big = m_dir / "big";
    // 70K is 71680 bytes, as the size tests below show that K multiplies by 1024.
    ASSERT_EQ(RecoverCommand({m_imagePath.string(), "--to", big.string(), "--min-size", "70K", "--carved", "--quiet"}),
              ExitOk);
    EXPECT_EQ(FilesBelow(big).size(), 2u);  // the camera JPEG and the wallpaper PNG

    const fs::path none = m_dir / "none";
    // --deleted selects none of the carved pictures in this image, and a run that selects nothing
    // must not create its destination.
    ASSERT_EQ(RecoverCommand({m_imagePath.string(), "--to", none.string(), "--deleted", "--quiet"}), ExitOk);
    EXPECT_FALSE(fs::exists(none));  // nothing selected, nothing created
}

TEST_F(CommandsTest, ErrorsAndUsageGiveTheirExitStatus) {
    const std::string img = m_imagePath.string();
    const std::string out = (m_dir / "o").string();
    fs::create_directories(m_dir / "folder");
    std::ofstream(m_dir / "empty.img").flush();
    // Argument errors give the usage status, while a source that is missing, a folder or empty, or
    // a destination inside the source, gives the failure status.
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, ExitUsage},
        {{img}, ExitUsage},                                   // no destination
        {{img, "--to", out, "--bogus"}, ExitUsage},
        {{img, "--to", out, "--type", "nosuchtype"}, ExitUsage},
        {{img, "--to", out, "--min-size", "lots"}, ExitUsage},
        {{(m_dir / "missing.img").string(), "--to", out}, ExitFailure},
        {{(m_dir / "folder").string(), "--to", out}, ExitFailure},
        {{(m_dir / "empty.img").string(), "--to", out}, ExitFailure},
        {{img, "--to", img + "/inside"}, ExitFailure},         // the destination on the source
    };
    for (const auto& c : cases) {
        std::string joined;
        // The arguments are joined only to name the failing case in the message.
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(RecoverCommand(c.args), c.status) << joined;
    }
    // None of the runs above, whether refused or failed, may leave the destination behind.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ScanCommand({(m_dir / "missing.img").string()}), ExitFailure);
    EXPECT_EQ(ScanCommand({img, "extra"}), ExitUsage);
    EXPECT_EQ(ReadAll(m_imagePath), m_image);
}

TEST_F(CommandsTest, PartitionNumberSelectsAVolumeOfTheImage) {
    // An MBR whose one partition (an unknown type) starts at sector 64 and holds a PNG at its start.
    std::vector<uint8_t> disk(64 * 512, 0);
    const std::vector<uint8_t>& png = m_originals[1];
    // The partition holds the PNG's sectors plus 64 more; a 3000-byte PNG, for example, takes 6
    // sectors, giving a count of 70.
    const uint32_t start = 64, count = uint32_t((png.size() + 511) / 512 + 64);
    // The first partition entry starts at byte 446; its type byte is at offset 4, and the start
    // sector and sector count sit at offsets 8 and 12.
    disk[446 + 4] = 0x83;
    // Both 32-bit fields are written little-endian, one byte per shift of 8 bits.
    for (int i = 0; i < 4; ++i) disk[446 + 8 + i] = uint8_t(start >> (8 * i)), disk[446 + 12 + i] = uint8_t(count >> (8 * i));
    // The boot signature in the last two bytes of the sector is what marks the sector as an MBR.
    disk[510] = 0x55, disk[511] = 0xAA;
    // Appended at byte 64 × 512, so the PNG sits at the very start of the partition.
    disk.insert(disk.end(), png.begin(), png.end());
    // Zero padding up to the partition's end, (64 + count) × 512 bytes, so the whole partition
    // lies inside the image.
    disk.resize((start + count) * 512, 0);
    const fs::path image = m_dir / "disk.img";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(disk.data()), std::streamsize(disk.size()));

    const fs::path out = m_dir / "part";
    // The ":1" suffix on the source selects the first partition.
    ASSERT_EQ(RecoverCommand({image.string() + ":1", "--to", out.string(), "--quiet"}), ExitOk);
    const auto saved = FilesBelow(out);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0], png);
    // The table has only one entry, so asking for a second partition fails.
    EXPECT_EQ(RecoverCommand({image.string() + ":2", "--to", out.string(), "--quiet"}), ExitFailure);
    // The destination lies inside the image file itself, which is refused even when a partition is
    // selected.
    EXPECT_EQ(RecoverCommand({image.string() + ":1", "--to", image.string() + "/x", "--quiet"}), ExitFailure);
}

TEST_F(CommandsTest, ScanJsonListsTheCarvedFiles) {
    ::testing::internal::CaptureStdout();
    // ScanCommand writes its JSON to stdout, which gtest captures here until GetCapturedStdout.
    const int status = ScanCommand({m_imagePath.string(), "--json", "--quiet"});
    const std::string json = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, ExitOk);
    EXPECT_EQ(json.front(), '{');
    EXPECT_NE(json.find("\"name\":\"Raw Files\""), std::string::npos);
    // The search is for an exact substring, so the keys must appear in this order, with no spaces,
    // and the size must equal the PNG's length.
    EXPECT_NE(json.find("\"name\":\"FILE001.PNG\",\"kind\":\"file\",\"size\":" +
                        std::to_string(m_originals[1].size())),
              std::string::npos);
}

// The demo's card: a FAT32 volume made by mkfs.fat and mtools, pictures deleted, its end overwritten.
TEST_F(CommandsTest, CardPicturesComeBackWithTheirNamesFullScanAndQuick) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const fs::path script = fs::path(root ? root : QUARRA_SOURCE_DIR) / "tools/demo/make_demo_card.sh";
    // CARD_MB is set for the script alone; its output is discarded and its files land in the card
    // folder.
    const std::string command = "CARD_MB=36 '" + script.string() + "' '" + (m_dir / "card").string() + "' >/dev/null 2>&1";
    // Both tools are looked up through the shell first, so their absence skips the test instead of
    // failing it.
    if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.fat or mtools missing (scripts/install-deps.sh installs them)";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const fs::path card = m_dir / "card" / "card.img";
    // Kept so that the last check can prove neither scan changed the card.
    const auto before = ReadAll(card);

    const fs::path full = m_dir / "full";
    ASSERT_EQ(RecoverCommand({card.string(), "--to", full.string(), "--quiet"}), ExitOk);
    // Every picture the script keeps in originals must come back from the full scan with the same
    // bytes and, after its first character, the same name.
    for (const auto& e : fs::directory_iterator(m_dir / "card" / "originals")) {
        SCOPED_TRACE(e.path().filename().string());
        const auto original = ReadAll(e.path());
        std::string name = e.path().filename().string();
        bool found = false;
        for (const auto& r : fs::recursive_directory_iterator(full)) {
            // A deleted short name has lost its first letter.
            const std::string got = r.path().filename().string();
            // The comparison here is case-sensitive, unlike the card test's.
            if (r.is_regular_file() && got.substr(1) == name.substr(1) && ReadAll(r.path()) == original) found = true;
        }
        EXPECT_TRUE(found);
    }

    const fs::path quick = m_dir / "quick";
    // The quick scan names files through the file system alone, so only the names below are
    // expected.
    ASSERT_EQ(RecoverCommand({card.string(), "--to", quick.string(), "--quick", "--quiet"}), ExitOk);
    std::vector<std::string> names;
    std::string report;
    for (const auto& r : fs::recursive_directory_iterator(quick)) {
        if (!r.is_regular_file()) continue;
        if (!IsSaveReport(r.path())) names.push_back(r.path().filename().string());
        // Only the text report's content is kept; it is searched for IMG_0002.JPG's state line.
        if (r.path().extension() == ".txt" && IsSaveReport(r.path())) {
            const auto bytes = ReadAll(r.path());
            report.assign(bytes.begin(), bytes.end());
        }
    }
    // Sorted so that the comparison does not depend on directory order.
    std::sort(names.begin(), names.end());
    // IMG_0001 and IMG_0003 beside it give the deleted camera picture its first letter back; the deleted
    // folder of DSC pictures has no live file to tell it.
    EXPECT_EQ(names, (std::vector<std::string>{"#SC00001.JPG", "#SC00002.JPG", "IMG_0002.JPG", "Spring.png"}));
    const size_t entry = report.find("IMG_0002.JPG");
    ASSERT_NE(entry, std::string::npos) << report;
    // Said on that file's state line, and of no other file.
    const size_t stateLine = report.find("\n  state:", entry);
    const size_t phrase = report.find("first letter taken from the files beside it");
    // The first line break after the name must be where the state line begins, so the state line
    // directly follows that file's entry.
    EXPECT_EQ(report.find('\n', entry), stateLine) << report;
    EXPECT_GT(phrase, stateLine);
    // The phrase must lie between the start of the state line and that line's end.
    EXPECT_LT(phrase, report.find('\n', stateLine + 1));
    // No second occurrence after the first, so no other file is said to have had its first letter
    // restored.
    EXPECT_EQ(report.find("first letter taken", phrase + 1), std::string::npos) << report;
    EXPECT_EQ(ReadAll(card), before);
}

TEST(CliText, JsonStringsEscapeEverythingThatCouldBreakThem) {
    EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonString("line\nfeed\r\x01\x7f"), "\"line\\nfeed\\r\\u0001\\u007f\"");
    EXPECT_EQ(JsonString("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    EXPECT_EQ(Printable("evil\x1b[2Jname"), "evil\\x1B[2Jname");
}

// The scan summary says when sectors could not be read, and only then.
TEST(CliText, ScanSummaryTellsOfUnreadableSectors) {
    // open_memstream gathers the output in a buffer it allocates; the stream must be closed before
    // text and length can be read, and the buffer freed afterwards.
    auto summary = [](uint64_t unreadable) {
        char* text = nullptr;
        size_t length = 0;
        std::FILE* out = open_memstream(&text, &length);
        ScanStatistics statistics;
        statistics.UnreadableSectors = unreadable;
        WriteScanStatistics(out, statistics, 1.0, 2048);
        std::fclose(out);
        std::string result(text, length);
        std::free(text);
        return result;
    };
    EXPECT_EQ(summary(0).find("could not be read"), std::string::npos);
    // 37 sectors of 512 bytes make 18944 bytes, which are shown as 18.5 KB.
    EXPECT_NE(summary(37).find("37 sectors (18.5 KB) could not be read and were scanned as zeros"), std::string::npos);
}

TEST(CliText, SizesAndTimes) {
    uint64_t bytes = 0;
    const struct {
        const char* text;
        bool ok;
        uint64_t bytes;
    } sizes[] = {{"512", true, 512}, {"64K", true, 65536}, {"10M", true, 10 << 20}, {"2GB", true, 2ULL << 30},
                 {"1x", false, 0},   {"", false, 0},       {"-5", false, 0},      {"99999999999T", false, 0}};
    for (const auto& s : sizes) {
        EXPECT_EQ(ParseSize(s.text, bytes), s.ok) << s.text;
        // The value written to bytes is checked only when parsing succeeds.
        if (s.ok) {
            EXPECT_EQ(bytes, s.bytes) << s.text;
        }
    }
    // 1536 is 1.5 × 1024.
    EXPECT_EQ(SizeText(1536), "1.5 KB");
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds.
    EXPECT_EQ(DurationText(3723), "01:02:03");
    // File times count 100-nanosecond ticks from 1601; 116444736000000000 is 1970-01-01 in those
    // ticks, and 10000000 × 86400 adds one day, while a time of zero gives an empty text.
    EXPECT_EQ(FileTimeText(116444736000000000ULL + 10000000ULL * 86400), "1970-01-02T00:00:00");
    EXPECT_EQ(FileTimeText(0), "");
}

}  // namespace
}  // namespace quarra::cli
