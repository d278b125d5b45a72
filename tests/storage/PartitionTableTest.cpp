// Partition tables written by sfdisk and sgdisk, and damaged copies of them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <tuple>
#include <vector>

#include "TempFolder.h"
#include "storage/PartitionTable.h"

namespace quarra {
namespace {

// Builds the images of tools/part once per process; empty when the tools are missing.
const std::vector<uint8_t>& PartImage(const std::string& name) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    static const test::TempFolder folder("quarra-part");
    const std::string& dir = folder.Path();
    if (dir.empty()) return cache[name];
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    const std::string cmd = std::string("'") + QUARRA_SOURCE_DIR + "/tools/part/make-part-images.sh' '" + dir + "' " +
                            name + " >/dev/null 2>&1";
    std::vector<uint8_t>& bytes = cache[name];
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(dir + "/" + name + ".img", std::ios::binary | std::ios::ate);
        bytes.resize(in ? size_t(in.tellg()) : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    return bytes;
}

#define REQUIRE_IMAGE(bytes) \
    if ((bytes).empty()) GTEST_SKIP() << "sfdisk, sgdisk, mkfs.fat, mkntfs or mkfs.exfat is missing"

// A test image with some sectors replaced, without copying the image.
class PatchedImage : public IStorageDev {
public:
    explicit PatchedImage(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first >= GetSectorCount() || count > GetSectorCount() - first) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint64_t s = first; s < first + count; ++s, out += 512) {
            auto it = m_patched.find(s);
            std::memcpy(out, it != m_patched.end() ? it->second.data() : &m_bytes[size_t(s) * 512], 512);
        }
        return true;
    }
    uint64_t GetSectorCount() override { return m_bytes.size() / 512; }
    int GetDeviceType() override { return DevTypeDisk; }
    // The sector's bytes, to change.
    uint8_t* Sector(uint64_t s) {
        auto it = m_patched.find(s);
        if (it == m_patched.end())
            it = m_patched.emplace(s, std::vector<uint8_t>(m_bytes.begin() + std::ptrdiff_t(s * 512),
                                                           m_bytes.begin() + std::ptrdiff_t(s * 512 + 512))).first;
        return it->second.data();
    }

private:
    const std::vector<uint8_t>& m_bytes;
    std::map<uint64_t, std::vector<uint8_t>> m_patched;
};

using Extent = std::tuple<uint64_t, uint64_t, int>;

std::vector<Extent> Extents(const DiskPartitionList& list) {
    std::vector<Extent> out;
    for (const auto& p : list) out.emplace_back(p.firstSector, p.sectorCount, p.fileSystemType);
    return out;
}

std::vector<Extent> Analyze(IStorageDev& disk, FileSystemDetector detector = {}) {
    DiskPartitionList list;
    CPartitionTableAnalyze analyze(std::move(detector));
    const size_t count = analyze.AnalyzePartitions(disk, list);
    EXPECT_EQ(count, list.size());
    for (const auto& p : list) {
        EXPECT_NE(p.device, nullptr);
        if (!p.device) continue;
        EXPECT_EQ(p.device->GetFirstSector(), p.firstSector);
        EXPECT_EQ(p.device->GetSectorCount(), p.sectorCount);
    }
    return Extents(list);
}

std::vector<Extent> Analyze(const std::vector<uint8_t>& bytes, FileSystemDetector detector = {}) {
    PatchedImage disk(bytes);
    return Analyze(disk, std::move(detector));
}

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
    Put32(p, uint32_t(v));
    Put32(p + 4, uint32_t(v >> 32));
}
size_t EntryOffset(uint64_t sector, int i) { return size_t(sector) * 512 + 446 + 16 * size_t(i); }
// Table entry i of a sector of the patched image.
uint8_t* Entry(PatchedImage& disk, uint64_t sector, int i) { return disk.Sector(sector) + 446 + 16 * i; }

// Sector of each extended boot record of the mbr image, in chain order.
std::vector<uint64_t> ExtendedRecords(const std::vector<uint8_t>& b) {
    std::vector<uint64_t> out;
    const uint64_t base = 34816;
    for (uint64_t at = base; out.size() < 8;) {
        out.push_back(at);
        const size_t link = EntryOffset(at, 1);
        if (b[link + 4] != 0x05) break;
        at = base + (uint32_t(b[link + 8]) | uint32_t(b[link + 9]) << 8 | uint32_t(b[link + 10]) << 16 |
                     uint32_t(b[link + 11]) << 24);
    }
    return out;
}

const std::vector<Extent> kMbrPartitions = {
    {2048, 16384, 7}, {18432, 16384, 7}, {36864, 16384, 7}, {55296, 16384, 7}, {73728, 8192, 7}};

TEST(PartitionTable, MbrWithExtendedChainListsPrimaryAndLogicalDrives) {
    const auto& bytes = PartImage("mbr");
    REQUIRE_IMAGE(bytes);
    EXPECT_EQ(Analyze(bytes), kMbrPartitions);
    EXPECT_EQ(ExtendedRecords(bytes).size(), 3u);
}

TEST(PartitionTable, ChainThatLinksBackEndsAtTheRepeatedRecord) {
    const auto& bytes = PartImage("mbr");
    REQUIRE_IMAGE(bytes);
    const auto records = ExtendedRecords(bytes);
    ASSERT_EQ(records.size(), 3u);

    // The last record links back to the first.
    PatchedImage back(bytes);
    uint8_t* link = Entry(back, records[2], 1);
    link[4] = 0x05;
    Put32(link + 8, 0);
    Put32(link + 12, 16384);
    EXPECT_EQ(Analyze(back), kMbrPartitions);

    // The first record holds no logical drive and links to itself.
    PatchedImage self(bytes);
    std::memset(Entry(self, records[0], 0), 0, 16);
    Put32(Entry(self, records[0], 1) + 8, 0);
    const std::vector<Extent> primaries(kMbrPartitions.begin(), kMbrPartitions.begin() + 2);
    EXPECT_EQ(Analyze(self), primaries);
}

TEST(PartitionTable, GptListsEveryKnownEntryIncludingTheFirst) {
    const auto& bytes = PartImage("gpt");
    REQUIRE_IMAGE(bytes);
    // Entry 2 is an empty partition of the Linux filesystem type: listed, with no file system.
    const std::vector<Extent> expected = {{2048, 16384, 7}, {18432, 8192, 7}, {26624, 8192, 7}};
    EXPECT_EQ(Analyze(bytes), expected);

    // An entry whose last sector lies before its first is dropped.
    PatchedImage reversed(bytes);
    Put64(reversed.Sector(2) + 32, 5000);
    Put64(reversed.Sector(2) + 40, 4999);
    EXPECT_EQ(Analyze(reversed), std::vector<Extent>({{18432, 8192, 7}, {26624, 8192, 7}}));

    // A type outside the known list is still left out.
    PatchedImage foreign(bytes);
    foreign.Sector(2)[128] ^= 0x01;
    EXPECT_EQ(Analyze(foreign), std::vector<Extent>({{2048, 16384, 7}, {26624, 8192, 7}}));
}

TEST(PartitionTable, PartitionsAreCutAtTheDiskEndOrDropped) {
    const auto& bytes = PartImage("cut");
    REQUIRE_IMAGE(bytes);
    ASSERT_EQ(bytes.size(), 30000u * 512);
    const std::vector<Extent> expected = {{2048, 16384, 7}, {18432, 30000 - 18432, 7}};
    EXPECT_EQ(Analyze(bytes), expected);
}

TEST(PartitionTable, DamagedOrForeignTablesYieldNothing) {
    const auto& bytes = PartImage("mbr");
    REQUIRE_IMAGE(bytes);
    PatchedImage dynamic(bytes);
    Entry(dynamic, 0, 3)[4] = 0x42;  // a dynamic-disk entry anywhere
    EXPECT_TRUE(Analyze(dynamic).empty());

    PatchedImage badFlag(bytes);
    Entry(badFlag, 0, 2)[0] = 0x01;
    EXPECT_TRUE(Analyze(badFlag).empty());

    PatchedImage noSignature(bytes);
    noSignature.Sector(0)[511] = 0;
    EXPECT_TRUE(Analyze(noSignature).empty());

    // A bad record in the chain ends the chain only.
    PatchedImage badLogical(bytes);
    badLogical.Sector(ExtendedRecords(bytes)[1])[510] = 0;
    const std::vector<Extent> upToBreak(kMbrPartitions.begin(), kMbrPartitions.begin() + 3);
    EXPECT_EQ(Analyze(badLogical), upToBreak);
}

// A probe that finds a file system of a fixed size at chosen sectors.
FileSystemDetector FixedDetector(std::map<uint64_t, uint64_t> sizes) {
    return [sizes](FileSystemInfo& info, IStorageDev&, uint64_t sector) {
        auto it = sizes.find(sector);
        if (it == sizes.end()) return false;
        info.fileSystemType = 1;
        info.sizeSectors = it->second;
        info.label = u"VOL";
        return true;
    };
}

// Linux partitioning tools give a data partition the Linux filesystem type even when it holds a
// FAT or exFAT volume, as on cards and sticks formatted there.
TEST(PartitionTable, LinuxDataPartitionsAreTypedByTheFileSystemInside) {
    const auto& bytes = PartImage("linux");
    REQUIRE_IMAGE(bytes);
    EXPECT_EQ(Analyze(bytes), std::vector<Extent>({{2048, 16384, 7}, {18432, 16384, 7}}));
    EXPECT_EQ(Analyze(bytes, FixedDetector({{2048, 16000}})),
              std::vector<Extent>({{2048, 16000, 1}, {18432, 16384, 7}}));
}

TEST(PartitionTable, FileSystemSizeWinsWhenPlausible) {
    const auto& bytes = PartImage("cut");
    REQUIRE_IMAGE(bytes);
    struct Case {
        uint64_t stated;
        uint64_t listed;
    } cases[] = {{1000, 1000}, {0, 16384}, {27952, 16384}, {27953, 27952}, {40000, 27952}};
    // The first partition has 30000 - 2048 = 27952 sectors of disk behind its start.
    for (const Case& c : cases) {
        const auto found = Analyze(bytes, FixedDetector({{2048, c.stated}}));
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(std::get<1>(found[0]), c.stated != 0 && c.stated < 27952 ? c.stated : 16384) << c.stated;
        EXPECT_EQ(std::get<2>(found[0]), 1);
    }
}

TEST(PartitionTable, MediumWithoutTableIsOneWholeDiskVolume) {
    static const std::vector<uint8_t> empty(4096 * 512, 0);
    PatchedImage bytes(empty);
    uint8_t* boot = bytes.Sector(0);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    boot[446] = 0x29;  // boot code, not a boot indicator: the table is invalid
    const std::vector<Extent> small = {{0, 3000, 1}};
    EXPECT_EQ(Analyze(bytes, FixedDetector({{0, 3000}})), small);
    const std::vector<Extent> whole = {{0, 4096, 1}};
    EXPECT_EQ(Analyze(bytes, FixedDetector({{0, 9000}})), whole);
    EXPECT_TRUE(Analyze(bytes).empty());
}

TEST(PartitionTable, GuidTextAndKnownTypes) {
    const uint8_t basicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                   0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    EXPECT_EQ(GuidText(basicData), "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7");
    EXPECT_TRUE(IsKnownGptType(basicData));
    uint8_t other[16];
    std::memcpy(other, basicData, 16);
    other[15] ^= 1;
    EXPECT_FALSE(IsKnownGptType(other));
    const uint8_t linuxData[16] = {0xAF, 0x3D, 0xC6, 0x0F, 0x83, 0x84, 0x72, 0x47,
                                   0x8E, 0x79, 0x3D, 0x69, 0xD8, 0x47, 0x7D, 0xE4};
    EXPECT_EQ(GuidText(linuxData), "0FC63DAF-8483-4772-8E79-3D69D8477DE4");
    EXPECT_TRUE(IsKnownGptType(linuxData));
    EXPECT_TRUE(IsExtendedType(0x05));
    EXPECT_TRUE(IsExtendedType(0x0F));
    EXPECT_FALSE(IsExtendedType(0x85));
}

}  // namespace
}  // namespace quarra
