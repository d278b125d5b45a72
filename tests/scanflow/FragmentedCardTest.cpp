// A FAT32 card made by mkfs.fat and mtools whose deleted pictures lie in pieces (the FSInfo next-free
// hint reset, holes freed by deleting files, a larger picture copied in), and the same card
// quick-formatted: the scan gives every picture back with its bytes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "model/SearchSettings.h"
#include "ntfs/NtfsFixture.h"
#include "scanflow/ScanSession.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string SourceDir() {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    return root ? root : QUARRA_SOURCE_DIR;
}

int Shell(const std::string& script) {
    const int rc = std::system(("bash -euc '" + script + "' >/dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The card: 512-byte clusters. IMG_0001 fills a hole and goes on behind everything (2 pieces),
// IMG_0002 fills two holes and goes on behind that (3 pieces). Between the pieces lie pictures that
// stay (LIVE_*) and pictures deleted whole (GONE_*), from the same camera.
struct FragmentedCard {
    fs::path dir;
    std::map<std::string, std::vector<uint8_t>> pictures;  // name on the card -> bytes
    std::map<std::string, int> pieces;                     // as mshowfat printed the chain

    bool Build() {
        char tmpl[] = "/tmp/quarra-fragments-XXXXXX";
        if (!mkdtemp(tmpl)) return false;
        dir = tmpl;
        const std::string data = SourceDir() + "/tests/data/fragments/";
        const std::map<std::string, std::string> files = {
            {"IMG_0001.JPG", "dune_a.jpg"}, {"IMG_0002.JPG", "dune_b.jpg"},  {"GONE_001.JPG", "blinds_a.jpg"},
            {"LIVE_001.JPG", "dune_c.jpg"}, {"GONE_002.JPG", "elephants.jpg"}, {"LIVE_002.JPG", "raindrops_restart.jpg"}};
        for (const auto& [name, file] : files) {
            pictures[name] = ReadAll(data + file);
            fs::copy_file(data + file, dir / name);
        }
        const std::string img = (dir / "card.img").string();
        auto hint = [&] {
            return "printf \"\\xff\\xff\\xff\\xff\" | dd of=" + img + " bs=1 seek=1004 conv=notrunc status=none; ";
        };
        const std::string script =
            "cd " + dir.string() + "; export MTOOLS_SKIP_CHECK=1; "
            "mkfs.fat --invariant -F 32 -s 1 -C " + img + " 34000; "
            "mmd -i " + img + " ::/DCIM; "
            "head -c 6000 /dev/zero > h1; head -c 4000 /dev/zero > h2; head -c 7000 /dev/zero > h3; "
            "mcopy -i " + img + " h1 ::/H1; mcopy -i " + img + " GONE_001.JPG ::/DCIM/; "
            "mcopy -i " + img + " h2 ::/H2; mcopy -i " + img + " LIVE_001.JPG ::/DCIM/; "
            "mcopy -i " + img + " h3 ::/H3; mcopy -i " + img + " GONE_002.JPG ::/DCIM/; "
            "mdel -i " + img + " ::/H1; " + hint() + "mcopy -i " + img + " IMG_0001.JPG ::/DCIM/; "
            "mdel -i " + img + " ::/H2 ::/H3; " + hint() + "mcopy -i " + img + " IMG_0002.JPG ::/DCIM/; "
            "mcopy -i " + img + " LIVE_002.JPG ::/DCIM/; "
            "mshowfat -i " + img + " ::/DCIM/IMG_0001.JPG ::/DCIM/IMG_0002.JPG > chains; "
            "mdel -i " + img + " ::/DCIM/IMG_0001.JPG ::/DCIM/IMG_0002.JPG ::/DCIM/GONE_001.JPG ::/DCIM/GONE_002.JPG; "
            "cp " + img + " formatted.img; mkfs.fat --invariant -F 32 -s 1 formatted.img";
        if (Shell(script) != 0) return false;
        std::ifstream chains(dir / "chains");
        for (std::string line; std::getline(chains, line);) {
            const std::string name = line.substr(line.rfind('/') + 1, 12);
            int runs = 0;
            for (char c : line) runs += c == '<';
            pieces[name] = runs;
        }
        return true;
    }
    ~FragmentedCard() {
        if (!dir.empty()) fs::remove_all(dir);
    }
};

// The name without the deleted entry's first character, and its bytes as the session reads them.
std::map<std::string, std::vector<uint8_t>> Found(const fs::path& image) {
    CMemoryStorageDevice device(ReadAll(image));
    ScanSession session(GetSearchSettings());
    std::map<std::string, std::vector<uint8_t>> out;
    if (!session.OpenDevice(&device) || !session.Start(ScanOptions{})) return out;
    session.Wait();
    if (!session.Tree()) return out;
    for (const auto& [path, node] : test::PathMap(session.Tree())) {
        const IFileProperties* p = node->GetFileProperties();
        if (!p || IsFolderNode(node) || path.find("Raw Files") != std::string::npos) continue;
        const std::string name = path.substr(path.rfind('/') + 1);
        std::vector<uint8_t> bytes(p->GetSize());
        if (session.ReadFileContents(*node, 0, bytes.data(), bytes.size()) != int64_t(bytes.size())) continue;
        out[name.substr(1)] = std::move(bytes);
    }
    return out;
}

TEST(FragmentedCard, PicturesInPiecesComeBackWholeAsDeletedAndAfterAQuickFormat) {
    if (Shell("command -v mkfs.fat && command -v mcopy && command -v mshowfat") != 0)
        GTEST_SKIP() << "mkfs.fat or mtools missing (scripts/install-deps.sh installs them)";
    FragmentedCard card;
    ASSERT_TRUE(card.Build());
    // The card is what the test means: the pictures really lie in pieces.
    EXPECT_EQ(card.pieces["IMG_0001.JPG"], 2);
    EXPECT_EQ(card.pieces["IMG_0002.JPG"], 3);
    for (const char* image : {"card.img", "formatted.img"}) {
        SCOPED_TRACE(image);
        const auto found = Found(card.dir / image);
        for (const auto& [name, bytes] : card.pictures) {
            auto it = found.find(name.substr(1));
            ASSERT_NE(it, found.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name << " is not the original";
        }
    }
}

}  // namespace
}  // namespace quarra
