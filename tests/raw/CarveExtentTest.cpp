// How far a carved file reaches: a file laid out by offsets hides only what its offsets place, an offset into
// another file's data or past the device is not believed, and an end a checked walk proves passes the
// carving size bound.
#include <gtest/gtest.h>

#include "raw/AnalyserTestBytes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include "model/FoundFileSet.h"
#include "model/RawFileInfo.h"
#include "raw/AnalyserFactory.h"
#include "raw/RAWSearchController.h"
#include "scan/IntelligentSearchController.h"
#include "storage/ByteView.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using namespace test;

Bytes LoadSample(const std::string& relative) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const std::string path = std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/" + relative;
    std::ifstream in(path, std::ios::binary);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) throw std::runtime_error("cannot read sample " + path);
    return bytes;
}

// Start sector -> {type id, size, size guessed} of every listed file.
using Listed = std::map<uint64_t, std::tuple<int, uint64_t, bool>>;

Listed Scan(const Bytes& image, const std::vector<int>& selection) {
    CMemoryStorageDevice device(image);
    SearchSettings& settings = GetSearchSettings();
    const SearchSettings saved = settings;
    settings.RawTypeSelection = selection;
    CFoundFileSet found;
    CRAWSearchController raw;
    raw.SetFoundFileSet(&found);
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&raw);
    scan.ScanLoop();
    settings = saved;
    Listed listed;
    auto it = found.GetIterator();
    for (it.First(); !it.IsEnd(); it.Next()) {
        const CRawFileInfo* f = it.Current();
        listed[f->startSector] = {f->typeId, f->size, f->sizeGuessed};
    }
    return listed;
}

Bytes RandomImage(uint64_t sectors, const std::vector<std::pair<uint64_t, const Bytes*>>& files) {
    Bytes image(sectors * SectorSize);
    std::mt19937 rng(27);
    for (auto& byte : image) byte = uint8_t(rng());
    for (const auto& [sector, bytes] : files) std::memcpy(image.data() + sector * SectorSize, bytes->data(), bytes->size());
    return image;
}

// The RW2 sample (exiftool's: its sensor data cut away) with its strip pointed at stripAt bytes from its start.
Bytes Rw2WithStripAt(uint32_t stripAt, uint32_t stripBytes) {
    Bytes rw2 = LoadSample("raw/panasonic.rw2");
    const uint32_t ifd = Le32Unchecked(rw2.data() + 4);
    for (uint16_t i = 0; i < Le16Unchecked(rw2.data() + ifd); ++i) {
        const size_t e = ifd + 2 + size_t{i} * 12;
        if (Le16Unchecked(rw2.data() + e) == 273) PutLE32(rw2, e + 8, stripAt);
        if (Le16Unchecked(rw2.data() + e) == 279) PutLE32(rw2, e + 8, stripBytes);
    }
    return rw2;
}

constexpr int Jpg = 32, Png = 46, Gif = 27, Tif = 59, Rw2 = 80, Mp4 = 41;

// A raw file whose strip points far past its data (as in a test file whose sensor data was cut away) lies
// in front of other files: each is listed, and the raw file keeps the size of what its structure holds.
TEST(CarveExtent, AnOffsetIntoOtherFilesHidesNothing) {
    const Bytes jpg = LoadSample("raw/jfif_small.jpg"), png = LoadSample("raw/small.png"),
                gif = LoadSample("raw/small.gif"), tif = LoadSample("raw/pillow_le.tif"),
                exif = LoadSample("raw/jpeg_tiny_exif.jpg");
    // The structure ends with the preview JPEG the IFD points at; exiftool's text behind it is no part of it.
    const uint64_t rw2Size = LoadSample("raw/panasonic.rw2").size() - 23;
    struct Case {
        const char* what;
        uint32_t stripAt;  // bytes from the raw file's start (which is at sector 100)
    } cases[] = {
        {"strip in another file's data", 1700 * SectorSize + 200},
        {"strip over another file's header", 2400 * SectorSize},
        {"strip past the device end", 0xFFFFFF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes rw2 = Rw2WithStripAt(c.stripAt, 4096);
        const Bytes image = RandomImage(3000, {{100, &rw2}, {200, &jpg}, {400, &png}, {600, &gif}, {900, &tif},
                                               {1800, &exif}, {2500, &jpg}});
        const Listed listed = Scan(image, {Jpg, Png, Gif, Tif, Rw2});
        const Listed expected = {
            {100, {Rw2, rw2Size, true}}, {200, {Jpg, jpg.size(), false}},  {400, {Png, png.size(), false}},
            {600, {Gif, gif.size(), false}},     {900, {Tif, tif.size(), false}},  {1800, {Jpg, exif.size(), false}},
            {2500, {Jpg, jpg.size(), false}},
        };
        EXPECT_EQ(listed, expected);
    }
}

// A device that holds a few pieces of bytes and zeros everywhere else: files of hundreds of megabytes whose
// structure is all a walk reads, at no cost.
class SparseDevice : public IStorageDev {
public:
    SparseDevice(uint64_t bytes, std::map<uint64_t, Bytes> pieces) : m_sectors(bytes / SectorSize), m_pieces(std::move(pieces)) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        if (first >= m_sectors || count > m_sectors - first) return false;
        auto* out = static_cast<uint8_t*>(buffer);
        std::memset(out, 0, count * SectorSize);
        const uint64_t from = first * SectorSize, to = (first + count) * SectorSize;
        for (const auto& [at, bytes] : m_pieces) {
            const uint64_t end = at + bytes.size();
            if (end <= from || at >= to) continue;
            const uint64_t a = std::max(at, from), b = std::min(end, to);
            std::memcpy(out + (a - from), bytes.data() + (a - at), b - a);
        }
        return true;
    }
    uint64_t GetSectorCount() override { return m_sectors; }
    int GetDeviceType() override { return DevTypeDisk; }

private:
    uint64_t m_sectors;
    std::map<uint64_t, Bytes> m_pieces;
};

Bytes BoxHeader(uint32_t size, const char* type) {
    Bytes b(8);
    PutBE32(b, 0, size);
    Put(b, 4, type);
    return b;
}

// The carving size bound (50 MB) bounds guessed ends only: a clip of 200 MB and a raw file of 70 MB whose
// structures prove their ends are sized whole, and a box that runs past the device end makes a guess.
TEST(CarveExtent, ProvenEndsPassTheSizeBound) {
    constexpr uint64_t MB = 1000 * 1000;
    // MP4: ftyp, an mdat of 200 MB, moov behind it.
    Bytes ftyp = BoxHeader(24, "ftyp");
    Append(ftyp, "isom");
    ftyp.resize(16, 0);
    Append(ftyp, "isommp41");
    const uint64_t mdatBytes = 200 * MB;
    Bytes head = ftyp;
    const Bytes mdat = BoxHeader(uint32_t(mdatBytes), "mdat");
    head.insert(head.end(), mdat.begin(), mdat.end());
    const Bytes moov = BoxHeader(64, "moov");
    const uint64_t moovAt = 24 + mdatBytes;
    const uint64_t clipBytes = moovAt + 64;

    // A DNG: one IFD whose strip ends 70 MB into the file.
    Bytes dng(512, 0);
    Put(dng, 0, "II*");
    PutLE32(dng, 4, 8);
    const uint32_t entries[][4] = {{273, 4, 1, uint32_t(69 * MB)}, {279, 4, 1, uint32_t(MB)}, {50706, 1, 4, 0x00000401}};
    PutLE16(dng, 8, 3);
    for (size_t i = 0; i < 3; ++i) {
        PutLE16(dng, 10 + i * 12, uint16_t(entries[i][0])), PutLE16(dng, 12 + i * 12, uint16_t(entries[i][1]));
        PutLE32(dng, 14 + i * 12, entries[i][2]), PutLE32(dng, 18 + i * 12, entries[i][3]);
    }
    constexpr uint64_t DngSector = 500 * 1000;  // 256 MB in

    SparseDevice device(400 * MB, {{0, head}, {moovAt, moov}, {DngSector * SectorSize, dng}});
    CRawFileInfo clip;
    auto mp4 = CreateAnalyser("FileMP4Analyser");
    mp4->ComputeSize(clip, device);
    EXPECT_EQ(clip.size, clipBytes);
    EXPECT_FALSE(clip.sizeGuessed);

    CRawFileInfo raw;
    raw.startSector = DngSector;
    auto tif = CreateAnalyser("FileTIFAnalyser");
    tif->ComputeSize(raw, device);
    EXPECT_EQ(raw.typeId, 78);
    EXPECT_EQ(raw.size, 70 * MB);
    EXPECT_FALSE(raw.sizeGuessed);

    // The same clip on a device that ends inside its mdat: cut at the device end, and a guess.
    SparseDevice shortDevice(100 << 20, {{0, head}});
    CRawFileInfo cut;
    mp4->ComputeSize(cut, shortDevice);
    EXPECT_EQ(cut.size, uint64_t{100} << 20);
    EXPECT_TRUE(cut.sizeGuessed);
}

// Through the scan: with the bound lowered below a clip's size, the clip is still listed whole and holds
// what its mdat carries.
TEST(CarveExtent, AProvenEndPastTheBoundIsListedWhole) {
    const MaxRawFileSizeScope bound(64 * 1024);
    const Bytes jpg = LoadSample("raw/jfif_small.jpg");
    Bytes clip = BoxHeader(24, "ftyp");
    Append(clip, "isom");
    clip.resize(16, 0);
    Append(clip, "isommp41");
    const Bytes mdat = BoxHeader(300 * 1024, "mdat");
    clip.insert(clip.end(), mdat.begin(), mdat.end());
    clip.resize(24 + 300 * 1024, 0x33);
    std::memcpy(clip.data() + 200 * SectorSize, jpg.data(), jpg.size());  // a frame that looks like a JPEG
    const Bytes moov = BoxHeader(40, "moov");
    clip.insert(clip.end(), moov.begin(), moov.end());
    clip.resize(clip.size() + 32, 0);
    const Bytes image = RandomImage(1400, {{10, &clip}, {1000, &jpg}});
    EXPECT_EQ(Scan(image, {Jpg, Mp4}), (Listed{{10, {Mp4, 24 + 300 * 1024 + 40, false}}, {1000, {Jpg, jpg.size(), false}}}));
}

}  // namespace
}  // namespace quarra
