/*
 * Tests the NTFS structure parsers: boot sector checks, file record headers and fixups, the
 * attribute walk, $FILE_NAME and volume name parsing, runlists and VCN lookup, and INDX and index
 * root records. Each test first has the parser accept a well-formed structure built by
 * RecordBuilder, MakeIndexRecord or BootSector. It then damages one field at a time and expects a
 * refusal or an empty result. Parsers that walk attributes get records only after ApplyFixups has
 * restored the sector ends.
 */
#include <gtest/gtest.h>

#include "ntfs/NtfsBootSector.h"
#include "ntfs/NtfsFileRecord.h"
#include "ntfs/NtfsIndexRecord.h"
#include "ntfs/NtfsRunlist.h"
#include "RecordBuilder.h"

namespace quarra {
namespace {
using namespace quarra::test;

// A valid boot sector with 512-byte sectors, 8 sectors per cluster, MFT at cluster 4 and mirror at
// cluster 2; 0xF6 read as signed is −10.
std::vector<uint8_t> BootSector() {
    std::vector<uint8_t> b(512, 0);
    std::memcpy(&b[3], "NTFS    ", 8);
    Put16(b, 0x0B, 512);
    b[0x0D] = 8;
    Put64(b, 0x28, 0x1'0000'0010ull);  // more than 32 bits of sectors
    Put64(b, 0x30, 4);
    Put64(b, 0x38, 2);
    b[0x40] = 0xF6;  // 2^10
    b[0x1FE] = 0x55;
    b[0x1FF] = 0xAA;
    return b;
}

TEST(NtfsBootSector, AcceptsLowerCaseOemAndRejectsDamagedFields) {
    auto b = BootSector();
    NtfsBootSector info;
    ASSERT_TRUE(ReadNTFSBootSector(b.data(), info));
    EXPECT_EQ(info.sectorsPerCluster, 8);
    EXPECT_EQ(info.totalSectors, 0x1'0000'0010ull);
    EXPECT_EQ(info.mftCluster, 4u);
    EXPECT_EQ(info.recordBytes, 1024u);
    // The same sector with its OEM name in lower case must still pass.
    std::memcpy(&b[3], "ntfs    ", 8);
    EXPECT_TRUE(IsNTFSBootSector(b.data()));

    struct Case { size_t off; uint8_t value; } cases[] = {
        {0x0C, 0x10},  // 4096 bytes per sector
        {0x0E, 1},     // reserved sectors
        {0x0D, 3},     // not a power of two
        {0x0D, 0},
        {0x10, 2},     // FAT count
        {0x16, 1},
        {0x22, 1},
        {0x1FE, 0},
        {3, 'X'},
    };
    // Each case damages a fresh copy, so only one field is wrong at a time.
    for (const Case& c : cases) {
        auto d = BootSector();
        d[c.off] = c.value;
        EXPECT_FALSE(IsNTFSBootSector(d.data())) << "offset " << c.off;
    }
}

TEST(NtfsBootSector, RecordSizeOutsideSaneRangeFallsBackTo1024) {
    // A negative code means 2^−code bytes, so −9, −10 and −12 give 512, 1024 and 4096, while −13
    // (8192) and −100 fall back to 1024. A positive code counts clusters: 1 × 2 × 512 = 1024 is
    // taken, 2 × 8 × 512 = 8192 falls back, and so does 0.
    EXPECT_EQ(FileRecordBytes(-10, 8), 1024u);
    EXPECT_EQ(FileRecordBytes(-12, 8), 4096u);
    EXPECT_EQ(FileRecordBytes(-9, 8), 512u);
    EXPECT_EQ(FileRecordBytes(-13, 8), 1024u);   // 8 KiB
    EXPECT_EQ(FileRecordBytes(-100, 8), 1024u);  // absurd shift
    EXPECT_EQ(FileRecordBytes(1, 2), 1024u);     // one 1 KiB cluster
    EXPECT_EQ(FileRecordBytes(2, 8), 1024u);     // 8 KiB of clusters
    EXPECT_EQ(FileRecordBytes(0, 8), 1024u);
}

TEST(NtfsFileRecord, HeaderNeedsEnoughBytesForItsSectors) {
    auto r = RecordBuilder().FileName({}).Finish();
    EXPECT_TRUE(IsFileRecord(r.data(), 1024));
    // 511 bytes are less than one sector, so the check fails although the header is intact.
    EXPECT_FALSE(IsFileRecord(r.data(), 511));
    auto bad = r;
    // 17 words claim 16 sectors, 8192 bytes, far more than the 1024 given.
    Put16(bad, 6, 17);
    EXPECT_FALSE(IsFileRecord(bad.data(), 1024));
    bad = r;
    Put16(bad, 4, 40);  // array offset below 42
    EXPECT_FALSE(IsFileRecord(bad.data(), 1024));
    bad = r;
    Put16(bad, 6, 0);
    EXPECT_FALSE(IsFileRecord(bad.data(), 1024));
}

TEST(NtfsFileRecord, FixupsRestoreSectorEndsAndRejectMismatch) {
    RecordBuilder b;
    // Written before Finish, so Protect keeps 0xAB and 0xCD in the array and puts 0x0707 over
    // bytes 510–511 and 1022–1023.
    b.Raw()[510] = 0xAB;
    b.Raw()[1022] = 0xCD;
    auto r = b.FileName({}).Finish(0x0707);
    auto applied = r;
    ASSERT_TRUE(ApplyFixups(applied.data(), applied.size()));
    EXPECT_EQ(applied[510], 0xAB);
    EXPECT_EQ(applied[1022], 0xCD);
    // UndoFixups writes the sequence number back over the sector ends, giving exactly the
    // protected bytes again.
    ASSERT_TRUE(UndoFixups(applied.data(), applied.size()));
    EXPECT_EQ(applied, r);

    auto torn = r;
    torn[1022] = 0x99;  // second sector written by another update
    auto before = torn;
    EXPECT_FALSE(ApplyFixups(torn.data(), torn.size()));
    EXPECT_EQ(torn, before);  // left unchanged
    // Three array words describe 1024 bytes, but only 600 are passed.
    EXPECT_FALSE(ApplyFixups(r.data(), 600));  // array reaches past the bytes given
}

TEST(NtfsFileRecord, AttributeWalkStopsAtDamage) {
    auto good = RecordBuilder().StdInfo(1, 0x20).FileName({}).FileName({}).Finish();
    ASSERT_TRUE(ApplyFixups(good.data(), good.size()));
    // The last argument picks the n-th attribute of that type from 0: instance 1 is the second
    // $FILE_NAME, and there is no instance 2.
    EXPECT_TRUE(FindAttribute(good.data(), 1024, AttrFileName, 1));
    EXPECT_FALSE(FindAttribute(good.data(), 1024, AttrFileName, 2));
    EXPECT_FALSE(FindAttribute(good.data(), 1024, AttrData, 0));

    // Second attribute: length 0, length past the record, length too small for a header.
    for (uint32_t length : {0u, 4000u, 8u, 0xFFFFFFF8u}) {
        RecordBuilder b;
        b.StdInfo(1, 0);
        // The position before FileName is where the second attribute's header goes.
        const size_t second = b.Position();
        b.FileName({});
        auto r = b.Finish();
        ASSERT_TRUE(ApplyFixups(r.data(), r.size()));
        Put32(r, second + 4, length);
        EXPECT_TRUE(FindAttribute(r.data(), 1024, AttrStandardInformation, 0));
        EXPECT_FALSE(FindAttribute(r.data(), 1024, AttrFileName, 0)) << length;
    }
    // First attribute offset past the record.
    auto r = good;
    // 1020 leaves only the record's last 4 bytes for the first attribute.
    Put16(r, 0x14, 1020);
    EXPECT_FALSE(FindAttribute(r.data(), 1024, AttrStandardInformation, 0));
}

TEST(NtfsFileRecord, ResidentValueAndNameMustFitTheirAttribute) {
    FileNameSpec f;
    f.name = u"caf\u00e9 \u65e5\u672c.jpg";
    auto r = RecordBuilder().FileName(f).Finish();
    ASSERT_TRUE(ApplyFixups(r.data(), r.size()));
    NtfsAttribute a = FindAttribute(r.data(), 1024, AttrFileName, 0);
    NtfsFileName parsed;
    ASSERT_TRUE(ParseFileName(a.ResidentValue(), parsed));
    EXPECT_EQ(parsed.name, f.name);
    // The default parent 5 | 5 << 48 yields 5 once the sequence number is dropped.
    EXPECT_EQ(parsed.ParentNumber(), 5u);

    // The attribute starts at 0x38 and is 112 bytes long: 11 name units give an 88-byte value at
    // +0x18. A value length of 0x300 at +0x10 does not fit, so ResidentValue comes back empty.
    Put32(r, 0x38 + 0x10, 0x300);  // value length beyond the attribute
    EXPECT_EQ(FindAttribute(r.data(), 1024, AttrFileName, 0).ResidentValue().Size(), 0u);
    Put32(r, 0x38 + 0x10, 0x42 + 2 * uint32_t(f.name.size()));
    // With the length restored, the name-length byte at value offset 0x40 claims 200 units, 400
    // bytes, past the 88-byte value.
    r[0x38 + 0x18 + 0x40] = 200;  // name length beyond the value
    EXPECT_FALSE(ParseFileName(FindAttribute(r.data(), 1024, AttrFileName, 0).ResidentValue(), parsed));
}

TEST(NtfsFileRecord, SystemFileNeedsHiddenAndSystemBits) {
    FileNameSpec f;
    f.name = u"$MFT";
    // 0x06 sets both the hidden and system bits; 0x04 alone does not qualify, and the name must
    // match exactly, so $MFTMirr fails.
    auto sys = RecordBuilder(1, 0).StdInfo(1, 0x06).FileName(f).Finish();
    auto plain = RecordBuilder(1, 0).StdInfo(1, 0x04).FileName(f).Finish();
    ASSERT_TRUE(ApplyFixups(sys.data(), 1024) && ApplyFixups(plain.data(), 1024));
    EXPECT_TRUE(IsSystemFile(sys.data(), 1024, u"$MFT"));
    EXPECT_FALSE(IsSystemFile(sys.data(), 1024, u"$MFTMirr"));
    EXPECT_FALSE(IsSystemFile(plain.data(), 1024, u"$MFT"));
}

TEST(NtfsFileRecord, VolumeNameIsBoundedByItsBuffer) {
    std::u16string longName(150, u'v');
    std::vector<uint8_t> value(longName.size() * 2);
    for (size_t i = 0; i < longName.size(); ++i) Put16(value, 2 * i, longName[i]);
    auto r = RecordBuilder(1, 3).Resident(AttrVolumeName, value).Finish();
    // 150 units are stored, but at most 99 are read back.
    EXPECT_EQ(ReadVolumeName(r.data(), r.size()).size(), 99u);
    std::vector<uint8_t> label{'Q', 0, 'x', 0};
    r = RecordBuilder(1, 3).Resident(AttrVolumeName, label).Finish();
    EXPECT_EQ(ReadVolumeName(r.data(), r.size()), u"Qx");
}

TEST(NtfsRunlist, DecodesAndValidates) {
    struct Case { std::vector<uint8_t> bytes; std::vector<NtfsRun> runs; };
    // In each header byte the low nibble gives the length field's width and the high nibble the
    // offset's. The offset is signed and relative to the previous LCN, and each run reads {lcn,
    // vcn, length}. In the second case, 0x21 gives length 4 and offset 0x0100 = 256, then 0x11
    // gives length 2 and offset 0xFE = −2, so LCN 254 at VCN 4. In the fourth case, 0x01 has no
    // offset, a sparse run with LCN −1, and the next offset 1 counts from 0x40, giving 0x41.
    const Case cases[] = {
        {{0x11, 0x05, 0x20, 0x00}, {{32, 0, 5}}},
        {{0x21, 0x04, 0x00, 0x01, 0x11, 0x02, 0xFE, 0x00}, {{256, 0, 4}, {254, 4, 2}}},
        {{0x11, 0x30, 0x60, 0x21, 0x10, 0x00, 0x01, 0x00}, {{0x60, 0, 0x30}, {0x160, 0x30, 0x10}}},
        {{0x11, 0x08, 0x40, 0x01, 0x10, 0x11, 0x08, 0x01, 0x00}, {{0x40, 0, 8}, {-1, 8, 0x10}, {0x41, 0x18, 8}}},
    };
    for (const Case& c : cases) {
        std::vector<NtfsRun> runs;
        EXPECT_TRUE(IsValidRunlist(c.bytes.data(), c.bytes.size()));
        ASSERT_TRUE(DecodeRunlist(c.bytes.data(), c.bytes.size(), runs));
        ASSERT_EQ(runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
            EXPECT_EQ(runs[i].vcn, c.runs[i].vcn);
            EXPECT_EQ(runs[i].length, c.runs[i].length);
        }
    }
    const uint8_t wide[] = {0x15, 1, 2, 3, 4, 5, 6, 0};
    // A five-byte length field is refused.
    EXPECT_FALSE(IsValidRunlist(wide, sizeof wide));
    const uint8_t unterminated[] = {0x11, 0x05, 0x20};
    EXPECT_FALSE(IsValidRunlist(unterminated, sizeof unterminated));
    std::vector<NtfsRun> runs;
    // Only two bytes are given, but header 0x11 needs a length byte and an offset byte after it.
    EXPECT_FALSE(DecodeRunlist(unterminated, 2, runs));              // field cut by the end
    const uint8_t negative[] = {0x11, 0x05, 0x80, 0x00};             // LCN below 0
    EXPECT_FALSE(DecodeRunlist(negative, sizeof negative, runs));
    const uint8_t zeroLength[] = {0x11, 0x00, 0x20, 0x00};
    EXPECT_FALSE(DecodeRunlist(zeroLength, sizeof zeroLength, runs));
    // High nibble 9 asks for a nine-byte offset, wider than a 64-bit LCN.
    const uint8_t nibble9[] = {0x91, 0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0};
    EXPECT_FALSE(DecodeRunlist(nibble9, sizeof nibble9, runs));
}

TEST(NtfsRunlist, VcnLookupAndIndexClusterSize) {
    std::vector<NtfsRun> runs{{100, 0, 4}, {-1, 4, 2}, {50, 6, 1}};
    // VCN 3 lies in the first run, giving 100 + 3. VCN 5 is in the sparse run and gives −1, and
    // VCN 7 is past the last run (6 + 1) and also gives −1.
    EXPECT_EQ(VcnToLcn(runs, 3), 103);
    EXPECT_EQ(VcnToLcn(runs, 5), -1);
    EXPECT_EQ(VcnToLcn(runs, 6), 50);
    EXPECT_EQ(VcnToLcn(runs, 7), -1);

    struct Case { std::vector<uint8_t> runlist; int64_t initialized; uint32_t expected; } cases[] = {
        {{0x11, 0x02, 0x20, 0}, 8192, 8},
        {{0x11, 0x03, 0x20, 0}, 8192, 8},   // 5.33 sectors round up to 8
        {{0x11, 0x01, 0x20, 0}, 4096, 8},
        {{0x11, 0x08, 0x20, 0}, 4096, 1},
        {{0x11, 0x01, 0x20, 0}, 0, 0},
        {{0x11, 0x01, 0x20, 0}, 1 << 20, 0},  // more than 128 sectors per cluster
        {{0x15, 0x01, 0, 0, 0, 0, 0x20, 0}, 4096, 0},
    };
    for (const Case& c : cases) {
        // The initialized size is passed as real, which NonResident writes as both real and
        // initialized size.
        auto r = RecordBuilder().NonResident(AttrIndexAllocation, c.runlist, 0, c.initialized, 0, u"$I30").Finish();
        ASSERT_TRUE(ApplyFixups(r.data(), 1024));
        EXPECT_EQ(IndexClusterSize(FindAttribute(r.data(), 1024, AttrIndexAllocation, 0)), c.expected);
    }
}

TEST(NtfsIndexRecord, HeaderCountMustMatchAllocatedBytes) {
    FileNameSpec f;
    f.parent = 77 | (uint64_t{3} << 48);
    auto r = MakeIndexRecord({f});
    EXPECT_TRUE(IsIndexRecord(r.data(), 4096));
    // Eight words describe 7 sectors, 3584 bytes, not the 0x18 + 4072 = 4096 bytes the header
    // allocates.
    Put16(r, 6, 8);
    EXPECT_FALSE(IsIndexRecord(r.data(), 4096));
    r = MakeIndexRecord({f});
    EXPECT_FALSE(IsIndexRecord(r.data(), 2048));  // allocated beyond the bytes given
    Put32(r, 0x1C, 5000);
    EXPECT_FALSE(IsIndexRecord(r.data(), 4096));  // in use beyond allocated
}

TEST(NtfsIndexRecord, EntriesMustShareParentAndBeConsistent) {
    FileNameSpec a, b;
    a.parent = b.parent = 77 | (uint64_t{3} << 48);
    b.name = u"second.jpg";
    auto r = MakeIndexRecord({a, b}, 4);
    const auto pristine = r;
    uint64_t parent = 0;
    // Works on protected bytes and returns the full parent reference with its sequence number,
    // unlike IndexRecordParent below, which gives 77.
    ASSERT_TRUE(IsUsableIndexRecord(r.data(), r.size(), parent));
    EXPECT_EQ(parent, a.parent);
    EXPECT_EQ(r, pristine);  // fixups undone
    auto fixed = r;
    ASSERT_TRUE(ApplyFixups(fixed.data(), 4096));
    EXPECT_EQ(IndexRecordParent(fixed.data(), 4096), 77);
    EXPECT_EQ(IndexRecordVcn(fixed.data(), 4096), 4u);

    FileNameSpec other = b;
    other.parent = 78;
    FileNameSpec oversize = b;
    oversize.real = oversize.allocated + 1;
    // A second entry with another parent, or with a real size above its allocated size (4097
    // against 4096), makes the record unusable; the copy gives the call a writable buffer.
    for (const auto& bad : {MakeIndexRecord({a, other}), MakeIndexRecord({a, oversize})}) {
        auto copy = bad;
        EXPECT_FALSE(IsUsableIndexRecord(copy.data(), copy.size(), parent));
    }
    // Entry length 0, entry length past the used bytes, content longer than the entry.
    const size_t entry = 0x40;
    // The first entry is at 0x40. Its length at +8 becomes 0 or 0x7FF0, past the used bytes, or
    // its content length at +0x0A becomes 0x200, longer than the 104-byte entry.
    for (auto [off, value] : {std::pair<size_t, uint16_t>{entry + 8, 0}, {entry + 8, 0x7FF0}, {entry + 0x0A, 0x200}}) {
        auto damaged = r;
        ASSERT_TRUE(ApplyFixups(damaged.data(), 4096));
        Put16(damaged, off, value);
        EXPECT_FALSE(IndexEntriesConsistent(damaged.data(), 4096, parent)) << off << " " << value;
    }
}

TEST(NtfsIndexRecord, IndexRootParentAgreesOrFails) {
    auto rootValue = [](const std::vector<FileNameSpec>& entries) {
        auto indx = MakeIndexRecord(entries);
        ApplyFixups(indx.data(), 4096);
        // The in-use size counts from 0x18, so subtracting 0x28 leaves just the entries, from 0x40
        // to the end of the closing entry.
        const uint32_t used = quarra::CheckedBytes(indx.data(), 4096).U32(0x1C) - 0x28;
        std::vector<uint8_t> v(0x20 + used, 0);
        // The indexed attribute type 0x30 goes at 0, followed by an index header at 0x10 whose
        // entries begin 0x10 further on, at 0x20; in-use and allocated sizes are both 0x10 + used.
        Put32(v, 0, 0x30);
        Put32(v, 0x10, 0x10);
        Put32(v, 0x14, 0x10 + used);
        Put32(v, 0x18, 0x10 + used);
        std::memcpy(&v[0x20], &indx[0x40], used);
        return RecordBuilder(3, 60).Resident(AttrIndexRoot, v, u"$I30").Finish();
    };
    FileNameSpec a, b;
    a.parent = 60 | (uint64_t{1} << 48);
    b.parent = 60 | (uint64_t{9} << 48);  // sequence numbers are not compared
    b.name = u"b";
    auto r = rootValue({a, b});
    ApplyFixups(r.data(), 1024);
    // Both entries name record 60, so the root reports 60; once one names 61, the result is −1.
    EXPECT_EQ(IndexRootParent(FindAttribute(r.data(), 1024, AttrIndexRoot, 0)), 60);
    b.parent = 61;
    r = rootValue({a, b});
    ApplyFixups(r.data(), 1024);
    EXPECT_EQ(IndexRootParent(FindAttribute(r.data(), 1024, AttrIndexRoot, 0)), -1);
}

}  // namespace
}  // namespace quarra
