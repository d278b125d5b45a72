// Format rules and hostile headers of the picture analysers, on small hand-made or altered files.
#include <gtest/gtest.h>

#include "raw/AnalyserTestBytes.h"

#include <cstdlib>
#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "raw/AnalyserFactory.h"
#include "model/RawFileInfo.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using namespace test;

// A missing or unreadable sample ends the test here, before a case edits bytes that are not there.
Bytes LoadSample(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const std::string path = std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/raw/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open sample " + path);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || bytes.empty()) throw std::runtime_error("cannot read sample " + path);
    return bytes;
}

struct Outcome {
    bool recognised;
    int typeId;
    uint64_t size;  // after ComputeSize when recognised
};

// Places file at sector 0 of a device of deviceBytes (the file padded or cut), then recognises and sizes it.
Outcome Carve(const char* analyserName, Bytes file, size_t deviceBytes = 0) {
    if (deviceBytes == 0) deviceBytes = (file.size() / SectorSize + 8) * SectorSize;
    file.resize(deviceBytes, 0);
    CMemoryStorageDevice device(std::move(file));
    auto analyser = CreatePictureAnalyser(analyserName);
    CRawFileInfo info;
    const bool recognised = analyser->Recognize(device.Bytes().data(), info, nullptr) != 0;
    if (recognised) analyser->ComputeSize(info, device);
    return {recognised, info.typeId, info.size};
}

// Offset just past the start-of-scan segment of a JPEG.
size_t ScanDataOffset(const Bytes& jpeg) {
    size_t pos = 2;
    while (jpeg[pos + 1] != 0xDA) pos += 2 + (jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    return pos + 2 + (jpeg[pos + 2] << 8 | jpeg[pos + 3]);
}
size_t FrameOffset(const Bytes& jpeg) {
    size_t pos = 2;
    while (jpeg[pos + 1] != 0xC0) pos += 2 + (jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    return pos;
}

TEST(PictureJPG, EndSearchAndItsBounds) {
    const Bytes jfif = LoadSample("jfif_small.jpg");  // 16 x 16: at most 768 bytes of scan data
    const size_t scan = ScanDataOffset(jfif);

    Bytes lowerCase = jfif;
    ASSERT_GT(lowerCase.size(), scan);  // the cases below edit and cut the sample up to its scan data
    std::memcpy(lowerCase.data() + 6, "jfif", 4);
    const Outcome lower = Carve("FileJPGAnalyser", lowerCase);
    EXPECT_TRUE(lower.recognised);
    EXPECT_EQ(lower.size, 0u);  // the JFIF walk wants the label exactly

    Bytes noEnd(jfif.begin(), jfif.begin() + scan);
    noEnd.resize(4096, 0x55);
    EXPECT_EQ(Carve("FileJPGAnalyser", noEnd).size, 16u * 16 * 3 + 2);

    Bytes tiny = noEnd;  // 1 x 1 pixel: the scan segment already ends past 3 bytes
    PutBE16(tiny, FrameOffset(tiny) + 5, 1), PutBE16(tiny, FrameOffset(tiny) + 7, 1);
    EXPECT_EQ(Carve("FileJPGAnalyser", tiny).size, scan + 2);

    Bytes huge = noEnd;  // 60000 x 60000: the pixel bound is far away, the device end and size bound are not
    PutBE16(huge, FrameOffset(huge) + 5, 60000), PutBE16(huge, FrameOffset(huge) + 7, 60000);
    EXPECT_EQ(Carve("FileJPGAnalyser", huge, 300 * SectorSize).size, 300u * SectorSize);
    huge.resize(300 * SectorSize, 0x55);
    MaxRawFileSizeScope bound(64 * 1024);
    EXPECT_EQ(Carve("FileJPGAnalyser", huge).size, 64u * 1024);
}

TEST(PictureJPG, WalkRefusals) {
    const Bytes progressive = LoadSample("progressive.jpg");
    EXPECT_EQ(Carve("FileJPGAnalyser", progressive).size, progressive.size());  // every scan walked to EOI

    Bytes plainGrey = LoadSample("no_app_marker.jpg");  // the plain walk wants three components
    plainGrey[FrameOffset(plainGrey) + 9] = 1;
    EXPECT_EQ(Carve("FileJPGAnalyser", plainGrey).size, 0u);

    Bytes runaway = LoadSample("jfif_small.jpg");  // a segment length that leads past the device end
    PutBE16(runaway, 4, 0xFFF0);
    EXPECT_EQ(Carve("FileJPGAnalyser", runaway, 4 * SectorSize).size, 0u);

    const Bytes noLabel = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'B', 'C', 'D', 0};
    EXPECT_FALSE(Carve("FileJPGAnalyser", noLabel).recognised);
}

// A TIFF of the given byte order whose IFD at offset 8 holds entries {tag, type, count, value}.
Bytes Tiff(bool big, const std::vector<std::array<uint32_t, 4>>& entries) {
    Bytes b(8 + 2 + entries.size() * 12 + 4, 0);
    auto put16 = [&](size_t at, uint32_t v) { big ? PutBE16(b, at, uint16_t(v)) : PutLE16(b, at, uint16_t(v)); };
    auto put32 = [&](size_t at, uint32_t v) { big ? PutBE32(b, at, v) : PutLE32(b, at, v); };
    std::memcpy(b.data(), big ? "MM\x00\x2A" : "II\x2A\x00", 4);
    put32(4, 8);
    put16(8, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 10 + i * 12;
        put16(at, entries[i][0]), put16(at + 2, entries[i][1]), put32(at + 4, entries[i][2]);
        if (entries[i][1] == 3 && entries[i][2] == 1) {
            put16(at + 8, entries[i][3]);  // a single SHORT sits in the first half of the value field
        } else {
            put32(at + 8, entries[i][3]);
        }
    }
    return b;
}

TEST(PictureTIF, StripRulesAndBounds) {
    constexpr uint32_t Short = 3, Long = 4;
    struct Case {
        const char* what;
        bool big;
        std::vector<std::array<uint32_t, 4>> entries;
        uint64_t size;
    };
    const Case cases[] = {
        {"one SHORT strip, big-endian", true, {{273, Short, 1, 8}, {279, Short, 1, 1000}}, 1008},
        {"one LONG strip, little-endian", false, {{273, Long, 1, 100}, {279, Long, 1, 3000}}, 3100},
        {"overlapping strips end at the furthest", false, {{273, Short, 2, 0x00080008}, {279, Short, 2, 0x00640064}}, 108},
        {"strip offsets past the device end", false, {{273, Long, 2, 0x11223344}, {279, Short, 2, 0x00200030}}, 0},
        {"no byte counts", true, {{273, Long, 1, 8}}, 0},
        {"a short make string sits in the entry", false, {{271, 2, 4, 0xFFFFFFFF}, {273, Long, 1, 8}, {279, Long, 1, 50}}, 58},
        {"make data past the device end", false, {{271, 2, 20, 0x7FFFFFF0}, {273, Long, 1, 8}, {279, Long, 1, 50}}, 0},
        {"bits per sample past the device end", true, {{258, Short, 3, 0x7FFFFFF0}, {273, Long, 1, 8}, {279, Long, 1, 9}}, 0},
        {"more counts than the file can hold", false, {{273, Long, 1, 8}, {279, Long, 0x3FFFFFFF, 64}}, 0},
        {"strip end clamped to the device end", true, {{273, Long, 1, 8}, {279, Long, 1, 0xFFFFFFF0}}, 8 * SectorSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Carve("FileTIFAnalyser", Tiff(c.big, c.entries), 8 * SectorSize);
        EXPECT_TRUE(o.recognised);
        EXPECT_EQ(o.size, c.size);
    }

    // Two SHORT pairs held in the entries: offsets 0x20, 0x40 with counts 0x30, 0x10: last end 0x50.
    Bytes shortPairs = Tiff(false, {{273, Short, 2, 0x00400020}, {279, Short, 2, 0x00100030}});
    EXPECT_EQ(Carve("FileTIFAnalyser", shortPairs).size, 0x50u);

    Bytes farIfd = Tiff(false, {{273, Long, 1, 8}, {279, Long, 1, 10}});
    farIfd.resize(5000);
    std::copy(farIfd.begin() + 8, farIfd.begin() + 40, farIfd.begin() + 4097);
    PutLE32(farIfd, 4, 4097);  // a whole IFD, but beyond the size bound
    EXPECT_EQ(Carve("FileTIFAnalyser", farIfd).size, 4097u + 2 + 24 + 4);  // the IFD belongs to the file
    // The walk checks every IFD it follows: the carving size bound does not cut it.
    MaxRawFileSizeScope bound(4096);
    EXPECT_EQ(Carve("FileTIFAnalyser", farIfd).size, 4097u + 2 + 24 + 4);
    Bytes manyEntries = Tiff(true, {{273, Long, 1, 8}, {279, Long, 1, 10}});
    PutBE16(manyEntries, 8, 513);
    EXPECT_EQ(Carve("FileTIFAnalyser", manyEntries).size, 0u);
}

size_t ChunkOffset(const Bytes& png, const char* type) {
    size_t pos = 8;
    while (std::memcmp(png.data() + pos + 4, type, 4) != 0) pos += 12 + (png[pos] << 24 | png[pos + 1] << 16 | png[pos + 2] << 8 | png[pos + 3]);
    return pos;
}

TEST(PicturePNG, WalkEndsAndBounds) {
    const Bytes png = LoadSample("small.png");
    Bytes damagedEnd = png;  // an impossible length after the image data ends the file there
    PutBE32(damagedEnd, ChunkOffset(png, "IEND"), 0xFFFFFFFF);
    EXPECT_EQ(Carve("FilePNGAnalyser", damagedEnd).size, ChunkOffset(png, "IEND"));

    Bytes damagedData = png;  // ... but not before it
    PutBE32(damagedData, ChunkOffset(png, "IDAT"), 0x1400001);
    EXPECT_EQ(Carve("FilePNGAnalyser", damagedData).size, 0u);

    Bytes far = png;  // the chunk chain jumps past 20 MiB
    PutBE32(far, 8, 0x1400000 - 8);
    EXPECT_EQ(Carve("FilePNGAnalyser", far).size, 0u);

    Bytes noWidth = png;
    PutBE32(noWidth, 16, 0x80000000);
    EXPECT_EQ(Carve("FilePNGAnalyser", noWidth).size, 0u);

    const Bytes wallpaper = LoadSample("wallpaper.png");  // 77 KB: beyond a 32 KiB size bound
    MaxRawFileSizeScope bound(32 * 1024);
    EXPECT_EQ(Carve("FilePNGAnalyser", wallpaper).size, 0u);
}

TEST(PictureGIF, TrailerRulesAndBounds) {
    const Bytes gif = LoadSample("small.gif");
    ASSERT_EQ(gif.back(), 0x3B);
    Bytes commentAtEnd(gif.begin(), gif.end() - 1);  // a comment between the last image and the trailer
    const Bytes tail = {0x21, 0xFE, 0x03, 'a', 'b', 'c', 0x00, 0x3B};
    commentAtEnd.insert(commentAtEnd.end(), tail.begin(), tail.end());
    EXPECT_EQ(Carve("FileGIFAnalyser", commentAtEnd).size, commentAtEnd.size());

    // Image data sub-blocks that never end run to the device end, never past it.
    Bytes endless = {'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2};
    endless.resize(6 * SectorSize, 0x7F);
    EXPECT_EQ(Carve("FileGIFAnalyser", endless, 6 * SectorSize).size, 6u * SectorSize);
}

TEST(PictureHeaderSized, SizesComeFromTheHeaderClampedToTheDevice) {
    Bytes bmp = LoadSample("v3_header.bmp");
    PutLE32(bmp, 14, 108);  // version 4 header: not one of ours, but the type is noted
    const Outcome v4 = Carve("FileBMPAnalyser", bmp);
    EXPECT_FALSE(v4.recognised);
    EXPECT_EQ(v4.typeId, 8);
    PutLE32(bmp, 14, 40);
    PutLE32(bmp, 2, 0xFFFFFFF0);
    EXPECT_EQ(Carve("FileBMPAnalyser", bmp, 10 * SectorSize).size, 10u * SectorSize);

    const Bytes emf = LoadSample("drawing.emf");
    Bytes emfOddField = emf;
    emfOddField[58] = 1;
    EXPECT_FALSE(Carve("FileEMFAnalyser", emfOddField).recognised);
    Bytes emfNoSize = emf;
    PutLE32(emfNoSize, 48, 0);
    EXPECT_FALSE(Carve("FileEMFAnalyser", emfNoSize).recognised);

    Bytes eps = LoadSample("tiff_preview.eps");
    Bytes epsChecksum = eps;
    epsChecksum[28] = 0x12;
    EXPECT_FALSE(Carve("FileEPSAnalyser", epsChecksum).recognised);
    Bytes epsHuge = eps;  // four 32-bit fields add up in 64 bits, then stop at the device end
    for (size_t at : {12, 16, 20, 24}) PutLE32(epsHuge, at, 0xFFFFFFFF);
    EXPECT_EQ(Carve("FileEPSAnalyser", epsHuge, 9 * SectorSize).size, 9u * SectorSize);
    Bytes epsTiffFirst = eps;  // a TIFF preview right after the header: the PostScript section's end
    epsTiffFirst[30] = 'I', epsTiffFirst[31] = 'I';
    PutLE32(epsTiffFirst, 4, 700), PutLE32(epsTiffFirst, 8, 300);
    EXPECT_EQ(Carve("FileEPSAnalyser", epsTiffFirst).size, 1000u);
}

TEST(PicturePSD, DataLengthRulesAndBounds) {
    const Bytes rle = LoadSample("rle.psd");
    Bytes version2 = rle;
    PutBE16(version2, 4, 2);
    EXPECT_EQ(Carve("FilePSDAnalyser", version2).size, 0u);

    Bytes unknownCompression = LoadSample("raw.psd");
    size_t p = 26;
    for (int i = 0; i < 3; ++i) p += 4 + (unknownCompression[p] << 24 | unknownCompression[p + 1] << 16 | unknownCompression[p + 2] << 8 | unknownCompression[p + 3]);
    PutBE16(unknownCompression, p, 2);
    EXPECT_EQ(Carve("FilePSDAnalyser", unknownCompression).size, 0u);

    Bytes hugeRaw = LoadSample("raw.psd");  // 65535 channels of 2^32 x 2^32 pixels of 16 bits
    PutBE16(hugeRaw, 12, 0xFFFF), PutBE32(hugeRaw, 14, 0xFFFFFFFF), PutBE32(hugeRaw, 18, 0xFFFFFFFF);
    PutBE16(hugeRaw, 22, 16);
    EXPECT_EQ(Carve("FilePSDAnalyser", hugeRaw, 12 * SectorSize).size, 12u * SectorSize);

    Bytes hugeRle = rle;  // a row-count table far longer than the device: read only up to its end
    PutBE16(hugeRle, 12, 0xFFFF), PutBE32(hugeRle, 14, 0xFFFFFFFF);
    EXPECT_EQ(Carve("FilePSDAnalyser", hugeRle, 12 * SectorSize).size, 12u * SectorSize);
}

TEST(PictureFactory, KnowsExactlyTheEightPictureClasses) {
    const std::pair<const char*, int> classes[] = {{"FileJPGAnalyser", 32}, {"FileTIFAnalyser", 59}, {"FilePNGAnalyser", 46},
                                                   {"FileGIFAnalyser", 27}, {"FileBMPAnalyser", 8},  {"FilePSDAnalyser", 49},
                                                   {"FileEMFAnalyser", 23}, {"FileEPSAnalyser", 24}};
    for (const auto& [name, id] : classes) {
        const auto analyser = CreatePictureAnalyser(name);
        ASSERT_NE(analyser, nullptr) << name;
        EXPECT_EQ(analyser->GetTypeId(), id) << name;
        EXPECT_FALSE(analyser->IsStreamed()) << name;
    }
    EXPECT_EQ(CreatePictureAnalyser("FileZIPAnalyser"), nullptr);
    EXPECT_EQ(CreatePictureAnalyser("FileJPGAnalyser "), nullptr);
}

}  // namespace
}  // namespace quarra
