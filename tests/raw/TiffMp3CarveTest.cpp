// TIFF, MP3, GIF and Photoshop files carved whole from random filler, and hostile structures whose walks
// must stop at their bounds.
#include <gtest/gtest.h>

#include "raw/AnalyserTestBytes.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/RawFileInfo.h"
#include "raw/AnalyserFactory.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using namespace test;

Bytes LoadSample(const std::string& relative) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const std::string path = std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/" + relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open sample " + path);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) throw std::runtime_error("cannot read sample " + path);
    return bytes;
}

struct Outcome {
    bool recognised;
    int typeId;
    uint64_t size;
};

Outcome RecognizeAndSize(const char* analyserName, CMemoryStorageDevice& device, uint64_t sector) {
    auto analyser = CreateAnalyser(analyserName);
    if (!analyser) throw std::runtime_error(std::string("no analyser ") + analyserName);
    CRawFileInfo info;
    const bool recognised = analyser->Recognize(device.Bytes().data() + sector * SectorSize, info, nullptr) != 0;
    info.startSector = sector;
    if (recognised) analyser->ComputeSize(info, device);
    return {recognised, info.typeId, info.size};
}

// file at sector 0 of a device of deviceBytes, zeros behind it.
Outcome Carve(const char* analyserName, Bytes file, size_t deviceBytes = 0) {
    if (deviceBytes == 0) deviceBytes = (file.size() / SectorSize + 8) * SectorSize;
    file.resize(deviceBytes, 0);
    CMemoryStorageDevice device(std::move(file));
    return RecognizeAndSize(analyserName, device, 0);
}

// Random sectors, file, random bytes to the end of its sector and a few random sectors more.
Outcome CarveFromFiller(const char* analyserName, const Bytes& file, std::mt19937& rng) {
    constexpr uint64_t start = 5;
    Bytes image;
    auto random = [&](size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) image.push_back(uint8_t(rng()));
    };
    random(start * SectorSize);
    image.insert(image.end(), file.begin(), file.end());
    random((SectorSize - image.size() % SectorSize) % SectorSize + 16 * SectorSize);
    CMemoryStorageDevice device(std::move(image));
    return RecognizeAndSize(analyserName, device, start);
}

TEST(TiffMp3Carve, RealFilesComeBackWhole) {
    struct Sample {
        const char* file;
        const char* analyser;
        uint64_t unreferenced = 0;  // bytes at the end that nothing in the file points at
        int typeId = 0;             // the type found, when not the analyser's own
    };
    const Sample samples[] = {
        {"raw/tiff_tiles_jpeg_be.tif", "FileTIFAnalyser"},  // tiffcp: JPEG tiles, big-endian
        // Exif, GPS and interoperability IFDs; exiftool pads the odd end of the last strip to an even length,
        // a byte no structure names (zero slack behind other writers' odd-sized files looks the same).
        {"raw/tiff_exif_gps.tif", "FileTIFAnalyser", 1},
        {"raw/tiff_two_pages.tif", "FileTIFAnalyser"},      // the second IFD of the chain ends the file
        {"raw/tiff_nikon.nef", "FileTIFAnalyser", 0, 74},   // SubIFDs and a maker note: NEF
        {"raw/libtiff_be.tif", "FileTIFAnalyser"},          // IFD after the strips
        {"media/mp3_id3v22.mp3", "FileMP3Analyser"},
        {"media/mp3_id3v23_vbr.mp3", "FileMP3Analyser"},     // the bitrate changes from frame to frame
        {"media/mp3_id3v24_footer.mp3", "FileMP3Analyser"},  // ten footer bytes the size field leaves out
        {"media/mp3_ape_id3v1.mp3", "FileMP3Analyser"},      // no tag in front; APE and ID3 1 tags behind
        {"media/mp3_mpeg25_untagged.mp3", "FileMP3Analyser"},  // MPEG-2.5, 8 kHz, ends inside its first sector
        {"media/mp3_layer2_mpeg2.mp2", "FileMP3Analyser"},
        {"media/tone.mp3", "FileMP3Analyser"},
        {"raw/small.gif", "FileGIFAnalyser"},
        {"raw/animated.gif", "FileGIFAnalyser"},
        {"raw/rle.psd", "FilePSDAnalyser"},
        {"raw/raw.psd", "FilePSDAnalyser"},
    };
    std::mt19937 rng(16);
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.file);
        const Bytes file = LoadSample(s.file);
        const Outcome o = CarveFromFiller(s.analyser, file, rng);
        EXPECT_TRUE(o.recognised);
        EXPECT_EQ(o.typeId, s.typeId != 0 ? s.typeId : CreateAnalyser(s.analyser)->GetTypeId());
        EXPECT_EQ(o.size, file.size() - s.unreferenced);
    }
}

// Little-endian TIFF pieces: an IFD of {tag, type, count, value} entries at offset at, then its next offset.
constexpr uint32_t Short = 3, Long = 4, Ascii = 2;
using Entries = std::vector<std::array<uint32_t, 4>>;

void PutIfd(Bytes& b, size_t at, const Entries& entries, uint32_t next) {
    if (b.size() < at + 6 + entries.size() * 12) b.resize(at + 6 + entries.size() * 12, 0);
    PutLE16(b, at, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = at + 2 + i * 12;
        PutLE16(b, e, uint16_t(entries[i][0])), PutLE16(b, e + 2, uint16_t(entries[i][1]));
        PutLE32(b, e + 4, entries[i][2]), PutLE32(b, e + 8, entries[i][3]);
    }
    PutLE32(b, at + 2 + entries.size() * 12, next);
}

Bytes TiffHeader(size_t bytes) {
    Bytes b(bytes, 0xAB);
    Put(b, 0, "II\x2A");
    b[3] = 0;
    PutLE32(b, 4, 8);
    return b;
}

TEST(TiffCarve, EveryIfdAndWhatItPointsAt) {
    const Entries strip = {{273, Long, 1, 200}, {279, Long, 1, 100}};  // bytes 200..300
    struct Case {
        const char* what;
        Entries ifd0;
        std::vector<std::pair<size_t, Entries>> more;  // further IFDs at their offsets, next = 0
        std::vector<std::pair<size_t, uint32_t>> longs;  // out-of-line arrays
        uint32_t next0;
        uint64_t size;
    };
    const Case cases[] = {
        {"strips only", strip, {}, {}, 0, 300},
        {"next IFD after the data", strip, {{400, {{256, Short, 1, 1}}}}, {}, 400, 400 + 2 + 12 + 4},
        {"a chain that points back at itself ends", strip, {}, {}, 8, 300},
        {"Exif IFD with an out-of-line value", {strip[0], strip[1], {34665, Long, 1, 320}},
         {{320, {{37510, 7, 40, 500}}}}, {}, 0, 540},
        {"GPS and interoperability IFDs", {strip[0], strip[1], {34853, Long, 1, 320}, {40965, Long, 1, 360}},
         {{320, {{1, Ascii, 2, 0x4E}}}, {360, {{1, Ascii, 30, 600}}}}, {}, 0, 630},
        {"SubIFDs, one pointing back at its parent", {strip[0], strip[1], {330, Long, 2, 310}},
         {{320, {{330, Long, 1, 8}}}, {340, {{273, Long, 1, 700}, {279, Long, 1, 50}}}}, {{310, 320}, {314, 340}}, 0,
         750},
        {"tiles, offsets and counts out of line", {{324, Long, 3, 320}, {325, Long, 3, 340}}, {},
         {{320, 400}, {324, 600}, {328, 800}, {340, 200}, {344, 200}, {348, 200}}, 0, 1000},
        {"embedded JPEG past the strips", {strip[0], strip[1], {513, Long, 1, 800}, {514, Long, 1, 77}}, {}, {}, 0,
         877},
        {"a child IFD past the device end is not followed", {strip[0], strip[1], {34665, Long, 1, 0x7FFFFFF0}},
         {}, {}, 0, 300},
        {"a child of unknown field types is left out", {strip[0], strip[1], {34665, Long, 1, 320}},
         {{320, {{1, 0x3333, 1, 0}, {2, 0x4444, 1, 0}}}}, {}, 0, 300},
        {"an out-of-line value past the device end", {strip[0], strip[1], {270, Ascii, 100, 0x7FFFFF00}}, {}, {}, 0,
         0},
        // Not believed: the file is what its structure holds on the device.
        {"strip offsets past the device end", {{273, Long, 1, 0x7FFFFF00}, {279, Long, 1, 10}}, {}, {}, 0, 8 + 2 + 24 + 4},
        {"no image data", {{256, Short, 1, 10}, {257, Short, 1, 10}}, {}, {}, 0, 0},
        {"no entries", {}, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = TiffHeader(1200);
        PutIfd(b, 8, c.ifd0, c.next0);
        for (const auto& [at, entries] : c.more) PutIfd(b, at, entries, 0);
        for (const auto& [at, value] : c.longs) PutLE32(b, at, value);
        const Outcome o = Carve("FileTIFAnalyser", b, 4 * 1024);
        EXPECT_TRUE(o.recognised);
        EXPECT_EQ(o.size, c.size);
    }
}

TEST(TiffCarve, LongChainsAndArraysStopAtTheirBounds) {
    // A multi-page file: 300 IFDs in a chain, each with its own strip, the last ending the file.
    Bytes pages = TiffHeader(8);
    constexpr size_t Pages = 300, PageBytes = 64;
    for (size_t i = 0; i < Pages; ++i) {
        const size_t at = 8 + i * PageBytes;
        const uint32_t next = i + 1 < Pages ? uint32_t(at + PageBytes) : 0;
        PutIfd(pages, at, {{273, Long, 1, uint32_t(at + 40)}, {279, Long, 1, 24}}, next);
        pages.resize(at + PageBytes, 0x11);
    }
    EXPECT_EQ(Carve("FileTIFAnalyser", pages).size, 8 + Pages * PageBytes);

    // IFDs that each name two children at the same offsets: the visited set keeps the walk short.
    Bytes tree = TiffHeader(2048);
    PutIfd(tree, 8, {{273, Long, 1, 1000}, {279, Long, 1, 10}, {330, Long, 2, 100}}, 0);
    PutLE32(tree, 100, 200), PutLE32(tree, 104, 300);
    PutIfd(tree, 200, {{330, Long, 2, 100}}, 300);
    PutIfd(tree, 300, {{330, Long, 2, 100}}, 200);
    EXPECT_EQ(Carve("FileTIFAnalyser", tree).size, 1010u);

    // Counts that claim more strips than any file holds, or than the device can hold.
    Bytes huge = TiffHeader(512);
    PutIfd(huge, 8, {{273, Long, 0x00200000, 100}, {279, Long, 0x00200000, 100}}, 0);
    EXPECT_EQ(Carve("FileTIFAnalyser", huge).size, 0u);
    PutIfd(huge, 8, {{273, Long, 1000, 100}, {279, Long, 1000, 100}}, 0);
    EXPECT_EQ(Carve("FileTIFAnalyser", huge, 1024).size, 0u);
}

constexpr uint32_t Mp3_128k = 0xFFFB9044;  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes

void AppendFrames(Bytes& b, uint32_t header, int count) {
    for (int i = 0; i < count; ++i) {
        const size_t at = b.size();
        b.resize(at + FileMP3Analyser::FrameLength(header), 0x55);
        PutBE32(b, at, header);
    }
}

Bytes Id3v2(uint8_t version, uint8_t flags, uint32_t size) {
    Bytes b(10 + size, 0);
    Put(b, 0, "ID3");
    b[3] = version, b[5] = flags;
    for (int i = 0; i < 4; ++i) b[6 + i] = uint8_t((size >> (21 - 7 * i)) & 0x7F);
    return b;
}

TEST(Mp3Carve, FrameLengthsOfEveryVersionAndLayer) {
    struct Case {
        uint32_t header;
        uint32_t length;
    };
    const Case cases[] = {
        {0xFFFF1000, 32},    // MPEG-1 layer I, 32 kbit/s, 44.1 kHz: four-byte slots
        {0xFFFF1200, 36},    // ... with a padding slot
        {0xFFFDE400, 1152},  // MPEG-1 layer II, 384 kbit/s, 48 kHz
        {0xFFFBE800, 1440},  // MPEG-1 layer III, 320 kbit/s, 32 kHz
        {0xFFF7E400, 512},   // MPEG-2 layer I, 256 kbit/s, 24 kHz
        {0xFFF58800, 576},   // MPEG-2 layer II, 64 kbit/s, 16 kHz
        {0xFFF35044, 130},   // MPEG-2 layer III, 40 kbit/s, 22.05 kHz: 576 samples a frame
        {0xFFE31800, 72},    // MPEG-2.5 layer III, 8 kbit/s, 8 kHz
        {0xFFE32200, 105},   // MPEG-2.5 layer III, 16 kbit/s, 11.025 kHz, padded
        {0xFFFB0044, 0},     // free format: no length in the header
        {0xFFFB9046, 0},     // reserved emphasis
        {0xFFEB9044, 0},     // reserved version
    };
    for (const Case& c : cases) EXPECT_EQ(FileMP3Analyser::FrameLength(c.header), c.length) << std::hex << c.header;
}

TEST(Mp3Carve, TagsAroundTheFrames) {
    struct Case {
        const char* what;
        Bytes file;
        uint64_t size;  // 0: not sized
    };
    std::vector<Case> cases;
    {
        Bytes b = Id3v2(2, 0, 40);
        AppendFrames(b, Mp3_128k, 3);
        b.resize(b.size() + 128, 0);
        Put(b, b.size() - 128, "TAG");
        cases.push_back({"ID3 2.2 in front, ID3 1 behind", b, b.size()});
    }
    {
        Bytes b = Id3v2(4, 0x10, 30);
        b.resize(b.size() + 10, 0);
        Put(b, 40, "3DI");
        AppendFrames(b, Mp3_128k, 2);
        cases.push_back({"ID3 2.4 with a footer", b, b.size()});
    }
    {
        Bytes b = Id3v2(3, 0, 20);
        const Bytes second = Id3v2(4, 0, 600);  // a second tag, larger than a sector
        b.insert(b.end(), second.begin(), second.end());
        AppendFrames(b, Mp3_128k, 2);
        cases.push_back({"two tags in front", b, b.size()});
    }
    {
        Bytes b = Id3v2(3, 0, 100);
        b.resize(b.size() + 300, 0xEE);
        cases.push_back({"a tag without audio", b, 0});
    }
    {
        Bytes b = Id3v2(3, 0, 20);
        AppendFrames(b, Mp3_128k, 3);
        const uint64_t end = b.size();
        AppendFrames(b, 0xFFFB9444, 3);  // 48 kHz frames: another stream
        cases.push_back({"frames of another stream end the file", b, end});
    }
    {
        Bytes b = Id3v2(3, 0, 20);
        AppendFrames(b, Mp3_128k, 2);
        const uint64_t end = b.size();
        b.resize(end + 32, 0);
        Put(b, end, "APETAGEX");
        PutLE32(b, end + 12, 0xFFFFFFF0), PutLE32(b, end + 20, 0xA0000000);
        cases.push_back({"an APE header of impossible size is left out", b, end});
    }
    {
        // The sample's APE tag without its header: found through the footer, whose size leads back.
        Bytes b = LoadSample("media/mp3_ape_id3v1.mp3");
        const auto header = std::search(b.begin(), b.end(), std::begin("APETAGEX"), std::end("APETAGEX") - 1);
        ASSERT_NE(header, b.end());
        b.erase(header, header + 32);
        const auto footer = std::search(b.begin(), b.end(), std::begin("APETAGEX"), std::end("APETAGEX") - 1);
        ASSERT_NE(footer, b.end());
        b[size_t(footer - b.begin()) + 23] &= 0x7F;  // flags: no header
        cases.push_back({"APE tag with only a footer, then ID3 1", b, b.size()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = Carve("FileMP3Analyser", c.file);
        EXPECT_TRUE(o.recognised);
        EXPECT_EQ(o.size, c.size);
    }

    Bytes cut = Id3v2(3, 0, 20);  // the last frame runs into the device end
    AppendFrames(cut, Mp3_128k, 4);
    EXPECT_EQ(Carve("FileMP3Analyser", cut, 3 * SectorSize).size, 3u * SectorSize);
}

TEST(Mp3Carve, WithoutATagOnlyARunOfFramesCounts) {
    Bytes four;
    AppendFrames(four, Mp3_128k, 4);
    std::mt19937 rng(3);
    const Outcome whole = CarveFromFiller("FileMP3Analyser", four, rng);
    EXPECT_TRUE(whole.recognised);
    EXPECT_EQ(whole.size, four.size());

    // Three frames, then random bytes: recognised from the first sector, dropped once sized.
    Bytes three;
    AppendFrames(three, Mp3_128k, 3);
    const Outcome dropped = CarveFromFiller("FileMP3Analyser", three, rng);
    EXPECT_TRUE(dropped.recognised);
    EXPECT_EQ(dropped.typeId, -1);
    EXPECT_EQ(dropped.size, 0u);

    // A second header in the first sector that does not match: not even recognised.
    Bytes mismatch = four;
    PutBE32(mismatch, 417, 0xFFFB9444);
    EXPECT_FALSE(Carve("FileMP3Analyser", mismatch).recognised);

    // Random sectors that start with a frame header are never listed as MP3.
    int kept = 0;
    for (int i = 0; i < 2000; ++i) {
        Bytes noise(8 * SectorSize);
        for (auto& byte : noise) byte = uint8_t(rng());
        PutBE32(noise, 0, 0xFFFB0000u | (rng() & 0xFFFF));
        const Outcome o = Carve("FileMP3Analyser", noise, noise.size());
        kept += o.recognised && o.typeId != -1;
    }
    EXPECT_EQ(kept, 0);
}

// A GIF89a of 2 x 2 pixels with a 2-colour global table.
Bytes GifHeader() {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF};
    return b;
}
void AppendImage(Bytes& b) {
    const Bytes image = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 0x44, 0x01, 0};
    b.insert(b.end(), image.begin(), image.end());
}
void AppendBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

TEST(GifCarve, BlocksOfEveryKindToTheTrailer) {
    const Bytes netscape = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
    const Bytes control = {0x21, 0xF9, 4, 0, 10, 0, 0, 0};
    const Bytes comment = {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 0};
    const Bytes plainText = {0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 2, 0, 1, 1, 0, 1, 2, 'h', 'i', 0};
    const Bytes unknown = {0x21, 0x7A, 2, 9, 9, 0};

    Bytes gif = GifHeader();
    AppendBytes(gif, netscape);
    AppendBytes(gif, comment);
    AppendBytes(gif, control);
    AppendImage(gif);
    AppendBytes(gif, plainText);
    AppendBytes(gif, control);
    AppendImage(gif);
    AppendBytes(gif, unknown);
    AppendBytes(gif, comment);
    gif.push_back(0x3B);
    EXPECT_EQ(Carve("FileGIFAnalyser", gif).size, gif.size());

    Bytes stray = GifHeader();  // a byte that starts no block where the next block belongs
    AppendImage(stray);
    stray.push_back(0x00);
    stray.push_back(0x3B);
    EXPECT_EQ(Carve("FileGIFAnalyser", stray).size, 0u);

    Bytes badCodeSize = GifHeader();
    AppendImage(badCodeSize);
    badCodeSize[19 + 10] = 0;  // LZW minimum code size 0
    badCodeSize.push_back(0x3B);
    EXPECT_EQ(Carve("FileGIFAnalyser", badCodeSize).size, 0u);
}

// A Photoshop document: version 1 (PSD) or 2 (PSB), channels x height x width x depth, a 10-byte layer
// section, then compression and its data.
Bytes Psd(uint16_t version, uint16_t channels, uint32_t height, uint32_t width, uint16_t depth, uint16_t compression) {
    Bytes b(26, 0);
    Put(b, 0, "8BPS");
    PutBE16(b, 4, version), PutBE16(b, 12, channels), PutBE32(b, 14, height), PutBE32(b, 18, width);
    PutBE16(b, 22, depth), PutBE16(b, 24, 3);
    b.resize(b.size() + 8, 0);  // no colour mode data, no image resources
    const size_t layers = b.size();
    b.resize(layers + (version == 2 ? 8 : 4) + 10, 0x77);
    if (version == 2) {
        PutBE64(b, layers, 10);
    } else {
        PutBE32(b, layers, 10);
    }
    b.resize(b.size() + 2, 0);
    PutBE16(b, b.size() - 2, compression);
    return b;
}

TEST(PsdCarve, LargeDocumentsAndPaddedRows) {
    Bytes psbRle = Psd(2, 2, 3, 5, 8, 1);  // six 32-bit row counts
    for (uint32_t row = 0; row < 6; ++row) {
        psbRle.resize(psbRle.size() + 4, 0);
        PutBE32(psbRle, psbRle.size() - 4, row + 1);
    }
    psbRle.resize(psbRle.size() + 21, 0x80);
    EXPECT_EQ(Carve("FilePSDAnalyser", psbRle).size, psbRle.size());

    for (uint16_t version : {1, 2}) {
        SCOPED_TRACE(version);
        Bytes bits = Psd(version, 1, 3, 9, 1, 0);  // 1-bit rows of 9 pixels take 2 bytes each
        bits.resize(bits.size() + 6, 0xF0);
        EXPECT_EQ(Carve("FilePSDAnalyser", bits).size, bits.size());
    }

    Bytes farLayers = Psd(2, 1, 1, 1, 8, 0);  // a 64-bit layer length beyond any device
    PutBE64(farLayers, 34, 0x0000010000000000);
    EXPECT_EQ(Carve("FilePSDAnalyser", farLayers).size, 0u);
    Bytes noDepth = Psd(1, 1, 1, 1, 7, 0);
    EXPECT_EQ(Carve("FilePSDAnalyser", noDepth).size, 0u);
}

}  // namespace
}  // namespace quarra
