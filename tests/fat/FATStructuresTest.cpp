/*
 * Tests the FAT building blocks one at a time: the boot-sector type decision and geometry,
 * recognition of a table's first sector, and directory-entry names, validity and times. It also
 * tests FAT tables read from a memory device. Each test builds raw bytes with little-endian
 * helpers, changes one field per case, and streams the case description into failure messages. The
 * table tests build a FAT16 copy at sector 0 from cluster/value pairs, so chains, loops and
 * cross-links are set up directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fat/FATBootSector.h"
#include "fat/FATDirEntry.h"
#include "fat/FATTable.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

void Put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void Put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i)); }

// A plausible FAT12/16 boot sector; tests change single fields.
std::vector<uint8_t> SmallBoot(const char* typeText, uint16_t rootEntries, uint16_t fatSectors) {
    // Fields at BPB offsets: 4 sectors per cluster at 0x0D, 1 reserved sector at 0x0E, 2 FATs at
    // 0x10 and root entries at 0x11. Then come 20000 total sectors at 0x13, sectors per FAT at
    // 0x16, the type text at 0x36 and the 0x55 0xAA signature.
    std::vector<uint8_t> s(512, 0);
    s[0] = 0xEB;
    s[0x0D] = 4;
    Put16(&s[0x0E], 1);
    s[0x10] = 2;
    Put16(&s[0x11], rootEntries);
    Put16(&s[0x13], 20000);
    Put16(&s[0x16], fatSectors);
    std::memcpy(&s[0x36], typeText, 8);
    s[0x1FE] = 0x55;
    s[0x1FF] = 0xAA;
    return s;
}

std::vector<uint8_t> Fat32Boot(const char* typeText) {
    // FAT32 layout: 1 sector per cluster, 32 reserved sectors and 2 FATs. It has 140000 total
    // sectors at 0x20, 1100 sectors per FAT at 0x24, root cluster 2 at 0x2C and the type text at
    // 0x52.
    std::vector<uint8_t> s(512, 0);
    s[0] = 0xEB;
    s[0x0D] = 1;
    Put16(&s[0x0E], 32);
    s[0x10] = 2;
    Put32(&s[0x20], 140000);
    Put32(&s[0x24], 1100);
    Put32(&s[0x2C], 2);
    std::memcpy(&s[0x52], typeText, 8);
    s[0x1FE] = 0x55;
    s[0x1FF] = 0xAA;
    return s;
}

TEST(FATBootSector, TypeDecisionFollowsEveryCondition) {
    struct Case { std::vector<uint8_t> sector; int type; const char* what; };
    // The cases pin the rules down: the type text is compared without case, and FAT12 allows at
    // most 200 FAT sectors. Root entries must be a multiple of 16 from 224 to 2048. One FAT, 3
    // sectors per cluster or a missing signature give an unknown type.
    std::vector<Case> cases = {
        {SmallBoot("FAT12   ", 512, 200), FATType12, "FAT12 with 200 FAT sectors"},
        {SmallBoot("FAT12   ", 512, 201), FATTypeUnknown, "FAT12 text with 201 FAT sectors"},
        {SmallBoot("FAT16   ", 512, 201), FATType16, "same sector with the FAT16 text"},
        {SmallBoot("fat16   ", 224, 20), FATType16, "lower-case text, 224 root entries"},
        {SmallBoot("FAT16   ", 500, 20), FATTypeUnknown, "root entries not a multiple of 16"},
        {SmallBoot("FAT16   ", 2064, 20), FATTypeUnknown, "root entries above 2048"},
        {SmallBoot("FAT16   ", 208, 20), FATTypeUnknown, "root entries below 224"},
        {SmallBoot("FAT     ", 512, 20), FATTypeUnknown, "other type text"},
        {Fat32Boot("FAT32   "), FATType32, "FAT32"},
        {Fat32Boot("fat32   "), FATType32, "FAT32 text in lower case"},
    };
    auto oneFat = SmallBoot("FAT16   ", 512, 20);
    oneFat[0x10] = 1;
    cases.push_back({oneFat, FATTypeUnknown, "one FAT"});
    auto oddCluster = SmallBoot("FAT16   ", 512, 20);
    oddCluster[0x0D] = 3;
    cases.push_back({oddCluster, FATTypeUnknown, "3 sectors per cluster"});
    auto noSignature = Fat32Boot("FAT32   ");
    noSignature[0x1FF] = 0;
    cases.push_back({noSignature, FATTypeUnknown, "no signature"});
    for (const auto& c : cases) EXPECT_EQ(CFATBootSector(c.sector.data()).Type(), c.type) << c.what;
}

TEST(FATBootSector, AccessorsAndPositions) {
    auto s = SmallBoot("FAT16   ", 512, 20);
    Put16(&s[0x13], 0);
    Put32(&s[0x20], 70000);
    CFATBootSector b16(s.data());
    EXPECT_EQ(b16.TotalSectors(), 70000u);  // 32-bit field when the 16-bit one is 0
    // The root directory follows 1 reserved sector and 2 × 20 FAT sectors: 100 + 1 + 40 = 141.
    // Then 512 root entries of 32 bytes add 32 sectors, so data starts at 173.
    EXPECT_EQ(b16.RootDirSector(100), 100u + 1 + 40);
    EXPECT_EQ(b16.FirstDataSector(100), 100u + 1 + 40 + 32);
    EXPECT_EQ(ClusterToSector(100, b16, 2), 173u);
    // Clusters count from 2: cluster 5 lies 3 clusters of 4 sectors past 173, and clusters 0 and 1
    // have no sector.
    EXPECT_EQ(ClusterToSector(100, b16, 5), 173u + 12);
    EXPECT_EQ(ClusterToSector(100, b16, 1), kNoSector);
    EXPECT_EQ(ClusterToSector(100, b16, 0), kNoSector);

    auto t = Fat32Boot("FAT32   ");
    CFATBootSector b32(t.data());
    EXPECT_EQ(b32.RootCluster(), 2u);
    // 2048 plus 32 reserved sectors plus 2 × 1100 FAT sectors, with no root-directory sectors
    // before the data.
    EXPECT_EQ(b32.FirstDataSector(2048), 2048u + 32 + 2200);
    // Sizes are 64-bit: a far cluster does not wrap.
    EXPECT_EQ(ClusterToSector(uint64_t(1) << 40, b32, 0xFFFFFFF0u), (uint64_t(1) << 40) + 2232 + 0xFFFFFFEEull);

    // With one FAT the type is unknown, so the FAT size and cluster positions are withheld.
    s[0x10] = 1;
    CFATBootSector unknown(s.data());
    EXPECT_EQ(unknown.SectorsPerFAT(), 0u);
    EXPECT_EQ(ClusterToSector(0, unknown, 5), kNoSector);
}

TEST(FATTableStart, RecognisesEachWidthAndMediaByte) {
    struct Case { std::vector<uint8_t> head; bool fat; };
    // Each case gives the first eight bytes of a sector and the rest is zero. The rejected heads
    // have media byte 0xEF, or 0xFE in the second byte.
    const Case cases[] = {
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true},   // FAT32
        {{0xF8, 0xFF, 0xFF, 0x0F, 0xF8, 0xFF, 0xFF, 0xFF}, true},   // FAT32, other end marker
        {{0xF0, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F}, true},   // media F0 reads as FAT12 form
        {{0xF8, 0xFF, 0xFF, 0xFF, 0x03, 0x00, 0x04, 0x00}, true},   // FAT16
        {{0xF0, 0xFF, 0xFF, 0x03, 0x40, 0x00, 0x05, 0x60}, true},   // FAT12 floppy
        {{0xEF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, false},
        {{0xF8, 0xFE, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, false},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> s(512, 0);
        std::copy(c.head.begin(), c.head.end(), s.begin());
        EXPECT_EQ(IsFATTableStart(s.data()), c.fat) << int(c.head[0]) << " " << int(c.head[3]);
    }
}

std::vector<uint8_t> Entry(const char* name11, uint8_t attr, uint32_t cluster, uint32_t size) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    e[0x0B] = attr;
    Put16(&e[0x14], uint16_t(cluster >> 16));
    Put16(&e[0x1A], uint16_t(cluster));
    Put32(&e[0x1C], size);
    return e;
}

TEST(FATDirEntry, ShortNameTexts) {
    // Trailing spaces are dropped from both parts, and the dot appears only when an extension
    // remains.
    EXPECT_EQ(CFATDirEntry(Entry("README  TXT", 0x20, 3, 1).data()).ShortNameText(false), u"README.TXT");
    EXPECT_EQ(CFATDirEntry(Entry("MAKEFILE   ", 0x20, 3, 1).data()).ShortNameText(false), u"MAKEFILE");
    EXPECT_EQ(CFATDirEntry(Entry("DATA       ", 0x08, 0, 0).data()).ShortNameText(true), u"DATA");
    // A label joins base and extension without a dot and keeps inner spaces: "MY DISK" and "X".
    EXPECT_EQ(CFATDirEntry(Entry("MY DISK X  ", 0x08, 0, 0).data()).ShortNameText(true), u"MY DISKX");
    EXPECT_EQ(CFATDirEntry(Entry("\xE5OO     TXT", 0x20, 3, 1).data()).ShortNameText(false), u"#OO.TXT");
    auto latin = Entry("CAF\x90    JPG", 0x20, 3, 1);
    EXPECT_EQ(CFATDirEntry(latin.data()).ShortNameText(false), u"CAF\u0090.JPG");
}

// Windows keeps an all-lower-case base or extension in the short entry with two flags (byte 12).
TEST(FATDirEntry, ShortNameCaseFlags) {
    const struct {
        uint8_t flags;
        const char16_t* text;
    } cases[] = {{0x00, u"IMG_12.HEI"}, {0x08, u"img_12.HEI"}, {0x10, u"IMG_12.hei"}, {0x18, u"img_12.hei"}};
    // Flag 0x08 lowers the base and 0x10 lowers the extension.
    for (const auto& c : cases) {
        auto e = Entry("IMG_12  HEI", 0x20, 3, 1);
        e[12] = c.flags;
        EXPECT_EQ(CFATDirEntry(e.data()).ShortNameText(false), c.text) << int(c.flags);
    }
    auto deleted = Entry("\xE5MG_12  HEI", 0x20, 3, 1);
    deleted[12] = 0x18;
    // The deleted marker still reads as '#', and the rest is lowered.
    EXPECT_EQ(CFATDirEntry(deleted.data()).ShortNameText(false), u"#mg_12.hei");
    // A volume label keeps its letters as written.
    auto label = Entry("PHOTOS     ", 0x08, 0, 0);
    label[12] = 0x18;
    EXPECT_EQ(CFATDirEntry(label.data()).ShortNameText(true), u"PHOTOS");
}

TEST(FATDirEntry, LongNamePieceStopsAtZero) {
    // The buffer is filled with 0xFF, so only the zero placed later can end the piece early.
    std::vector<uint8_t> e(32, 0xFF);
    e[0x0B] = 0x0F;
    const char16_t text[13] = {u'a', u'b', u'c', u'd', u'e', u'f', u'g', u'h', u'i', u'j', u'k', u'\u00e9', u'm'};
    // The 13 UTF-16 units of a long-name slot lie at offsets 1–10, 14–25 and 28–31.
    const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) Put16(&e[offsets[i]], text[i]);
    EXPECT_EQ(CFATDirEntry(e.data()).LongNamePiece(), u"abcdefghijk\u00e9m");
    // A zero in the seventh unit, at offset 16, cuts the piece to the first six.
    Put16(&e[16], 0);
    EXPECT_EQ(CFATDirEntry(e.data()).LongNamePiece(), u"abcdef");
}

TEST(FATDirEntry, Validity) {
    // The first field toggles the date test and the second the time test, as the bad-month and
    // bad-time cases show.
    const FATEntryChecks on{true, true}, off{false, false};
    struct Case { std::vector<uint8_t> e; bool strict; bool valid; const char* what; };
    // Strict mode adds the cluster/size agreement: a file with a size needs a cluster, and an
    // empty file must have none.
    std::vector<Case> cases = {
        {Entry("FILE    TXT", 0x20, 0, 100), true, false, "file with size and no cluster"},
        {Entry("FILE    TXT", 0x20, 7, 0), true, false, "empty file with a cluster"},
        {Entry("FILE    TXT", 0x20, 7, 0), false, true, "same, not strict"},
        {Entry("DIR        ", 0x10, 7, 0), true, true, "directory with a cluster"},
        {Entry("DIR        ", 0x10, 0x10007, 5), true, false, "directory with size and a high cluster word"},
        {Entry("FILE    TXT", 0x60, 7, 5), false, false, "reserved attribute bit"},
        {Entry(" ILE    TXT", 0x20, 7, 5), false, false, "name starts with a space"},
        {Entry("FI?E    TXT", 0x20, 7, 5), false, false, "wildcard in name"},
        {Entry("FILE    TX\x19", 0x20, 7, 5), false, false, "control byte"},
        {Entry("FI\x1A""E    TXT", 0x20, 7, 5), false, true, "0x1A is accepted"},
        {Entry("\xE5ILE    TXT", 0x20, 7, 5), true, true, "deleted entry"},
        {Entry(" LABEL     ", 0x08, 0, 0), false, true, "labels skip the name test"},
    };
    for (const auto& c : cases) EXPECT_EQ(CFATDirEntry(c.e.data()).IsValid(c.strict, on), c.valid) << c.what;

    auto badMonth = Entry("FILE    TXT", 0x20, 7, 5);
    // Year 10, month 13, day 1: the month is out of range.
    Put16(&badMonth[0x18], (10 << 9) | (13 << 5) | 1);
    EXPECT_FALSE(CFATDirEntry(badMonth.data()).IsValid(true, on));
    EXPECT_TRUE(CFATDirEntry(badMonth.data()).IsValid(true, off));
    auto badTime = Entry("FILE    TXT", 0x20, 7, 5);
    Put16(&badTime[0x0E], (24 << 11));
    EXPECT_FALSE(CFATDirEntry(badTime.data()).IsValid(true, on));
    EXPECT_TRUE(CFATDirEntry(badTime.data()).IsValid(true, FATEntryChecks{true, false}));
}

TEST(FATDirEntry, DosTimes) {
    // 2024-02-29 13:45:58
    const uint16_t date = (44 << 9) | (2 << 5) | 29, time = (13 << 11) | (45 << 5) | 29;
    EXPECT_EQ(DosDateTimeToFileTime(date, time), 133536879580000000ull);
    EXPECT_EQ(DosDateTimeToFileTime((1 << 9) | (2 << 5) | 29, 0), 0u);  // 1981 is no leap year
    EXPECT_EQ(DosDateTimeToFileTime(0, 0), 0u);
    EXPECT_EQ(DosDateTimeToFileTime(date, 30), 0u);  // 60 seconds
}

// A device holding one FAT copy at sector 0 built from a list of entries.
CMemoryStorageDevice Fat16Device(uint32_t sectors, const std::vector<std::pair<uint32_t, uint16_t>>& entries) {
    // Bytes 0 to 3 hold entries 0 and 1 as F8 FF FF FF. Entry i is the little-endian word at byte
    // i × 2.
    std::vector<uint8_t> bytes(size_t(sectors) * 512, 0);
    Put32(&bytes[0], 0xFFFFFFF8);
    for (auto [i, v] : entries) Put16(&bytes[size_t(i) * 2], v);
    return CMemoryStorageDevice(std::move(bytes));
}

TEST(FATTable, Fat16PlausibilityScans) {
    struct Case { std::vector<std::pair<uint32_t, uint16_t>> entries; bool valid; const char* what; };
    // 12 sectors hold 12 × 512 / 2 = 3072 entries. A chain is accepted whatever order its entries
    // lie in.
    const Case cases[] = {
        {{{2, 3}, {3, 4}, {4, 0xFFFF}, {5, 0xFFF7}}, true, "chain and a bad cluster"},
        {{{5, 3100}}, false, "pointer past the table of 3072 entries"},
        {{{5, 1}}, false, "pointer to cluster 1"},
        {{{5, 5}}, false, "cluster pointing to itself"},
        {{{2, 3}, {4, 3}, {3, 0xFFFF}}, false, "cross-linked chains"},
        {{{2, 3}, {3, 2}}, false, "two-cluster loop"},
        {{{9, 7}, {7, 8}, {8, 0xFFF8}}, true, "chain whose head lies after its body"},
        {{{9, 7}, {7, 8}, {8, 9}}, false, "loop entered from above"},
    };
    for (const auto& c : cases) {
        auto dev = Fat16Device(12, c.entries);
        EXPECT_EQ(CreateFATTable(&dev, FATType16, 0, 12) != nullptr, c.valid) << c.what;
    }
}

TEST(FATTable, LoopOfEveryClusterIsRejectedQuickly) {
    // A hostile table in which every cluster points to the one before it and cluster 2 to the last.
    std::vector<std::pair<uint32_t, uint16_t>> entries;
    // Clusters 3 to 0xFFF6 each point to the one below, and cluster 2 ends the chain: one long
    // chain, which is accepted. 256 sectors hold 65536 entries.
    for (uint32_t i = 3; i <= 0xFFF6; ++i) entries.push_back({i, uint16_t(i - 1)});
    entries.push_back({2, 0xFFFF});
    auto good = Fat16Device(256, entries);
    EXPECT_NE(CreateFATTable(&good, FATType16, 0, 256), nullptr);
    // Replacing the last pair, cluster 2's end mark, with 0xFFF6 closes a loop through all these
    // clusters.
    entries.back() = {2, 0xFFF6};
    auto bad = Fat16Device(256, entries);
    EXPECT_EQ(CreateFATTable(&bad, FATType16, 0, 256), nullptr);
}

TEST(FATTable, EntryDecodingAtTheEdges) {
    std::vector<uint8_t> b12(512, 0);
    b12[0] = 0xF8; b12[1] = 0xFF; b12[2] = 0xFF;
    // entry 2 = 0x003, entry 3 = 0xFFF, entry 4 = 0xFF8
    b12[3] = 0x03; b12[4] = 0xF0; b12[5] = 0xFF; b12[6] = 0xF8; b12[7] = 0x0F;
    b12[510] = 0x21; b12[511] = 0x43;  // entry 340 (even): low 12 bits of 0x??21 at 510
    CMemoryStorageDevice d12(b12);
    auto t12 = CreateFATTable(&d12, FATType12, 0, 1);
    ASSERT_NE(t12, nullptr);
    // FAT12 packs two 12-bit entries into three bytes, so 512 bytes hold 512 × 8 / 12 = 341
    // entries.
    EXPECT_EQ(t12->EntryCount(), 341u);
    // Entry 2 takes byte 3 and the low nibble of byte 4 (0x003). Entry 3 takes the high nibble of
    // byte 4 and byte 5 (0xFFF), which comes back as FATAllOnes.
    EXPECT_EQ(t12->GetNextCluster(2), 3u);
    EXPECT_EQ(t12->GetNextCluster(3), FATAllOnes);
    EXPECT_EQ(t12->GetNextCluster(4), FATChainEnd);
    // Entry 340 starts at byte 340 × 3 / 2 = 510.
    EXPECT_EQ(t12->GetNextCluster(340), 0x321u);
    EXPECT_EQ(t12->GetNextCluster(341), 0u);  // bytes 511 and 512
    EXPECT_EQ(t12->GetNextCluster(0xFFFFFFFF), 0u);

    std::vector<uint8_t> b32(256 * 512, 0);
    Put32(&b32[0], 0x0FFFFFF8);
    Put32(&b32[4], 0x0FFFFFFF);
    Put32(&b32[8], 0x0FFFFFFF);
    Put32(&b32[12], 0xFFFFFFFF);
    CMemoryStorageDevice d32(b32);
    auto t32 = CreateFATTable(&d32, FATType32, 0, 256);
    ASSERT_NE(t32, nullptr);
    // FAT32 entries come back with all 32 bits, so 0x0FFFFFFF and 0xFFFFFFFF stay distinct.
    EXPECT_EQ(t32->GetNextCluster(2), 0x0FFFFFFFu);
    EXPECT_EQ(t32->GetNextCluster(3), 0xFFFFFFFFu);
    EXPECT_EQ(t32->GetNextCluster(256 * 128), 0u);

    CMemoryStorageDevice tooSmall(std::vector<uint8_t>(20 * 512, 0));
    EXPECT_EQ(CreateFATTable(&tooSmall, FATType32, 0, 20), nullptr);  // no buffer below 256 sectors
}

TEST(FATTable, SecondCopyOnlyAsFallback) {
    // Two 12-sector copies: the first starts at sector 0, the second at sector 12.
    std::vector<uint8_t> bytes(24 * 512, 0);
    Put32(&bytes[0], 0xFFFFFFF8);
    Put16(&bytes[4], 0xFFFF);              // first copy: cluster 2 ends
    Put32(&bytes[12 * 512], 0xFFFFFFF8);
    Put16(&bytes[12 * 512 + 4], 0x0009);   // second copy: cluster 2 -> 9
    CMemoryStorageDevice dev(bytes);
    // The flags allow the first and the second copy. With both allowed, a valid first copy is used
    // alone, so only its 12 sectors are read.
    EXPECT_EQ(CreateTwoFATTable(&dev, 0, FATType16, 12, true, true)->GetNextCluster(2), FATAllOnes);
    EXPECT_EQ(dev.SectorsRead(), 12u);  // the second copy was never read
    EXPECT_EQ(CreateTwoFATTable(&dev, 0, FATType16, 12, false, true)->GetNextCluster(2), 9u);
    // Zeroing the media byte makes the first copy unusable, so the same call falls back to the
    // second.
    dev.Bytes()[0] = 0;  // first copy damaged
    EXPECT_EQ(CreateTwoFATTable(&dev, 0, FATType16, 12, true, true)->GetNextCluster(2), 9u);
    // With neither copy allowed, the table is empty and the lookup yields 0.
    auto none = CreateTwoFATTable(&dev, 0, FATType16, 12, false, false);
    EXPECT_FALSE(none->HasAny());
    EXPECT_EQ(none->GetNextCluster(2), 0u);
}

}  // namespace
}  // namespace quarra
