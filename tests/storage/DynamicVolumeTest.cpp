// Dynamic volumes of every kind assembled from built LDM disk images, read back through their
// layouts, with members missing, failing and past the end.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "storage/DynamicVolumes.h"
#include "storage/LdmImageBuilder.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using testing::HoldsStamped;
using testing::kConcatenated;
using testing::kLdmLogicalStart;
using testing::kRaid;
using testing::kStriped;
using testing::LdmComponentSpec;
using testing::LdmImageBuilder;
using testing::LdmPart;
using testing::LdmVolumeSpec;

// Every volume in these cases is stamped with this tag, so HoldsStamped tells volume data apart
// from parity and from zeros.
constexpr uint8_t kTag = 0x5A;

// Owns one in-memory device per image the builder makes. List hands out raw pointers that stay
// valid only while the DiskSet lives; indices in absent are left out to stand for missing disks,
// and the rest keep their order.
struct DiskSet {
    std::vector<std::unique_ptr<CMemoryStorageDevice>> devices;

    explicit DiskSet(const LdmImageBuilder& builder) {
        for (auto& image : builder.Build()) devices.push_back(std::make_unique<CMemoryStorageDevice>(std::move(image)));
    }
    std::vector<IStorageDev*> List(const std::set<size_t>& absent = {}) const {
        std::vector<IStorageDev*> out;
        for (size_t i = 0; i < devices.size(); ++i)
            if (!absent.count(i)) out.push_back(devices[i].get());
        return out;
    }
};

bool IsZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Every sector holds its own volume-sector stamp, or zeros where `zero` says its member is absent.
void ExpectPattern(IStorageDev& volume, const std::function<bool(uint64_t)>& zero, uint64_t chunk) {
    const uint64_t size = volume.GetSectorCount();
    std::vector<uint8_t> buf;
    for (uint64_t first = 0; first < size; first += chunk) {
        const uint64_t n = std::min(chunk, size - first);
        buf.assign(n * SectorSize, 0xEE);
        ASSERT_TRUE(volume.ReadSectors(buf.data(), first, n)) << "at " << first;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* s = buf.data() + i * SectorSize;
            if (zero && zero(first + i))
                ASSERT_TRUE(IsZero(s, SectorSize)) << "sector " << first + i << " should be zeros";
            else
                ASSERT_TRUE(HoldsStamped(s, first + i, 1, kTag)) << "sector " << first + i;
        }
    }
}

struct KindCase {
    const char* name;
    std::vector<uint64_t> disks;  // data sectors of each disk
    LdmVolumeSpec volume;
    // The VolumeKind the device must report, and below it the expected size in sectors.
    int kind;
    uint64_t size;
    size_t absent;                        // the disk left out in the degraded run
    // Indexed by volume sector; a true result means that sector must read as zeros in the degraded
    // run.
    std::function<bool(uint64_t)> zeros;  // sectors lost with it; null: all data still there
    bool listedDegraded;
};

LdmComponentSpec Component(uint8_t type, std::vector<LdmPart> parts) { return {type, std::move(parts)}; }

// One case per volume kind. Each is read once with every disk present and once with the disk in
// absent left out. Parts are {disk, start, length, volume offset, column}, and stripes are 128
// sectors.
std::vector<KindCase> KindCases() {
    // The spec's size stays at 1 unless given, so the expected sizes show that the members decide
    // the size when all of them are present.
    auto vol = [](uint8_t volumeType, std::vector<LdmComponentSpec> c, uint64_t size = 1) {
        LdmVolumeSpec v;
        v.volumeType = volumeType;
        v.size = size;  // loses to the members' sizes when all are there
        v.components = std::move(c);
        v.tag = kTag;
        return v;
    };
    // spanned loses volume sectors 200-499 with disk 1. In striped2, disk 1 is column 1, so with
    // it gone every stripe where v/128 is odd is lost. In striped3, column 0 goes, so v/128 % 3 ==
    // 0 is lost. raid5of3 (3×384) and raid5of4 (4×256) give 768 sectors, with one member's share
    // spent on parity, so one absent member loses nothing. A simple volume with its only disk gone
    // is not listed.
    return {
        {"simple", {400}, vol(3, {Component(kConcatenated, {{0, 10, 300}})}), VolumeKindSimple, 300, 0, nullptr, false},
        {"spanned", {250, 400}, vol(3, {Component(kConcatenated, {{1, 5, 300, 200}, {0, 0, 200, 0}})}),
         VolumeKindSpanned, 500, 1, [](uint64_t v) { return v >= 200; }, true},
        {"striped2", {256, 300}, vol(3, {Component(kStriped, {{1, 40, 256, 0, 1}, {0, 0, 256, 0, 0}})}),
         VolumeKindStriped, 512, 1, [](uint64_t v) { return v / 128 % 2 == 1; }, true},
        {"striped3", {384, 384, 384},
         vol(3, {Component(kStriped, {{0, 0, 384, 0, 0}, {1, 0, 384, 0, 1}, {2, 0, 384, 0, 2}})}), VolumeKindStriped,
         1152, 0, [](uint64_t v) { return v / 128 % 3 == 0; }, true},
        {"raid5of3", {384, 384, 500},
         vol(4, {Component(kRaid, {{0, 0, 384, 0, 0}, {1, 0, 384, 0, 1}, {2, 100, 384, 0, 2}})}), VolumeKindRaid5,
         768, 1, nullptr, true},
        {"raid5of4", {256, 256, 256, 256},
         vol(3, {Component(kRaid, {{0, 0, 256, 0, 0}, {1, 0, 256, 0, 1}, {2, 0, 256, 0, 2}, {3, 0, 256, 0, 3}})}),
         VolumeKindRaid5, 768, 3, nullptr, true},
        {"mirror", {300, 320},
         vol(3, {Component(kConcatenated, {{0, 0, 300}}), Component(kConcatenated, {{1, 20, 300}})}, 300),
         VolumeKindMirror, 300, 1, nullptr, true},
        {"mirrorOfStripes", {256, 256, 256, 256},
         vol(3, {Component(kStriped, {{0, 0, 256, 0, 0}, {1, 0, 256, 0, 1}}),
                 Component(kStriped, {{2, 0, 256, 0, 0}, {3, 0, 256, 0, 1}})},
             512),
         VolumeKindMirror, 512, 3, nullptr, true},  // the first copy (the database's last component) loses a stripe
    };
}

// Disk GUIDs differ only in the last digit, which keeps them well-formed only while there are
// fewer than 10 disks.
LdmImageBuilder BuilderFor(const KindCase& c) {
    LdmImageBuilder b;
    for (size_t i = 0; i < c.disks.size(); ++i)
        b.AddDisk("6f0e3a12-55aa-11d0-9b4c-00000000000" + std::to_string(i), c.disks[i]);
    b.AddVolume(c.volume);
    return b;
}

TEST(DynamicVolumeTest, EveryKindReadsBackThroughItsLayoutOnceAndDegraded) {
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.name);
        const DiskSet disks(BuilderFor(c));
        // Every disk carries the same database: the volume is still listed once.
        auto records = EnumerateDynamicVolumes(disks.List());
        ASSERT_EQ(records.size(), 1u);
        IDynamicDevice& dev = *records[0].device;
        EXPECT_EQ(dev.GetKind(), c.kind);
        EXPECT_EQ(dev.GetDeviceType(), DevTypeDynamicVolume);
        EXPECT_EQ(records[0].sizeSectors, c.size);
        EXPECT_EQ(records[0].fileSystemType, 3);  // partition type 0x07
        EXPECT_EQ(records[0].volumeName, "Volume1");
        EXPECT_EQ(records[0].groupName, "TestDg0");
        // Chunk c.size reads the whole volume in one call; chunk 77 cuts pieces across stripe and
        // member boundaries.
        ExpectPattern(dev, nullptr, c.size);
        ExpectPattern(dev, nullptr, 77);  // pieces that straddle stripes and members

        auto degraded = EnumerateDynamicVolumes(disks.List({c.absent}));
        ASSERT_EQ(degraded.size(), c.listedDegraded ? 1u : 0u);
        if (!c.listedDegraded) continue;
        EXPECT_EQ(degraded[0].device->GetKind(), c.kind);
        // The degraded record keeps fewer extents, because the absent member's extents are
        // dropped.
        EXPECT_LT(degraded[0].extents.size(), records[0].extents.size());
        ExpectPattern(*degraded[0].device, c.zeros, 77);
    }
}

// With two of three raid5 members gone the data cannot be rebuilt, so nothing is listed; with one
// gone, parity covers it and the volume is listed.
TEST(DynamicVolumeTest, Raid5WithTwoMembersAbsentIsNotListed) {
    const KindCase c = KindCases()[4];
    const DiskSet disks(BuilderFor(c));
    EXPECT_EQ(EnumerateDynamicVolumes(disks.List({0, 2})).size(), 0u);
    EXPECT_EQ(EnumerateDynamicVolumes(disks.List({1})).size(), 1u);
}

// Where volume sectors lie: {volume sector, member, member-local sector}.
struct Placement {
    uint64_t volume, member, local;
};

// Member order comes from GetMembers. For each row, the volume sector and the member's sector at
// diskStart + local must hold the same bytes, and those bytes must be the volume sector's own
// stamp.
void ExpectPlacement(const KindCase& c, const std::vector<Placement>& table) {
    SCOPED_TRACE(c.name);
    const DiskSet disks(BuilderFor(c));
    auto records = EnumerateDynamicVolumes(disks.List());
    ASSERT_EQ(records.size(), 1u);
    DynamicMemberList members;
    records[0].device->GetMembers(members);
    std::vector<uint8_t> fromVolume(SectorSize), fromDisk(SectorSize);
    for (const Placement& p : table) {
        ASSERT_TRUE(records[0].device->ReadSectors(fromVolume.data(), p.volume, 1));
        const DynamicMember& m = members[p.member];
        ASSERT_TRUE(m.disk->ReadSectors(fromDisk.data(), m.diskStart + p.local, 1));
        EXPECT_EQ(fromVolume, fromDisk) << "volume sector " << p.volume;
        EXPECT_TRUE(HoldsStamped(fromDisk.data(), p.volume, 1, kTag)) << "volume sector " << p.volume;
    }
}

TEST(DynamicVolumeTest, StripeAndParityRotation) {
    const auto cases = KindCases();
    // striped2 alternates 128-sector stripes: volume 128 is member 1 local 0, and 256 goes back to
    // member 0 at local 128.
    ExpectPlacement(cases[2], {{0, 0, 0}, {127, 0, 127}, {128, 1, 0}, {255, 1, 127}, {256, 0, 128}, {511, 1, 255}});
    // raid5of3 rows hold 256 data sectors. Each row's data starts on the member after its parity
    // member and wraps around: row 1 has parity on 1, so 256 goes to member 2 local 128 and 384 to
    // member 0 local 128.
    ExpectPlacement(cases[4], {{0, 0, 0}, {128, 1, 0}, {256, 2, 128}, {383, 2, 255}, {384, 0, 128}, {512, 1, 256},
                               {640, 2, 256}, {767, 2, 383}});

    // Parity: row 0 on member 2, row 1 on member 1, row 2 on member 0.
    const DiskSet disks(BuilderFor(cases[4]));
    auto records = EnumerateDynamicVolumes(disks.List());
    ASSERT_EQ(records.size(), 1u);
    DynamicMemberList m;
    records[0].device->GetMembers(m);
    // Parity is the XOR of the data sectors in a row, so the XOR of all three members at one local
    // sector is zero. Member 2 - row holds parity and so not the stamp for volume sector row * 256
    // + 5.
    for (uint64_t row = 0; row < 3; ++row) {
        std::vector<uint8_t> x(SectorSize, 0), s(SectorSize);
        for (uint64_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(m[i].disk->ReadSectors(s.data(), m[i].diskStart + row * 128 + 5, 1));
            for (size_t b = 0; b < SectorSize; ++b) x[b] ^= s[b];
        }
        EXPECT_TRUE(IsZero(x.data(), SectorSize));
        ASSERT_TRUE(m[2 - row].disk->ReadSectors(s.data(), m[2 - row].diskStart + row * 128 + 5, 1));
        EXPECT_FALSE(HoldsStamped(s.data(), row * 256 + 5, 1, kTag)) << "row " << row << " parity elsewhere";
    }
}

// Fails every read that touches one of the given sectors.
class FailingDisk : public IStorageDev {
public:
    FailingDisk(IStorageDev& base, std::set<uint64_t> bad) : m_base(base), m_bad(std::move(bad)) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        auto it = m_bad.lower_bound(first);
        if (it != m_bad.end() && *it < first + count) return false;
        return m_base.ReadSectors(buffer, first, count);
    }
    uint64_t GetSectorCount() override { return m_base.GetSectorCount(); }
    int GetDeviceType() override { return DevTypeDisk; }

private:
    IStorageDev& m_base;
    std::set<uint64_t> m_bad;
};

TEST(DynamicVolumeTest, MirrorServesPiecesFromTheOtherCopyAndZerosWhatNeitherHas) {
    const KindCase c = KindCases()[6];
    const DiskSet disks(BuilderFor(c));
    // The database's last component is the first copy: the one on disk 1 (starting at sector 20).
    const uint64_t copy1 = kLdmLogicalStart + 20, copy2 = kLdmLogicalStart;
    // Copy 1 on disk 1 fails at volume sectors 10, 70 and 200; copy 2 on disk 0 fails at 200 and
    // 201. Only sector 200 is missing from both copies.
    FailingDisk d1(*disks.devices[1], {copy1 + 10, copy1 + 70, copy1 + 200});
    FailingDisk d0(*disks.devices[0], {copy2 + 200, copy2 + 201});
    auto records = EnumerateDynamicVolumes({&d0, &d1});
    ASSERT_EQ(records.size(), 1u);
    DynamicMemberList members;
    records[0].device->GetMembers(members);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].disk, &d1);
    EXPECT_EQ(members[1].disk, &d0);
    // Chunk 300 asks for the whole mirror in one read, so the read must fall back to the other
    // copy piece by piece; only sector 200 comes back as zeros.
    ExpectPattern(*records[0].device, [](uint64_t v) { return v == 200; }, 300);
}

TEST(DynamicVolumeTest, ReadsAtAndPastTheEnd) {
    const KindCase c = KindCases()[1];  // spanned, 500 sectors
    const DiskSet disks(BuilderFor(c));
    auto records = EnumerateDynamicVolumes(disks.List());
    ASSERT_EQ(records.size(), 1u);
    IDynamicDevice& dev = *records[0].device;
    std::vector<uint8_t> buf(20 * SectorSize, 0xEE);
    // A read that starts at or past sector 500 fails, and so does a count of 501, which is more
    // than the whole volume. A read from 490 of 20 sectors succeeds, with its last 10 sectors
    // zeroed.
    EXPECT_FALSE(dev.ReadSectors(buf.data(), 500, 1));
    EXPECT_FALSE(dev.ReadSectors(buf.data(), 9000, 1));
    std::vector<uint8_t> big(501 * SectorSize);
    EXPECT_FALSE(dev.ReadSectors(big.data(), 0, 501));
    ASSERT_TRUE(dev.ReadSectors(buf.data(), 490, 20));
    EXPECT_TRUE(HoldsStamped(buf.data(), 490, 10, kTag));
    EXPECT_TRUE(IsZero(buf.data() + 10 * SectorSize, 10 * SectorSize));
}

// Three 1000-sector raid5 members give 2000 sectors, one member's worth going to parity, and the
// record's 1234 is ignored. With one member absent and no detector, the record's size is used.
TEST(DynamicVolumeTest, Raid5SizeFromMemberSizes) {
    LdmImageBuilder b;
    LdmVolumeSpec v;
    v.volumeType = 4;
    v.size = 1234;
    LdmComponentSpec comp{kRaid, {}};
    for (size_t i = 0; i < 3; ++i) {
        b.AddDisk("aaaaaaaa-0000-0000-0000-00000000000" + std::to_string(i), 1000);
        comp.parts.push_back({i, 0, 1000, 0, int(i)});
    }
    v.components = {comp};
    b.AddVolume(v);
    const DiskSet disks(b);
    auto all = EnumerateDynamicVolumes(disks.List());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].sizeSectors, 2000u);
    auto degraded = EnumerateDynamicVolumes(disks.List({2}));
    ASSERT_EQ(degraded.size(), 1u);
    EXPECT_EQ(degraded[0].sizeSectors, 1234u);  // no boot sector to size it: the record's size
}

// Recognises "NTFS    " at offset 3 as a volume of 499 sectors labelled DATA.
bool FakeNtfsDetector(FileSystemInfo& info, IStorageDev& dev, uint64_t sector) {
    std::vector<uint8_t> s(SectorSize);
    if (!dev.ReadSectors(s.data(), sector, 1) || std::memcmp(s.data() + 3, "NTFS    ", 8) != 0) return false;
    info.fileSystemType = 3;
    info.sizeSectors = 499;
    info.label = u"DATA";
    return true;
}

// The detector's type 3 replaces what partition type 0x0C would give. With every member present
// the size is 500 from the members. With disk 1 gone it is 499 + 1 from the boot sector, and
// without a detector it falls back to the record's 77.
TEST(DynamicVolumeTest, BootSectorDecidesTypeLabelAndSizeWhenAMemberIsAbsent) {
    KindCase c = KindCases()[1];  // spanned over disks 0 (volume sectors 0-199) and 1
    c.volume.partitionType = 0x0C;
    c.volume.size = 77;
    LdmImageBuilder b = BuilderFor(c);
    DiskSet disks(b);
    // Disk 0's part starts at offset 0 of its data area and holds volume sector 0, so this puts
    // the marker into the volume's boot sector.
    std::memcpy(&disks.devices[0]->Bytes()[kLdmLogicalStart * SectorSize + 3], "NTFS    ", 8);
    DynamicVolumeOptions options;
    options.detector = FakeNtfsDetector;
    auto all = EnumerateDynamicVolumes(disks.List(), options);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].fileSystemType, 3);
    EXPECT_EQ(all[0].label, u"DATA");
    EXPECT_EQ(all[0].sizeSectors, 500u);
    auto degraded = EnumerateDynamicVolumes(disks.List({1}), options);
    ASSERT_EQ(degraded.size(), 1u);
    EXPECT_EQ(degraded[0].sizeSectors, 500u);  // the boot sector's 499 and its backup
    EXPECT_EQ(degraded[0].device->GetFileSystemType(), 3);
    EXPECT_EQ(EnumerateDynamicVolumes(disks.List({1}))[0].sizeSectors, 77u);
}

// mountPointOf is consulted only while every member disk still counts as dynamic; once one does
// not, the volume is still listed but without a mount point.
TEST(DynamicVolumeTest, MountPointOnlyWhenEveryMemberDiskIsDynamic) {
    const KindCase c = KindCases()[1];
    DiskSet disks(BuilderFor(c));
    DynamicVolumeOptions options;
    options.mountPointOf = [](const DynamicVolumeRecord& r) { return "/mnt/" + r.volumeName; };
    EXPECT_EQ(EnumerateDynamicVolumes(disks.List(), options)[0].mountPoint, "/mnt/Volume1");
    // Overwrites the type byte of disk 1's first MBR partition entry.
    disks.devices[1]->Bytes()[446 + 4] = 0x07;  // disk 1 no longer carries the dynamic entry
    auto records = EnumerateDynamicVolumes(disks.List(), options);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].mountPoint, "");
}

// A disk larger than its image: sectors past the image read as zeros.
class GrownDisk : public IStorageDev {
public:
    GrownDisk(CMemoryStorageDevice& base, uint64_t sectors) : m_base(base), m_sectors(sectors) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        // Comparing count with m_sectors - first rather than adding first + count keeps the bounds
        // check from wrapping near UINT64_MAX.
        if (first >= m_sectors || count > m_sectors - first) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        // The whole buffer is zeroed first; the base then overwrites only the sectors it has.
        std::memset(out, 0, count * SectorSize);
        const uint64_t have = m_base.GetSectorCount();
        if (first < have) return m_base.ReadSectors(out, first, std::min(count, have - first));
        return true;
    }
    uint64_t GetSectorCount() override { return m_sectors; }
    int GetDeviceType() override { return DevTypeDisk; }

private:
    CMemoryStorageDevice& m_base;
    uint64_t m_sectors;
};

TEST(DynamicVolumeTest, VolumeOfFourTebibytesIsListed) {
    const uint64_t huge = uint64_t(1) << 33;  // sectors: 4 TiB
    LdmImageBuilder b;
    b.AddDisk("bbbbbbbb-0000-0000-0000-000000000000", 64);
    LdmVolumeSpec v;
    v.size = huge;
    v.components = {Component(kConcatenated, {{0, 0, huge}})};
    b.AddVolume(v);
    DiskSet disks(b);
    // Twice the volume's size, so the 2^33-sector volume fits on the disk.
    GrownDisk disk(*disks.devices[0], huge * 2);  // the header at the end is gone; sector 6 still has it
    auto records = EnumerateDynamicVolumes({&disk});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sizeSectors, huge);
    std::vector<uint8_t> s(SectorSize);
    // The last sector, at huge - 1, reads; the sector at huge, one past it, fails.
    EXPECT_TRUE(records[0].device->ReadSectors(s.data(), huge - 1, 1));
    EXPECT_FALSE(records[0].device->ReadSectors(s.data(), huge, 1));
}

}  // namespace
}  // namespace quarra
