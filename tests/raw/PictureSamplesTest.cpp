// Real pictures placed at sector boundaries between random and zero filler: every picture that its
// analyser can size must come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raw/AnalyserFactory.h"
#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "model/RawFileInfo.h"
#include "scan/ScanStatistics.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

std::vector<uint8_t> LoadSample(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const std::string path = std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/raw/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr int64_t WholeFile = -1;

struct Sample {
    const char* file;
    const char* analyser;
    int64_t expectedSize;  // WholeFile, or what the format's rule gives for this file
};

const Sample Samples[] = {
    {"jfif_small.jpg", "FileJPGAnalyser", WholeFile},
    {"no_app_marker.jpg", "FileJPGAnalyser", WholeFile},
    {"canon_exif_jfif.jpg", "FileJPGAnalyser", WholeFile},  // thumbnail inside, file spans two read windows
    {"minolta_exif.jpg", "FileJPGAnalyser", WholeFile},     // three embedded JPEGs before the scan
    {"progressive.jpg", "FileJPGAnalyser", WholeFile},      // every scan walked to EOI
    {"pillow_le.tif", "FileTIFAnalyser", WholeFile},
    {"pillow_be.tif", "FileTIFAnalyser", WholeFile},
    {"libtiff_be.tif", "FileTIFAnalyser", WholeFile},  // the IFD after the strips ends the file
    {"small.png", "FilePNGAnalyser", WholeFile},
    {"wallpaper.png", "FilePNGAnalyser", WholeFile},
    {"small.gif", "FileGIFAnalyser", WholeFile},
    {"animated.gif", "FileGIFAnalyser", WholeFile},
    {"v3_header.bmp", "FileBMPAnalyser", WholeFile},
    {"v5_header.bmp", "FileBMPAnalyser", WholeFile},
    {"rle.psd", "FilePSDAnalyser", WholeFile},
    {"raw.psd", "FilePSDAnalyser", WholeFile},
    {"drawing.emf", "FileEMFAnalyser", WholeFile},
    {"tiff_preview.eps", "FileEPSAnalyser", WholeFile},
};

const char* const AllAnalysers[] = {"FileJPGAnalyser", "FileTIFAnalyser", "FilePNGAnalyser", "FileGIFAnalyser",
                                    "FileBMPAnalyser", "FilePSDAnalyser", "FileEMFAnalyser", "FileEPSAnalyser"};

void AppendRandom(std::vector<uint8_t>& image, size_t bytes, std::mt19937& rng) {
    for (size_t i = 0; i < bytes; ++i) image.push_back(static_cast<uint8_t>(rng()));
}

// Random sectors, the sample, random bytes to the end of its last sector, more random sectors, zeros.
std::vector<uint8_t> ImageAround(const std::vector<uint8_t>& sample, uint64_t startSector, std::mt19937& rng) {
    std::vector<uint8_t> image;
    AppendRandom(image, startSector * SectorSize, rng);
    image.insert(image.end(), sample.begin(), sample.end());
    AppendRandom(image, (SectorSize - image.size() % SectorSize) % SectorSize + 8 * SectorSize, rng);
    image.resize(image.size() + 16 * SectorSize, 0);
    return image;
}

TEST(PictureSamples, EachIsRecognisedOnlyByItsAnalyserAndCarvedExactly) {
    std::mt19937 rng(20261213);
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.file);
        const std::vector<uint8_t> original = LoadSample(s.file);
        ASSERT_FALSE(original.empty());
        const uint64_t start = 5;
        CMemoryStorageDevice device(ImageAround(original, start, rng));
        const uint8_t* sector = device.Bytes().data() + start * SectorSize;

        for (const char* name : AllAnalysers) {
            auto analyser = CreatePictureAnalyser(name);
            ASSERT_NE(analyser, nullptr) << name;
            CRawFileInfo probe;
            const bool mine = std::string(name) == s.analyser;
            EXPECT_EQ(analyser->Recognize(sector, probe, nullptr) != 0, mine) << name;
            if (mine) {
                EXPECT_TRUE(analyser->CanStartWith(sector[0])) << name;
            }
        }

        auto analyser = CreatePictureAnalyser(s.analyser);
        CRawFileInfo info;
        ASSERT_NE(analyser->Recognize(sector, info, nullptr), 0);
        EXPECT_EQ(info.typeId, analyser->GetTypeId());
        info.startSector = start;
        analyser->ComputeSize(info, device);
        const uint64_t expected = s.expectedSize == WholeFile ? original.size() : uint64_t(s.expectedSize);
        ASSERT_EQ(info.size, expected);
        const uint8_t* carved = device.Bytes().data() + start * SectorSize;
        EXPECT_TRUE(std::equal(carved, carved + info.size, original.begin()));
    }
}

// Every sample on one image, scanned by the RAW controller as the full scan drives it. Small chunks keep
// only part of the largest picture in the controller's ring, so its sizing also reads from the device.
TEST(PictureSamples, FullScanFindsAndSizesEverySample) {
    std::mt19937 rng(7);
    std::vector<uint8_t> image;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> placed;
    for (const Sample& s : Samples) {
        AppendRandom(image, (1 + rng() % 4) * SectorSize, rng);
        placed.emplace_back(image.size() / SectorSize, LoadSample(s.file));
        image.insert(image.end(), placed.back().second.begin(), placed.back().second.end());
        AppendRandom(image, (SectorSize - image.size() % SectorSize) % SectorSize, rng);
        image.resize(image.size() + (rng() % 3) * SectorSize, 0);
    }
    const std::vector<int> pictureTypes = {32, 59, 46, 27, 8, 49, 23, 24};

    for (uint64_t chunkSectors : {16, 1000}) {
        SCOPED_TRACE(chunkSectors);
        CMemoryStorageDevice device(image);
        CFoundFileSet found;
        ScanStatistics statistics;
        CRAWSearchController controller;
        controller.SetStorageDevice(&device);
        controller.SetChunkSectors(int(chunkSectors));
        controller.SetFoundFileSet(&found);
        controller.BeginSearch(BuildAnalyserList(pictureTypes, CreatePictureAnalyser));
        const uint64_t total = device.GetSectorCount();
        for (uint64_t first = 0; first < total; first += chunkSectors)
            controller.SearchSectors(first, std::min(chunkSectors, total - first), &statistics);
        controller.EndSearch();

        // Besides the samples, only pictures embedded in them (the Canon thumbnail sits on a sector
        // boundary of its file) may be found, and those end within their host.
        size_t embedded = 0;
        for (const auto& [sector, file] : found) {
            // Copied into the lambda: clang 14 cannot capture a structured binding.
            const auto host = std::find_if(placed.begin(), placed.end(), [sector = sector](const auto& p) {
                return sector > p.first && (sector - p.first) * SectorSize < p.second.size();
            });
            if (host == placed.end()) continue;
            ++embedded;
            EXPECT_LE((sector - host->first) * SectorSize + file->size, host->second.size()) << sector;
        }
        EXPECT_EQ(found.Size(), std::size(Samples) + embedded);
        EXPECT_EQ(statistics[ScanStatistics::RawFilesIdentified], int64_t(found.Size()));
        for (size_t i = 0; i < placed.size(); ++i) {
            SCOPED_TRACE(Samples[i].file);
            const CRawFileInfo* info = found.Find(placed[i].first);
            ASSERT_NE(info, nullptr);
            const int typeId = CreatePictureAnalyser(Samples[i].analyser)->GetTypeId();
            EXPECT_EQ(info->analyserTypeId, typeId);
            EXPECT_EQ(info->typeId, typeId);
            const auto& original = placed[i].second;
            const uint64_t expected = Samples[i].expectedSize == WholeFile ? original.size() : uint64_t(Samples[i].expectedSize);
            EXPECT_EQ(info->size, expected);
            const uint8_t* carved = image.data() + info->startSector * SectorSize;
            EXPECT_TRUE(std::equal(carved, carved + std::min<uint64_t>(info->size, original.size()), original.begin()));
        }
    }
}

}  // namespace
}  // namespace quarra
