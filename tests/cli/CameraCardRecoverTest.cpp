// A camera card as a user brings it: raw+JPEG pairs, a phone's HEIC and MP4, some deleted, written by
// mkfs.fat and mtools. `quarra recover` in its default mode saves every one of them byte for byte,
// under its own name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "cli/SpawnQuarra.h"

// The parent's environment, copied into the child's below except for the two XDG variables that
// the test replaces.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, because
// the stream iterator then starts at its end.
Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Text(const fs::path& path) {
    const Bytes b = ReadAll(path);
    return {b.begin(), b.end()};
}

// The cast to unsigned char keeps std::tolower defined for bytes above 127, which a signed char
// would pass as negative values.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(CameraCardRecover, DefaultModeSavesRawPairsHeicAndMp4LiveAndDeletedByteForByte) {
    const fs::path data = fs::path(QUARRA_SOURCE_DIR) / "tests/data";
    // Each entry names a file's path on the card, the sample it is copied from, and whether it
    // goes into the delete list handed to the card script.
    const struct {
        const char* path;    // on the card
        const char* sample;  // below tests/data
        bool deleted;
    } files[] = {
        {"DCIM/100CANON/IMG_0001.CR2", "raw/canon.cr2", true},
        {"DCIM/100CANON/IMG_0001.JPG", "raw/canon_exif_jfif.jpg", false},
        {"DCIM/100CANON/IMG_0002.DNG", "raw/adobe.dng", false},
        {"DCIM/100CANON/IMG_0002.JPG", "raw/minolta_exif.jpg", true},
        {"DCIM/100NIKON/DSC_0003.NEF", "raw/tiff_nikon.nef", true},
        {"DCIM/100NIKON/DSC_0003.JPG", "raw/progressive.jpg", false},
        {"DCIM/100APPLE/IMG_1234.HEIC", "media/modern_thumb.heic", true},
        {"DCIM/100APPLE/IMG_1235.MP4", "media/clip.mp4", false},
        {"DCIM/100APPLE/IMG_1236.MP4", "media/faststart.mp4", true},
        {"DCIM/100FUJI/DSCF0004.RAF", "raw/fujifilm.raf", false},
    };
    // mkdtemp replaces the six X's in place with a unique suffix and creates the folder, returning
    // nullptr when it cannot.
    char tmpl[] = "/tmp/quarra-cardrecover-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    // One card path per line, for every file marked deleted; it is closed before the script runs
    // so that its lines are flushed.
    std::ofstream deleteList(dir / "delete");
    for (const auto& f : files) {
        fs::create_directories((dir / "files" / f.path).parent_path());
        fs::copy_file(data / f.sample, dir / "files" / f.path);
        if (f.deleted) deleteList << f.path << "\n";
    }
    deleteList.close();
    const fs::path img = dir / "card.img", out = dir / "saved";
    // Every path is wrapped in single quotes so that spaces survive the shell; the script's own
    // output is thrown away, and std::system returns a wait status rather than a plain exit code.
    const int made = std::system(("'" QUARRA_SOURCE_DIR "/tools/cards/make-card.sh' fat32 '" + (dir / "files").string() +
                                  "' '" + (dir / "delete").string() + "' '" + img.string() + "' >/dev/null 2>&1")
                                     .c_str());
    // An exit status of 77 from the script is taken as missing tools: the folder is removed and
    // the test is skipped instead of failing.
    if (WIFEXITED(made) && WEXITSTATUS(made) == 77) {
        fs::remove_all(dir);
        GTEST_SKIP() << "mkfs.fat or mtools missing";
    }
    ASSERT_EQ(made, 0) << "the FAT32 recipe failed";

    // The child gets its own state and runtime folders inside the temporary folder, and the
    // parent's entries of those two names are left out so that only these reach it.
    std::vector<std::string> environment{"XDG_STATE_HOME=" + (dir / "state").string(),
                                         "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    fs::create_directories(dir / "run");
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            environment.emplace_back(*e);
    int error = 0;
    // A pid that is not positive counts as a failed spawn, with error holding the reason that
    // strerror explains.
    const pid_t pid = quarra::test::SpawnQuarra({"recover", img.string(), "--to", out.string()}, environment,
                                                (dir / "stdout").string(), (dir / "stderr").string(), error);
    ASSERT_GT(pid, 0) << std::strerror(error);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // Both streams are joined so that every failure message shows what the program printed.
    const std::string said = Text(dir / "stdout") + Text(dir / "stderr");
    ASSERT_TRUE(WIFEXITED(raw)) << said;
    EXPECT_EQ(WEXITSTATUS(raw), 0) << said;

    // What was saved, by content: the names it was saved under.
    std::multimap<Bytes, std::string> saved;
    // Saved files are keyed by their bytes, with only the file name kept, so a file is found
    // however the output folders are laid out; a multimap keeps every copy that has the same
    // content.
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file()) saved.emplace(ReadAll(e.path()), e.path().filename().string());
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const Bytes original = ReadAll(data / f.sample);
        ASSERT_FALSE(original.empty());
        // Every saved file whose bytes equal the sample's; an empty range means no copy is exact.
        const auto [first, last] = saved.equal_range(original);
        ASSERT_NE(first, last) << "not saved byte for byte\n" << said;
        // A deleted short name loses its first letter; the rest of the name is kept.
        const std::string name = fs::path(f.path).filename().string();
        bool named = false;
        for (auto it = first; it != last; ++it)
            named |= f.deleted ? Lower(it->second.substr(1)) == Lower(name.substr(1)) : it->second == name;
        EXPECT_TRUE(named) << "saved under another name\n" << said;
    }
    fs::remove_all(dir);
}

}  // namespace
