/*
 * Checks AddFat32Alternatives, which gives a deleted FAT32 entry a guessed second copy taken from
 * a carved file of a matching type that lies far away but shares the low 16 bits of the entry's
 * start, as if the high word of its start cluster were lost. The first three tests build a tree by
 * hand with AddNode and fill a CFoundFileSet with carved entries holding only a start sector and a
 * type id; as these tests use it, the geometry holds sectors per cluster, the sector of cluster 0,
 * the partition's first sector and its sector count. A copy is inserted as the entry's next
 * sibling, and the call returns how many copies it added. The last test runs a full scan session
 * over a card built with mkfs.fat and mtools, once with both pictures live and once with one
 * deleted.
 */
#include "scanflow/Fat32Alternatives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ntfs/NtfsFixture.h"
#include "scanflow/ExistingFileSystem.h"
#include "scanflow/ScanSession.h"
#include "scanflow/TreeHelpers.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using test::AddNode;
using test::NameOf;

// Marks a node deleted in place and returns it, so it can wrap an AddNode call.
CFileNode* Deleted(CFileNode* node) {
    static_cast<CMyFileProperties*>(node->GetFileProperties())->SetState(FileStateDeleted);
    return node;
}

// A carved entry with only a start sector and a type id; the tests offer type 32 and expect 46,
// the PNG type, to be refused.
std::unique_ptr<CRawFileInfo> Carved(uint64_t start, int type) {
    auto info = std::make_unique<CRawFileInfo>();
    info->startSector = start;
    info->typeId = type;
    return info;
}

TEST(Fat32Alternatives, DeletedEntryGetsTheCarvedCopyWithTheSameLowBits) {
    // 8 sectors per cluster, cluster 0 at sector 1000: cluster 5 lies at sector 1040.
    const Fat32Geometry g{8, 1000, 100, 2'000'000};
    CFileNode* root = AddNode(nullptr, u"root", true);
    CFileNode* photo = Deleted(AddNode(root, u"photo.jpg", false, 10000, 5));
    Deleted(AddNode(root, u"after.jpg", false, 10, 7));
    CFoundFileSet found;
    // 1040 + 3 × 65,536 = 197,648.
    const uint64_t high = 1040 + 0x10000 * 3;      // same low 16 bits, far away: the lost high word
    found.Insert(Carved(high, 32));
    found.Insert(Carved(1040 + 0x10000, 46));      // same low bits but a PNG: not offered
    found.Insert(Carved(1040, 32));                // the file's own position: not a second copy
    found.Insert(Carved(1064 + 0x20000, 32));      // low bits of no file

    // Of the four carved entries only the far one becomes a copy, so the call reports 1.
    EXPECT_EQ(AddFat32Alternatives(root, found, g), 1);
    CFileNode* copy = photo->GetNextSibling();
    ASSERT_NE(copy, nullptr);
    // The copy keeps the extension and gets "#2" before it.
    EXPECT_EQ(NameOf(copy), u"photo#2.jpg");
    EXPECT_EQ(copy->GetFileProperties()->GetSize(), 10000u);
    // A guess, shown and reported as carved data.
    EXPECT_EQ(copy->GetFileProperties()->GetState(), FileStateDeleted | FileStateRawAlt);
    const DataRun* run = copy->GetFileProperties()->GetDataRunList()->First();
    ASSERT_NE(run, nullptr);
    // The run starts at the cluster of the carved sector: (197,648 − 1000) / 8 = 24,581.
    EXPECT_EQ(run->start, int64_t((high - 1000) / 8));
    EXPECT_EQ(run->length, 3u);  // 10000 bytes in 4096-byte clusters
    EXPECT_EQ(NameOf(copy->GetNextSibling()), u"after.jpg");
    DeleteSubtree(root);
}

TEST(Fat32Alternatives, OnlyCarvedFilesInsideThePartitionCount) {
    // One sector per cluster and a partition of 65,536 sectors from sector 900, so it ends at
    // 66,436 and a carved start of 66,541 lies beyond it.
    const Fat32Geometry g{1, 1000, 900, 0x10000};
    CFileNode* root = AddNode(nullptr, u"root", true);
    AddNode(AddNode(root, u"DCIM", true), u"noext", false, 10, 5);
    CFileNode* photo = Deleted(AddNode(root, u"a.jpg", false, 10, 5));
    CFoundFileSet found;
    found.Insert(Carved(1005 + 0x10000, 32));  // past the partition end (900 + 0x10000)
    EXPECT_EQ(AddFat32Alternatives(root, found, g), 0);
    EXPECT_EQ(photo->GetNextSibling(), nullptr);
    DeleteSubtree(root);
}

TEST(Fat32Alternatives, LiveFilesWithIntactChainsGetNone) {
    // Two live pictures 65,536 sectors apart: each start matches the other's low bits.
    const Fat32Geometry g{1, 1000, 100, 0x40000};
    CFileNode* root = AddNode(nullptr, u"root", true);
    CFileNode* a = AddNode(root, u"A.JPG", false, 10000, 5);
    CFileNode* b = AddNode(root, u"B.JPG", false, 10000, 5 + 0x10000);
    CFoundFileSet found;
    found.Insert(Carved(1005, 32));
    found.Insert(Carved(1005 + 0x10000, 32));
    // No copy is added and the sibling order stays A then B.
    EXPECT_EQ(AddFat32Alternatives(root, found, g), 0);
    EXPECT_EQ(a->GetNextSibling(), b);
    EXPECT_EQ(b->GetNextSibling(), nullptr);
    DeleteSubtree(root);
}

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads in 4096-byte pieces from offset out.size() until ReadFileContents returns 0 or less, so an
// error also ends the data.
std::vector<uint8_t> ReadWhole(const ScanSession& session, const CFileNode& node) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(4096);
    for (;;) {
        const int64_t n = session.ReadFileContents(node, out.size(), buffer.data(), buffer.size());
        if (n <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    }
    return out;
}

// A FAT32 card (mkfs.fat, mtools) whose two pictures start 65,536 clusters of one sector apart, so
// that each start has the other's low 16 bits: only a deleted entry is offered the other's data, as a
// guess; live files stay as their chains say.
TEST(Fat32Alternatives, ACardWithTwoPicturesFarApartGetsCopiesOnlyForADeletedEntry) {
    if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && command -v mdel >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.fat or mtools missing (scripts/install-deps.sh installs them)";
    const char* source = std::getenv("QUARRA_SOURCE_DIR");
    const fs::path pictures = fs::path(source ? source : QUARRA_SOURCE_DIR) / "tests/data/fragments";
    const std::vector<uint8_t> a = ReadAll(pictures / "dune_a.jpg"), b = ReadAll(pictures / "blinds_a.jpg");
    // The same card is built twice: once with both pictures live, once with A deleted afterwards.
    for (const bool deleteA : {false, true}) {
        SCOPED_TRACE(deleteA ? "A deleted" : "both live");
        char tmpl[] = "/tmp/quarra-fat32alt-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const fs::path dir = tmpl;
        // The destructor removes the temporary folder on every way out of the iteration, including
        // a failed assertion and the continue below.
        struct Remove {
            fs::path dir;
            ~Remove() { fs::remove_all(dir); }
        } remove{dir};
        const std::string img = (dir / "card.img").string();
        // A takes ceil(size / 512) one-sector clusters and the filler fills the rest of 65,536, so
        // with clusters given out in order B starts 65,536 clusters after A; a 10,000-byte A, for
        // instance, takes 20 clusters and the filler 65,516 × 512 bytes.
        const uint64_t filler = (0x10000 - (a.size() + 511) / 512) * 512;
        const std::string script =
            "set -e; cd '" + dir.string() + "'; export MTOOLS_SKIP_CHECK=1 TZ=UTC; " +
            "mkfs.fat --invariant -F 32 -s 1 -C card.img 40960; mcopy -i card.img '" + (pictures / "dune_a.jpg").string() +
            "' ::/A.JPG; head -c " + std::to_string(filler) + " /dev/zero > filler.bin; mcopy -i card.img filler.bin ::/FILLER.BIN; " +
            "mcopy -i card.img '" + (pictures / "blinds_a.jpg").string() + "' ::/B.JPG" +
            (deleteA ? "; mdel -i card.img ::/A.JPG" : "");
        // The bytes of the file system are read only after the script has finished; set -e makes
        // any failing step fail this assertion.
        ASSERT_EQ(std::system(("bash -c \"" + script + "\" >/dev/null 2>&1").c_str()), 0) << "the FAT32 recipe failed";

        CMemoryStorageDevice device(ReadAll(img), DevTypeVolume);
        FileSystemInfo info;
        ASSERT_TRUE(DetectFileSystem(info, device, 0));
        ASSERT_EQ(info.fileSystemType, int(FsTypeFat32));
        ScanSession session(GetSearchSettings());
        ASSERT_TRUE(session.OpenDevice(&device, VolumeSelection{info.fileSystemType}));
        ASSERT_TRUE(session.Start(ScanOptions{}));
        session.Wait();
        ASSERT_EQ(session.State(), SessionState::Ready);
        ASSERT_NE(session.Tree(), nullptr);

        std::vector<const CFileNode*> copies;
        const CFileNode* liveB = nullptr;
        for (const auto& [path, node] : test::PathMap(session.Tree())) {
            // Copies are recognised by "#2" in their path; B is the node whose path ends in
            // "/B.JPG".
            if (path.find("#2") != std::string::npos) copies.push_back(node);
            if (path.size() >= 6 && path.substr(path.size() - 6) == "/B.JPG") liveB = node;
        }
        ASSERT_NE(liveB, nullptr);
        // B's data must read back unchanged in both runs, guess or not.
        EXPECT_TRUE(ReadWhole(session, *liveB) == b);
        if (!deleteA) {
            // With both files live their chains are trusted, so no copy may appear.
            EXPECT_TRUE(copies.empty()) << "live files with intact chains";
            continue;
        }
        // The deleted A at cluster 3 is offered B's start as the place of its lost high word.
        ASSERT_EQ(copies.size(), 1u);
        // The one copy is a guess for the deleted A, so it carries both the RawAlt and the deleted
        // flags.
        const uint16_t state = copies[0]->GetFileProperties()->GetState();
        EXPECT_TRUE(state & FileStateRawAlt) << state;
        EXPECT_TRUE(state & FileStateDeleted) << state;
    }
}

}  // namespace
}  // namespace quarra
