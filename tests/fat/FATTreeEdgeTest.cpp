// Tree building over small hand-made FAT16 volumes, where each test sets the bytes that matter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "fat/FATBootSector.h"
#include "fat/FATDirectoryBuilder.h"
#include "fat/FATImages.h"
#include "model/FoundFileSet.h"
#include "model/NameRestoredState.h"
#include "model/SearchSettings.h"

namespace quarra {
namespace {
using namespace fattest;

// Stores v little-endian, low byte first, as every FAT on-disk field is laid out.
void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
// Same as Put16 for four bytes: byte i gets bits 8*i to 8*i+7.
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

// FAT16, one sector per cluster, 1 reserved sector, two FATs of 17 sectors, 512 root entries.
struct TinyFat16 {
    // 512 root entries of 32 bytes fill 16384 bytes, which is 32 sectors; 4200 clusters plus the
    // two reserved FAT entries take 4202*2 = 8404 bytes, which needs 17 sectors per FAT. 4200
    // clusters is above the well-known FAT12 limit of 4084, so the volume counts as FAT16 by its
    // cluster count.
    static constexpr uint32_t kFatSectors = 17, kRootSectors = 32, kClusters = 4200;
    // Boot sector, two FATs and the root directory come before the data area: 1 + 34 + 32 = 67, so
    // cluster 2 starts at sector 67.
    static constexpr uint32_t kDataStart = 1 + 2 * kFatSectors + kRootSectors;
    std::vector<uint8_t> bytes;
    // The image is zero-filled, so every FAT entry not set later reads as a free cluster and every
    // directory slot not written reads as the end of its directory.
    TinyFat16() : bytes(size_t(kDataStart + kClusters) * 512, 0) {
        uint8_t* b = bytes.data();
        b[0] = 0xEB;
        // These are the standard boot-sector fields: sectors per cluster at 0x0D, reserved sectors
        // at 0x0E, FAT count at 0x10, root entries at 0x11, 16-bit total sectors at 0x13 (67 +
        // 4200 = 4267) and sectors per FAT at 0x16.
        b[0x0D] = 1;
        Put16(b + 0x0E, 1);
        b[0x10] = 2;
        Put16(b + 0x11, 512);
        Put16(b + 0x13, uint16_t(kDataStart + kClusters));
        Put16(b + 0x16, kFatSectors);
        std::memcpy(b + 0x36, "FAT16   ", 8);
        // The boot-sector signature in the last two bytes of sector 0.
        b[0x1FE] = 0x55;
        b[0x1FF] = 0xAA;
        // FAT entries 0 and 1 are reserved and hold no cluster, so file clusters start at 2.
        SetFat(0, 0xFFF8);
        SetFat(1, 0xFFFF);
    }
    // Writes the same two-byte entry into both FAT copies, at sector 1 and sector 1 + 17 = 18, so
    // the two copies always agree.
    void SetFat(uint32_t cluster, uint16_t v) {
        for (uint32_t copy = 0; copy < 2; ++copy) Put16(&bytes[(1 + copy * kFatSectors) * 512 + cluster * 2], v);
    }
    // Links each listed cluster to the next one and ends the last with 0xFFFF. The clusters need
    // not be adjacent: {5, 6, 9} gives 5->6, 6->9, 9->end.
    void Chain(std::initializer_list<uint32_t> clusters) {
        const uint32_t* c = clusters.begin();
        for (size_t i = 0; i + 1 < clusters.size(); ++i) SetFat(c[i], uint16_t(c[i + 1]));
        SetFat(c[clusters.size() - 1], 0xFFFF);
    }
    // The root directory starts right after both FATs, at sector 35. Each 512-byte sector holds 16
    // entries of 32 bytes.
    uint8_t* Root(uint32_t slot) { return &bytes[(1 + 2 * kFatSectors) * 512 + slot * 32]; }
    // Cluster numbering starts at 2. For example, Cluster(40, 3) is sector 67 + 38 = 105, at byte
    // 96.
    uint8_t* Cluster(uint32_t cluster, uint32_t slot = 0) { return &bytes[(kDataStart + cluster - 2) * 512 + slot * 32]; }
    // Writes the "." and ".." entries into the folder's first two slots. A parent of 0 means the
    // root, as in FAT16.
    void SubDir(uint32_t cluster, uint32_t parent) {
        Entry(Cluster(cluster, 0), ".          ", 0x10, cluster, 0);
        Entry(Cluster(cluster, 1), "..         ", 0x10, parent, 0);
    }
    // The start cluster is split into a high word at 0x14 and a low word at 0x1A. The default date
    // packs year, month and day into the usual FAT bit fields, and tests pass other dates to order
    // entries by age.
    static void Entry(uint8_t* e, const char* name11, uint8_t attr, uint32_t cluster, uint32_t size,
                      uint16_t date = (44 << 9) | (5 << 5) | 1, uint16_t time = 0) {
        std::memcpy(e, name11, 11);
        e[0x0B] = attr;
        Put16(e + 0x14, uint16_t(cluster >> 16));
        Put16(e + 0x16, time);
        Put16(e + 0x18, date);
        Put16(e + 0x1A, uint16_t(cluster));
        Put32(e + 0x1C, size);
    }
    // The checksum long-name pieces carry of the 11 bytes of their short name.
    static uint8_t Checksum(const char* name11) {
        uint8_t sum = 0;
        // Rotates the running sum right by one bit, then adds the next name byte, over all 11
        // bytes of the short name.
        for (int i = 0; i < 11; ++i) sum = uint8_t((sum >> 1) + ((sum & 1) << 7) + uint8_t(name11[i]));
        return sum;
    }
    // Writes one long-name piece: attribute 0x0F, the checksum at 0x0D and 13 UTF-16 units at
    // fixed offsets. Text shorter than 13 units gets one 0 terminator and is then padded with
    // 0xFFFF; text longer than 13 units is cut off. Bit 0x40 in the sequence byte marks the piece
    // that comes first on disk and ends the name.
    static void LongName(uint8_t* e, uint8_t sequence, const std::u16string& text13, const char* shortName11) {
        static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        std::memset(e, 0, 32);
        e[0] = sequence;
        e[0x0B] = 0x0F;
        e[0x0D] = Checksum(shortName11);
        for (int i = 0; i < 13; ++i) Put16(e + kOffsets[i], i < int(text13.size()) ? text13[i] : (i == int(text13.size()) ? 0 : 0xFFFF));
    }
};

// Lets a unique_ptr free the whole subtree under the root through DeleteSubtree, not just the root
// node.
struct TreeDeleter {
    void operator()(CFileNode* n) const { DeleteSubtree(n); }
};
using Tree = std::unique_ptr<CFileSystemNode, TreeDeleter>;

// Opens the image through its own boot sector and builds the tree; the caller owns the result.
// includeExisting set to false asks for the deleted files alone.
Tree Build(TinyFat16& v, bool includeExisting = true, IDIRBuildCallback* callback = nullptr) {
    CMemoryStorageDevice dev(v.bytes);
    CFATSearchedPartitionInfo candidate;
    // This uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
    // functions that return void.
    EXPECT_TRUE(MakeOpenedVolumeCandidate(&dev, 0, candidate));
    return Tree(CFATDirectoryBuilder(callback, &dev).BuildFromBootSector(candidate, includeExisting));
}

// Lists each data run as a pair of start and length. A null node or a node with no run list gives
// an empty list, so a missing file fails the comparison instead of crashing.
std::vector<std::pair<int64_t, uint64_t>> Runs(CFileNode* node) {
    std::vector<std::pair<int64_t, uint64_t>> out;
    if (!node || !node->GetFileProperties()->GetDataRunList()) return out;
    for (const DataRun& r : node->GetFileProperties()->GetDataRunList()->GetRuns()) out.push_back({r.start, r.length});
    return out;
}

TEST(FATTreeExtents, ChainsGuessesAndLimits) {
    TinyFat16 v;
    // The chain 5->6->9 covers 1536 bytes, which is three clusters. Run starts are counted from
    // cluster 2, so this gives runs {3,2} and {7,1}.
    TinyFat16::Entry(v.Root(0), "CHAIN   JPG", 0x20, 5, 1536);
    v.Chain({5, 6, 9});
    // A deleted file at 20; cluster 21 now ends another file's chain, so the guess steps over it.
    TinyFat16::Entry(v.Root(1), "\xE5" "ELETED JPG", 0x20, 20, 1536);
    // Only cluster 21 is marked in use; cluster 20 and the clusters after 21 stay free for the
    // deleted file's guess.
    v.SetFat(21, 0xFFFF);
    // Here 20 clusters from 4190 would run past the last cluster, 4201, since clusters run from 2
    // to 4200 + 1.
    TinyFat16::Entry(v.Root(2), "TOOFAR  JPG", 0x20, 4190, 20 * 512);
    v.SetFat(4190, 0xFFFF);
    TinyFat16::Entry(v.Root(3), "SUB        ", 0x10, 40, 0);
    v.SetFat(40, 0xFFFF);
    v.SubDir(40, 0);
    // A file of size 0 that still names a cluster gets one run of length 0 at that cluster.
    TinyFat16::Entry(v.Cluster(40, 2), "ZERO    TXT", 0x20, 41, 0);
    v.SetFat(41, 0xFFFF);
    // Start cluster 0 means no data, so this file gets an empty run list.
    TinyFat16::Entry(v.Cluster(40, 3), "NOTHING TXT", 0x20, 0, 0);
    Tree root = Build(v);
    ASSERT_NE(root, nullptr);
    using R = std::vector<std::pair<int64_t, uint64_t>>;
    // Cluster 5 is run start 3, and cluster 9 is run start 7.
    EXPECT_EQ(Runs(Child(root.get(), u"CHAIN.JPG")), (R{{3, 2}, {7, 1}}));
    // Three clusters are needed. Cluster 20 gives run start 18; cluster 21 is skipped, so clusters
    // 22 and 23 give run {20,2}.
    EXPECT_EQ(Runs(Child(root.get(), u"#ELETED.JPG")), (R{{18, 1}, {20, 2}}));
    // A size reaching past the volume is not believed: the run ends with the last cluster, so the
    // file is saved as far as the volume holds it (and its believable size says so).
    CFileNode* tooFar = Child(root.get(), u"TOOFAR.JPG");
    ASSERT_NE(tooFar, nullptr);
    // Clusters 4190 through 4201 are 12 clusters, which is run {4188,12} and 12*512 bytes.
    EXPECT_EQ(Runs(tooFar), (R{{4188, 12}}));
    EXPECT_EQ(BelievableSize(*tooFar), 12u * 512);
    CFileNode* sub = Child(root.get(), u"SUB");
    EXPECT_EQ(Runs(Child(sub, u"ZERO.TXT")), (R{{39, 0}}));
    CFileNode* nothing = Child(sub, u"NOTHING.TXT");
    ASSERT_NE(nothing, nullptr);
    EXPECT_EQ(nothing->GetFileProperties()->GetDataRunList()->GetRunCount(), 0u);
}

TEST(FATTreeNames, LongNamesAndTheirFallback) {
    TinyFat16 v;
    // The long name here contains ':', and the test expects the file to be listed under its short
    // name instead.
    TinyFat16::LongName(v.Root(0), 0x41, u"a:b.jpg", "AB~1    JPG");
    TinyFat16::Entry(v.Root(1), "AB~1    JPG", 0x20, 5, 10);
    // A directory long enough for two batches, with a long name across the boundary.
    TinyFat16::Entry(v.Root(2), "BIG        ", 0x10, 100, 0);
    std::vector<uint32_t> chain;
    // The chain 100->101->...->229 gives 130 clusters of 16 slots each.
    for (uint32_t c = 100; c < 100 + 130; ++c) v.SetFat(c, uint16_t(c + 1));
    v.SetFat(229, 0xFFFF);
    v.SubDir(100, 0);
    // The piece marked last (0x42) sits in the final slot of cluster 227, and piece 1 sits in slot
    // 0 of cluster 228, so the name crosses a cluster boundary. Pieces are put together in
    // sequence order: "A long holida" followed by "y photo.jpg".
    TinyFat16::LongName(v.Cluster(227, 15), 0x42, u"y photo.jpg", "ALONGH~1JPG");
    TinyFat16::LongName(v.Cluster(228, 0), 0x01, u"A long holida", "ALONGH~1JPG");
    TinyFat16::Entry(v.Cluster(228, 1), "ALONGH~1JPG", 0x20, 300, 10);
    Tree root = Build(v);
    ASSERT_NE(root, nullptr);
    EXPECT_NE(Child(root.get(), u"AB~1.JPG"), nullptr);
    // On failure, the whole tree is printed to help diagnose the problem.
    EXPECT_NE(Child(Child(root.get(), u"BIG"), u"A long holiday photo.jpg"), nullptr) << Describe(root.get());
}

// A deleted camera picture's lost first letter comes back from the one prefix beside it that fits; two
// prefixes that fit (Canon's IMG_ and _MG_), none, a name that is already taken or a folder that is no
// camera folder keep the placeholder.
TEST(FATTreeNames, CameraFoldersGiveDeletedPicturesTheirFirstLetter) {
    TinyFat16 v;
    TinyFat16::Entry(v.Root(0), "DCIM       ", 0x10, 10, 0);
    v.SetFat(10, 0xFFFF);
    v.SubDir(10, 0);
    struct Folder {
        const char* name11;
        std::vector<const char*> entries;  // 11-byte short names; 0xE5 first: deleted
    };
    const Folder folders[] = {
        {"100CANON   ", {"IMG_0001JPG", "\xE5MG_0002JPG", "\xE5MG_0003CR2", "\xE5SC_0004JPG", "IMG_0005JPG"}},
        {"101CANON   ", {"IMG_0001JPG", "_MG_0002JPG", "\xE5MG_0003JPG"}},
        {"102_PANA   ", {"P1000001JPG", "\xE5" "1000002JPG", "\xE5" "1000003JPG", "P1000003JPG"}},
        {"\xE5" "03CANON   ", {"IMG_0001JPG", "\xE5MG_0002JPG"}},
        {"HOLIDAY    ", {"IMG_0001JPG", "\xE5MG_0002JPG"}},
    };
    // Each folder takes the next free cluster, and each of its entries takes the cluster after
    // that. Deleted names get no FAT entry, so their clusters stay free.
    uint32_t cluster = 20;
    for (size_t f = 0; f < std::size(folders); ++f) {
        const bool deleted = uint8_t(folders[f].name11[0]) == 0xE5;
        TinyFat16::Entry(v.Cluster(10, uint32_t(2 + f)), folders[f].name11, 0x10, cluster, 0);
        // A deleted folder keeps its cluster free in the FAT, but its "." and ".." entries are
        // still written.
        if (!deleted) v.SetFat(cluster, 0xFFFF);
        v.SubDir(cluster, 10);
        const uint32_t folderCluster = cluster++;
        for (size_t e = 0; e < folders[f].entries.size(); ++e) {
            const char* name = folders[f].entries[e];
            TinyFat16::Entry(v.Cluster(folderCluster, uint32_t(2 + e)), name, 0x20, cluster, 100);
            if (uint8_t(name[0]) != 0xE5) v.SetFat(cluster, 0xFFFF);
            ++cluster;
        }
    }
    Tree root = Build(v);
    ASSERT_NE(root, nullptr);
    CFileNode* dcim = Child(root.get(), u"DCIM");
    // This captures dcim by reference, so reassigning dcim later points the lambda at the
    // deleted-only tree. The bool is whether the name was marked restored.
    auto names = [&](const char16_t* folder) {
        std::map<std::u16string, bool> out;  // name -> marked as restored
        for (CFileNode* c = Child(dcim, folder) ? Child(dcim, folder)->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
            out[c->GetFileProperties()->GetName()] = (c->GetFileProperties()->GetState() & FileStateNameRestored) != 0;
        return out;
    };
    using Names = std::map<std::u16string, bool>;
    // In 100CANON, the live IMG_0001 and IMG_0005 leave only "IMG_" as a fitting prefix, so the
    // deleted 0002 and 0003 regain the I, even though 0003 has a different extension. "?SC_0004"
    // fits no prefix and keeps the '#'.
    EXPECT_EQ(names(u"100CANON"), (Names{{u"IMG_0001.JPG", false}, {u"IMG_0002.JPG", true}, {u"IMG_0003.CR2", true},
                                        {u"#SC_0004.JPG", false}, {u"IMG_0005.JPG", false}}));
    // Both "IMG_" and "_MG_" fit "?MG_", so the choice is ambiguous and the placeholder stays.
    EXPECT_EQ(names(u"101CANON"), (Names{{u"IMG_0001.JPG", false}, {u"_MG_0002.JPG", false}, {u"#MG_0003.JPG", false}}));
    // "P1000003.JPG" already exists, so the deleted 0003 keeps '#', while 0002 takes the P.
    EXPECT_EQ(names(u"102_PANA"), (Names{{u"P1000001.JPG", false}, {u"P1000002.JPG", true}, {u"#1000003.JPG", false},
                                        {u"P1000003.JPG", false}}));
    // The folder's own name keeps its placeholder, but the pictures inside it still regain their
    // letter.
    EXPECT_EQ(names(u"#03CANON"), (Names{{u"IMG_0001.JPG", false}, {u"IMG_0002.JPG", true}}));
    EXPECT_EQ(names(u"HOLIDAY"), (Names{{u"IMG_0001.JPG", false}, {u"#MG_0002.JPG", false}})) << Describe(root.get());

    // A tree of the deleted files alone: the live pictures it leaves out still tell the letter.
    Tree deleted = Build(v, false);
    ASSERT_NE(deleted, nullptr);
    dcim = Child(deleted.get(), u"DCIM");
    EXPECT_EQ(names(u"100CANON"), (Names{{u"IMG_0002.JPG", true}, {u"IMG_0003.CR2", true}, {u"#SC_0004.JPG", false}}));
    EXPECT_EQ(names(u"101CANON"), (Names{{u"#MG_0003.JPG", false}}));
}

// A null folder gives an empty list, and the names come in sibling order.
std::vector<std::u16string> ChildNames(CFileNode* folder) {
    std::vector<std::u16string> names;
    for (CFileNode* c = folder ? folder->GetFirstChild() : nullptr; c; c = c->GetNextSibling())
        names.push_back(c->GetFileProperties()->GetName());
    return names;
}

// A long name counts only when its pieces belong to the short entry after them: same checksum,
// sequence numbers counting down to 1 from the piece flagged last. Anything else, and stale pieces
// of names deleted before, must not end up in a name.
TEST(FATTreeNames, LongNamesMustBelongToTheirShortEntry) {
    using V = TinyFat16;
    static constexpr const char* kLive = "HOLIDA~1JPG";
    static constexpr const char* kGone = "\xE5" "OLIDA~1JPG";
    static constexpr const char* kPhoto = "\xE5" "HOTO   JPG";
    // Overwrites byte 0 with the deleted marker. In a long-name piece that byte is the sequence
    // number, so a deleted piece loses its sequence.
    auto deleted = [](uint8_t* e) { e[0] = 0xE5; };
    const struct {
        const char* what;
        std::function<void(V&)> fill;
        std::u16string name;
    } cases[] = {
        {"pieces in order", [](V& v) {
             // 0x42 flags the last piece with sequence 2, which is followed on disk by sequence 1.
             V::LongName(v.Root(0), 0x42, u"me.jpg", kLive);
             V::LongName(v.Root(1), 0x01, u"Holiday in Ro", kLive);
             V::Entry(v.Root(2), kLive, 0x20, 5, 10);
         }, u"Holiday in Rome.jpg"},
        {"one piece with another name's checksum", [](V& v) {
             // The checksum of one piece belongs to another short name, so the whole long name is
             // dropped.
             V::LongName(v.Root(0), 0x42, u"me.jpg", "OTHER   TXT");
             V::LongName(v.Root(1), 0x01, u"Holiday in Ro", kLive);
             V::Entry(v.Root(2), kLive, 0x20, 5, 10);
         }, u"HOLIDA~1.JPG"},
        {"no piece flagged last", [](V& v) {
             // Without the 0x40 flag, no piece starts the name.
             V::LongName(v.Root(0), 0x02, u"me.jpg", kLive);
             V::LongName(v.Root(1), 0x01, u"Holiday in Ro", kLive);
             V::Entry(v.Root(2), kLive, 0x20, 5, 10);
         }, u"HOLIDA~1.JPG"},
        {"sequence numbers swapped", [](V& v) {
             // The flag sits on sequence 1, followed by 2, so the sequence does not count down to
             // 1.
             V::LongName(v.Root(0), 0x41, u"Holiday in Ro", kLive);
             V::LongName(v.Root(1), 0x02, u"me.jpg", kLive);
             V::Entry(v.Root(2), kLive, 0x20, 5, 10);
         }, u"HOLIDA~1.JPG"},
        {"a stale deleted piece before a live name", [&](V& v) {
             // This piece is flagged last with sequence 2 but belongs to another name. Once marked
             // deleted, it must not be joined to the live name that follows.
             V::LongName(v.Root(0), 0x42, u"stale piece!!", "STALE   TXT");
             deleted(v.Root(0));
             V::LongName(v.Root(1), 0x41, u"photo.jpg", "PHOTO   JPG");
             V::Entry(v.Root(2), "PHOTO   JPG", 0x20, 5, 10);
         }, u"photo.jpg"},
        {"a live long name that is ..", [](V& v) {
             // A long name of ".." is rejected, and the short name is used instead.
             V::LongName(v.Root(0), 0x41, u"..", kLive);
             V::Entry(v.Root(1), kLive, 0x20, 5, 10);
         }, u"HOLIDA~1.JPG"},
        {"deleted, every piece with the checksum of the lost first byte", [&](V& v) {
             // The checksums are taken over kLive, but the entry holds kGone. The lost first byte
             // has to be found from the checksum before the pieces can match.
             V::LongName(v.Root(0), 0x42, u"me.jpg", kLive);
             V::LongName(v.Root(1), 0x01, u"Holiday in Ro", kLive);
             deleted(v.Root(0));
             deleted(v.Root(1));
             V::Entry(v.Root(2), kGone, 0x20, 5, 10);
         }, u"Holiday in Rome.jpg"},
        {"deleted, a stale piece of an older name before the name's last piece", [&](V& v) {
             // The name that matches is only piece 0x41, flagged last with sequence 1. The piece
             // before it has a different checksum and must not be added to it.
             V::LongName(v.Root(0), 0x42, u"xxxxxxxxxxxxx", "XXXXXX~1   ");
             V::LongName(v.Root(1), 0x41, u"photo.jpg", "PHOTO   JPG");
             deleted(v.Root(0));
             deleted(v.Root(1));
             V::Entry(v.Root(2), kPhoto, 0x20, 5, 10);
         }, u"photo.jpg"},
        {"deleted, the pieces of another deleted name only", [&](V& v) {
             V::LongName(v.Root(0), 0x41, u"zebra.png", "ZEBRA   PNG");
             deleted(v.Root(0));
             V::Entry(v.Root(1), kPhoto, 0x20, 5, 10);
         }, u"#HOTO.JPG"},
        {"deleted, checksum implies a first byte no short name has", [&](V& v) {
             // The only first byte that would make the checksum match is '+', and the test expects
             // it to be refused, so the placeholder stays.
             V::LongName(v.Root(0), 0x41, u"+hoto.jpg", "+HOTO   JPG");
             deleted(v.Root(0));
             V::Entry(v.Root(1), kPhoto, 0x20, 5, 10);
         }, u"#HOTO.JPG"},
    };
    // Each case gets a fresh volume, so no case sees entries left by another.
    for (const auto& c : cases) {
        TinyFat16 v;
        c.fill(v);
        Tree root = Build(v);
        ASSERT_NE(root, nullptr) << c.what;
        // Each case expects exactly one entry in the root, under the given name.
        EXPECT_EQ(ChildNames(root.get()), std::vector<std::u16string>{c.name}) << c.what << "\n" << Describe(root.get());
    }
}

// Entries no driver writes, "." or ".." away from a folder's first two slots or control bytes in
// the short name, still name files: they are listed under a safe name, and the folder is read on.
TEST(FATTreeNames, OddShortNamesAreListedUnderSafeNames) {
    TinyFat16 v;
    // ".." away from a folder's first two slots, used as a plain file, is listed as "__".
    TinyFat16::Entry(v.Root(0), "..         ", 0x20, 5, 10);
    // A control byte inside the short name becomes '_'.
    TinyFat16::Entry(v.Root(1), "A\x01" "B     TXT", 0x20, 6, 10);
    TinyFat16::Entry(v.Root(2), "SUB        ", 0x10, 40, 0);
    v.SetFat(40, 0xFFFF);
    v.SubDir(40, 0);
    // A "." entry in slot 2 is listed as "_", and reading continues with the entries after it.
    TinyFat16::Entry(v.Cluster(40, 2), ".          ", 0x10, 41, 0);
    v.SetFat(41, 0xFFFF);
    TinyFat16::Entry(v.Cluster(40, 3), "AFTER   TXT", 0x20, 7, 10);
    TinyFat16::Entry(v.Cluster(40, 4), "..         ", 0x10, 42, 0);
    v.SetFat(42, 0xFFFF);
    // Random bytes are still no entry: the other fields must pass the strict checks.
    TinyFat16::Entry(v.Cluster(40, 5), "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B", 0x20, 0, 10);
    TinyFat16::Entry(v.Cluster(40, 6), "LAST    TXT", 0x20, 8, 10);
    Tree root = Build(v);
    ASSERT_NE(root, nullptr);
    using Names = std::vector<std::u16string>;
    EXPECT_EQ(ChildNames(root.get()), (Names{u"__", u"A_B.TXT", u"SUB"})) << Describe(root.get());
    EXPECT_EQ(ChildNames(Child(root.get(), u"SUB")), (Names{u"_", u"AFTER.TXT", u"__", u"LAST.TXT"})) << Describe(root.get());
}

TEST(FATTreeFolders, TwoEntriesForOneFolderAndLoops) {
    TinyFat16 v;
    // Live and deleted entries for cluster 40: the live one stays.
    TinyFat16::Entry(v.Root(0), "\xE5" "LDNAME    ", 0x10, 40, 0);
    TinyFat16::Entry(v.Root(1), "LIVE       ", 0x10, 40, 0);
    v.SetFat(40, 0xFFFF);
    v.SubDir(40, 0);
    TinyFat16::Entry(v.Cluster(40, 2), "INSIDE  TXT", 0x20, 41, 10);
    v.SetFat(41, 0xFFFF);
    // Two deleted entries for cluster 50: the one written later stays.
    TinyFat16::Entry(v.Root(2), "\xE5" "ARLIER    ", 0x10, 50, 0, (40 << 9) | (1 << 5) | 1);
    TinyFat16::Entry(v.Root(3), "\xE5" "ATER      ", 0x10, 50, 0, (41 << 9) | (1 << 5) | 1);
    v.SubDir(50, 0);
    TinyFat16::Entry(v.Cluster(50, 2), "\xE5" "ONE    TXT", 0x20, 51, 10);
    // A deleted folder (60) whose child (61) names it again with a live entry: taking it over
    // would make the folder its own ancestor.
    TinyFat16::Entry(v.Root(4), "\xE5" "UTER      ", 0x10, 60, 0);
    // Only cluster 61 is marked in use; the deleted folder's cluster, 60, stays free.
    v.SetFat(61, 0xFFFF);
    v.SubDir(60, 0);
    TinyFat16::Entry(v.Cluster(60, 2), "INNER      ", 0x10, 61, 0);
    v.SubDir(61, 60);
    TinyFat16::Entry(v.Cluster(61, 2), "OUTER      ", 0x10, 60, 0, (45 << 9) | (1 << 5) | 1);  // written later
    TinyFat16::Entry(v.Cluster(61, 3), "FILE    TXT", 0x20, 62, 10);
    v.SetFat(62, 0xFFFF);
    Tree root = Build(v);
    ASSERT_NE(root, nullptr);
    // The deleted entry for cluster 40 gives way to the live entry, so it is not listed.
    EXPECT_EQ(Child(root.get(), u"#LDNAME"), nullptr);
    EXPECT_NE(Child(Child(root.get(), u"LIVE"), u"INSIDE.TXT"), nullptr);
    EXPECT_EQ(Child(root.get(), u"#ARLIER"), nullptr);
    EXPECT_NE(Child(Child(root.get(), u"#ATER"), u"#ONE.TXT"), nullptr) << Describe(root.get());
    CFileNode* inner = Child(Child(root.get(), u"#UTER"), u"INNER");
    ASSERT_NE(inner, nullptr);
    EXPECT_NE(Child(inner, u"FILE.TXT"), nullptr);
    // The later live entry OUTER is not taken, because it points back to 60, an ancestor of INNER.
    EXPECT_EQ(Child(inner, u"OUTER"), nullptr);
}

// Cancels at the n-th poll.
class CancelAfter : public IDIRBuildCallback {
public:
    // The value is the number of polls that return 0.
    explicit CancelAfter(int polls) : m_left(polls) {}
    int BeginStage(const std::u16string&, int64_t) override { return 0; }
    int Advance(int64_t) override { return 0; }
    // Records every position reported, so the test can check that they never go backwards.
    int SetPosition(int64_t p) override { positions.push_back(p); return 0; }
    int FinishStage() override { return 0; }
    // With polls = 3, the first three polls return 0 and the fourth returns -1.
    int Poll() override { return --m_left < 0 ? -1 : 0; }
    std::u16string GetText(int) override { return {}; }
    std::vector<int64_t> positions;

private:
    int m_left;
};

TEST(FATTreeProgress, CancelDiscardsTheTree) {
    QUARRA_LOAD_FAT_IMAGE(img, "fat16");
    CMemoryStorageDevice dev(img.bytes);
    CFATSearchedPartitionInfo candidate;
    ASSERT_TRUE(MakeOpenedVolumeCandidate(&dev, 0, candidate));
    // 1 << 30 polls is more than any build here will make, so this callback never cancels.
    CancelAfter never(1 << 30);
    Tree whole(BuildFromBootSector(&never, candidate, &dev, true));
    ASSERT_NE(whole, nullptr);
    EXPECT_FALSE(never.positions.empty());
    EXPECT_TRUE(std::is_sorted(never.positions.begin(), never.positions.end()));
    CancelAfter soon(3);
    // Once a poll returns -1, the partial tree is discarded and the build returns null.
    EXPECT_EQ(BuildFromBootSector(&soon, candidate, &dev, true), nullptr);
}

TEST(FATTreeFullScan, MisplacedDirectorySectorsAreIgnoredAndFreeClustersCarved) {
    TinyFat16 v;
    v.SubDir(60, 0);
    TinyFat16::Entry(v.Cluster(60, 2), "GOOD    JPG", 0x20, 61, 600);
    v.SubDir(70, 0);
    TinyFat16::Entry(v.Cluster(70, 2), "HIDDEN  JPG", 0x20, 71, 600);
    CMemoryStorageDevice dev(v.bytes);
    // Only the geometry is given by hand. No root or FAT is read, so the volume is rebuilt from
    // found directory sectors alone.
    CFATSearchedPartitionInfo candidate;  // known from folders only: no root, no FAT
    candidate.FileSystemType = FATType16;
    candidate.SectorsPerCluster = 1;
    candidate.DataStartSector = TinyFat16::kDataStart;
    candidate.PartitionStartSector = 0;
    candidate.TotalSectors = TinyFat16::kDataStart + TinyFat16::kClusters;
    candidate.EvidenceFlags = FATEvidenceFolder;
    FATFoundDirectorySectors sectors;
    // Maps a sector to the folder cluster and parent cluster found there. Sector kDataStart + 58
    // is cluster 60, which matches.
    sectors[TinyFat16::kDataStart + 58] = {60, 0};
    // Sector kDataStart + 68 is cluster 70, but the entry claims 71. Because of that mismatch, the
    // sector is not used and HIDDEN.JPG is not listed.
    sectors[TinyFat16::kDataStart + 68] = {71, 0};  // says cluster 71 but lies at 70
    CFoundFileSet carved;
    // These are carved starts at cluster 61, which GOOD.JPG owns, and at cluster 502, which is
    // free.
    for (uint64_t sector : {TinyFat16::kDataStart + 59ull, TinyFat16::kDataStart + 500ull}) {
        auto info = std::make_unique<CRawFileInfo>();
        info->startSector = sector;
        info->size = 600;
        info->typeId = 32;
        carved.Insert(std::move(info));
    }
    SearchSettings& settings = GetSearchSettings();
    const auto savedTypes = settings.RawTypeSelection;
    settings.RawTypeSelection = {32};
    Tree root(BuildFromFullScan(nullptr, sectors, candidate, &carved, &dev, 1));
    // The global setting is restored before any assertion, so a failing check cannot leave it
    // changed for later tests.
    settings.RawTypeSelection = savedTypes;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::u16string(root->GetFileProperties()->GetName()), u"2 FAT16");
    std::string tree = Describe(root.get());
    EXPECT_NE(tree.find("GOOD.JPG"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("HIDDEN.JPG"), std::string::npos) << tree;
    // Only the carved file in a free cluster is listed; GOOD.JPG's cluster is in use.
    CFileNode* raw = Child(root.get(), u"Raw Files");
    ASSERT_NE(raw, nullptr) << tree;
    ASSERT_NE(raw->GetFirstChild(), nullptr);
    // There is exactly one carved file under the first group in "Raw Files".
    EXPECT_EQ(raw->GetFirstChild()->GetFirstChild()->GetNextSibling(), nullptr) << tree;
}

// A deleted entry whose size reads 0xFFFFFFFE would claim every free cluster behind its start: not
// believed, it claims none, the pictures carved there are listed, and the picture carved at its own
// start gives it its size.
TEST(FATTreeFullScan, AnImpossibleDeletedSizeHidesNoCarvedPicture) {
    TinyFat16 v;
    // At 512 bytes per cluster, 0xFFFFFFFE bytes would span far more clusters than the volume has.
    TinyFat16::Entry(v.Root(0), "\xE5IG     JPG", 0x20, 50, 0xFFFFFFFE);
    TinyFat16::Entry(v.Root(1), "LIVE    BIN", 0x20, 51, 512);
    v.SetFat(51, 0xFFFF);
    TinyFat16::Entry(v.Root(2), "\xE5MALL   JPG", 0x20, 300, 900);  // a believable size claims its clusters
    CMemoryStorageDevice dev(v.bytes);
    CFATSearchedPartitionInfo candidate;
    ASSERT_TRUE(MakeOpenedVolumeCandidate(&dev, 0, candidate));
    CFoundFileSet carved;
    // Each carved picture starts at the first sector of its cluster: kDataStart + cluster - 2.
    for (auto [cluster, size] : {std::pair<uint64_t, uint64_t>{50, 1200}, {60, 600}, {100, 300}, {300, 900}}) {
        auto info = std::make_unique<CRawFileInfo>();
        info->startSector = TinyFat16::kDataStart + cluster - 2;
        info->size = size;
        info->typeId = 32;
        carved.Insert(std::move(info));
    }
    SearchSettings& settings = GetSearchSettings();
    const auto savedTypes = settings.RawTypeSelection;
    settings.RawTypeSelection = {32};
    Tree root(BuildFromFullScan(nullptr, FATFoundDirectorySectors{}, candidate, &carved, &dev, 1));
    settings.RawTypeSelection = savedTypes;
    ASSERT_NE(root, nullptr);
    using R = std::vector<std::pair<int64_t, uint64_t>>;
    CFileNode* big = Child(root.get(), u"#IG.JPG");
    ASSERT_NE(big, nullptr) << Describe(root.get());
    // The carved picture at cluster 50 supplies 1200 bytes, which needs three clusters of 512
    // bytes.
    EXPECT_EQ(big->GetFileProperties()->GetSize(), 1200u);
    // Cluster 50 gives run {48,1}. Cluster 51 is live, so the file continues at clusters 52 and
    // 53, which is run {50,2}.
    EXPECT_EQ(Runs(big), (R{{48, 1}, {50, 2}}));  // around the live file at 51
    // A size of 900 bytes needs two clusters, 300 and 301, which is run {298,2}.
    EXPECT_EQ(Runs(Child(root.get(), u"#MALL.JPG")), (R{{298, 2}}));
    // The pictures at 60 and 100 are carved; those at 50 and 300 are the deleted files themselves.
    std::vector<uint64_t> listed;
    // A depth-first walk under "Raw Files" that collects the size of every node that is not a
    // directory.
    std::vector<CFileNode*> stack{Child(root.get(), u"Raw Files")};
    ASSERT_NE(stack[0], nullptr) << Describe(root.get());
    while (!stack.empty()) {
        CFileNode* n = stack.back();
        stack.pop_back();
        for (CFileNode* c = n->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
        if (!(n->GetFileProperties()->GetAttributes() & FileAttrDirectory)) listed.push_back(n->GetFileProperties()->GetSize());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<uint64_t>{300, 600})) << Describe(root.get());
}

TEST(FATTreeFullScan, NumberedFoldersCountOnAcrossBuilds) {
    TinyFat16 v;
    // The ".." entry points to cluster 1234, where no folder is found, so this folder goes under
    // "LOST DIR" with a numbered name.
    v.SubDir(60, 1234);  // parent unknown: a numbered folder under the lost folder
    TinyFat16::Entry(v.Cluster(60, 2), "A       JPG", 0x20, 61, 10);
    CMemoryStorageDevice dev(v.bytes);
    CFATSearchedPartitionInfo candidate;
    candidate.FileSystemType = FATType16;
    candidate.SectorsPerCluster = 1;
    candidate.DataStartSector = TinyFat16::kDataStart;
    candidate.TotalSectors = TinyFat16::kDataStart + TinyFat16::kClusters;
    candidate.EvidenceFlags = FATEvidenceFolder;
    FATFoundDirectorySectors sectors{{TinyFat16::kDataStart + 58, {60, 1234}}};
    // Each call runs a new build over the same inputs and reads the number after "DIR" in the
    // first lost folder's name. It returns -1 if there is no such folder or the name does not
    // start with "DIR".
    auto numberOf = [&] {
        Tree root(BuildFromFullScan(nullptr, sectors, candidate, nullptr, &dev, 0));
        CFileNode* lost = root ? Child(root.get(), u"LOST DIR") : nullptr;
        EXPECT_NE(lost, nullptr) << (root ? Describe(root.get()) : "no tree");
        if (!lost || !lost->GetFirstChild()) return -1;
        EXPECT_EQ(lost->GetFileProperties()->GetState(), 0x09);
        const std::string name = Utf8(lost->GetFirstChild()->GetFileProperties()->GetName());
        return name.rfind("DIR", 0) == 0 ? std::stoi(name.substr(3)) : -1;
    };
    const int first = numberOf(), second = numberOf();
    EXPECT_GE(first, 0);
    // The number goes up by one between builds, so the counter outlives each tree.
    EXPECT_EQ(second, first + 1);
}

}  // namespace
}  // namespace quarra

namespace quarra {
namespace {
using namespace fattest;

TEST(FATTreeFullScan, DeletedFat32FolderPairsWithTheFolderItsClusterLostTheHighWordOf) {
    const uint64_t dataStart = 100;
    // 0x10005 & 0xFFFF = 5. A deleted entry that stores only the low word points at cluster 5, so
    // the builder has to restore the high word from the folder it finds at 0x10005.
    const uint32_t folderCluster = 0x10005;
    std::vector<uint8_t> bytes((dataStart + folderCluster + 8) * 512, 0);
    auto at = [&](uint32_t cluster, uint32_t slot) { return &bytes[(dataStart + cluster - 2) * 512 + slot * 32]; };
    // Cluster 2 holds the root, matching candidate.Root. Entry() writes 5 >> 16 = 0 into the high
    // word.
    TinyFat16::Entry(at(2, 0), "\xE5" "ICS       ", 0x10, folderCluster & 0xFFFF, 0);  // deleted: high word gone
    TinyFat16::Entry(at(folderCluster, 0), ".          ", 0x10, folderCluster, 0);
    TinyFat16::Entry(at(folderCluster, 1), "..         ", 0x10, 0, 0);
    TinyFat16::Entry(at(folderCluster, 2), "PHOTO   JPG", 0x20, folderCluster + 1, 100);
    CMemoryStorageDevice dev(std::move(bytes));
    CFATSearchedPartitionInfo candidate;  // a backup boot sector gave the geometry; no FAT copy usable
    candidate.FileSystemType = FATType32;
    candidate.SectorsPerCluster = 1;
    candidate.DataStartSector = dataStart;
    candidate.TotalSectors = dev.GetSectorCount();
    candidate.Root = 2;
    candidate.EvidenceFlags = FATEvidenceBackup32;
    // The only found directory sector is the folder at 0x10005, whose parent is the root.
    FATFoundDirectorySectors sectors{{dataStart + folderCluster - 2, {folderCluster, 0}}};
    Tree root(BuildFromFullScan(nullptr, sectors, candidate, nullptr, &dev, 0));
    ASSERT_NE(root, nullptr);
    CFileNode* folder = Child(root.get(), u"#ICS");
    ASSERT_NE(folder, nullptr) << Describe(root.get());
    EXPECT_NE(Child(folder, u"PHOTO.JPG"), nullptr) << Describe(root.get());
    // The root has exactly one child, so the found folder is paired with "#ICS" and not listed a
    // second time.
    EXPECT_EQ(root->GetFirstChild()->GetNextSibling(), nullptr) << Describe(root.get());
}

}  // namespace
}  // namespace quarra
