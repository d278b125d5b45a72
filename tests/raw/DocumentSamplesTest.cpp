// Real documents, archives and web pages laid out at sector boundaries between random and zero filler
// and carved by a full scan: each must be found by its own analyser, with the kind and size its
// format's rule gives (the whole file wherever the format lets the analyser find its end).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "raw/AnalyserFactory.h"
#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "raw/analysers/other/OtherAnalysers.h"
#include "scan/ScanStatistics.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes LoadDocument(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const std::string path = std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/document/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* const DocumentAnalyserNames[] = {
    "FileOLEAnalyser", "FileLowDocAnalyser", "FileZIPAnalyser", "FileRARAnalyser", "FileTARAnalyser",
    "FileGZAnalyser",  "FileCABAnalyser",    "FilePDFAnalyser", "FileRTFAnalyser", "FileHTMAnalyser",
    "FileUnicodeHTMAnalyser", "FileCHMAnalyser", "FileONEAnalyser", "FileDWGAnalyser", "FileDXFAnalyser",
    "FileFH11Analyser", "FileDBXAnalyser", "FilePSTAnalyser", "FileMDBAnalyser"};

AnalyserList AllDocumentAnalysers() {
    AnalyserList list;
    for (const char* name : DocumentAnalyserNames) list.push_back(CreateDocumentAnalyser(name));
    return list;
}

constexpr int64_t WholeFile = -1;
constexpr int64_t ToMaxSize = -2;  // the size bound, or the device end when nearer

struct Sample {
    const char* file;
    int typeId;
    int64_t expectedSize;  // WholeFile, ToMaxSize, or what the format's rule gives for this file
    int64_t startSector;   // where it is placed; 0: right after the previous one and some filler
};

// 1000-sector chunks as in the full scan: the web page at 990 straddles the first chunk border; the files
// before it are sized from the ring of recent chunks while the scan goes on (the last file lies more than
// 20 chunks further), and the last file ends in the device's last sector.
const Sample Samples[] = {
    {"comment.zip", 67, WholeFile, 0},        // extra fields in every header and an archive comment
    {"template.docx", 67, WholeFile, 0},      // an Office 2007 document
    {"streamed.zip", 67, WholeFile, 0},       // sizes only in data descriptors
    {"page.pdf", 45, WholeFile, 0},
    {"book.xls", 66, WholeFile, 0},           // "Workbook" as entry 1
    {"word.doc", 20, WholeFile, 0},           // "WordDocument" as entry 1, two FAT sectors
    {"visio.vsd", 61, 9728 + 1024, 0},        // 1024 bytes more than the allocation table gives
    {"other.ole", 38, WholeFile, 0},          // no known stream names
    {"files.tar", 58, WholeFile, 0},          // the entries, two zero blocks and the zeros of the record
    {"dir.tar", 58, WholeFile, 0},            // a directory entry has no data
    {"note.rtf", 55, WholeFile, 0},
    {"gcab.cab", 9, WholeFile, 0},
    {"epstool_utf16.htm", 30, WholeFile, 0},  // the closing tag and the line break after it
    {"epstool.htm", 30, WholeFile, 990},      // the closing tag and the line end, across the chunk border
    {"numbers.txt.gz", 28, WholeFile, 0},
    {"epstool.htm", 30, WholeFile, 22000},    // the last file: its closing tag lies in the last sector
};

void AppendRandom(Bytes& image, size_t bytes, std::mt19937& rng) {
    for (size_t i = 0; i < bytes; ++i) image.push_back(static_cast<uint8_t>(rng()));
}

struct Placed {
    const Sample* sample;
    uint64_t start;
    Bytes bytes;
};

TEST(DocumentSamples, FullScanCarvesEachWithItsKindAndSize) {
    std::mt19937 rng(20261213);
    Bytes image;
    std::vector<Placed> placed;
    for (const Sample& s : Samples) {
        Bytes file = LoadDocument(s.file);
        ASSERT_FALSE(file.empty()) << s.file;
        // Random sectors (then zeros up to a given start) before each file; zeros from its end to its last
        // sector's end and one more sector.
        AppendRandom(image, 3 * SectorSize, rng);
        ASSERT_GE(s.startSector * SectorSize, s.startSector > 0 ? image.size() : 0) << s.file;
        if (s.startSector > 0) image.resize(s.startSector * SectorSize, 0);
        placed.push_back({&s, image.size() / SectorSize, file});
        image.insert(image.end(), file.begin(), file.end());
        image.resize((image.size() + SectorSize - 1) / SectorSize * SectorSize, 0);
        if (&s != &Samples[std::size(Samples) - 1]) image.resize(image.size() + SectorSize, 0);
    }
    ASSERT_GT(image.size(), 1000 * SectorSize);
    const uint64_t maxSize = GetSearchSettings().MaxRawFileSize;

    CMemoryStorageDevice device(image);
    CFoundFileSet found;
    CRAWSearchController controller;
    ScanStatistics statistics;
    controller.SetStorageDevice(&device);
    controller.SetChunkSectors(1000);
    controller.SetFoundFileSet(&found);
    controller.BeginSearch(AllDocumentAnalysers());
    const uint64_t total = device.GetSectorCount();
    for (uint64_t first = 0; first < total; first += 1000)
        controller.SearchSectors(first, std::min<uint64_t>(1000, total - first), &statistics);
    controller.EndSearch();

    // Besides the samples, only the later entry headers inside a tar archive are found (each is a header).
    for (const auto& entry : found) {
        const uint64_t start = entry.first;
        const CRawFileInfo* info = entry.second.get();
        const bool sample = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) { return p.start == start; });
        const bool tarEntry = std::any_of(placed.begin(), placed.end(), [&](const Placed& p) {
            return p.sample->typeId == 58 && start > p.start && (start - p.start) * SectorSize < p.bytes.size();
        });
        EXPECT_TRUE(sample || (tarEntry && info->typeId == 58)) << "type " << info->typeId << " at sector " << start;
    }
    for (const Placed& p : placed) {
        SCOPED_TRACE(p.sample->file);
        const CRawFileInfo* info = found.Find(p.start);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->typeId, p.sample->typeId);
        uint64_t expected = p.sample->expectedSize == WholeFile ? p.bytes.size() : uint64_t(p.sample->expectedSize);
        if (p.sample->expectedSize == ToMaxSize) expected = std::min(maxSize, image.size() - p.start * SectorSize);
        ASSERT_EQ(info->size, expected);
        const uint8_t* carved = image.data() + p.start * SectorSize;
        const size_t compared = std::min<size_t>(info->size, p.bytes.size());
        EXPECT_TRUE(std::equal(carved, carved + compared, p.bytes.begin()));
    }
}

// Each sample is claimed by its own analyser only, so the first-match order cannot hide a type.
TEST(DocumentSamples, OnlyTheirOwnAnalyserRecognisesThem) {
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.file);
        Bytes file = LoadDocument(s.file);
        file.resize(std::max<size_t>(file.size(), 2 * SectorSize), 0);
        int claims = 0;
        for (const char* name : DocumentAnalyserNames) {
            auto analyser = CreateDocumentAnalyser(name);
            CRawFileInfo info;
            if (analyser->Recognize(file.data(), info, nullptr) == 0) continue;
            ++claims;
            EXPECT_TRUE(analyser->CanStartWith(file[0])) << name;
        }
        EXPECT_EQ(claims, 1);
    }
}

}  // namespace
}  // namespace quarra
