// Today's picture and media formats (HEIC, AVIF, CR3, M4A, WebP, Matroska, WebM, FLAC, Ogg): real files
// carved exactly from random filler by a full scan, damaged copies cut at the damage and never past it, and
// the brand or doc type deciding the type that is listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/RawFileTree.h"
#include "model/SearchSettings.h"
#include "raw/AnalyserFactory.h"
#include "raw/AnalyserTestBytes.h"
#include "raw/RAWSearchController.h"
#include "raw/analysers/other/OtherAnalysers.h"
#include "scan/ScanStatistics.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using namespace test;

Bytes LoadMedia(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/media/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Sample {
    const char* file;
    int typeId;
};

const Sample Samples[] = {
    {"modern_thumb.heic", 68},    {"modern.avif", 69},          {"exiftool_CanonRaw.cr3", 72},
    {"modern_audio.m4a", 95},     {"modern_lossy.webp", 70},    {"modern_lossless.webp", 70},
    {"pillow_exif.webp", 70},     {"modern.mkv", 93},           {"modern.webm", 94},
    {"modern_live.webm", 94},     {"modern.flac", 97},          {"modern_vorbis.ogg", 98},
    {"modern.opus", 98},          {"modern_av.ogv", 98},
};

constexpr uint32_t Chunk = 64;

// The files found by a full scan of image with the analysers of the given types (all when empty).
CFoundFileSet Scan(const Bytes& image, std::vector<int> types = {}) {
    if (types.empty()) GetFileTypeTable().AppendAllTypes(types);
    CMemoryStorageDevice device(image);
    CFoundFileSet found;
    CRAWSearchController controller;
    ScanStatistics statistics;
    controller.SetStorageDevice(&device);
    controller.SetChunkSectors(int(Chunk));
    controller.SetFoundFileSet(&found);
    controller.BeginSearch(BuildAnalyserList(types));
    const uint64_t total = device.GetSectorCount();
    for (uint64_t first = 0; first < total; first += Chunk)
        controller.SearchSectors(first, std::min<uint64_t>(Chunk, total - first), &statistics);
    controller.EndSearch();
    return found;
}

// Random filler, then each file at a sector boundary, each followed by random filler.
class Image {
public:
    explicit Image(uint32_t seed) : m_rng(seed) {}
    uint64_t Place(const Bytes& file, size_t fillerSectors) {
        Random(fillerSectors * SectorSize);
        const uint64_t sector = bytes.size() / SectorSize;
        bytes.insert(bytes.end(), file.begin(), file.end());
        Random((SectorSize - bytes.size() % SectorSize) % SectorSize);
        return sector;
    }
    void Random(size_t n) {
        for (size_t i = 0; i < n; ++i) bytes.push_back(uint8_t(m_rng()));
    }
    Bytes bytes;

private:
    std::mt19937 m_rng;
};

TEST(ModernMedia, EachSampleIsCarvedExactlyFromRandomFiller) {
    // All samples in one image, across chunk borders, and each alone ending at the device end.
    Image all(17);
    std::vector<std::pair<const Sample*, uint64_t>> placed;
    for (const Sample& s : Samples) placed.push_back({&s, all.Place(LoadMedia(s.file), 3 + placed.size() * 7 % 23)});
    all.Random(40 * SectorSize);
    const CFoundFileSet found = Scan(all.bytes);
    for (const auto& [s, sector] : placed) {
        SCOPED_TRACE(s->file);
        const CRawFileInfo* info = found.Find(sector);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->typeId, s->typeId);
        EXPECT_EQ(info->size, LoadMedia(s->file).size());
    }
    for (const Sample& s : Samples) {
        SCOPED_TRACE(std::string(s.file) + " at the device end");
        const Bytes file = LoadMedia(s.file);
        Image alone(5);
        const uint64_t sector = alone.Place(file, Chunk - 1);
        const CFoundFileSet found = Scan(alone.bytes);
        const CRawFileInfo* info = found.Find(sector);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->size, file.size());
    }
}

// The size found for file placed alone in random filler (0 when not found).
uint64_t SizeInFiller(const Bytes& file, uint32_t seed = 3) {
    Image image(seed);
    const uint64_t sector = image.Place(file, 5);
    image.Random(300 * SectorSize);
    const CFoundFileSet found = Scan(image.bytes);
    const CRawFileInfo* info = found.Find(sector);
    return info ? info->size : 0;
}

size_t Find(const Bytes& b, std::string_view what, size_t from = 0) {
    const Bytes pattern(what.begin(), what.end());
    return size_t(std::search(b.begin() + std::ptrdiff_t(from), b.end(), pattern.begin(), pattern.end()) - b.begin());
}

// Checksummed formats stop in front of the damage: a flipped byte in the middle of the stream leaves the
// file as its whole pages or frames before it; a cut file ends with its last whole page or frame.
TEST(ModernMedia, DamagedStreamsEndBeforeTheDamage) {
    for (const char* name : {"modern.flac", "modern_vorbis.ogg", "modern.opus", "modern_av.ogv"}) {
        SCOPED_TRACE(name);
        const Bytes whole = LoadMedia(name);
        // FLAC's metadata ends in padding, which nothing checks: the damage goes among the frames.
        const size_t audio = std::string_view(name).ends_with(".flac") ? Find(whole, "\xFF\xF8") : 0;
        ASSERT_LT(audio, whole.size());
        const size_t length = whole.size() - audio;
        for (size_t at : {audio + length / 2, audio + length * 3 / 4, whole.size() - 3}) {
            Bytes damaged = whole;
            damaged[at] ^= 0x5A;
            const uint64_t size = SizeInFiller(damaged);
            EXPECT_LE(size, at) << "flipped at " << at;
            EXPECT_GT(size, 0u);
            Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(at));
            EXPECT_LE(SizeInFiller(cut), at) << "cut at " << at;
        }
    }
    // A damaged Ogg page: the size is exactly the pages in front of it.
    const Bytes ogg = LoadMedia("modern_vorbis.ogg");
    const size_t second = Find(ogg, "OggS", 4), third = Find(ogg, "OggS", second + 4);
    ASSERT_LT(third, ogg.size());
    Bytes badPage = ogg;
    badPage[third - 1] ^= 1;  // the last byte of the second page
    EXPECT_EQ(SizeInFiller(badPage), second);
}

// Damaged copies (bytes overwritten in the headers and anywhere, the device ending inside the file) are
// never sized past the device end.
TEST(ModernMedia, CorruptedCopiesStayWithinTheDevice) {
    std::mt19937 rng(99);
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.file);
        const Bytes whole = LoadMedia(s.file);
        for (int round = 0; round < 6; ++round) {
            Bytes b = whole;
            for (int i = 0; i < 12; ++i) {
                const size_t span = round % 2 ? b.size() : std::min<size_t>(b.size(), 1024);
                b[rng() % span] = uint8_t(rng());
            }
            if (round >= 4) b.resize(b.size() / 2 + rng() % (b.size() / 2));
            Image image{uint32_t(round)};
            image.Place(b, 2);
            if (round < 4) image.Random(16 * SectorSize);
            const uint64_t sectors = image.bytes.size() / SectorSize;
            for (const auto& [start, info] : Scan(image.bytes))
                EXPECT_LE(info->size, (sectors - start) * SectorSize) << "type " << info->typeId << " round " << round;
        }
    }
}

// Matroska: a segment cut short ends with its last whole element; clusters of unknown size (a live
// recording) are walked by their children.
TEST(ModernMedia, MatroskaCutAndUnknownSizes) {
    for (const char* name : {"modern.mkv", "modern_live.webm"}) {
        SCOPED_TRACE(name);
        const Bytes whole = LoadMedia(name);
        Bytes unknown = whole;
        size_t clusters = 0;
        for (size_t at = Find(unknown, "\x1F\x43\xB6\x75"); at < unknown.size();
             at = Find(unknown, "\x1F\x43\xB6\x75", at + 4)) {
            // The same length, all ones: "unknown".
            const int length = __builtin_clz(uint32_t{unknown[at + 4]}) - 24 + 1;
            unknown[at + 4] = uint8_t(0xFF >> (length - 1));
            for (int i = 1; i < length; ++i) unknown[at + 4 + size_t(i)] = 0xFF;
            ++clusters;
        }
        ASSERT_GE(clusters, 1u);
        EXPECT_EQ(SizeInFiller(unknown), whole.size());
    }
    // Behind a segment of unknown size, bytes that start like a checksum or a Void element are not taken
    // unless a real element follows them.
    const Bytes live = LoadMedia("modern_live.webm");
    for (const Bytes& filler : {Bytes{0xBF, 0x40, 0x20}, Bytes{0xBF, 0x84, 1, 2, 3, 4}, Bytes{0xEC, 0x84, 0, 0, 0, 0}}) {
        Bytes b = live;
        b.insert(b.end(), filler.begin(), filler.end());
        EXPECT_EQ(SizeInFiller(b), live.size()) << int(filler[0]) << " " << int(filler[1]);
    }

    for (const char* name : {"modern.mkv", "modern_live.webm"}) {
        SCOPED_TRACE(name);
        const Bytes whole = LoadMedia(name);
        const size_t lastCluster = [&] {
            size_t last = 0;
            for (size_t at = Find(whole, "\x1F\x43\xB6\x75"); at < whole.size(); at = Find(whole, "\x1F\x43\xB6\x75", at + 4))
                last = at;
            return last;
        }();
        ASSERT_GT(lastCluster, 0u);
        // Cut inside the last cluster: the file ends where that cluster began, never in the filler.
        const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(lastCluster + 40));
        EXPECT_EQ(SizeInFiller(cut), lastCluster);
    }
}

// HEIF: the item data must lie within the boxes walked; a damaged "mdat" size leaves the size unknown
// rather than cutting the picture.
TEST(ModernMedia, HeifItemDataChecksTheWalk) {
    for (const char* name : {"modern_thumb.heic", "modern.avif"}) {
        SCOPED_TRACE(name);
        Bytes b = LoadMedia(name);
        const size_t mdat = Find(b, "mdat") - 4;
        ASSERT_LT(mdat + 8, b.size());
        const uint32_t size = uint32_t(b[mdat]) << 24 | uint32_t(b[mdat + 1]) << 16 | uint32_t(b[mdat + 2]) << 8 | b[mdat + 3];
        PutBE32(b, mdat, size - 64);
        CMemoryStorageDevice device(b);
        auto analyser = CreateMediaAnalyser("FileHEIFAnalyser");
        CRawFileInfo info;
        ASSERT_NE(analyser->Recognize(b.data(), info, nullptr), 0);
        EXPECT_EQ(analyser->ComputeSize(info, device), 0);
        EXPECT_EQ(info.size, 0u);
    }
}

// WebP: the chunks must fill the RIFF size; a RIFF size past a damaged chunk list is not taken.
TEST(ModernMedia, WebpChunkWalk) {
    const Bytes webp = LoadMedia("pillow_exif.webp");
    const size_t exif = Find(webp, "EXIF");
    ASSERT_LT(exif, webp.size());
    Bytes damaged = webp;
    Put(damaged, exif, "\x01\x02\x03\x04");  // no chunk id: the walk ends with the chunks before
    EXPECT_EQ(SizeInFiller(damaged), exif);
    Bytes longer = webp;
    PutLE32(longer, 4, uint32_t(webp.size() - 8 + 4096));  // claims more than its chunks fill
    EXPECT_EQ(SizeInFiller(longer), webp.size());
}

// One ftyp box: major brand, minor version, compatible brands.
Bytes Ftyp(const char* major, std::vector<const char*> compatible) {
    Bytes b(16 + 4 * compatible.size() + 16, 0);
    PutBE32(b, 0, uint32_t(16 + 4 * compatible.size()));
    Put(b, 4, "ftyp");
    Put(b, 8, std::string_view(major, 4));
    for (size_t i = 0; i < compatible.size(); ++i) Put(b, 16 + 4 * i, std::string_view(compatible[i], 4));
    PutBE32(b, b.size() - 16, 16);
    Put(b, b.size() - 12, "mdat");
    b.resize(SectorSize, 0);
    return b;
}

TEST(ModernMedia, TheBrandDecidesTheType) {
    const struct {
        const char* major;
        std::vector<const char*> compatible;
        const char* analyser;
        int typeId;
    } cases[] = {
        {"heic", {"mif1", "heic"}, "FileHEIFAnalyser", 68}, {"heix", {"mif1"}, "FileHEIFAnalyser", 68},
        {"mif1", {"mif1", "heic"}, "FileHEIFAnalyser", 68}, {"msf1", {"hevc"}, "FileHEIFAnalyser", 68},
        {"mif1", {"mif1"}, "FileHEIFAnalyser", 68},         {"avif", {"mif1", "miaf"}, "FileHEIFAnalyser", 69},
        {"mif1", {"avif", "miaf"}, "FileHEIFAnalyser", 69}, {"avis", {"msf1"}, "FileHEIFAnalyser", 69},
        {"crx ", {"crx ", "isom"}, "FileCR3Analyser", 72},  {"M4A ", {"M4A ", "mp42"}, "FileMP4Analyser", 95},
        {"M4B ", {"isom"}, "FileMP4Analyser", 95},          {"M4P ", {}, "FileMP4Analyser", 95},
        {"mp42", {"M4A ", "isom"}, "FileMP4Analyser", 95},  {"M4V ", {"M4V ", "mp42"}, "FileMP4Analyser", 96},
        {"M4VH", {}, "FileMP4Analyser", 96},                {"isom", {"iso2", "avc1", "mp41"}, "FileMP4Analyser", 41},
    };
    const char* const analysers[] = {"FileHEIFAnalyser", "FileCR3Analyser", "FileMP4Analyser", "File3GPAnalyser",
                                     "FileMOVAnalyser"};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.major) + " -> " + std::to_string(c.typeId));
        const Bytes b = Ftyp(c.major, c.compatible);
        // Exactly one analyser claims it, with the type of the brand.
        for (const char* name : analysers) {
            auto analyser = CreateMediaAnalyser(name);
            CRawFileInfo info;
            const int recognised = analyser->Recognize(b.data(), info, nullptr);
            EXPECT_EQ(recognised != 0, std::string(name) == c.analyser) << name;
            if (recognised) {
                EXPECT_EQ(info.typeId, c.typeId);
            }
        }
    }
    // An EBML header names its kind by its DocType; another DocType is none of ours.
    for (const auto& [docType, typeId] : std::map<std::string, int>{{"matroska", 93}, {"webm", 94}, {"mkvx", 0}}) {
        Bytes b(SectorSize, 0);
        Put(b, 0, "\x1A\x45\xDF\xA3");
        b[4] = uint8_t(0x80 | (3 + docType.size()));
        Put(b, 5, "\x42\x82");
        b[7] = uint8_t(0x80 | docType.size());
        Put(b, 8, docType);
        CRawFileInfo info;
        EXPECT_EQ(CreateMediaAnalyser("FileEBMLAnalyser")->Recognize(b.data(), info, nullptr) ? info.typeId : 0, typeId)
            << docType;
    }
}

// The names of the files the RAW tree lists, below every folder.
void ListedNames(CFileNode* node, std::vector<std::string>& names) {
    for (CFileNode* child = node->GetFirstChild(); child; child = child->GetNextSibling()) {
        if (child->GetFileProperties()->GetAttributes() & 0x10) {
            ListedNames(child, names);
            continue;
        }
        std::string name;
        for (const char16_t* c = child->GetFileProperties()->GetName(); *c; ++c) name.push_back(char(*c));
        names.push_back(name);
    }
}

// Only the selected types are carved and listed: an MP4 beside a HEIC is not listed when only HEIC is
// asked for, and the default photo mode (pictures and media) lists every one of them.
TEST(ModernMedia, SelectedTypesDecideWhatIsListed) {
    Image image(11);
    for (const char* name : {"clip.mp4", "modern_thumb.heic", "modern_audio.m4a", "modern.webm", "modern.flac"})
        image.Place(LoadMedia(name), 4);
    image.Random(8 * SectorSize);
    const uint64_t sectors = image.bytes.size() / SectorSize;

    std::vector<int> photoMode;
    GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, photoMode);
    GetFileTypeTable().AppendGroupTypes(FileGroupMultimedia, photoMode);
    const struct {
        std::vector<int> selection;
        std::vector<std::string> listed;
    } cases[] = {
        {{68}, {"FILE001.HEIC"}},
        {{95, 94}, {"FILE001.M4A", "FILE001.WEBM"}},
        {photoMode, {"FILE001.FLAC", "FILE001.HEIC", "FILE001.M4A", "FILE001.MP4", "FILE001.WEBM"}},
    };
    for (const auto& c : cases) {
        SearchSettings settings = GetSearchSettings();
        settings.RawTypeSelection = c.selection;
        const CFoundFileSet found = Scan(image.bytes, c.selection);
        auto files = found.GetIterator();
        CRawFileTreeBuilder builder(settings);
        CFileSystemNode* root = builder.Build(files, nullptr, nullptr, sectors);
        ASSERT_NE(root, nullptr);
        std::vector<std::string> names;
        ListedNames(root, names);
        DeleteSubtree(root);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.listed);
    }
}

}  // namespace
}  // namespace quarra
