/*
 * Tests how single MFT records become file properties, and how those properties serve reads and
 * cluster accounting. Records are built in memory with RecordBuilder, passed through ApplyFixups,
 * then given to BuildNTFSFileProperties or MakeRecordEntry. For reads, the raw record is placed on
 * a CMemoryStorageDevice and the parsed properties hang under a root node whose partition location
 * gives data start and sectors per cluster. ReadResidentData and ReadEfsStream take that node and
 * device, and BuildClusterUseBitMap walks the same tree.
 */
#include <gtest/gtest.h>

#include "RecordBuilder.h"
#include "model/FileSystemNode.h"
#include "model/NTFSDataRunList.h"
#include "ntfs/ClusterUseBitMap.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NTFSFileProperties.h"
#include "ntfs/NtfsFileRecord.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {
using namespace quarra::test;

// Fixups are applied first because parsing works on the record as it lies in memory. A fixup
// failure is reported but parsing still goes on. Tests that don't check the record's place use
// sector 64.
std::unique_ptr<CNTFSFileProperties> Build(std::vector<uint8_t> r, uint64_t sector = 64, uint64_t* parent = nullptr) {
    EXPECT_TRUE(ApplyFixups(r.data(), r.size()));
    return BuildNTFSFileProperties(r.data(), r.size(), sector, parent);
}

// Byte i is seed + 7i modulo 256; seed 1 gives 1, 8, 15, 22. A shifted or misplaced read therefore
// fails the comparison.
std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 7);
    return v;
}

TEST(NTFSFileProperties, NameTimesStateAndAttributes) {
    FileNameSpec dos, win;
    dos.name = u"LONGNA~1.JPG";
    dos.nameSpace = 2;
    // Parent reference: record 30 in the low 48 bits, sequence number 2 above them. The test
    // expects it back whole, sequence included.
    dos.parent = 30 | (uint64_t{2} << 48);
    win.name = u"long name.jpg";
    win.parent = 30 | (uint64_t{2} << 48);
    uint64_t parent = 0;
    // Record flags 0x00 lack the in-use bit, so the record reads as deleted. The DOS name comes
    // first, so picking the Win32 name depends on namespace, not on order.
    auto p = Build(RecordBuilder(0x00).StdInfo(0x1000, 0x21).FileName(dos).FileName(win).Finish(), 64, &parent);
    ASSERT_TRUE(p);
    EXPECT_EQ(std::u16string(p->GetName()), u"long name.jpg");
    EXPECT_EQ(parent, win.parent);
    EXPECT_EQ(p->GetState(), FileStateDeleted);
    EXPECT_EQ(p->GetAttributes(), 0x21);
    EXPECT_EQ(p->GetCreationTime(), 0x1100u);
    EXPECT_EQ(p->GetLastWriteTime(), 0x1200u);
    EXPECT_EQ(p->GetLastAccessTime(), 0x1400u);
    EXPECT_EQ(p->GetValidMask(), 0xFF);

    // Without $STANDARD_INFORMATION every time is the $FILE_NAME creation time.
    FileNameSpec only;
    // Record flags 0x03 are in-use plus directory, so the state is 0, and the directory attribute
    // must show.
    only.flags = 0x10000000;
    p = Build(RecordBuilder(0x03).FileName(only).Finish());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetLastWriteTime(), only.created);
    EXPECT_EQ(p->GetLastAccessTime(), only.created);
    EXPECT_EQ(p->GetAttributes() & FileAttrDirectory, FileAttrDirectory);
    EXPECT_EQ(p->GetState(), 0);

    FileNameSpec empty;
    empty.name = u"";
    // A zero-length name, a record with no $FILE_NAME, and an extension record naming a base
    // record all give no properties.
    EXPECT_FALSE(Build(RecordBuilder().FileName(empty).Finish()));
    EXPECT_FALSE(Build(RecordBuilder().StdInfo(1, 0).Finish()));
    EXPECT_FALSE(Build(RecordBuilder().Base(77).FileName({}).Finish()));  // extension record
}

TEST(NTFSFileProperties, DataAttributesGiveExtentsAndSize) {
    // Resident content: its place inside the record and its length.
    RecordBuilder b;
    b.FileName({});
    // Position before the $DATA attribute is written. The resident value starts 0x18 bytes further
    // on, after the unnamed resident attribute header.
    const size_t dataAt = b.Position();
    auto p = Build(b.Resident(AttrData, Bytes(300, 1)).Finish(), 96);
    ASSERT_TRUE(p && p->GetDataRunList() && p->GetDataRunList()->IsResident());
    EXPECT_EQ(p->GetSize(), 300u);
    // For resident data the single run holds the record's sector, 96 here, instead of a cluster.
    EXPECT_EQ(p->GetDataRunList()->GetRuns()[0].start, 96);
    EXPECT_EQ(p->GetDataRunList()->GetResidentOffset(), dataAt + 0x18);

    // Non-resident: runs in order; the $DATA size wins over a stale $FILE_NAME size; named streams are skipped.
    FileNameSpec stale;
    stale.real = 999999;
    // The named Zone.Identifier stream comes before the unnamed $DATA, so it must be skipped even
    // when it comes first. Flags 0x0001 mark the stream compressed.
    p = Build(RecordBuilder()
                  .FileName(stale)
                  .Resident(AttrData, Bytes(10, 2), u"Zone.Identifier")
                  .NonResident(AttrData, {0x11, 0x04, 0x20, 0x01, 0x04, 0x00}, 0, 20000, 0x0001)
                  .Finish());
    ASSERT_TRUE(p && p->GetDataRunList() && !p->GetDataRunList()->IsResident());
    EXPECT_EQ(p->GetSize(), 20000u);
    EXPECT_EQ(p->GetAttributes() & FileAttrCompressed, FileAttrCompressed);
    const auto& runs = p->GetDataRunList()->GetRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, 0x20);
    // The second run has no location and is reported as SparseRunStart instead of a cluster
    // number.
    EXPECT_EQ(runs[1].start, SparseRunStart);

    // Compressed and encrypted: only encrypted shows.
    p = Build(RecordBuilder().FileName({}).NonResident(AttrData, {0x11, 0x01, 0x20, 0}, 0, 100, 0x4001).Finish());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetAttributes() & (FileAttrCompressed | FileAttrEncrypted), FileAttrEncrypted);

    // Unknown size is estimated from the runs.
    p->SetSize(-1);
    // At 8 sectors per cluster, the expected 4096 bytes is one cluster: 8 × 512.
    EstimateSizeFromRuns(*p, 8);
    EXPECT_EQ(p->GetSize(), 4096u);
}

// A volume whose data start is sector 0, one file record at sector `kRecordSector`.
struct VolumeWithFile {
    static constexpr uint64_t kRecordSector = 40;
    // 128 zeroed sectors, enough for the record at sector 40 and for the streams the tests copy
    // in.
    CMemoryStorageDevice device{std::vector<uint8_t>(128 * 512, 0)};
    CFileSystemNode root;
    // Owned through root while attached. The destructor detaches it before deleting, so root never
    // points at a freed node.
    CFileNode* file = new CFileNode;

    explicit VolumeWithFile(std::vector<uint8_t> record, uint32_t spc = 1) {
        // The device keeps the record as built. Only the local copy is fixed up and parsed.
        std::memcpy(&device.Bytes()[kRecordSector * 512], record.data(), record.size());
        // Data start 0 and spc sectors per cluster, so cluster c begins at sector c × spc.
        root.SetPartitionLocation(0, spc);
        ApplyFixups(record.data(), record.size());
        file->SetFileProperties(BuildNTFSFileProperties(record.data(), record.size(), kRecordSector, nullptr));
        root.AppendChild(file);
    }
    ~VolumeWithFile() {
        root.RemoveChild(file);
        DeleteSubtree(file);
    }
    CNTFSFileProperties& Props() { return *dynamic_cast<CNTFSFileProperties*>(file->GetFileProperties()); }
};

TEST(NTFSFileProperties, ResidentDataIsReadBackFromTheDevice) {
    const auto content = Bytes(300, 9);
    VolumeWithFile v(RecordBuilder().FileName({}).Resident(AttrData, content).Finish());
    std::vector<uint8_t> out(4096);
    uint64_t length = 0;
    // The 4096-byte buffer takes all 300 bytes. The 200-byte buffer below is smaller than the
    // content, so that read must fail rather than truncate.
    ASSERT_TRUE(v.Props().ReadResidentData(*v.file, v.device, out.data(), out.size(), length));
    ASSERT_EQ(length, 300u);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), out.begin()));
    EXPECT_FALSE(v.Props().ReadResidentData(*v.file, v.device, out.data(), 200, length));

    // The unnamed stream is non-resident: a resident named stream does not stand in for it.
    VolumeWithFile named(RecordBuilder()
                             .FileName({})
                             .Resident(AttrData, content, u"alt")
                             .NonResident(AttrData, {0x11, 0x01, 0x20, 0}, 0, 100)
                             .Finish());
    EXPECT_FALSE(named.Props().ReadResidentData(*named.file, named.device, out.data(), out.size(), length));
    // The root node is passed instead of the file node the properties belong to.
    EXPECT_FALSE(v.Props().ReadResidentData(v.root, v.device, out.data(), out.size(), length));  // not a file node
}

TEST(NTFSFileProperties, EfsStreamMustStartWithItsOwnLength) {
    auto stream = Bytes(200, 3);
    // The first 8 bytes hold the stream's own length, 200, matching its real size.
    Put64(stream, 0, 200);
    std::vector<uint8_t> out(65536);
    uint64_t length = 0;
    VolumeWithFile resident(RecordBuilder().FileName({}).Resident(AttrLoggedUtilityStream, stream, u"$EFS").Finish());
    ASSERT_TRUE(resident.Props().ReadEfsStream(*resident.file, resident.device, out.data(), out.size(), length));
    EXPECT_EQ(length, 200u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), out.begin()));

    auto wrong = stream;
    Put64(wrong, 0, 201);
    // 201 in the header against 200 bytes of stream. This stream also carries no $EFS name.
    VolumeWithFile mismatched(RecordBuilder().FileName({}).Resident(AttrLoggedUtilityStream, wrong).Finish());
    EXPECT_FALSE(mismatched.Props().ReadEfsStream(*mismatched.file, mismatched.device, out.data(), out.size(), length));
    VolumeWithFile none(RecordBuilder().FileName({}).Finish());
    EXPECT_FALSE(none.Props().ReadEfsStream(*none.file, none.device, out.data(), out.size(), length));

    // Non-resident stream of 1500 bytes in clusters 100..101 of 2 sectors each.
    std::vector<uint8_t> big = Bytes(1500, 5);
    Put64(big, 0, 1500);
    VolumeWithFile nonResident(
        RecordBuilder().FileName({}).NonResident(AttrLoggedUtilityStream, {0x11, 0x02, 0x32, 0}, 0, 1500).Finish(), 2);
    // Writes at byte 50 × 2 × 512 = 51200, which is cluster 50 at 2 sectors per cluster.
    std::memcpy(&nonResident.device.Bytes()[50 * 2 * 512], big.data(), big.size());
    ASSERT_TRUE(nonResident.Props().ReadEfsStream(*nonResident.file, nonResident.device, out.data(), out.size(), length));
    EXPECT_EQ(length, 1500u);
    EXPECT_TRUE(std::equal(big.begin(), big.end(), out.begin()));
    // 1024 bytes cannot hold the 1500-byte stream, so the read fails.
    EXPECT_FALSE(nonResident.Props().ReadEfsStream(*nonResident.file, nonResident.device, out.data(), 1024, length));
}

TEST(ClusterUseBitMap, MarksFileClustersAndRecordsOnly) {
    // 2 sectors per cluster, data start 0: runs at clusters 10..13 (size stops at 3) and a huge run clamped.
    VolumeWithFile v(RecordBuilder()
                         .FileName({})
                         .NonResident(AttrData, {0x11, 0x04, 0x0A, 0x31, 0xFF, 0x00, 0x00, 0x01, 0x00}, 0, 3 * 1024)
                         .Finish(),
                     2);
    std::vector<bool> bits;
    // Map of 64 clusters. IsClusterUsed takes a sector, so at 2 sectors per cluster, sector 20 is
    // cluster 10.
    auto map = BuildClusterUseBitMap(&v.root, bits, 64);
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->IsClusterUsed(20));   // cluster 10
    EXPECT_TRUE(map->IsClusterUsed(25));   // cluster 12
    EXPECT_FALSE(map->IsClusterUsed(26));  // cluster 13 lies past the file size
    EXPECT_TRUE(map->IsClusterUsed(40));   // the record's own cluster 20
    EXPECT_FALSE(map->IsClusterUsed(42));
    EXPECT_TRUE(map->IsClusterUsed(64 * 2));  // beyond the clusters
    EXPECT_EQ(bits.size(), 64u);

    // A run far longer than the map is clamped, not walked cluster by cluster.
    auto p = std::make_unique<CNTFSFileProperties>();
    auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
    // A run of 2^50 clusters from cluster 30. The INT64_MAX size keeps the file size from cutting
    // it short, and the record sector lies far outside the map.
    runs->AddRun({30, uint64_t{1} << 50});
    p->SetExtents(std::move(runs));
    p->SetSize(INT64_MAX);
    p->SetRecordSector(1000000);
    v.file->SetFileProperties(std::move(p));
    map = BuildClusterUseBitMap(&v.root, bits, 64);
    // Sector 58 is cluster 29, just before the run. Sector 60 is cluster 30, and 127 is the last
    // sector of cluster 63.
    EXPECT_FALSE(map->IsClusterUsed(58));
    EXPECT_TRUE(map->IsClusterUsed(60));
    EXPECT_TRUE(map->IsClusterUsed(127));

    // Built directly: with the data start at sector 100, sector 99 lies before the data and counts
    // as used.
    CClusterUseBitMap before(&bits, 100, 4, 64);
    EXPECT_TRUE(before.IsClusterUsed(99));  // before the data start
}

TEST(ClusterUseBitMap, OneSectorClustersMarkBothRecordSectors) {
    VolumeWithFile v(RecordBuilder().FileName({}).Resident(AttrData, Bytes(10, 1)).Finish(), 1);
    std::vector<bool> bits;
    auto map = BuildClusterUseBitMap(&v.root, bits, 100);
    ASSERT_TRUE(map);
    // The 1024-byte record spans sectors 40 and 41. At one sector per cluster, both clusters are
    // marked.
    EXPECT_TRUE(map->IsClusterUsed(40));
    EXPECT_TRUE(map->IsClusterUsed(41));
    EXPECT_FALSE(map->IsClusterUsed(42));
    EXPECT_FALSE(map->IsClusterUsed(39));
}

}  // namespace
}  // namespace quarra

namespace quarra {
namespace {

// Attribute-list entry {type, start VCN, record number}.
std::vector<uint8_t> AttrListValue(const std::vector<std::tuple<uint32_t, uint64_t, uint64_t>>& entries) {
    std::vector<uint8_t> v;
    for (auto [type, vcn, ref] : entries) {
        // Each entry is 0x20 bytes: type at 0, entry length at 4, starting VCN at 8, record
        // reference at 0x10. Bytes 6 and 7 stay zero, so the entry carries no name.
        std::vector<uint8_t> e(0x20, 0);
        Put32(e, 0, type);
        Put16(e, 4, 0x20);
        Put64(e, 8, vcn);
        // Sequence number 1 goes into the top 16 bits of the reference.
        Put64(e, 0x10, ref | (uint64_t{1} << 48));
        v.insert(v.end(), e.begin(), e.end());
    }
    return v;
}

TEST(NtfsAttributeList, ExtentsAndEfsStreamComeFromExtensionRecords) {
    // MFT of 64 records at sector 100 (1 sector per cluster): record n lies at 100 + 2n.
    NtfsMftLocation mft;
    mft.sectorsPerCluster = 1;
    mft.runs = {{100, 0, 128}};
    CMemoryStorageDevice dev(std::vector<uint8_t>(512 * 512, 0));
    // Record n is written at sector 100 + 2n, since 1024 bytes are two sectors.
    auto put = [&](uint64_t number, const std::vector<uint8_t>& r) { std::memcpy(&dev.Bytes()[(100 + 2 * number) * 512], r.data(), r.size()); };
    std::vector<uint8_t> efs(96, 0x5A);
    Put64(efs, 0, 96);
    // Records 30 and 31 name 29 as their base and hold the $DATA pieces from VCN 0 and VCN 4.
    // Record 31 also holds the resident $EFS stream.
    put(30, RecordBuilder(0x01, 30).Base(29).NonResident(AttrData, {0x11, 0x04, 0x20, 0}, 0, 6000).Finish());
    put(31, RecordBuilder(0x01, 31).Base(29).NonResident(AttrData, {0x11, 0x04, 0x40, 0}, 4, 6000).Resident(AttrLoggedUtilityStream, efs, u"$EFS").Finish());
    put(32, RecordBuilder(0x01, 32).Base(77).NonResident(AttrData, {0x11, 0x04, 0x60, 0}, 8, 6000).Finish());  // someone else's
    // The list also names record 32 for VCN 8, but 32's base is 77. The two runs asserted below
    // come only from records 30 and 31.
    auto base = RecordBuilder(0x01, 29)
                    .StdInfo(1, 0x20)
                    .Resident(AttrAttributeList, AttrListValue({{0x30, 0, 29}, {0x80, 0, 30}, {0x80, 4, 31}, {0x80, 8, 32}, {0x100, 0, 31}}))
                    .FileName({})
                    .Finish();
    put(29, base);
    // 158 = 100 + 2 × 29, the sector where record 29 was written.
    auto entry = MakeRecordEntry(base.data(), base.size(), 158, &mft, &dev);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->number, 29);
    const auto& runs = entry->properties->GetDataRunList()->GetRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].start, 0x20);
    EXPECT_EQ(runs[1].start, 0x40);
    EXPECT_EQ(entry->properties->GetSize(), 6000u);
    ASSERT_TRUE(entry->properties->GetAttributeList());
    // Five list entries were written and four are expected to remain.
    EXPECT_EQ(entry->properties->GetAttributeList()->size(), 4u);

    CFileSystemNode root;
    root.SetPartitionLocation(0, 1);
    // As in VolumeWithFile, the node needs a root with a partition location before ReadEfsStream
    // can locate the stream.
    auto* node = new CFileNode;
    node->SetFileProperties(std::move(entry->properties));
    root.AppendChild(node);
    auto* props = dynamic_cast<CNTFSFileProperties*>(node->GetFileProperties());
    std::vector<uint8_t> out(65536);
    uint64_t length = 0;
    EXPECT_TRUE(props->ReadEfsStream(*node, dev, out.data(), out.size(), length));
    EXPECT_EQ(length, 96u);
    // Detached before deletion, so root holds no freed pointer when it is destroyed.
    root.RemoveChild(node);
    DeleteSubtree(node);
}

}  // namespace
}  // namespace quarra
