// The save's report when the destination fills up: its room is taken before the files, it is
// named only once written whole, and a report that cannot be written leaves nothing behind.
#include "scanflow/SaveReport.h"

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "recovery/Sha256.h"
#include "scanflow/ScanSession.h"

namespace quarra {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempFolder {
public:
    TempFolder() {
        char tmpl[] = "/tmp/quarra-report-XXXXXX";
        m_path = mkdtemp(tmpl) ? tmpl : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// A small tmpfs: a destination that really fills up. Mounting needs root; without it the tests skip.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size) {
        fs::create_directory(m_folder.Path() / "mnt");
        const std::string options = "size=" + size + ",mode=0755";
        if (::mount("tmpfs", Mount().c_str(), "tmpfs", 0, options.c_str()) == 0) m_mounted = true;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(Mount().c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    fs::path Mount() const { return m_folder.Path() / "mnt"; }

private:
    TempFolder m_folder;
    bool m_mounted = false;
};

#define REQUIRE_SMALL_DISK(disk)                                              \
    if (!(disk).Mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here (needs root)"

// Fills what is left of the disk.
void Fill(const fs::path& folder) {
    std::ofstream out(folder / "filler", std::ios::binary);
    const std::vector<char> block(4096, 'f');
    while (out.write(block.data(), block.size())) {
    }
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

SaveOutcome OutcomeOf(unsigned files) {
    SaveOutcome out;
    for (unsigned i = 0; i < files; ++i) {
        SavedFile f;
        f.sourcePath = "/DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG";
        f.savedPath = "FAT16/DCIM/100CANON/IMG_" + std::to_string(1000 + i) + ".JPG";
        f.outcome = FileSaveState::Saved;
        f.size = f.bytesWritten = 123456;
        f.sha256.assign(64, 'a');
        out.files.push_back(f);
        ++out.counts.filesSaved;
    }
    return out;
}

TEST(SaveReport, TheRoomReservedHoldsTheReportOfTheSave) {
    for (const unsigned files : {0u, 1u, 500u}) {
        SCOPED_TRACE(files);
        SaveOutcome out = OutcomeOf(files);
        uint64_t pathBytes = 0;
        for (SavedFile& f : out.files) {
            pathBytes += f.sourcePath.size();
            // Every reason at its longest, the file cut short.
            f.outcome = FileSaveState::Partial;
            f.why = "the save was cancelled after 123456 of 1234567 bytes";
            f.savedPath += ".partial";
            f.unreadableSectors = 12;
        }
        TempFolder folder;
        CDirHandle dir;
        ASSERT_EQ(dir.OpenPath(folder.Path().string(), false), 0);
        CSaveReport report;
        ASSERT_EQ(report.Reserve(dir, files, pathBytes), 0);
        ASSERT_EQ(report.Write(out), 0);
        const uint64_t written = fs::file_size(folder.Path() / SaveReportText) + fs::file_size(folder.Path() / SaveReportJson);
        EXPECT_LE(written, SaveReportRoom(files, pathBytes));
        // Not so generous that it takes a nearly full destination's room from the files.
        EXPECT_LE(SaveReportRoom(files, pathBytes), 3 * written + 16384);
    }
}

TEST(SaveReport, ASecondSaveIntoTheSameFolderKeepsTheFirstReport) {
    TempFolder folder;
    CDirHandle dir;
    ASSERT_EQ(dir.OpenPath(folder.Path().string(), false), 0);
    for (const char* expected : {"recovery-report.txt", "recovery-report-2.txt"}) {
        CSaveReport report;
        ASSERT_EQ(report.Reserve(dir, 1, 30), 0);
        ASSERT_EQ(report.Write(OutcomeOf(1)), 0);
        EXPECT_EQ(report.TextName(), expected);
    }
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"recovery-report.txt", "recovery-report.json",
                                                             "recovery-report-2.txt", "recovery-report-2.json"}));
}

// The room taken before the save is what the report is written into, however full the disk became.
TEST(SaveReport, AReservedReportIsWrittenWholeOnAFullDisk) {
    SmallDisk disk("256k");
    REQUIRE_SMALL_DISK(disk);
    CDirHandle dir;
    ASSERT_EQ(dir.OpenPath(disk.Mount().string(), false), 0);
    CSaveReport report;
    ASSERT_EQ(report.Reserve(dir, 100, 4000), 0);
    Fill(disk.Mount());
    ASSERT_EQ(report.Write(OutcomeOf(100)), 0);
    const nlohmann::json json = nlohmann::json::parse(ReadText(disk.Mount() / SaveReportJson));
    EXPECT_EQ(json["files"].size(), 100u);
    EXPECT_NE(ReadText(disk.Mount() / SaveReportText).find("Totals: 100 saved"), std::string::npos);
}

// Without room the report fails, says why, and leaves neither a cut report nor its temporary files.
TEST(SaveReport, AReportThatCannotBeWrittenWholeLeavesNothing) {
    SmallDisk disk("64k");
    REQUIRE_SMALL_DISK(disk);
    CDirHandle dir;
    ASSERT_EQ(dir.OpenPath(disk.Mount().string(), false), 0);
    Fill(disk.Mount());
    {
        CSaveReport report;
        EXPECT_NE(report.Reserve(dir, 2000, 80000), 0);
        EXPECT_EQ(report.Write(OutcomeOf(2000)), ENOSPC);
        EXPECT_TRUE(report.TextName().empty());
    }
    EXPECT_EQ(Names(disk.Mount()), (std::set<std::string>{"filler"}));
}

// A session saving a card larger than its destination: the files that fit are whole, the report is
// valid JSON naming every file the save started on, and nothing temporary is left.
TEST(SaveReport, ASaveThatFillsTheDestinationEndsWithAWholeReport) {
    SmallDisk disk("1024k");
    REQUIRE_SMALL_DISK(disk);
    TempFolder work;
    const fs::path image = work.Path() / "card.img";
    std::mt19937 rng(5);
    {
        std::ofstream big(work.Path() / "big.bin", std::ios::binary);
        for (int i = 0; i < 1020000; ++i) big.put(static_cast<char>(rng()));
    }
    std::string script = "cd '" + work.Path().string() +
                         "' && export MTOOLS_SKIP_CHECK=1 && truncate -s 16M card.img && "
                         "mkfs.fat -F 16 --invariant card.img";
    // The small files first: they are saved before the large one meets the full destination.
    for (int k = 10; k < 50; ++k) {
        const std::string n = std::to_string(k);
        script += " && echo 'small file " + n + "' > s.txt && mcopy -i card.img s.txt ::/S" + n + ".TXT";
    }
    script += " && mcopy -i card.img big.bin ::/BIG.BIN";
    if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) GTEST_SKIP() << "mkfs.fat or mtools failed";

    ScanSession session;
    SourceError error;
    ASSERT_TRUE(session.Open(image.string(), error)) << error.text;
    ScanOptions options;
    options.allFiles = true;
    ASSERT_TRUE(session.Start(options));
    session.Wait();
    ASSERT_NE(session.Tree(), nullptr);
    SelectFiles(*session.Tree(), FileSelection{});
    const fs::path out = disk.Mount() / "out";
    ASSERT_TRUE(session.StartSave(out.string()));
    session.Wait();

    const SaveOutcome& outcome = session.LastSave();
    EXPECT_TRUE(outcome.destinationFull);
    EXPECT_EQ(outcome.reportError, 0);
    EXPECT_EQ(outcome.reportName, SaveReportText);
    const nlohmann::json json = nlohmann::json::parse(ReadText(out / SaveReportJson));
    ASSERT_EQ(json["files"].size(), outcome.files.size());
    EXPECT_EQ(json["totals"]["destination_full"], true);
    EXPECT_EQ(json["totals"]["saved"], outcome.counts.filesSaved);
    EXPECT_GT(outcome.counts.filesSaved, 0u);
    // Every file the report calls saved is there, whole.
    for (const auto& f : json["files"]) {
        if (f["outcome"] != "saved") continue;
        const std::string saved = ReadText(out / f["saved_as"].get<std::string>());
        CSha256 hash;
        hash.Update(reinterpret_cast<const uint8_t*>(saved.data()), saved.size());
        EXPECT_EQ(hash.FinishHex(), f["sha256"]) << f.dump();
    }
    for (const auto& e : fs::recursive_directory_iterator(out))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    EXPECT_NE(ReadText(out / SaveReportText).find("the destination became full"), std::string::npos);
}

}  // namespace
}  // namespace quarra
