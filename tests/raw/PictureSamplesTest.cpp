// Real pictures placed at sector boundaries between random and zero filler: every picture that its
// analyser can size must come back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raw/AnalyserFactory.h"
#include "raw/RawFileInfo.h"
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
    {"progressive.jpg", "FileJPGAnalyser", 0},              // no baseline frame: not sized
    {"pillow_le.tif", "FileTIFAnalyser", WholeFile},
    {"pillow_be.tif", "FileTIFAnalyser", WholeFile},
    {"libtiff_be.tif", "FileTIFAnalyser", 1032},  // the end of the last strip; the IFD after it is not counted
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

}  // namespace
}  // namespace quarra
