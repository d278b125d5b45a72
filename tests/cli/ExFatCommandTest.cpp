// An exFAT card (mkfs.exfat, files written and deleted through exfat-fuse): the full scan's exFAT controller
// builds its tree with the live and the deleted files; --quick reads the deleted ones alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ExFatCommand, TheFullScanKeepsLiveAndDeletedFilesAndQuickReadsTheDeletedAlone) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const fs::path script = fs::path(root ? root : QUARRA_SOURCE_DIR) / "tools/exfat/make-exfat-images.sh";
    const test::TempFolder folder("quarra-exfat-cli");
    ASSERT_FALSE(folder.Path().empty());
    const fs::path dir = folder.Path();
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    // The script writes exfat.img and exfat.manifest into dir. Exit status 77 means the machine
    // lacks what the script needs, so the test is skipped instead of failed.
    const int status = std::system(("'" + script.string() + "' '" + dir.string() + "' >/dev/null 2>&1").c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs root, loop devices, FUSE and the exFAT tools";
    ASSERT_EQ(status, 0);
    const fs::path image = dir / "exfat.img";

    // Both passes read the same image, into separate "full" and "quick" folders.
    for (const bool quick : {false, true}) {
        SCOPED_TRACE(quick ? "--quick" : "full scan");
        const fs::path out = dir / (quick ? "quick" : "full");
        std::vector<std::string> args = {image.string(), "--to", out.string(), "--all-files", "--quiet"};
        if (quick) args.push_back("--quick");
        ASSERT_EQ(RecoverCommand(args), ExitOk);
        // Each manifest line holds a state, the path on the volume and the file in dir with the
        // expected bytes, separated by tabs. Lines of any other state are read but not checked.
        std::ifstream manifest(dir / "exfat.manifest");
        std::string line;
        int deleted = 0;
        while (std::getline(manifest, line)) {
            std::istringstream fields(line);
            std::string state, path, original;
            std::getline(fields, state, '\t');
            std::getline(fields, path, '\t');
            std::getline(fields, original, '\t');
            // relative_path drops the leading root, so the volume path lands under the "1 exFAT"
            // folder.
            const fs::path saved = out / "1 exFAT" / fs::path(path).relative_path();
            // With --quick only deleted files come back, so a live file must not be saved at all.
            if (state == "live" && quick) {
                EXPECT_FALSE(fs::exists(saved)) << path;
            } else if (state == "live" || state == "deleted") {
                // Only deleted files are counted, so each pass must check more than two deleted
                // files.
                deleted += state == "deleted";
                ASSERT_TRUE(fs::is_regular_file(saved)) << path;
                EXPECT_EQ(ReadAll(saved), ReadAll(dir / original)) << path;
            }
        }
        EXPECT_GT(deleted, 2);
    }
}

// Rewrites the character at `at` of the live file named `name` on the image, then seals the set again
// (name hash over the up-cased name, set checksum), as a medium written by another system may hold it.
void PutCharacter(std::vector<uint8_t>& image, const std::u16string& name, size_t at, char16_t c) {
    // The needle is the name as little-endian UTF-16, the way exFAT name entries store it; for
    // example, u"aX" gives the bytes 61 00 58 00.
    std::vector<uint8_t> needle;
    for (char16_t u : name) needle.insert(needle.end(), {uint8_t(u), uint8_t(u >> 8)});
    // Only the first occurrence is taken, and a name is found whole only if it fits in one name
    // entry of 15 characters.
    const auto found = std::search(image.begin(), image.end(), needle.begin(), needle.end());
    ASSERT_NE(found, image.end()) << "name not on the image";
    const size_t text = size_t(found - image.begin());
    // The name text starts two bytes into its name entry, which follows two 32-byte entries, so it
    // cannot lie earlier than byte 66.
    ASSERT_GE(text, 66u);
    image[text + 2 * at] = uint8_t(c);
    image[text + 2 * at + 1] = uint8_t(c >> 8);
    const size_t set = text - 2 - 64;  // file entry, stream extension, then the first name entry
    // This is the exFAT rotate-right-by-one-then-add: the low bit moves to bit 15. For example, a
    // sum of 3 with byte 0 gives 0x8001.
    auto rotate = [](uint16_t sum, uint8_t byte) { return uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte); };
    uint16_t hash = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        char16_t u = i == at ? c : name[i];
        // Only ASCII lowercase letters are up-cased. Each character feeds its low byte, then its
        // high byte, into the hash.
        if (u >= u'a' && u <= u'z') u = char16_t(u - 32);
        hash = rotate(rotate(hash, uint8_t(u)), uint8_t(u >> 8));
    }
    // The name hash sits at bytes 4 and 5 of the stream extension entry, the second 32-byte entry
    // of the set.
    image[set + 32 + 4] = uint8_t(hash);
    image[set + 32 + 5] = uint8_t(hash >> 8);
    uint16_t sum = 0;
    // The set spans the file entry plus its secondary count (byte 1) of 32-byte entries, leaving
    // out the checksum bytes 2 and 3. For an 8-character name the count is 2, giving 96 bytes.
    for (size_t k = 0; k < (size_t(image[set + 1]) + 1) * 32; ++k)
        if (k != 2 && k != 3) sum = rotate(sum, image[set + k]);
    image[set + 2] = uint8_t(sum);
    image[set + 3] = uint8_t(sum >> 8);
}

// A live file whose name holds a character exFAT forbids (written by a system that did not check) is
// saved under a name with "_" in its place, like the others; nothing of it is carved a second time.
TEST(ExFatCommand, ALiveFileWithACharacterExFatForbidsIsSavedUnderASafeName) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const fs::path picture = fs::path(root ? root : QUARRA_SOURCE_DIR) / "tests/data/fragments/dune_a.jpg";
    const test::TempFolder folder("quarra-exfat-forbidden");
    ASSERT_FALSE(folder.Path().empty());
    const fs::path dir = folder.Path();
    // There are ten characters, one per copy, and each replaces the X of aXb<k>.jpg.
    const std::u16string forbidden = u"\x01/\\:*?\"<>|";
    std::string copies;
    for (size_t k = 0; k < forbidden.size(); ++k)
        copies += "cp '" + picture.string() + "' m/aXb" + std::to_string(k) + ".jpg; ";
    // Exit 77 marks a missing tool, loop control or FUSE device. set -e stops the script at the
    // first failing step, and the trap unmounts and detaches the loop device however the script
    // ends.
    const std::string script =
        "set -e; cd '" + dir.string() + "'; for t in mkfs.exfat mount.exfat-fuse losetup fusermount; do "
        "command -v $t >/dev/null || exit 77; done; [ -w /dev/loop-control ] && [ -e /dev/fuse ] || exit 77; "
        "truncate -s 16M ex.img; mkfs.exfat ex.img; L=$(losetup -f --show ex.img); mkdir m; "
        "trap 'fusermount -u m 2>/dev/null; losetup -d $L' EXIT; mount.exfat-fuse $L m; " +
        copies + "cp '" + picture.string() + "' m/ok.jpg; sync";
    std::ofstream(dir / "make.sh") << script << "\n";
    const int status = std::system(("bash '" + (dir / "make.sh").string() + "' >/dev/null 2>&1").c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "needs root, loop devices, FUSE and the exFAT tools";
    ASSERT_EQ(status, 0) << "the exFAT recipe failed";
    std::vector<uint8_t> image = ReadAll(dir / "ex.img");
    for (size_t k = 0; k < forbidden.size(); ++k) {
        const std::string n = std::to_string(k);
        // Position 1 is the X, so aXb3.jpg becomes a:b3.jpg, with its hash and set checksum
        // recomputed to match.
        PutCharacter(image, u"aXb" + std::u16string(n.begin(), n.end()) + u".jpg", 1, forbidden[k]);
    }
    std::ofstream(dir / "ex.img", std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    ASSERT_EQ(RecoverCommand({(dir / "ex.img").string(), "--to", (dir / "out").string(), "--all-files", "--quiet"}), ExitOk);
    const fs::path volume = dir / "out" / "1 exFAT";
    const std::vector<uint8_t> bytes = ReadAll(picture);
    EXPECT_TRUE(ReadAll(volume / "ok.jpg") == bytes);
    for (size_t k = 0; k < forbidden.size(); ++k) {
        // Every forbidden character, the control character included, must come back as "_".
        const fs::path saved = volume / ("a_b" + std::to_string(k) + ".jpg");
        EXPECT_TRUE(fs::is_regular_file(saved)) << saved;
        EXPECT_TRUE(ReadAll(saved) == bytes) << saved;
    }
    EXPECT_FALSE(fs::exists(volume / "Raw Files")) << "a listed file's data carved again";
}

}  // namespace
}  // namespace quarra::cli
