// Whole disks (MBR and GPT) holding one FAT32, NTFS or exFAT volume that starts at sector 2048, built with
// the real tools by tools/disk/make-whole-disk-images.sh. Whether the disk is scanned, its partition is
// scanned, or only the volume's own file system is read (--quick), every file must come back byte for
// byte: a tree built on the partition reads through that partition's offset, not the disk's.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

std::vector<char> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Empty when equal, else how the saved bytes differ from the original ones.
std::string Difference(const std::vector<char>& saved, const std::vector<char>& original) {
    if (saved == original) return {};
    size_t at = 0;
    while (at < saved.size() && at < original.size() && saved[at] == original[at]) ++at;
    return std::to_string(saved.size()) + " bytes saved, " + std::to_string(original.size()) +
           " expected; first difference at byte " + std::to_string(at);
}

struct Image {
    const char* name;
    const char* folder;  // the saved volume's folder: "<number> <file system>"
};
void PrintTo(const Image& image, std::ostream* os) { *os << image.name; }
const Image Images[] = {
    {"mbr-fat32", "1 FAT32"}, {"mbr-ntfs", "1 NTFS"}, {"mbr-exfat", "1 exFAT"},
    {"gpt-fat32", "1 FAT32"}, {"gpt-ntfs", "1 NTFS"}, {"gpt-exfat", "1 exFAT"},
};

enum class Mode { Disk, Quick, Partition };
const char* const ModeNames[] = {"the disk, full scan", "the disk, --quick", "partition 1, full scan"};

struct Entry {
    bool deleted = false;
    std::string path;  // on the volume, from its root: /DCIM/100TEST/IMG_0002.JPG
    fs::path original;
};

// A name that FAT keeps as a short entry alone: once deleted, its first character is gone.
bool ShortNameOnly(const std::string& name) {
    const size_t dot = name.find('.');
    const size_t base = dot == std::string::npos ? name.size() : dot;
    if (base == 0 || base > 8 || (dot != std::string::npos && name.size() - dot - 1 > 3)) return false;
    for (char c : name)
        if (c == ' ' || (c >= 'a' && c <= 'z') || static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Every regular file saved below out, as paths relative to it.
std::vector<fs::path> SavedFiles(const fs::path& out) {
    std::vector<fs::path> files;
    if (!fs::exists(out)) return files;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), out));
    return files;
}

// Where a file was saved under its own path; a deleted short name may start with any character.
fs::path FindByPath(const fs::path& volume, const Entry& entry, bool firstCharacterLost) {
    const fs::path wanted = volume / fs::path(entry.path).relative_path();
    if (fs::is_regular_file(wanted) || !firstCharacterLost || !fs::is_directory(wanted.parent_path())) return wanted;
    const std::string name = wanted.filename().string();
    for (const auto& e : fs::directory_iterator(wanted.parent_path())) {
        const std::string other = e.path().filename().string();
        if (e.is_regular_file() && other.size() == name.size() && other.compare(1, std::string::npos, name, 1) == 0)
            return e.path();
    }
    return wanted;
}

// One private folder for the whole run; each image is built there by the first (only) case that needs it.
class WholeDisk : public ::testing::TestWithParam<Image> {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "quarra-whole-disk-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        s_dir = pattern;
        setenv("XDG_STATE_HOME", (s_dir / "state").c_str(), 1);
    }
    static void TearDownTestSuite() {
        if (!s_dir.empty()) fs::remove_all(s_dir);
        s_dir.clear();
    }

    void SetUp() override {
        ASSERT_FALSE(s_dir.empty()) << "no private temp folder";
        const char* root = std::getenv("QUARRA_SOURCE_DIR");
        const fs::path script = fs::path(root ? root : QUARRA_SOURCE_DIR) / "tools/disk/make-whole-disk-images.sh";
        const fs::path log = s_dir / (std::string(GetParam().name) + ".log");
        const int status = std::system(("'" + script.string() + "' '" + ImageDir().string() + "' " + GetParam().name +
                                        " >'" + log.string() + "' 2>&1")
                                           .c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "needs root, loop devices, FUSE and the FAT, NTFS and exFAT tools";
        const std::vector<char> text = ReadAll(log);
        ASSERT_EQ(status, 0) << "building " << GetParam().name << " failed:\n" << std::string(text.begin(), text.end());
    }

    static fs::path ImageDir() { return s_dir / "images"; }

    static std::vector<Entry> Manifest(const std::string& image) {
        std::vector<Entry> entries;
        std::ifstream in(ImageDir() / (image + ".manifest"));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string state, path, original;
            std::getline(fields, state, '\t');
            std::getline(fields, path, '\t');
            std::getline(fields, original, '\t');
            entries.push_back({state == "deleted", path, ImageDir() / original});
        }
        return entries;
    }

    // Recovers the image one way and compares every file of the manifest with its original.
    static void CheckRecovery(const Image& image, Mode mode) {
        const fs::path disk = ImageDir() / (std::string(image.name) + ".img");
        const fs::path out = s_dir / "out" / (std::string(image.name) + "-" + std::to_string(int(mode)));
        std::vector<std::string> args = {mode == Mode::Partition ? disk.string() + ":1" : disk.string(), "--to",
                                         out.string(), "--quiet"};
        args.push_back(mode == Mode::Quick ? "--quick" : "--all-files");
        EXPECT_EQ(RecoverCommand(args), ExitOk);

        const std::string fileSystem = std::string(image.folder).substr(2);
        const fs::path volume = out / image.folder;
        const std::vector<fs::path> saved = SavedFiles(out);
        const std::vector<Entry> manifest = Manifest(image.name);
        ASSERT_EQ(manifest.size(), 7u);
        bool missing = false;
        for (const Entry& entry : manifest) {
            SCOPED_TRACE((entry.deleted ? "deleted " : "live ") + entry.path);
            const std::vector<char> original = ReadAll(entry.original);
            ASSERT_FALSE(original.empty());
            if (mode == Mode::Quick && !entry.deleted) {
                EXPECT_FALSE(fs::exists(volume / fs::path(entry.path).relative_path())) << "--quick keeps deleted files only";
                continue;
            }
            // The exFAT tree lists deleted files only; the scan finds the live ones by their content, nameless.
            if (fileSystem == "exFAT" && !entry.deleted) {
                bool found = false;
                for (const fs::path& p : saved) found = found || ReadAll(out / p) == original;
                EXPECT_TRUE(found) << "no saved file holds its bytes";
                missing = missing || !found;
                continue;
            }
            const bool firstCharacterLost =
                fileSystem == "FAT32" && entry.deleted && ShortNameOnly(fs::path(entry.path).filename().string());
            const fs::path path = FindByPath(volume, entry, firstCharacterLost);
            if (!fs::is_regular_file(path)) {
                ADD_FAILURE() << "not saved at " << fs::relative(path, out).string();
                missing = true;
                continue;
            }
            const std::string difference = Difference(ReadAll(path), original);
            EXPECT_TRUE(difference.empty()) << fs::relative(path, out).string() << ": " << difference;
        }
        if (missing) {
            std::string listing;
            for (const fs::path& p : saved) listing += "  " + p.string() + "\n";
            ADD_FAILURE() << "what was saved (" << saved.size() << " files):\n" << listing;
        }
    }

    static fs::path s_dir;
};

fs::path WholeDisk::s_dir;

TEST_P(WholeDisk, EveryFileComesBackExactlyFromTheDiskItsPartitionAndQuick) {
    for (const Mode mode : {Mode::Disk, Mode::Quick, Mode::Partition}) {
        SCOPED_TRACE(ModeNames[int(mode)]);
        CheckRecovery(GetParam(), mode);
    }
}

std::string CaseName(const ::testing::TestParamInfo<Image>& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Images, WholeDisk, ::testing::ValuesIn(Images), CaseName);

}  // namespace
}  // namespace quarra::cli
