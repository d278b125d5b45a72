// The whole carving path: the full-scan loop with its sector cache drives the RAW controller over a disk
// image holding real pictures, and the Raw Files tree lists them with runs that give back their bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "model/IDataRunList.h"
#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "model/RawFileTree.h"
#include "scan/IntelligentSearchController.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

std::vector<uint8_t> Sample(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/raw/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Narrow(const char16_t* text) { return std::string(text, text + std::char_traits<char16_t>::length(text)); }

TEST(RawScanToTree, CarvedPicturesComeBackByteForByte) {
    constexpr uint64_t Sectors = 25000;  // 25 chunks: sizing waits for the ring
    std::vector<uint8_t> image(Sectors * SectorSize);
    std::mt19937 random(7);
    for (size_t i = 0; i + 4 <= image.size(); i += 4) {
        const uint32_t word = random();
        std::memcpy(image.data() + i, &word, 4);
    }

    const struct {
        uint64_t sector;
        const char* file;
        const char* folder;
        const char* name;
    } placed[] = {
        {999, "jfif_small.jpg", "JPEG Graphics file(.jpg.jpeg)", "FILE001.JPG"},     // last sector of chunk 0
        {5000, "canon_exif_jfif.jpg", "JPEG Graphics file(.jpg.jpeg)", "FILE002.JPG"},  // spans two chunks
        {12000, "small.gif", "GIF graphics file(.gif)", "FILE001.GIF"},                // first sector of a chunk
        {24800, "wallpaper.png", "Portable Network Graphic file(.png)", "FILE001.PNG"},  // last chunk
    };
    std::vector<std::vector<uint8_t>> contents;
    for (const auto& p : placed) {
        contents.push_back(Sample(p.file));
        ASSERT_FALSE(contents.back().empty()) << p.file;
        std::memcpy(image.data() + p.sector * SectorSize, contents.back().data(), contents.back().size());
    }
    CMemoryStorageDevice device(image);

    SearchSettings& settings = GetSearchSettings();
    const SearchSettings saved = settings;
    settings.RawTypeSelection = {32, 46, 27};

    CFoundFileSet found;
    CRAWSearchController raw;
    raw.SetFoundFileSet(&found);
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&raw);
    scan.ScanLoop();
    EXPECT_EQ(device.SectorsRead(), Sectors);  // each sector read once, sizing included

    auto files = found.GetIterator();
    CFileSystemNode* root = BuildRawFileTree(files, nullptr, nullptr, Sectors);
    settings = saved;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(scan.GetStatistics()[ScanStatistics::RawFilesIdentified], int64_t(found.Size()));

    int listed = 0;
    for (CFileNode* folder = root->GetFirstChild(); folder; folder = folder->GetNextSibling())
        for (CFileNode* file = folder->GetFirstChild(); file; file = file->GetNextSibling()) ++listed;
    // The camera file's Exif thumbnail starts on a sector boundary inside it: part of the camera file, not a file
    // of its own.
    EXPECT_EQ(listed, int(std::size(placed)));
    EXPECT_EQ(found.Find(5005), nullptr);

    for (size_t i = 0; i < std::size(placed); ++i) {
        SCOPED_TRACE(placed[i].file);
        CFileNode* folder = root->GetFirstChild();
        while (folder && Narrow(folder->GetFileProperties()->GetName()) != placed[i].folder) folder = folder->GetNextSibling();
        ASSERT_NE(folder, nullptr);
        CFileNode* file = folder->GetFirstChild();
        while (file && Narrow(file->GetFileProperties()->GetName()) != placed[i].name) file = file->GetNextSibling();
        ASSERT_NE(file, nullptr);
        IFileProperties* properties = file->GetFileProperties();
        ASSERT_EQ(properties->GetSize(), contents[i].size());
        const DataRun* run = properties->GetDataRunList()->First();
        ASSERT_EQ(run->start, int64_t(placed[i].sector));
        std::vector<uint8_t> back(run->length * SectorSize);
        ASSERT_TRUE(device.ReadSectors(back.data(), uint64_t(run->start), run->length));
        back.resize(properties->GetSize());
        EXPECT_TRUE(back == contents[i]);
    }
    DeleteSubtree(root);
}

}  // namespace
}  // namespace quarra
