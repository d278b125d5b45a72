// Camera raw files: real samples recognised with their own type and sized whole from random filler, damaged
// and cut copies that stay unrecognised or of unknown size, the type selection, and the preview JPEG that a
// raw file holds listed as part of it.
#include <gtest/gtest.h>

#include "raw/AnalyserTestBytes.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/RawFileInfo.h"
#include "model/RawFileTree.h"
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
    if (!in) throw std::runtime_error("cannot open sample " + path);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.empty()) throw std::runtime_error("cannot read sample " + path);
    return bytes;
}

struct Outcome {
    bool recognised = false;
    int typeId = -1;
    uint64_t size = 0;
    bool guessed = false;
};

Outcome RecognizeAndSize(const char* analyserName, CMemoryStorageDevice& device, uint64_t sector) {
    auto analyser = CreateAnalyser(analyserName);
    if (!analyser) throw std::runtime_error(std::string("no analyser ") + analyserName);
    CRawFileInfo info;
    Outcome o;
    o.recognised = analyser->Recognize(device.Bytes().data() + sector * SectorSize, info, nullptr) != 0;
    info.startSector = sector;
    if (o.recognised) analyser->ComputeSize(info, device);
    o.typeId = info.typeId;
    o.size = info.size;
    o.guessed = info.sizeGuessed;
    return o;
}

// Random sectors, the file, random bytes to the end of its sector and `tail` random sectors more.
Bytes InFiller(const Bytes& file, std::mt19937& rng, uint64_t lead = 5, uint64_t tail = 16) {
    Bytes image;
    auto random = [&](size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) image.push_back(uint8_t(rng()));
    };
    random(lead * SectorSize);
    image.insert(image.end(), file.begin(), file.end());
    random((SectorSize - image.size() % SectorSize) % SectorSize + tail * SectorSize);
    return image;
}

struct Sample {
    const char* file;
    const char* analyser;
    int typeId;
    bool whole;  // false: the sample's image data was cut away and its structure points past its end
    uint64_t unreferenced = 0;  // bytes at the end that nothing in the file points at
};

// exiftool's test images: real headers, IFDs and maker notes, with small stand-ins for the image data.
const Sample Samples[] = {
    {"raw/canon.cr2", "FileTIFAnalyser", 71, true, 18},  // "CR" header, four IFDs; exiftool's own test text behind
    {"raw/tiff_nikon.nef", "FileTIFAnalyser", 74, true},  // SubIFDs, Nikon maker note with its own TIFF header
    {"raw/adobe.dng", "FileTIFAnalyser", 78, true},      // big-endian; DNGVersion, tiled raw in a SubIFD
    {"raw/phaseone.iiq", "FileTIFAnalyser", 86, true, 1},  // Phase One directory; padded to an even length
    // "IIU" header; raw strip offset cut to FFFFFFFF, which is not believed: the file ends with the JPEG
    // its IFD points at, and exiftool's text behind it belongs to no structure
    {"raw/panasonic.rw2", "FileTIFAnalyser", 80, true, 23},
    {"raw/fujifilm.raf", "FileRAFAnalyser", 81, true},   // two sets of metadata and sensor data
    {"raw/sigma.x3f", "FileX3FAnalyser", 84, true},
    {"raw/sigma_dp2.x3f", "FileX3FAnalyser", 84, true},
    {"raw/canon.crw", "FileCRWAnalyser", 73, true},  // nested heaps, the root table, Canon's recipe trailer
    {"raw/minolta.mrw", "FileMRWAnalyser", 85, false},   // 16 bytes stand for 12 MB of sensor data
};

TEST(CameraRawCarve, RealSamplesComeBackWholeWithTheirOwnType) {
    std::mt19937 rng(71);
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.file);
        const Bytes file = LoadSample(s.file);
        CMemoryStorageDevice device(InFiller(file, rng));
        const Outcome o = RecognizeAndSize(s.analyser, device, 5);
        EXPECT_TRUE(o.recognised);
        EXPECT_EQ(o.typeId, s.typeId);
        // A cut sample's structure names bytes it no longer has: its size is unknown or lies beyond it.
        if (s.whole)
            EXPECT_EQ(o.size, file.size() - s.unreferenced);
        else
            EXPECT_TRUE(o.size == 0 || o.size > file.size()) << o.size;
    }
}

// The structures of the cut samples, given back the data they name, size the file whole.
TEST(CameraRawCarve, CutSamplesGivenTheirDataAreSizedWhole) {
    std::mt19937 rng(85);
    // MRW: the picture-raw block names a 3272 x 2456 sensor stored at 12 bits a pixel.
    Bytes mrw = LoadSample("raw/minolta.mrw");
    const size_t dataStart = 8 + 2572;
    ASSERT_EQ(mrw.size(), dataStart + 16);
    mrw.resize(dataStart + size_t{3272} * 2456 * 12 / 8);
    for (size_t i = dataStart + 16; i < mrw.size(); ++i) mrw[i] = uint8_t(rng());
    CMemoryStorageDevice device(InFiller(mrw, rng));
    EXPECT_EQ(RecognizeAndSize("FileMRWAnalyser", device, 5).size, mrw.size());

    // RW2: the raw strip put back behind the file, at the length its byte count states.
    Bytes rw2 = LoadSample("raw/panasonic.rw2");
    const uint32_t ifd = Le32Unchecked(rw2.data() + 4);
    const uint16_t entries = Le16Unchecked(rw2.data() + ifd);
    std::optional<size_t> stripOffset;
    uint32_t stripBytes = 0;
    for (uint16_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + size_t{i} * 12;
        if (Le16Unchecked(rw2.data() + e) == 273) stripOffset = e + 8;
        if (Le16Unchecked(rw2.data() + e) == 279) stripBytes = Le32Unchecked(rw2.data() + e + 8);
    }
    ASSERT_TRUE(stripOffset.has_value());
    ASSERT_GT(stripBytes, 0u);
    const size_t original = rw2.size();
    PutLE32(rw2, *stripOffset, uint32_t(original));
    rw2.resize(original + stripBytes, 0x5A);
    CMemoryStorageDevice rw2Device(InFiller(rw2, rng));
    const Outcome o = RecognizeAndSize("FileTIFAnalyser", rw2Device, 5);
    EXPECT_EQ(o.typeId, 80);
    EXPECT_EQ(o.size, rw2.size());
}

// Cut anywhere, with the device ending right behind: the size is unknown, the device end, the end the
// structure names when that still lies on the device, or, where data the structure names lies past the
// device end, a guess that leaves that data out.
// Bytes of the header changed at random: no crash, no size past the device.
TEST(CameraRawCarve, CutAndDamagedCopiesStayWithinTheirBounds) {
    std::mt19937 rng(3);
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.file);
        const Bytes file = LoadSample(s.file);
        for (size_t cut : {size_t{16}, size_t{200}, file.size() / 3, file.size() / 2, file.size() - 40}) {
            Bytes part(file.begin(), file.begin() + std::ptrdiff_t(cut));
            part.resize((cut + SectorSize - 1) / SectorSize * SectorSize, 0);
            const uint64_t deviceBytes = part.size();
            CMemoryStorageDevice device(std::move(part));
            const Outcome o = RecognizeAndSize(s.analyser, device, 0);
            const uint64_t named = file.size() - s.unreferenced;
            EXPECT_TRUE(!o.recognised || o.size == 0 || o.size == deviceBytes || (named <= deviceBytes && o.size == named) ||
                        (o.guessed && o.size < deviceBytes))
                << cut << " gave " << o.size;
        }
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = file;
            const size_t span = std::min<size_t>(damaged.size(), 600);
            for (int k = 0; k < 4; ++k) damaged[rng() % span] = uint8_t(rng());
            damaged.resize(damaged.size() + 4 * SectorSize, 0);
            const uint64_t deviceBytes = (damaged.size() + SectorSize - 1) / SectorSize * SectorSize;
            CMemoryStorageDevice device(std::move(damaged));
            EXPECT_LE(RecognizeAndSize(s.analyser, device, 0).size, deviceBytes);
        }
    }
}

// Fields that the size hangs on, broken one at a time: the size becomes unknown, never a wrong one.
TEST(CameraRawCarve, BrokenKeyFieldsLeaveTheSizeUnknown) {
    struct Case {
        const char* name;
        const char* file;
        const char* analyser;
        void (*damage)(Bytes&);
        uint64_t size = 0;
    };
    const Case cases[] = {
        {"RAF sensor data past the end", "raw/fujifilm.raf", "FileRAFAnalyser",
         [](Bytes& b) { PutBE32(b, 0x64, 0x7FFFFFF0); }},
        {"RAF without its JPEG", "raw/fujifilm.raf", "FileRAFAnalyser", [](Bytes& b) { PutBE32(b, 0x58, 0); }},
        {"X3F pointer to the directory", "raw/sigma.x3f", "FileX3FAnalyser",
         [](Bytes& b) { PutLE32(b, b.size() - 4, 12); }},
        {"X3F section past the directory", "raw/sigma_dp2.x3f", "FileX3FAnalyser",
         [](Bytes& b) { PutLE32(b, Le32Unchecked(b.data() + b.size() - 4) + 16, 0x10000); }},
        {"MRW bits per pixel", "raw/minolta.mrw", "FileMRWAnalyser", [](Bytes& b) { b[8 + 8 + 16] = 7; }},
        {"MRW block chain", "raw/minolta.mrw", "FileMRWAnalyser", [](Bytes& b) { PutBE32(b, 12, 25); }},
        // The root table's pointer, in front of the recipe trailer (whose last four bytes copy it).
        {"CRW table pointer", "raw/canon.crw", "FileCRWAnalyser", [](Bytes& b) { PutLE32(b, 6252, 6000); }},
        // A recipe trailer without its footer is no part of the file: the CIFF heap ends it.
        {"CRW recipe footer", "raw/canon.crw", "FileCRWAnalyser", [](Bytes& b) { b[b.size() - 0x40] = 'X'; }, 6256},
        {"CR2 first IFD past the end", "raw/canon.cr2", "FileTIFAnalyser", [](Bytes& b) { PutLE32(b, 4, 0x7FFFFF00); }},
        {"IIQ directory past the end", "raw/phaseone.iiq", "FileTIFAnalyser", [](Bytes& b) { PutLE32(b, 16, 0x7FFFFF00); }},
    };
    std::mt19937 rng(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = LoadSample(c.file);
        c.damage(file);
        CMemoryStorageDevice device(InFiller(file, rng));
        const Outcome o = RecognizeAndSize(c.analyser, device, 5);
        EXPECT_EQ(o.size, c.size);
    }
}

// The make alone does not make a raw file: a TIFF a converter wrote with the camera's make stays a TIFF.
TEST(CameraRawCarve, TypeFromHeaderMakeAndRawData) {
    Bytes nef = LoadSample("raw/tiff_nikon.nef");
    std::mt19937 rng(5);
    auto typeOf = [&](const Bytes& file) {
        CMemoryStorageDevice device(InFiller(file, rng));
        return RecognizeAndSize("FileTIFAnalyser", device, 5).typeId;
    };
    EXPECT_EQ(typeOf(nef), 74);
    // Every colour-filter-array photometric value turned into RGB and every maker's compression into none:
    // no sensor data is left to tell.
    Bytes converted = nef;
    for (size_t i = 0; i + 12 <= converted.size(); i += 2) {
        const uint16_t tag = Le16Unchecked(converted.data() + i), value = Le16Unchecked(converted.data() + i + 8);
        if (Le16Unchecked(converted.data() + i + 2) != 3 || Le32Unchecked(converted.data() + i + 4) != 1) continue;
        if (tag == 262 && value == 32803) PutLE16(converted, i + 8, 2);
        if (tag == 259 && value > 32000) PutLE16(converted, i + 8, 1);
    }
    EXPECT_EQ(typeOf(converted), 59);
    EXPECT_EQ(typeOf(LoadSample("raw/pillow_le.tif")), 59);

    // The signatures that tell the type by themselves.
    const struct {
        const char* header;
        int typeId;
    } headers[] = {{"IIRO\x08\0\0\0", 79}, {"IIRS\x08\0\0\0", 79}, {"MMOR\0\0\0\x08", 79}, {"IIU\0\x08\0\0\0", 80},
                   {"II*\0\x10\0\0\0CR\x02\0", 71}, {"II*\0\x08\0\0\0", 59}, {"MM\0*\0\0\0\x08", 59}};
    for (const auto& h : headers) {
        Bytes sector(SectorSize, 0);
        std::memcpy(sector.data(), h.header, h.typeId == 71 ? 12 : 8);
        CRawFileInfo info;
        EXPECT_TRUE(CreateAnalyser("FileTIFAnalyser")->Recognize(sector.data(), info, nullptr)) << h.typeId;
        EXPECT_EQ(info.typeId, h.typeId);
    }
}

TEST(CameraRawCarve, EveryRawTypeBringsInItsAnalyserOnce) {
    const std::map<int, std::string> expected = {
        {71, "FileTIFAnalyser"}, {73, "FileCRWAnalyser"}, {74, "FileTIFAnalyser"}, {75, "FileTIFAnalyser"},
        {76, "FileTIFAnalyser"}, {77, "FileTIFAnalyser"}, {78, "FileTIFAnalyser"}, {79, "FileTIFAnalyser"},
        {80, "FileTIFAnalyser"}, {81, "FileRAFAnalyser"}, {82, "FileTIFAnalyser"}, {83, "FileTIFAnalyser"},
        {84, "FileX3FAnalyser"}, {85, "FileMRWAnalyser"}, {86, "FileTIFAnalyser"}, {87, "FileTIFAnalyser"},
        {88, "FileTIFAnalyser"}, {89, "FileTIFAnalyser"}, {90, "FileTIFAnalyser"}};
    std::vector<int> all;
    for (const auto& [typeId, name] : expected) {
        std::vector<std::string> created;
        BuildAnalyserList({typeId}, [&](std::string_view n) {
            created.emplace_back(n);
            return CreateAnalyser(n);
        });
        EXPECT_EQ(created, std::vector<std::string>{name}) << typeId;
        all.push_back(typeId);
    }
    all.push_back(59);
    // One TIFF analyser for TIFF and all its raw types.
    const AnalyserList list = BuildAnalyserList(all);
    int tiff = 0;
    for (const auto& analyser : list) tiff += analyser->GetTypeId() == 59 ? 1 : 0;
    EXPECT_EQ(tiff, 1);
    EXPECT_EQ(list.size(), 5u);
}

// A scan of an image with raw files among random sectors; returns the listed files as type id -> sizes.
struct ScanResult {
    std::multimap<int, uint64_t> listed;  // type id, size
    std::multimap<int, uint64_t> found;   // every found file: type id, start sector
};

ScanResult ScanAndList(const Bytes& image, const std::vector<int>& selection) {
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
    auto files = found.GetIterator();
    CFileSystemNode* root = BuildRawFileTree(files, nullptr, nullptr, device.GetSectorCount());
    settings = saved;
    ScanResult result;
    auto it = found.GetIterator();
    for (it.First(); !it.IsEnd(); it.Next())
        result.found.emplace(it.Current()->typeId, it.Current()->startSector);
    if (!root) return result;
    const CFileTypeTable& table = GetFileTypeTable();
    std::vector<CFileNode*> stack{root};
    while (!stack.empty()) {
        CFileNode* node = stack.back();
        stack.pop_back();
        for (CFileNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
            IFileProperties* p = child->GetFileProperties();
            if (p->GetAttributes() & 0x10) {
                stack.push_back(child);
                continue;
            }
            const std::u16string name(p->GetName());
            const int typeId = table.FindTypeIdByExtension(name.substr(name.rfind(u'.') + 1));
            result.listed.emplace(typeId, p->GetSize());
        }
    }
    DeleteSubtree(root);
    return result;
}

// Places files at the given sectors of a random image of `sectors` sectors.
Bytes Image(uint64_t sectors, const std::vector<std::pair<uint64_t, Bytes>>& files) {
    Bytes image(sectors * SectorSize);
    std::mt19937 rng(17);
    for (auto& byte : image) byte = uint8_t(rng());
    for (const auto& [sector, bytes] : files) std::memcpy(image.data() + sector * SectorSize, bytes.data(), bytes.size());
    return image;
}

TEST(CameraRawScan, OnlyTheSelectedTypesAreListed) {
    const Bytes cr2 = LoadSample("raw/canon.cr2"), nef = LoadSample("raw/tiff_nikon.nef"),
                tif = LoadSample("raw/pillow_le.tif"), raf = LoadSample("raw/fujifilm.raf");
    const Bytes image = Image(3000, {{100, cr2}, {400, nef}, {900, tif}, {2000, raf}});
    const uint64_t cr2Size = cr2.size() - 18;  // exiftool's test text behind it belongs to no structure

    // CR2 alone: the TIFF analyser is there to find it, but the TIFF and the NEF it also finds are not listed.
    const ScanResult cr2Only = ScanAndList(image, {71});
    EXPECT_EQ(cr2Only.listed, (std::multimap<int, uint64_t>{{71, cr2Size}}));

    // The photo mode: pictures and media, every raw type among them.
    std::vector<int> photo;
    GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, photo);
    GetFileTypeTable().AppendGroupTypes(FileGroupMultimedia, photo);
    const ScanResult all = ScanAndList(image, photo);
    EXPECT_EQ(all.listed.count(71), 1u);
    EXPECT_EQ(all.listed.count(74), 1u);
    EXPECT_EQ(all.listed.count(59), 1u);
    EXPECT_EQ(all.listed.count(81), 1u);
    const std::map<int, uint64_t> sizes = {{71, cr2Size}, {74, nef.size()}, {59, tif.size()}, {81, raf.size()}};
    for (const auto& [typeId, size] : all.listed)
        if (sizes.count(typeId)) {
            EXPECT_EQ(size, sizes.at(typeId)) << typeId;
        }
}

// A raw file whose end the walk proved hides the preview JPEG inside it; the same JPEG on its own is listed.
TEST(CameraRawScan, PreviewJpegInsideARawFileIsPartOfIt) {
    const Bytes jpeg = LoadSample("raw/jfif_small.jpg");
    // The CR2's first IFD holds the preview as a strip: point it at a real JPEG on a sector boundary behind
    // the file, so that the carver meets the JPEG's header at a sector start.
    Bytes cr2 = LoadSample("raw/canon.cr2");
    const uint32_t ifd = Le32Unchecked(cr2.data() + 4);
    const size_t jpegAt = (cr2.size() + SectorSize - 1) / SectorSize * SectorSize;
    int patched = 0;
    for (uint16_t i = 0; i < Le16Unchecked(cr2.data() + ifd); ++i) {
        const size_t e = ifd + 2 + size_t{i} * 12;
        const uint16_t tag = Le16Unchecked(cr2.data() + e);
        if (tag == 273) PutLE32(cr2, e + 8, uint32_t(jpegAt)), ++patched;
        if (tag == 279) PutLE32(cr2, e + 8, uint32_t(jpeg.size())), ++patched;
    }
    ASSERT_EQ(patched, 2);
    cr2.resize(jpegAt, 0);
    cr2.insert(cr2.end(), jpeg.begin(), jpeg.end());

    const Bytes image = Image(3000, {{100, cr2}, {1500, jpeg}});
    const ScanResult result = ScanAndList(image, {32, 71});
    EXPECT_EQ(result.listed, (std::multimap<int, uint64_t>{{71, cr2.size()}, {32, jpeg.size()}}));
    // The JPEG inside the raw file was recognised, then left out as part of it.
    EXPECT_EQ(result.found.count(32), 1u);
}

}  // namespace
}  // namespace quarra
