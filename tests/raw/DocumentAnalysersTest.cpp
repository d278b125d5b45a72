// Format rules, bounds and hostile headers of the document analysers, on small hand-made or altered files.
#include <gtest/gtest.h>
#include <zlib.h>

#include "raw/AnalyserTestBytes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "raw/analysers/other/OtherAnalysers.h"
#include "scan/ScanStatistics.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using namespace test;

Bytes LoadDocument(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/document/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    bool recognised;
    int typeId;
    uint64_t size;  // after sizing when recognised
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "{" << o.recognised << ", type " << o.typeId << ", size " << o.size << "}";
}

// Places file at sector 0 of a device of deviceBytes (the file padded with zeros or cut), then
// recognises and sizes it as the controller does for an analyser that is not streamed.
Outcome Carve(const char* analyserName, Bytes file, size_t deviceBytes = 0) {
    if (deviceBytes == 0) deviceBytes = (file.size() / SectorSize + 8) * SectorSize;
    file.resize(deviceBytes, 0);
    CMemoryStorageDevice device(std::move(file));
    auto analyser = CreateDocumentAnalyser(analyserName);
    CRawFileInfo info;
    const bool recognised = analyser->Recognize(device.Bytes().data(), info, nullptr) != 0;
    if (recognised) analyser->ComputeSize(info, device);
    return {recognised, info.typeId, info.size};
}

// A full scan of image with one analyser, in chunks of chunkSectors; the files found.
std::vector<CRawFileInfo> Scan(const char* analyserName, Bytes image, uint32_t chunkSectors = 8) {
    image.resize((image.size() + SectorSize - 1) / SectorSize * SectorSize, 0);
    CMemoryStorageDevice device(std::move(image));
    CFoundFileSet found;
    CRAWSearchController controller;
    ScanStatistics statistics;
    controller.SetStorageDevice(&device);
    controller.SetChunkSectors(int(chunkSectors));
    controller.SetFoundFileSet(&found);
    AnalyserList list;
    list.push_back(CreateDocumentAnalyser(analyserName));
    controller.BeginSearch(std::move(list));
    const uint64_t total = device.GetSectorCount();
    for (uint64_t first = 0; first < total; first += chunkSectors)
        controller.SearchSectors(first, std::min<uint64_t>(chunkSectors, total - first), &statistics);
    controller.EndSearch();
    std::vector<CRawFileInfo> files;
    for (const auto& [start, info] : found) files.push_back(*info);
    return files;
}

// ---- Compound files -------------------------------------------------------------------------------

constexpr uint32_t Free = 0xFFFFFFFF;

// A compound file: header, then file sector n at byte 512 + n * 512. FAT sector list in the header,
// the DIFAT start and the directory sector are given; everything else is free.
struct Compound {
    Bytes bytes;
    explicit Compound(size_t sectors) : bytes((sectors + 1) * SectorSize, 0) {
        const uint8_t signature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(bytes.data(), signature, 8);
        for (int i = 0; i < 109; ++i) PutLE32(bytes, 0x4C + 4 * i, Free);
        PutLE32(bytes, 0x44, 0xFFFFFFFE);
    }
    size_t SectorAt(uint32_t n) const { return SectorSize + size_t(n) * SectorSize; }
    // A FAT sector whose entries 0..lastUsed are in use.
    void FatSector(uint32_t n, int lastUsed) {
        for (int i = 0; i < 128; ++i) PutLE32(bytes, SectorAt(n) + 4 * i, i <= lastUsed ? 0xFFFFFFFE : Free);
    }
    void Directory(uint32_t n, const std::u16string (&names)[4], bool rootClass = false) {
        PutLE32(bytes, 0x30, n);
        for (int e = 0; e < 4; ++e)
            for (size_t c = 0; c < names[e].size(); ++c) PutLE16(bytes, SectorAt(n) + 128 * e + 2 * c, names[e][c]);
        if (rootClass) bytes[SectorAt(n) + 80] = 1;
    }
};

// One FAT sector (file sector 0) with entries up to 9 in use, the directory in file sector 1.
Outcome CarveKind(const std::u16string (&names)[4], bool rootClass = false) {
    Compound file(16);
    PutLE32(file.bytes, 0x4C, 0);
    file.FatSector(0, 9);
    file.Directory(1, names, rootClass);
    return Carve("FileOLEAnalyser", file.bytes);
}

TEST(DocumentOLE, KindFromTheFirstFourDirectoryNames) {
    const uint64_t fatSize = 10 * 512 + 512;
    struct Case {
        std::u16string names[4];
        bool rootClass;
        int typeId;
    };
    const Case cases[] = {
        {{u"Root Entry", u"WordDocument", u"1Table", u""}, false, 20},
        {{u"Root Entry", u"1Table", u"Data", u"WordDocument"}, false, 20},
        {{u"Root Entry", u"Workbook", u"", u""}, false, 66},
        {{u"Root Entry", u"x", u"Book", u""}, false, 66},
        {{u"Root Entry", u"x", u"y", u"Workbook"}, false, 38},  // a workbook only counts as entry 1 or 2
        {{u"WordDocument", u"Workbook", u"", u""}, false, 66},  // a later rule replaces an earlier one
        {{u"Root Entry", u"x", u"y", u"PowerPoint Document"}, false, 47},
        {{u"Root Entry", u"Pictures of things", u"", u""}, false, 47},
        {{u"Root Entry", u"PP40", u"", u""}, false, 47},
        {{u"Root Entry", u"Scene", u"", u""}, false, 34},
        {{u"Root Entry", u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", u"\u0005SummaryInformation"}, true, 56},
        {{u"Root Entry", u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", u"x"}, false, 64},
        {{u"Root Entry", u"PerfectOffice_MAIN", u"PerfectOffice_OBJECTS", u"x"}, true, 63},
        {{u"Root Entry", u"Objects", u"Quill", u"Escher"}, false, 48},
        {{u"Root Entry", u"NativeContent_MAIN", u"", u""}, false, 52},
        {{u"Root Entry", u"\u0001CompObj", u"   19", u"   29"}, false, 42},
        {{u"Root Entry", u"PropData", u"Forms", u"Reports"}, false, 2},
        {{u"Root Entry", u"workbook", u"Contents", u""}, false, 38},  // names compare case-sensitively
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typeId << " " << std::string(c.names[1].begin(), c.names[1].end()));
        EXPECT_EQ(CarveKind(c.names, c.rootClass), (Outcome{true, c.typeId, fatSize}));
    }
    const std::u16string visio[4] = {u"Root Entry", u"VisioDocument", u"", u""};
    EXPECT_EQ(CarveKind(visio), (Outcome{true, 61, fatSize + 1024}));
}

TEST(DocumentOLE, SizeFromTheFatSectorsAndTheDifatChain) {
    // Three FAT sectors, the last with its last used entry at index 9.
    Compound three(300);
    for (uint32_t i = 0; i < 3; ++i) PutLE32(three.bytes, 0x4C + 4 * i, i);
    three.FatSector(2, 9);
    const std::u16string names[4] = {u"Root Entry", u"Workbook", u"", u""};
    three.Directory(3, names);
    EXPECT_EQ(Carve("FileOLEAnalyser", three.bytes), (Outcome{true, 66, 136704}));
    // The same file on a device that ends sooner is cut at the device end.
    EXPECT_EQ(Carve("FileOLEAnalyser", three.bytes, 40 * SectorSize).size, 40u * SectorSize);

    // 109 FAT sectors in the header, two more in DIFAT sector 6, one in sector 7, whose link back to
    // sector 6 ends the chain. The directory cannot be read (past the device end): no kind, and a size
    // below 10 MiB is still taken.
    Compound chained(14300);
    for (int i = 0; i < 109; ++i) PutLE32(chained.bytes, 0x4C + 4 * i, 5);
    chained.FatSector(5, 0);
    PutLE32(chained.bytes, 0x44, 6);
    for (int i = 0; i < 127; ++i) PutLE32(chained.bytes, chained.SectorAt(6) + 4 * i, i < 2 ? 5 : Free);
    PutLE32(chained.bytes, chained.SectorAt(6) + 4 * 127, 7);
    for (int i = 0; i < 127; ++i) PutLE32(chained.bytes, chained.SectorAt(7) + 4 * i, i < 1 ? 5 : Free);
    PutLE32(chained.bytes, chained.SectorAt(7) + 4 * 127, 6);
    PutLE32(chained.bytes, 0x30, 0xFFFFFFF0);
    const uint64_t expected = (111 * 128 + 1) * 512 + 512;
    EXPECT_EQ(Carve("FileOLEAnalyser", chained.bytes), (Outcome{true, 38, expected}));

    // Above 10 MiB without a readable directory the size is not believed.
    Compound large = chained;
    PutLE32(large.bytes, large.SectorAt(7) + 4 * 127, 8);
    for (int i = 0; i < 128; ++i) PutLE32(large.bytes, large.SectorAt(8) + 4 * i, i < 127 ? 5 : 9);
    for (int i = 0; i < 128; ++i) PutLE32(large.bytes, large.SectorAt(9) + 4 * i, i < 127 ? 5 : 2);
    EXPECT_EQ(Carve("FileOLEAnalyser", large.bytes), (Outcome{true, 43, 0}));

    // No FAT sector at all, or a last FAT sector that cannot be read: not sized.
    EXPECT_EQ(Carve("FileOLEAnalyser", Compound(4).bytes), (Outcome{true, 43, 0}));
    Compound unreadable(4);
    PutLE32(unreadable.bytes, 0x4C, 100);
    EXPECT_EQ(Carve("FileOLEAnalyser", unreadable.bytes), (Outcome{true, 43, 0}));
}

// ---- Archives -------------------------------------------------------------------------------------

TEST(DocumentZIP, WalkEndsAtTheEndRecordAndStaysWithinBounds) {
    const Bytes zip = LoadDocument("comment.zip");
    Bytes twice = zip;
    twice.insert(twice.end(), zip.begin(), zip.end());
    EXPECT_EQ(Carve("FileZIPAnalyser", twice), (Outcome{true, 67, zip.size()}));

    // A compressed size of 4 GiB: the walk ends at the size bound, not gigabytes further.
    Bytes huge = zip;
    PutLE32(huge, 18, 0xFFFFFFF0);
    const MaxRawFileSizeScope bound(1 << 20);
    EXPECT_EQ(Carve("FileZIPAnalyser", huge, 4 << 20), (Outcome{true, 67, 1 << 20}));
    EXPECT_EQ(Carve("FileZIPAnalyser", huge, 64 << 10), (Outcome{true, 67, 64 << 10}));

    Bytes badMethod = zip;
    PutLE16(badMethod, 8, 11);
    EXPECT_EQ(Carve("FileZIPAnalyser", badMethod), (Outcome{true, 67, 0}));
}

// Puts each block's header CRC (the low 16 bits of the CRC32 of the header from its type on) in place.
void SealRarHeaders(Bytes& b) {
    for (size_t pos = 7; pos + 7 <= b.size();) {
        const uint16_t flags = uint16_t(b[pos + 3] | b[pos + 4] << 8), size = uint16_t(b[pos + 5] | b[pos + 6] << 8);
        if (size < 7 || pos + size > b.size()) return;
        PutLE16(b, pos, uint16_t(crc32(0, b.data() + pos + 2, size - 2)));
        uint64_t data = 0;
        if (flags & 0x8000) data = b[pos + 7] | b[pos + 8] << 8 | b[pos + 9] << 16 | uint32_t(b[pos + 10]) << 24;
        pos += size + data;
    }
}

// A RAR 4 archive: marker, archive header, one stored file, end-of-archive block.
Bytes RarArchive(uint32_t packed, uint32_t unpacked) {
    Bytes b = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    Bytes header(13, 0);
    header[2] = 0x73;
    PutLE16(header, 5, 13);
    b.insert(b.end(), header.begin(), header.end());
    Bytes file(32 + 8, 0);
    file[2] = 0x74;
    PutLE16(file, 3, 0x8000);
    PutLE16(file, 5, uint16_t(file.size()));
    PutLE32(file, 7, packed);
    PutLE32(file, 11, unpacked);
    file[15] = 3;  // Unix
    PutLE16(file, 26, 8);
    Put(file, 32, "data.bin");
    b.insert(b.end(), file.begin(), file.end());
    b.resize(b.size() + packed, 0x5A);
    const uint8_t end[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
    b.insert(b.end(), end, end + 7);
    SealRarHeaders(b);
    return b;
}

TEST(DocumentRAR, BlockWalkToTheEndBlock) {
    const Bytes archive = RarArchive(1000, 1000);
    Bytes followed = archive;
    Append(followed, "garbage after the archive");
    EXPECT_EQ(Carve("FileRARAnalyser", followed), (Outcome{true, 53, archive.size()}));
    // A small file packed larger than unpacked is still a block.
    EXPECT_EQ(Carve("FileRARAnalyser", RarArchive(1000, 999)).size, archive.size());
    // A header whose CRC does not match ends the walk before it.
    Bytes damaged = archive;
    damaged[20 + 15] ^= 1;
    EXPECT_EQ(Carve("FileRARAnalyser", damaged), (Outcome{true, 53, 7 + 13}));
    // The block after the marker must be valid.
    Bytes broken = archive;
    PutLE16(broken, 7 + 5, 6);
    EXPECT_EQ(Carve("FileRARAnalyser", broken), (Outcome{true, 53, 0}));
    // A packed size far past the device end: the size stops at the device end.
    Bytes huge = archive;
    PutLE32(huge, 20 + 7, 0x7FFFFFF0);
    PutLE32(huge, 20 + 11, 0x7FFFFFF0);
    SealRarHeaders(huge);
    EXPECT_EQ(Carve("FileRARAnalyser", huge, 4096).size, 4096u);
}

TEST(DocumentTAR, WalkBoundedByTheDeviceAndTheSizeBound) {
    Bytes tar = LoadDocument("files.tar");
    Put(tar, 124, "07777777777");  // 1 GiB in the first entry
    uint32_t sum = 0;
    for (size_t i = 0; i < SectorSize; ++i) sum += i >= 148 && i < 156 ? ' ' : tar[i];
    Put(tar, 148, [&] {
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum);
        return std::string(field, 6);
    }());
    EXPECT_EQ(Carve("FileTARAnalyser", tar, 256 * SectorSize), (Outcome{true, 58, 256 * SectorSize}));
    const MaxRawFileSizeScope bound(100 * SectorSize);
    EXPECT_EQ(Carve("FileTARAnalyser", tar, 256 * SectorSize), (Outcome{true, 58, 100 * SectorSize}));
}

TEST(DocumentGZ, DecodedToTheTrailerWithinTheBounds) {
    const Bytes gz = LoadDocument("numbers.txt.gz");
    EXPECT_EQ(Carve("FileGZAnalyser", gz, 400 * SectorSize), (Outcome{true, 28, gz.size()}));
    // Cut by the size bound or the device end, or damaged: the size stays unknown.
    {
        const MaxRawFileSizeScope bound(4096);
        EXPECT_EQ(Carve("FileGZAnalyser", gz, 400 * SectorSize), (Outcome{true, 28, 0}));
    }
    EXPECT_EQ(Carve("FileGZAnalyser", Bytes(gz.begin(), gz.begin() + 4096), 8 * SectorSize), (Outcome{true, 28, 0}));
    Bytes damaged = gz;
    damaged[gz.size() - 6] ^= 0xFF;  // the CRC of the trailer
    EXPECT_EQ(Carve("FileGZAnalyser", damaged), (Outcome{true, 28, 0}));
}

// ---- Header-sized formats -------------------------------------------------------------------------

Bytes Header(std::initializer_list<uint8_t> lead, size_t sectors = 1) {
    Bytes b(sectors * SectorSize, 0);
    std::copy(lead.begin(), lead.end(), b.begin());
    return b;
}

TEST(DocumentHeaderSized, SizesFromTheHeaderClampedToTheDevice) {
    const size_t device = 4096 * SectorSize;  // 2 MiB
    struct Case {
        const char* what;
        const char* analyser;
        Bytes file;
        Outcome expected;
    };
    std::vector<Case> cases;

    Bytes word2 = Header({0xDB, 0xA5, 0x2D, 0x00});
    PutLE32(word2, 292, 3000);
    PutLE16(word2, 296, 100);
    cases.push_back({"Word 2 text end rounded up", "FileLowDocAnalyser", word2, {true, 20, 3584}});
    Bytes word1 = Header({0x94, 0xA6, 0x2E, 0x00});
    PutLE32(word1, 292, 1024);
    cases.push_back({"Word 1 on a sector boundary", "FileLowDocAnalyser", word1, {true, 20, 1024}});

    Bytes cab = LoadDocument("gcab.cab");
    PutLE32(cab, 8, 0xFFFFFFF0);
    cases.push_back({"cabinet size past the device end", "FileCABAnalyser", cab, {true, 9, device}});
    Bytes cabVersion = LoadDocument("gcab.cab");
    PutLE16(cabVersion, 24, 0x0104);
    cases.push_back({"cabinet of another version", "FileCABAnalyser", cabVersion, {false, 0, 0}});

    Bytes chm = Header({'I', 'T', 'S', 'F', 3, 0, 0, 0, 96});
    const uint8_t guid[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11, 0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
    std::memcpy(chm.data() + 24, guid, 16);
    std::memcpy(chm.data() + 40, guid, 16);
    chm[40] = 0x11;
    PutLE32(chm, 96, 510);
    PutLE64(chm, 104, 123456);
    cases.push_back({"help file", "FileCHMAnalyser", chm, {true, 11, 123456}});
    Bytes chmHuge = chm;
    PutLE64(chmHuge, 104, 0x100000000000ULL);
    cases.push_back({"help file of 16 TiB", "FileCHMAnalyser", chmHuge, {true, 11, device}});
    Bytes chmSection = chm;
    PutLE32(chmSection, 96 + 16, 1);
    cases.push_back({"help file with a foreign header section", "FileCHMAnalyser", chmSection, {false, 0, 0}});

    cases.push_back({"OneNote section", "FileONEAnalyser",
                     Header({0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D, 0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3}),
                     {true, 44, 1048576}});

    const std::initializer_list<uint8_t> dbxLeads[] = {
        {0xCF, 0xAD, 0x12, 0xFE, 0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
        {0xCF, 0xAD, 0x12, 0xFE, 0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
        {0xCF, 0xAD, 0x12, 0xFE, 0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
        {0xCF, 0xAD, 0x12, 0xFE, 0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60},
        {'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00}};
    for (const auto& lead : dbxLeads) {
        Bytes dbx = Header(lead);
        PutLE32(dbx, 124, 77777);
        cases.push_back({"mail folder", "FileDBXAnalyser", dbx, {true, 18, 77777}});
    }
    Bytes dbxOther = Header({0xCF, 0xAD, 0x12, 0xFE, 0xC8, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0});
    cases.push_back({"mail folder of an unknown kind", "FileDBXAnalyser", dbxOther, {false, 0, 0}});

    Bytes pstAnsi = Header({'!', 'B', 'D', 'N'});
    pstAnsi[10] = 14;
    PutLE32(pstAnsi, 168, 271360);
    cases.push_back({"ANSI personal folders", "FilePSTAnalyser", pstAnsi, {true, 51, 271360}});
    Bytes pstUnicode = Header({'!', 'B', 'D', 'N'});
    pstUnicode[10] = 23;
    PutLE32(pstUnicode, 184, 265216);
    cases.push_back({"Unicode personal folders", "FilePSTAnalyser", pstUnicode, {true, 51, 265216}});
    Bytes pstOther = Header({'!', 'B', 'D', 'N'});
    pstOther[10] = 15;
    cases.push_back({"personal folders of another layout", "FilePSTAnalyser", pstOther, {true, 51, 1048576}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Carve(c.analyser, c.file, device), c.expected);
    }
    // A fixed size is cut at the device end too.
    EXPECT_EQ(Carve("FileONEAnalyser", cases[7].file, 64 * SectorSize).size, 64u * SectorSize);
}

TEST(DocumentMDB, PagesWalkedWhileTheirTypeLooksPlausible) {
    Bytes mdb(2048 * 6, 0);
    Put(mdb, 0, std::string_view("\x00\x01\x00\x00Standard Jet DB\x00", 20));
    mdb[2048] = 0x01;
    mdb[4096] = 0x85;  // negative as a signed byte: still a page
    mdb[6144] = 0x05;
    mdb[8192] = 0x06;  // ends the walk
    EXPECT_EQ(Carve("FileMDBAnalyser", mdb), (Outcome{true, 36, 8192}));
    Put(mdb, 4, "Standard ACE DB");
    EXPECT_FALSE(Carve("FileMDBAnalyser", mdb).recognised);
}

// ---- Text formats ---------------------------------------------------------------------------------

TEST(DocumentPDF, RevisionsIllustratorAndBounds) {
    const Bytes pdf = LoadDocument("page.pdf");
    // An incremental update whose "startxref" points at its own cross-reference section.
    Bytes updated = pdf;
    Append(updated, "2 0 obj\n<< /Type /Catalog >>\nendobj\n");
    const size_t xref = updated.size();
    Append(updated, "xref\n2 1\n0000002500 00000 n \ntrailer\n<< /Prev 9 >>\nstartxref\n" + std::to_string(xref) +
                        "\n%%EOF\r\n");
    EXPECT_EQ(Carve("FilePDFAnalyser", updated), (Outcome{true, 45, updated.size()}));
    // Text after the last end mark that is no revision, or an end mark whose "startxref" points nowhere.
    Bytes trailing = pdf;
    Append(trailing, "garbage");
    EXPECT_EQ(Carve("FilePDFAnalyser", trailing), (Outcome{true, 45, pdf.size()}));
    Bytes stray = updated;
    const size_t at = stray.size() - 8 - std::to_string(xref).size();
    stray[at] = stray[at] == '9' ? '1' : char(stray[at] + 1);
    EXPECT_EQ(Carve("FilePDFAnalyser", stray), (Outcome{true, 45, pdf.size()}));

    Bytes illustrator = pdf;
    const std::string_view keyword = "startxref";
    const auto startxref = std::search(illustrator.begin(), illustrator.end(), keyword.begin(), keyword.end());
    const std::string_view ps = "%!PS-Adobe-3.0\n";
    illustrator.insert(startxref, ps.begin(), ps.end());
    EXPECT_EQ(Carve("FilePDFAnalyser", illustrator), (Outcome{true, 4, illustrator.size()}));

    // No end mark, and another PDF right behind: the first ends where the second starts.
    Bytes cut(pdf.begin(), pdf.end() - 6);
    const size_t second = cut.size();
    cut.insert(cut.end(), pdf.begin(), pdf.end());
    EXPECT_EQ(Carve("FilePDFAnalyser", cut), (Outcome{true, 45, second}));

    // No end mark at all: the size stays unknown.
    Bytes endless(pdf.begin(), pdf.end() - 6);
    endless.resize(64 * 1024, 'x');
    const MaxRawFileSizeScope bound(20000);
    EXPECT_EQ(Carve("FilePDFAnalyser", endless), (Outcome{true, 45, 0}));
}

TEST(DocumentRTF, OutermostGroupEndsTheFile) {
    const struct {
        std::string_view text;
        uint64_t size;
    } cases[] = {
        {"{\\rtf1{\\fonttbl{\\f0 x;}}{\\b bold}}trailing text", 34},
        {"{\\rtf1 {never closed", 20},  // a zero byte ends the walk
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Bytes file(c.text.begin(), c.text.end());
        EXPECT_EQ(Carve("FileRTFAnalyser", file), (Outcome{true, 55, c.size}));
    }
    Bytes endless(60000, 'a');
    Put(endless, 0, "{\\rtf1 {");
    const MaxRawFileSizeScope bound(30000);
    EXPECT_EQ(Carve("FileRTFAnalyser", endless), (Outcome{true, 55, 30000}));
}

TEST(DocumentHTM, RecognitionOfNarrowAndWideHeaders) {
    const struct {
        std::string_view lead;
        bool recognised;
    } narrow[] = {
        {"<!doctype html>\n<html>", true}, {"<HtMl>\n<head>", true}, {"<!-- comment -->\n<HTML>", true},
        {"<html lang=\"en\">", true},     {"<!-- no tag here -->", false},   {"<html5>", false},
        {"\xEF\xBB\xBF<!DOCTYPE html>", true}, {"<?xml version=\"1.0\"?>\n<html xmlns=\"x\">", true},
    };
    for (const auto& c : narrow) {
        Bytes file(c.lead.begin(), c.lead.end());
        EXPECT_EQ(Carve("FileHTMAnalyser", file).recognised, c.recognised) << c.lead;
    }
    // The tag may start as late as offset 504.
    Bytes late(SectorSize, ' ');
    Put(late, 0, "<!");
    Put(late, 504, "<html>");
    EXPECT_TRUE(Carve("FileHTMAnalyser", late).recognised);
}

Bytes Wide(std::string_view text) {
    Bytes b = {0xFF, 0xFE};
    for (char c : text) b.push_back(uint8_t(c)), b.push_back(0);
    return b;
}

TEST(DocumentHTM, WideTextSizedByItsClosingTag) {
    EXPECT_EQ(Carve("FileUnicodeHTMAnalyser", Wide("<html><body>hi</body></HTML>\r\n")),
              (Outcome{true, 30, 2 + 2 * 28 + 2}));
    EXPECT_EQ(Carve("FileUnicodeHTMAnalyser", Wide("<html><body>unterminated")), (Outcome{true, 30, 2 + 2 * 24}));
    EXPECT_EQ(Carve("FileUnicodeHTMAnalyser", Wide("<body>no html tag</body>")), (Outcome{true, 30, 0}));
    // Never further than 1 MiB.
    std::string longText = "<html>" + std::string(600000, 'a');
    EXPECT_EQ(Carve("FileUnicodeHTMAnalyser", Wide(longText)).size, 1048576u + 2);
}

TEST(DocumentHTM, ClosingTagAndTheBlankTextBehindIt) {
    // The closing tag starts 3 bytes before the end of chunk 0's last sector (chunks of 8 sectors).
    Bytes page(20 * SectorSize, 'a');
    Put(page, 0, "<!DOCTYPE HTML>\n<html>");
    Put(page, 8 * SectorSize - 3, "</HTML >\r\n \n");
    std::fill(page.begin() + 8 * SectorSize + 9, page.end(), 0);
    auto files = Scan("FileHTMAnalyser", page);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, 8 * SectorSize + 9);

    // Without a closing tag the size stays unknown (the listing ends it at the next file).
    Bytes two(3000 * SectorSize, 'a');
    Put(two, 0, "<html>");
    Put(two, 5 * SectorSize, "<HTML>");
    files = Scan("FileHTMAnalyser", two, 1000);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].size, 0u);
    EXPECT_EQ(files[1].size, 0u);
}

// ---- Drawings -------------------------------------------------------------------------------------

TEST(DocumentDWG, SectionLocatorsGiveTheSizeOfReleases12To15) {
    Bytes dwg(4 * SectorSize, 0x11);
    Put(dwg, 0, std::string_view("AC1015\0\0", 8));
    PutLE32(dwg, 13, 500);  // the preview sentinel runs into the second sector
    PutLE32(dwg, 21, 52);
    const uint8_t sentinel[16] = {0x1F, 0x25, 0x6D, 0x07, 0xD4, 0x36, 0x28, 0x28,
                                  0x9D, 0x57, 0xCA, 0x3F, 0x9D, 0x44, 0x10, 0x2B};
    std::memcpy(dwg.data() + 500, sentinel, 16);
    for (int i = 0; i < 52; ++i) {
        dwg[25 + 9 * i] = uint8_t(i);
        PutLE32(dwg, 25 + 9 * i + 1, 100 + i);
        PutLE32(dwg, 25 + 9 * i + 5, 10);
    }
    PutLE32(dwg, 25 + 9 * 40 + 1, 5000);  // the furthest section
    PutLE32(dwg, 25 + 9 * 40 + 5, 1234);
    auto files = Scan("FileDWGAnalyser", dwg);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, 6234u);

    Bytes badSentinel = dwg;
    badSentinel[510] = 0;
    EXPECT_EQ(Scan("FileDWGAnalyser", badSentinel).at(0).size, 0u);
    Bytes release11 = dwg;
    Put(release11, 0, "AC1009");
    EXPECT_EQ(Scan("FileDWGAnalyser", release11).at(0).size, 0u);
}

TEST(DocumentDWG, Release2004EndsWithTheCopyOfItsHeaderBlock) {
    const uint8_t block[16] = {0x68, 0x40, 0xF8, 0xF7, 0x92, 0x2A, 0xB5, 0xEF,
                               0x18, 0xDD, 0x0B, 0xF1, 0xF1, 0xBB, 0xE9, 0xEB};
    Bytes dwg(40 * SectorSize, 0x22);
    Put(dwg, 0, std::string_view("AC1018\0\0", 8));
    std::memcpy(dwg.data() + 128, block, 16);
    const size_t copy = 25 * SectorSize + 300;
    std::memcpy(dwg.data() + copy, block, 16);
    auto files = Scan("FileDWGAnalyser", dwg);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, copy + 108);
}

TEST(DocumentDrawings, DxfAndFreeHandEndMarkers) {
    Bytes dxf(30 * SectorSize, 0);
    Put(dxf, 0, "  0\r\nSECTION\r\n  2\r\nHEADER\r\n  9\r\n$ACADVER\r\n");
    const size_t eof = 17 * SectorSize - 2;  // the marker crosses a sector border
    Put(dxf, eof - 5, "  0\r\nEOF\r\n");
    auto files = Scan("FileDXFAnalyser", dxf);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, eof + 5);

    Bytes fh(30 * SectorSize, 0x33);
    const uint8_t lead[16] = {0x1C, 0x01, 0x00, 0x00, 0x02, 0x00, 0x04, 0x1C, 0x01, 0x14, 0x00, 0x02, 0x00, 0x14, 0x1C, 0x01};
    std::memcpy(fh.data(), lead, 16);
    Put(fh, 34, "11");
    Put(fh, 5000, std::string_view("Decode\0\xFF\xFF\xFF\xFF", 11));
    files = Scan("FileFH11Analyser", fh);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].size, 5011u);
    Put(fh, 34, "10");
    EXPECT_TRUE(Scan("FileFH11Analyser", fh).empty());
}

}  // namespace
}  // namespace quarra
