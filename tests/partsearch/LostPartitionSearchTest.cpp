// The lost-partition search on disks made with the real tools whose partition table is gone or was
// replaced, and on damaged and hostile boot sectors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model/FileSystemType.h"
#include "partsearch/LostPartitionSearcher.h"
#include "storage/DiskDev.h"
#include "storage/MemoryStorageDevice.h"

namespace fs = std::filesystem;

namespace quarra {
namespace {

// Reads every probe through the disk below and remembers where.
class RecordingDevice : public IStorageDev {
public:
    explicit RecordingDevice(IStorageDev& base) : m_base(base) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (count == 1) singleReads.push_back(first);
        return m_base.ReadSectors(buffer, first, count);
    }
    uint64_t GetSectorCount() override { return m_base.GetSectorCount(); }
    int GetDeviceType() override { return DevTypeDisk; }
    std::vector<uint64_t> singleReads;

private:
    IStorageDev& m_base;
};

class CancellingCallback : public IPartitionSearchCallback {
public:
    explicit CancellingCallback(uint64_t after) : m_after(after) {}
    void StepOne() override { ++steps; }
    bool IsCancelled() override { return steps >= m_after; }
    void SetStep(int64_t) override {}
    void Start(uint64_t, uint64_t t) override { total = t; }
    void OnPartitionFound(const LostPartitionInfo& r) override { found.push_back(r.startSector); }
    uint64_t steps = 0, total = 0;
    std::vector<uint64_t> found;

private:
    uint64_t m_after;
};

using Row = std::tuple<uint64_t, uint64_t, int, std::u16string>;

std::vector<Row> Rows(const std::vector<LostPartitionInfo>& found) {
    std::vector<Row> rows;
    for (const LostPartitionInfo& r : found) {
        rows.emplace_back(r.startSector, r.sectorCount, r.fileSystemType, r.label);
        EXPECT_TRUE(r.device && r.device->GetFirstSector() == r.startSector &&
                    r.device->GetSectorCount() == r.sectorCount);
    }
    return rows;
}

// The old volumes of tools/lost/make-lost-images.sh with the sizes their boot sectors state (mkfs.fat
// rounds down, NTFS keeps its last sector for the backup boot sector).
const std::vector<Row> kOldVolumes = {
    {63, 16000, FsTypeFat12, u"DOSFAT"},      {16065, 16064, FsTypeFat16, u"CYLFAT"},
    {45360, 15104, FsTypeFat16, u"HEADS240"}, {65536, 32768, FsTypeNtfs, u"NTFSLOST"},
    {100352, 32768, FsTypeExFat, u"EXLOST"},  {133120, 69632, FsTypeFat32, u"BIGFAT32"},
};

class LostDisks : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* source = std::getenv("QUARRA_SOURCE_DIR");
        const fs::path script = fs::path(source ? source : QUARRA_SOURCE_DIR) / "tools/lost/make-lost-images.sh";
        s_dir = fs::temp_directory_path() / ("quarra-lost-" + std::to_string(::getpid()));
        fs::remove_all(s_dir);
        const int rc = std::system(("'" + script.string() + "' '" + s_dir.string() + "' >/dev/null 2>&1").c_str());
        s_status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    void SetUp() override {
        if (s_status == 77) GTEST_SKIP() << "sfdisk, mkfs.fat, mtools, mkntfs or mkfs.exfat missing";
        ASSERT_EQ(s_status, 0);
    }
    static std::string Image(const char* name) { return (s_dir / name).string(); }

    static inline fs::path s_dir;
    static inline int s_status = -1;
};

TEST_F(LostDisks, EveryOldVolumeIsFoundAtItsStartWithSizeAndLabel) {
    CDiskDev zeroed(Image("zeroed.img"));
    ASSERT_TRUE(zeroed.IsOpen());
    EXPECT_EQ(Rows(SearchLostPartitions(&zeroed, 255, 63, nullptr)), kOldVolumes);

    // The new table's partition is a volume too, but not a lost one.
    CDiskDev rewritten(Image("rewritten.img"));
    ASSERT_TRUE(rewritten.IsOpen());
    EXPECT_EQ(Rows(SearchLostPartitions(&rewritten, 255, 63, nullptr)), kOldVolumes);
}

TEST_F(LostDisks, ATrackAfterACylinderIsProbedOnlyForTheDisksOwnGeometry) {
    CDiskDev disk(Image("zeroed.img"));
    std::vector<Row> without = kOldVolumes;
    without.erase(without.begin());  // DOSFAT at sector 63
    EXPECT_EQ(Rows(SearchLostPartitions(&disk, 0, 0, nullptr)), without);
}

TEST_F(LostDisks, ProbesOneMebibyteFirstThenEachCylinderPositionOnce) {
    CDiskDev base(Image("empty.img"));
    RecordingDevice disk(base);
    CLostPartitionSearcher engine;
    engine.SetDisk(&disk);
    engine.AddProber(&engine.FatProber());
    engine.AddProber(&engine.NtfsProber());
    engine.AddProber(&engine.ExFatProber());
    engine.SetAlgorithms(255, 63);
    CancellingCallback progress(UINT64_MAX);
    engine.Run(&progress);
    EXPECT_TRUE(engine.IsFinished());

    const std::vector<uint64_t>& reads = disk.singleReads;
    const uint64_t sectors = disk.GetSectorCount();  // 64 MiB: 64 aligned positions
    ASSERT_GT(reads.size(), 72u);
    for (uint64_t i = 0; i < 64; ++i) EXPECT_EQ(reads[i], i * 2048);
    const std::vector<uint64_t> cylinders(reads.begin() + 64, reads.begin() + 72);
    EXPECT_EQ(cylinders, (std::vector<uint64_t>{63, 15120, 15183, 16065, 16128, 30240, 30303, 32130}));
    EXPECT_EQ(std::set<uint64_t>(reads.begin(), reads.end()).size(), reads.size()) << "a position was read twice";
    // A disk without volumes costs one sector a position: a few hundred here.
    const uint64_t expected = 64 + (sectors / 16065 + 1) * 2 + (sectors / 15120 + 1) * 2;
    EXPECT_LE(reads.size(), expected);
    EXPECT_GE(progress.total, reads.size() / 2);
    EXPECT_TRUE(progress.found.empty());
}

TEST_F(LostDisks, CancelKeepsWhatWasFoundAndStops) {
    CDiskDev base(Image("zeroed.img"));
    RecordingDevice disk(base);
    CancellingCallback progress(40);  // past the 1 MiB boundaries up to the NTFS volume at 32 MiB
    const std::vector<LostPartitionInfo> found = SearchLostPartitions(&disk, 255, 63, &progress);
    EXPECT_EQ(progress.found, (std::vector<uint64_t>{65536}));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].label, u"NTFSLOST");
    EXPECT_LE(progress.steps, 40u);
}

// A window of the zeroed disk copied into memory, to damage.
std::vector<uint8_t> Region(const std::string& image, uint64_t first, uint64_t count) {
    CDiskDev disk(image);
    std::vector<uint8_t> bytes(count * SectorSize);
    EXPECT_TRUE(disk.ReadSectors(bytes.data(), first, count));
    return bytes;
}

std::vector<Row> ProbeAtZero(std::vector<uint8_t> bytes) {
    CMemoryStorageDevice disk(std::move(bytes));
    return Rows(SearchLostPartitions(&disk, 0, 0, nullptr));
}

TEST_F(LostDisks, DamagedVolumesAreFoundOrRefusedWithoutHarm) {
    const std::string image = Image("zeroed.img");
    // NTFS whose first MFT records are gone: the mirror stands in.
    std::vector<uint8_t> ntfs = Region(image, 65536, 32769);
    uint64_t mftCluster = 0;
    std::memcpy(&mftCluster, ntfs.data() + 0x30, 8);
    std::memset(ntfs.data() + mftCluster * ntfs[0x0D] * SectorSize, 0, 4096);
    EXPECT_EQ(ProbeAtZero(ntfs), (std::vector<Row>{{0, 32768, FsTypeNtfs, u"NTFSLOST"}}));
    // With the mirror gone as well it is not a volume.
    uint64_t mirrorCluster = 0;
    std::memcpy(&mirrorCluster, ntfs.data() + 0x38, 8);
    std::memset(ntfs.data() + mirrorCluster * ntfs[0x0D] * SectorSize, 0, 4096);
    EXPECT_TRUE(ProbeAtZero(ntfs).empty());

    // A FAT volume that states more sectors than the disk holds gets what is there.
    EXPECT_EQ(ProbeAtZero(Region(image, 16065, 8000)), (std::vector<Row>{{0, 8000, FsTypeFat16, u"CYLFAT"}}));

    // Fields that point far outside the disk or are out of range.
    struct Damage {
        const char* what;
        uint64_t volume;  // start on the zeroed disk
        uint64_t count;
        size_t offset;
        std::vector<uint8_t> bytes;
        bool found;
    };
    const std::vector<Damage> damages = {
        {"NTFS MFT cluster at the top of the range: the mirror", 65536, 32769, 0x30, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"NTFS MFT and mirror clusters wrap", 65536, 32769, 0x30, std::vector<uint8_t>(16, 0xF0), false},
        {"NTFS record size code out of range", 65536, 32769, 0x40, {0x80}, true},
        {"NTFS total sectors past the disk", 65536, 32769, 0x28, {0, 0, 0, 0, 0, 0, 0, 0x10}, true},
        {"FAT reserved sectors past the disk", 16065, 16065, 0x0E, {0xFF, 0xFF}, false},
        {"FAT32 sectors per FAT huge", 133120, 69632, 0x24, {0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"FAT32 root cluster past the volume", 133120, 69632, 0x2C, {0xFF, 0xFF, 0xFF, 0x0F}, true},
        {"exFAT boot region that does not add up", 100352, 32768, 80, {0xFF, 0xFF, 0xFF, 0x7F}, false},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bytes = Region(image, d.volume, d.count);
        std::copy(d.bytes.begin(), d.bytes.end(), bytes.begin() + d.offset);
        const std::vector<Row> rows = ProbeAtZero(bytes);
        ASSERT_EQ(rows.size(), d.found ? 1u : 0u);
        if (d.found) {
            EXPECT_LE(std::get<1>(rows[0]), d.count);
        }
    }
}

TEST_F(LostDisks, NtfsBackupBootSectorIsNoSecondVolume) {
    // The backup boot sector lies on a 1 MiB boundary, and a copy of the MFT lies where it would point:
    // only the volume's start counts.
    const std::vector<uint8_t> volume = Region(Image("zeroed.img"), 65536, 32769);
    std::vector<uint8_t> disk(volume.begin(), volume.end() - SectorSize);
    disk.insert(disk.end(), volume.begin(), volume.end());
    EXPECT_EQ(ProbeAtZero(disk), (std::vector<Row>{{0, 32768, FsTypeNtfs, u"NTFSLOST"}}));
    // A different volume serial number makes it a volume of its own.
    disk[32768 * SectorSize + 0x48] ^= 0xFF;
    EXPECT_EQ(ProbeAtZero(disk).size(), 2u);
}

}  // namespace
}  // namespace quarra
