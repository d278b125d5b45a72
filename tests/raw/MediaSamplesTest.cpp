// Real media files made by real tools, placed at sector boundaries between random and zero filler and
// found by a full RAW search: every file whose format lets its analyser find the end comes back byte
// for byte, wherever it lies relative to the chunk borders and the device end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "raw/analysers/other/OtherAnalysers.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

std::vector<uint8_t> LoadMedia(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const std::string path = std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/media/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Sample {
    const char* file;
    int typeId;
    bool streamed;
};

const Sample Samples[] = {
    {"tone.wav", 62, false},     {"clip.avi", 7, false},  {"tone.au", 6, false},
    {"clip.mp4", 41, true},      {"faststart.mp4", 41, true},  {"clip.3gp", 1, true},
    {"clip.mov", 39, false},     {"clip.wmv", 5, true},   {"clip.swf", 57, false},
    {"tone.mp3", 40, false},     {"tune.mid", 35, false},
};

const char* const MediaClasses[] = {"File3GPAnalyser", "FileMP4Analyser", "FileMOVAnalyser",
                                    "FileRIFFAnalyser", "FileASFAnalyser", "FileAUAnalyser",
                                    "FileMIDAnalyser", "FileMP3Analyser", "FileSWFAnalyser"};

constexpr uint32_t ChunkSectors = 1000;

struct Placed {
    const Sample* sample;
    uint64_t start;
    std::vector<uint8_t> bytes;
};

// Random sectors up to each start, the file, random bytes to the end of its sector; zeros at the end
// unless the last file is to end at the device end.
class MediaImage {
public:
    explicit MediaImage(uint32_t seed) : m_rng(seed) {}

    void Place(const Sample& sample, uint64_t start) {
        std::vector<uint8_t> bytes = LoadMedia(sample.file);
        ASSERT_GE(start * SectorSize, m_image.size());
        Random(start * SectorSize - m_image.size());
        m_image.insert(m_image.end(), bytes.begin(), bytes.end());
        m_placed.push_back({&sample, start, std::move(bytes)});
    }
    void RandomTo(uint64_t sectors) { Random(sectors * SectorSize - m_image.size()); }
    void ZerosTo(uint64_t sectors) { m_image.resize(sectors * SectorSize, 0); }

    // Runs the search like the full scan does, and checks every placed file.
    void ScanAndCheck() {
        AnalyserList analysers;
        for (const char* name : MediaClasses) analysers.push_back(CreateMediaAnalyser(name));
        CMemoryStorageDevice device(m_image);
        CFoundFileSet found;
        CRAWSearchController controller;
        ScanStatistics statistics;
        controller.SetStorageDevice(&device);
        controller.SetChunkSectors(int(ChunkSectors));
        controller.SetFoundFileSet(&found);
        controller.BeginSearch(std::move(analysers));
        const uint64_t total = device.GetSectorCount();
        for (uint64_t first = 0; first < total; first += ChunkSectors)
            controller.SearchSectors(first, std::min<uint64_t>(ChunkSectors, total - first), &statistics);
        controller.EndSearch();

        for (const Placed& p : m_placed) {
            SCOPED_TRACE(std::string(p.sample->file) + " at sector " + std::to_string(p.start));
            const CRawFileInfo* info = found.Find(p.start);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->typeId, p.sample->typeId);
            ASSERT_EQ(info->size, p.bytes.size());
            const uint8_t* carved = device.Bytes().data() + p.start * SectorSize;
            EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.end(), carved));
        }
    }

private:
    void Random(uint64_t bytes) {
        const size_t at = m_image.size();
        m_image.resize(at + bytes);
        for (uint64_t i = 0; i < bytes; i += 4) {
            const uint32_t word = m_rng();
            std::memcpy(m_image.data() + at + i, &word, std::min<uint64_t>(4, bytes - i));
        }
    }

    std::mt19937 m_rng;
    std::vector<uint8_t> m_image;
    std::vector<Placed> m_placed;
};

// More than the 20 chunks that the ring holds, so some files are sized while the scan runs and the
// rest when it ends.
TEST(MediaSamples, EachFileOfTheScanIsCarvedExactly) {
    MediaImage image(20261213);
    uint64_t start = 3;
    for (const Sample& s : Samples) {
        image.Place(s, start);
        start += 2011;
    }
    image.RandomTo(start + 5);
    image.ZerosTo(start + 40);
    image.ScanAndCheck();
}

TEST(MediaSamples, StreamedFilesAcrossTheChunkBorder) {
    for (const Sample& s : Samples) {
        if (!s.streamed) continue;
        for (uint64_t start : {ChunkSectors - 7, ChunkSectors - 4, ChunkSectors - 2, ChunkSectors - 1, ChunkSectors}) {
            MediaImage image{uint32_t(start)};
            image.Place(s, start);
            image.RandomTo(ChunkSectors + 30);
            image.ZerosTo(ChunkSectors + 40);
            image.ScanAndCheck();
        }
    }
}

TEST(MediaSamples, FileEndingAtTheDeviceEnd) {
    for (const Sample& s : Samples) {
        MediaImage image(7);
        image.Place(s, 2 * ChunkSectors - 3);
        image.ScanAndCheck();  // the device ends in the file's last sector
    }
}

}  // namespace
}  // namespace quarra
