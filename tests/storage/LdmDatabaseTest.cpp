// The private header, the database blocks and the objects they describe, on built LDM images
// and on damaged copies of them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "storage/DynamicVolumes.h"
#include "storage/LdmDatabase.h"
#include "storage/LdmImageBuilder.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using testing::kConcatenated;
using testing::LdmComponentSpec;
using testing::LdmImageBuilder;
using testing::LdmVolumeSpec;

// The two disk identifiers differ only in their first character, so matching a disk by identifier
// has to compare the whole text.
const std::string kId0 = "0b2c4d6e-8f10-4a2b-9c3d-4e5f60718293";
const std::string kId1 = "1b2c4d6e-8f10-4a2b-9c3d-4e5f60718293";

// Two disks, one spanned volume over both; the name decides how many blocks the volume record takes.
LdmImageBuilder TwoDiskBuilder(const std::string& name = "Volume1") {
    LdmImageBuilder b;
    b.AddDisk(kId0, 100);
    b.AddDisk(kId1, 100);
    LdmVolumeSpec v;
    v.name = name;
    v.size = 150;
    // Disk 0 gives sectors 0 to 99 of its data area to volume sectors 0 to 99, and disk 1 gives
    // its first 50 sectors to volume sectors 100 to 149, so the stated size of 150 equals 100 +
    // 50.
    v.components = {LdmComponentSpec{kConcatenated, {{0, 0, 100, 0}, {1, 0, 50, 100}}}};
    b.AddVolume(v);
    return b;
}

// Owns one memory device per image and keeps a plain pointer list in the same order for the
// functions that take a list of devices; the pointers stay valid while this object lives, since
// each device sits behind its own unique_ptr.
struct Disks {
    std::vector<std::unique_ptr<CMemoryStorageDevice>> owned;
    std::vector<IStorageDev*> list;
    explicit Disks(std::vector<std::vector<uint8_t>> images) {
        for (auto& i : images) {
            owned.push_back(std::make_unique<CMemoryStorageDevice>(std::move(i)));
            list.push_back(owned.back().get());
        }
    }
    // Points into the device's own bytes, so writes here change what later reads of that device
    // return; s is a sector number on that disk.
    uint8_t* Sector(size_t disk, uint64_t s) { return &owned[disk]->Bytes()[s * SectorSize]; }
};

// Changing one header copy at a time shows the reading order: the last-sector copy first, then
// sector 6, then sector 2081.
TEST(LdmDatabaseTest, PrivateHeaderAtTheEndThenSectorSixThen2081) {
    LdmImageBuilder b = TwoDiskBuilder();
    Disks disks(b.Build());
    // With 100 data sectors each disk has 63 + 100 + 2048 = 2211 sectors, so the last sector is
    // 2210 and the configuration area starts at 163.
    const uint64_t last = b.DiskSectors(0) - 1;
    LdmPrivateHeader h;
    ASSERT_TRUE(ReadPrivateHeader(*disks.list[0], h));
    EXPECT_EQ(h.diskId, kId0);
    EXPECT_EQ(h.groupName, "TestDg0");
    EXPECT_EQ(h.logicalDiskStart, 63u);
    EXPECT_EQ(h.configStart, b.DiskSectors(0) - 2048);

    // Nine bytes include the terminator, so the identifier read back ends after end-copy instead
    // of running into the rest of the old text.
    std::memcpy(disks.Sector(0, last) + 0x30, "end-copy", 9);
    ASSERT_TRUE(ReadPrivateHeader(*disks.list[0], h));
    EXPECT_EQ(h.diskId, "end-copy");
    // Clearing the first signature byte makes that copy unreadable, and the reader falls back to
    // sector 6, which still holds the builder's identifier.
    disks.Sector(0, last)[0] = 0;
    ASSERT_TRUE(ReadPrivateHeader(*disks.list[0], h));
    EXPECT_EQ(h.diskId, kId0);

    // Sector 2081 starts as a full copy of sector 6, so only its identifier differs once sector 6
    // is broken.
    std::memcpy(disks.Sector(0, 2081), disks.Sector(0, 6), SectorSize);
    std::memcpy(disks.Sector(0, 2081) + 0x30, "third-place", 12);
    disks.Sector(0, 6)[0] = 0;
    ASSERT_TRUE(ReadPrivateHeader(*disks.list[0], h));
    EXPECT_EQ(h.diskId, "third-place");

    // Without any header the disk is still dynamic, but describes nothing and cannot be found.
    disks.Sector(0, 2081)[0] = 0;
    EXPECT_FALSE(ReadPrivateHeader(*disks.list[0], h));
    // The MBR entry of type 0x42 is untouched, so the disk still counts as dynamic although no
    // header can be read.
    EXPECT_TRUE(IsDynamicDisk(*disks.list[0]));
    EXPECT_EQ(FindDiskById(disks.list, kId0, &h), nullptr);
    // Disk 1 keeps its headers and is still found by its own identifier.
    EXPECT_EQ(FindDiskById(disks.list, kId1, &h), disks.list[1]);
    EXPECT_TRUE(EnumerateDynamicVolumes({disks.list[0]}).empty());
}

TEST(LdmDatabaseTest, DynamicDiskByMbrEntryOrGptMetadataPartition) {
    std::vector<uint8_t> mbr(4 * SectorSize, 0);
    EXPECT_FALSE(IsDynamicDisk(*std::make_unique<CMemoryStorageDevice>(mbr)));
    // The MBR table starts at byte 446 with 16-byte entries and the type at byte 4 of an entry, so
    // 450 + 16 × 3 is the type of the fourth entry; it counts as well as the first entry the
    // builder uses.
    mbr[450 + 16 * 3] = 0x42;
    EXPECT_TRUE(IsDynamicDisk(*std::make_unique<CMemoryStorageDevice>(mbr)));

    std::vector<uint8_t> gpt(4 * SectorSize, 0);
    const std::u16string name = u"LDM metadata partition";
    // The name goes in as UTF-16 little-endian at byte 56 of the first entry in sector 2, high
    // bytes left zero; with every other byte of the image zero, the name alone makes the disk
    // dynamic.
    for (size_t i = 0; i < name.size(); ++i) gpt[2 * SectorSize + 56 + 2 * i] = uint8_t(name[i]);
    EXPECT_TRUE(IsDynamicDisk(*std::make_unique<CMemoryStorageDevice>(gpt)));
    gpt[2 * SectorSize + 56 + 2 * name.size()] = 'x';  // a longer name is another partition
    EXPECT_FALSE(IsDynamicDisk(*std::make_unique<CMemoryStorageDevice>(gpt)));
    // An empty device has no sector 0 to read and is reported as not dynamic.
    EXPECT_FALSE(IsDynamicDisk(*std::make_unique<CMemoryStorageDevice>(std::vector<uint8_t>{})));
}

TEST(LdmDatabaseTest, RecordOfSeveralBlocksIsJoinedAndDroppedWhenABlockIsMissing) {
    // The record data comes to 270 bytes, 201 of them for the name, more than one block's 104 plus
    // one continuation's 112, hence three blocks.
    const std::string longName(200, 'N');  // volume record of three blocks
    const size_t volumeRecord = 2;         // after the two disk records
    {
        Disks disks(TwoDiskBuilder(longName).Build());
        auto records = EnumerateDynamicVolumes(disks.list);
        ASSERT_EQ(records.size(), 1u);
        // The reader keeps 128 of the 200 name characters.
        EXPECT_EQ(records[0].volumeName, std::string(128, 'N'));
        EXPECT_EQ(records[0].sizeSectors, 150u);
    }
    for (uint16_t missing : {1, 2}) {
        SCOPED_TRACE(missing);
        LdmImageBuilder b = TwoDiskBuilder(longName);
        // Dropping either continuation of the volume record loses the volume, while its component
        // record, written in one block, still appears.
        b.DropBlock(volumeRecord, missing);
        Disks disks(b.Build());
        LdmPrivateHeader h;
        ASSERT_TRUE(ReadPrivateHeader(*disks.list[0], h));
        const LdmDatabase db = BuildLdmDatabase(ReadLdmDatabase(*disks.list[0], h));
        EXPECT_TRUE(db.volumes.empty());
        EXPECT_EQ(db.components.size(), 1u);
        EXPECT_TRUE(EnumerateDynamicVolumes(disks.list).empty());
    }
}

// One first block with the given record size and block count, then its continuation blocks.
std::vector<uint8_t> Blocks(uint32_t dataSize, uint16_t blocks, uint16_t continuations) {
    // Each block is 128 bytes; bytes 11, 13 and 15 are the low bytes of the big-endian group,
    // block index and block count, and the first block also gets the record type at 19 and the
    // big-endian data size at 20 to 23, with all data bytes left zero.
    std::vector<uint8_t> out(size_t(1 + continuations) * 128, 0);
    for (uint16_t i = 0; i <= continuations; ++i) {
        uint8_t* b = &out[size_t(i) * 128];
        std::memcpy(b, "VBLK", 4);
        b[11] = 7;  // group
        b[13] = uint8_t(i);
        b[15] = uint8_t(blocks);
        if (i == 0) {
            b[19] = LdmRecordVolume;
            for (int k = 0; k < 4; ++k) b[20 + k] = uint8_t(dataSize >> (24 - 8 * k));
        }
    }
    return out;
}

TEST(LdmDatabaseTest, RecordSizeIsBoundedByItsBlocks) {
    // records is how many records the parser returns and bytes the size of the first one's bytes;
    // two blocks carry 104 + 112 = 216 data bytes, which is why a size of 0xFFFFFFFF over two
    // blocks is rejected.
    struct Case {
        uint32_t dataSize;
        uint16_t blocks, continuations;
        size_t records, bytes;
    } cases[] = {
        {100, 1, 0, 1, 124},
        {0xFFFFFFFF, 1, 0, 1, 216},  // never allocates what the size field claims
        {200, 2, 1, 1, 224},
        {0xFFFFFFFF, 2, 1, 0, 0},  // more than two blocks carry
        {200, 2, 0, 0, 0},         // continuation missing
        {200, 3, 2, 0, 0},         // fewer bytes than its blocks say
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataSize);
        const auto bytes = Blocks(c.dataSize, c.blocks, c.continuations);
        const auto records = ParseLdmBlocks(bytes.data(), bytes.size());
        ASSERT_EQ(records.size(), c.records);
        if (c.records) {
            EXPECT_EQ(records[0].bytes.size(), c.bytes);
        }
    }
}

TEST(LdmDatabaseTest, BinaryDiskIdentifiersMatchTheHeaderText) {
    // The builder's 16 binary bytes turn back into the same lower-case text.
    EXPECT_EQ(LdmBinaryIdText(LdmImageBuilder::BinaryId(kId0).data()), kId0);
    LdmImageBuilder b = TwoDiskBuilder();
    b.UseBinaryDiskIds(true);
    Disks disks(b.Build());
    // Windows may write the text in capitals.
    std::string upper = kId1;
    // Disk 1's headers then carry the upper-case form of its identifier while its disk record
    // holds the binary form; the volume still finds disk 1, so the comparison ignores case.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    // Clearing 64 bytes first removes the old text so no tail of it follows the new one.
    std::memset(disks.Sector(1, 6) + 0x30, 0, 64);
    std::memcpy(disks.Sector(1, 6) + 0x30, upper.data(), upper.size());
    // The last-sector copy is read before sector 6, so it must carry the change too.
    std::memcpy(disks.Sector(1, b.DiskSectors(1) - 1), disks.Sector(1, 6), SectorSize);
    auto records = EnumerateDynamicVolumes(disks.list);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].extents.size(), 2u);
    EXPECT_EQ(records[0].extents[1].disk, disks.list[1]);
    // 63 is the logical disk start plus the part's start of 0 on disk 1.
    EXPECT_EQ(records[0].extents[1].firstSector, 63u);
}

TEST(LdmDatabaseTest, ObjectsSharingAnIdAreLinkedOnce) {
    LdmImageBuilder b = TwoDiskBuilder();
    LdmVolumeSpec twin;
    twin.name = "Twin";
    twin.id = 3;  // ids: disks 1 and 2, then the first volume
    twin.size = 10;
    twin.components = {LdmComponentSpec{kConcatenated, {{1, 60, 10, 0}}}};
    // Reusing id 3 takes no number from the builder's counter, so the twin's component gets id 7
    // and its partition id 8.
    b.AddVolume(twin);
    Disks disks(b.Build());
    LdmPrivateHeader h;
    ASSERT_TRUE(ReadPrivateHeader(*disks.list[0], h));
    const LdmDatabase db = BuildLdmDatabase(ReadLdmDatabase(*disks.list[0], h));
    ASSERT_EQ(db.volumes.size(), 2u);
    ASSERT_EQ(db.volumes[0].id, db.volumes[1].id);
    // Both components name the shared id: both join the first volume, the last one at the front.
    ASSERT_EQ(db.volumes[0].components.size(), 2u);
    EXPECT_EQ(db.components[db.volumes[0].components[0]].name, "Twin-01");
    EXPECT_TRUE(db.volumes[1].components.empty());
    // A volume left with no components counts as incomplete.
    EXPECT_FALSE(IsVolumeComplete(db, db.volumes[1]));
    // Each partition sits in one chain only.
    size_t linked = 0;
    for (size_t ci : db.volumes[0].components) linked += db.components[ci].partitions.size();
    // The first volume ends up with three partitions, two of its own and one from the twin, and
    // the sum over its components equals the total, so none is counted twice.
    EXPECT_EQ(linked, db.partitions.size());
}

}  // namespace
}  // namespace quarra
