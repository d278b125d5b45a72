#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "model/FileTypeTable.h"
#include "raw/AnalyserFactory.h"
#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

// Recognises sectors that start with its magic bytes; what it does next is up to the test.
class FakeAnalyser : public IRawFileAnalyser {
public:
    FakeAnalyser(int typeId, std::string magic, bool leadByteOnly = true)
        : IRawFileAnalyser(typeId), m_magic(std::move(magic)), m_leadByteOnly(leadByteOnly) {}

    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController*) override {
        ++recognizeCalls;
        if (throws) throw 1;
        if (std::memcmp(sector, m_magic.data(), m_magic.size()) != 0) return 0;
        info.typeId = m_typeId;
        info.size = sizeFromHeader;
        return 1;
    }
    bool CanStartWith(uint8_t firstByte) const override {
        return !m_leadByteOnly || firstByte == uint8_t(m_magic[0]);
    }
    bool IsStreamed() const override { return bool(onBegin); }
    int BeginStream(CRawFileInfo& info, const uint8_t* first, CRAWSearchController* controller) override {
        onBegin(info, first, controller);
        return 1;
    }
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override {
        if (onCompute) onCompute(info, device);
        return 1;
    }
    void OnSectorFeeler(CRawFileInfo& info, const uint8_t* data, uint64_t sector, uint32_t count, int parameter,
                        CRAWSearchController* controller) override {
        feelers.push_back({sector, count, std::string(reinterpret_cast<const char*>(data), count * SectorSize)});
        if (onFeeler) onFeeler(info, sector, parameter, controller);
    }
    void OnEndMarker(CRawFileInfo& info, uint64_t position, int reason) override {
        endMarkers.push_back({info.startSector, position, reason});
    }

    struct Feeler {
        uint64_t sector;
        uint32_t count;
        std::string data;
    };
    struct EndMarker {
        uint64_t file;
        uint64_t position;
        int reason;
        bool operator==(const EndMarker&) const = default;
    };

    int recognizeCalls = 0;
    bool throws = false;
    uint64_t sizeFromHeader = 0;
    std::function<void(CRawFileInfo&, const uint8_t*, CRAWSearchController*)> onBegin;
    std::function<void(CRawFileInfo&, IStorageDev&)> onCompute;
    std::function<void(CRawFileInfo&, uint64_t, int, CRAWSearchController*)> onFeeler;
    std::vector<Feeler> feelers;
    std::vector<EndMarker> endMarkers;

private:
    std::string m_magic;
    bool m_leadByteOnly;
};

// A device of sectors with chosen bytes, scanned in small chunks so that borders are few sectors apart.
struct ScanFixture {
    explicit ScanFixture(uint64_t sectors, uint32_t chunk) : device(std::vector<uint8_t>(sectors * SectorSize)), chunkSectors(chunk) {}

    void Put(uint64_t sector, uint32_t offset, std::string_view bytes) {
        std::memcpy(device.Bytes().data() + sector * SectorSize + offset, bytes.data(), bytes.size());
    }
    std::string SectorBytes(uint64_t sector, uint32_t count = 1) {
        return std::string(reinterpret_cast<const char*>(device.Bytes().data() + sector * SectorSize), count * SectorSize);
    }
    FakeAnalyser* Add(std::unique_ptr<FakeAnalyser> analyser) {
        analysers.push_back(std::move(analyser));
        return static_cast<FakeAnalyser*>(analysers.back().get());
    }
    // Runs the whole scan like the full-scan loop; chunkDone is told after each chunk.
    void Run(const std::function<void(uint64_t)>& chunkDone = {}) {
        controller.SetStorageDevice(&device);
        controller.SetChunkSectors(int(chunkSectors));
        controller.SetFoundFileSet(&found);
        controller.BeginSearch(std::move(analysers));
        const uint64_t total = device.GetSectorCount();
        for (uint64_t first = 0, chunk = 0; first < total; first += chunkSectors, ++chunk) {
            controller.SearchSectors(first, std::min<uint64_t>(chunkSectors, total - first), &statistics);
            if (chunkDone) chunkDone(chunk);
        }
        controller.EndSearch();
    }

    CMemoryStorageDevice device;
    uint32_t chunkSectors;
    AnalyserList analysers;
    CFoundFileSet found;
    CRAWSearchController controller;
    ScanStatistics statistics;
};

TEST(RAWSearchController, FirstMatchInListOrderThroughTheLeadByteIndex) {
    ScanFixture scan(40, 8);
    FakeAnalyser* any = scan.Add(std::make_unique<FakeAnalyser>(1, "none", false));
    any->throws = true;  // an analyser that throws simply does not recognise
    FakeAnalyser* first = scan.Add(std::make_unique<FakeAnalyser>(2, "AB"));
    FakeAnalyser* shadowed = scan.Add(std::make_unique<FakeAnalyser>(3, "AB"));
    FakeAnalyser* zed = scan.Add(std::make_unique<FakeAnalyser>(4, "Z"));
    first->sizeFromHeader = 700;
    zed->onCompute = [](CRawFileInfo& info, IStorageDev&) { info.size = 5; };
    scan.Put(3, 0, "ABcd");
    scan.Put(7, 0, "Zq");   // last sector of the first chunk
    scan.Put(8, 0, "Zr");   // first sector of the next chunk
    scan.Put(20, 4, "ABcd");  // a header behind four zero bytes is never offered
    scan.Put(39, 0, "Zs");  // the device's last sector
    scan.Run();

    std::map<uint64_t, int> types;
    for (const auto& [start, info] : scan.found) types[start] = info->typeId;
    EXPECT_EQ(types, (std::map<uint64_t, int>{{3, 2}, {7, 4}, {8, 4}, {39, 4}}));
    const CRawFileInfo* header = scan.found.Find(3);
    EXPECT_EQ(header->analyserTypeId, 2);
    EXPECT_EQ(header->size, 700u);   // size from the header: never recomputed
    EXPECT_EQ(scan.found.Find(39)->size, 5u);  // sized at the end of the search
    EXPECT_EQ(any->recognizeCalls, 4);   // every sector that does not start with four zero bytes
    EXPECT_EQ(shadowed->recognizeCalls, 0);
    EXPECT_EQ(zed->recognizeCalls, 3);   // only sectors starting with its lead byte
    EXPECT_EQ(scan.statistics[ScanStatistics::RawFilesIdentified], 4);
    EXPECT_EQ(scan.statistics[ScanStatistics::TotalFilesFound], 4);
}

TEST(RAWSearchController, WithoutAnalysersNothingIsRead) {
    ScanFixture scan(16, 8);
    scan.Put(0, 0, "AB");
    scan.Run();
    EXPECT_TRUE(scan.found.Empty());
    EXPECT_EQ(scan.device.ReadCalls(), 0u);
}

TEST(RAWSearchController, SizesOnceTheRingHoldsTheFollowingChunks) {
    // 25 chunks of 4 sectors: the ring of 20 chunks is full after chunk 19.
    ScanFixture scan(100, 4);
    FakeAnalyser* fake = scan.Add(std::make_unique<FakeAnalyser>(1, "HDR"));
    uint64_t chunkNow = 0;
    std::map<uint64_t, uint64_t> sizedAtChunk;
    fake->onCompute = [&](CRawFileInfo& info, IStorageDev& device) {
        sizedAtChunk[info.startSector] = chunkNow;
        EXPECT_EQ(device.GetSectorCount(), 100u);  // the scanned device's size, not the ring's
        std::vector<uint8_t> sector(2 * SectorSize, 0xEE);
        if (info.startSector + 60 < 100) {
            // The size is written 60 sectors on; reads go through the ring.
            ASSERT_TRUE(device.ReadSectors(sector.data(), info.startSector + 60, 1));
            info.size = sector[0];
            return;
        }
        // A read across the device end gets the rest and zeros; a read past it fails.
        EXPECT_TRUE(device.ReadSectors(sector.data(), 99, 2));
        EXPECT_EQ(sector[0], 'L');
        EXPECT_EQ(sector[SectorSize], 0);
        EXPECT_FALSE(device.ReadSectors(sector.data(), 100, 1));
        info.size = 1;
    };
    scan.Put(2, 0, "HDR");
    scan.Put(62, 0, "\x2a");
    scan.Put(5, 0, "HDR");
    scan.Put(65, 0, "\x2b");
    scan.Put(97, 0, "HDR");  // last chunk: sized by EndSearch
    scan.Put(99, 0, "L");
    scan.Run([&](uint64_t chunk) { chunkNow = chunk + 1; });

    EXPECT_EQ(sizedAtChunk[2], 19u);  // while the ring takes chunk 19
    EXPECT_EQ(sizedAtChunk[5], 20u);  // in the second chunk: once the ring drops the first
    EXPECT_EQ(sizedAtChunk[97], 25u);
    EXPECT_EQ(scan.found.Find(2)->size, 0x2au);
    EXPECT_EQ(scan.found.Find(5)->size, 0x2bu);
    EXPECT_EQ(scan.found.Find(97)->size, 1u);
    // Every sizing read came from the ring: the device was read once per chunk only.
    EXPECT_EQ(scan.device.SectorsRead(), 100u);
}

TEST(RAWSearchController, SectorFeelersAtChunkBordersAndTheDeviceEnd) {
    ScanFixture scan(24, 8);
    FakeAnalyser* fake = scan.Add(std::make_unique<FakeAnalyser>(1, "FEEL"));
    fake->onBegin = [](CRawFileInfo& info, const uint8_t*, CRAWSearchController* controller) {
        controller->AddSectorFeeler(6, 2, &info, 0);    // second-to-last of chunk 0: from the chunk
        controller->AddSectorFeeler(7, 2, &info, 0);    // last of chunk 0: with the look-back sector
        controller->AddSectorFeeler(14, 4, &info, 0);   // reaches past the chunk: read ahead
        controller->AddSectorFeeler(14, 1, &info, 0);   // same sector again: dropped
        controller->AddSectorFeeler(23, 2, &info, 0);   // runs past the device end: dropped
        controller->AddSectorFeeler(23, 1, &info, 0);   // not added: 23 already has one
    };
    fake->onFeeler = [](CRawFileInfo& info, uint64_t sector, int, CRAWSearchController* controller) {
        if (sector == 7) controller->AddSectorFeeler(2, 1, &info, 0);  // behind: dropped when met
    };
    scan.Put(1, 0, "FEEL");
    for (uint64_t s = 2; s < 24; ++s) scan.Put(s, 100, "sector" + std::to_string(s));
    scan.Run();

    ASSERT_EQ(fake->feelers.size(), 3u);
    EXPECT_EQ(fake->feelers[0].sector, 6u);
    EXPECT_EQ(fake->feelers[0].data, scan.SectorBytes(6, 2));
    EXPECT_EQ(fake->feelers[1].sector, 7u);
    EXPECT_EQ(fake->feelers[1].data, scan.SectorBytes(7, 2));
    EXPECT_EQ(fake->feelers[2].sector, 14u);
    EXPECT_EQ(fake->feelers[2].count, 4u);
    EXPECT_EQ(fake->feelers[2].data, scan.SectorBytes(14, 4));
    EXPECT_EQ(scan.controller.GetStaleFeelerCount(), 1u);
}

// Starts an end-marker search for "END!" (or a second pattern) from the file's own first sector.
void SearchForEnd(FakeAnalyser* fake, uint64_t maxDistance, const char* second = nullptr) {
    fake->onBegin = [=](CRawFileInfo& info, const uint8_t*, CRAWSearchController* controller) {
        controller->SetEndMarkerSearch(reinterpret_cast<const uint8_t*>("END!"), 4, maxDistance, info.startSector,
                                       &info, reinterpret_cast<const uint8_t*>(second));
    };
}

TEST(RAWSearchController, EndMarkerSearchEndsForEachReason) {
    using EM = FakeAnalyser::EndMarker;
    ScanFixture scan(40, 8);
    FakeAnalyser* fake = scan.Add(std::make_unique<FakeAnalyser>(1, "FILE"));
    SearchForEnd(fake, 8 * SectorSize, "STOP");
    scan.Put(1, 0, "FILE");
    scan.Put(7, 510, "EN");   // marker across the chunk border: found in the look-back sector
    scan.Put(8, 0, "D!");
    scan.Put(9, 0, "FILE");   // header at the start of a chunk: the search of file 1 ended before
    scan.Put(10, 0, "FILE");  // next file: file 9's search ends where file 10 starts
    scan.Put(12, 40, "STOP");  // second pattern
    scan.Put(12, 80, "END!");  // the first pattern wins even when it comes later
    scan.Put(20, 0, "FILE");  // nothing within 8 sectors: the limit ends it at sector 28
    scan.Put(37, 0, "FILE");
    scan.Put(39, 508, "END!");  // in the device's last sector
    scan.Run();

    EXPECT_EQ(fake->endMarkers, (std::vector<EM>{{1, 7 * 512 + 510, EndMarkerFound},
                                                 {9, 10 * 512, NextFileStarted},
                                                 {10, 12 * 512 + 80, EndMarkerFound},
                                                 {20, 28 * 512, SearchLimitReached},
                                                 {37, 39 * 512 + 508, EndMarkerFound}}));
}

TEST(RAWSearchController, NothingPastAShortLastChunkIsSearched) {
    // 12 sectors in chunks of 8: the last chunk has 4. The bytes of the previous chunk that remain in
    // memory behind it must not complete a marker.
    ScanFixture scan(12, 8);
    FakeAnalyser* fake = scan.Add(std::make_unique<FakeAnalyser>(1, "FILE"));
    SearchForEnd(fake, 100 * SectorSize);
    scan.Put(4, 0, "D!");  // behind the device end in the chunk buffer once chunk 1 is read
    scan.Put(9, 0, "FILE");
    scan.Put(11, 510, "EN");
    scan.Run();
    EXPECT_TRUE(fake->endMarkers.empty());
}

TEST(AnalyserFactory, WalksTheSelectionInOrderAndSkipsCoveredTypes) {
    const std::map<std::string_view, int> ids = {
        {"FileOLEAnalyser", 43}, {"FileLowDocAnalyser", 20}, {"FileRIFFAnalyser", 54}, {"FilePDFAnalyser", 45},
        {"FileHTMAnalyser", 30}, {"FileUnicodeHTMAnalyser", 30}, {"FileJPGAnalyser", 32}, {"File3GPAnalyser", 1},
        {"FileZIPAnalyser", 67}, {"FileTIFAnalyser", 59}, {"FileMP4Analyser", 41}};
    std::vector<std::string> created;
    auto create = [&](std::string_view name) -> std::unique_ptr<IRawFileAnalyser> {
        created.emplace_back(name);
        auto id = ids.find(name);
        if (id == ids.end()) return nullptr;
        return std::make_unique<FakeAnalyser>(id->second, "x");
    };
    auto typesOf = [](const AnalyserList& list) {
        std::vector<int> out;
        for (const auto& a : list) out.push_back(a->GetTypeId());
        return out;
    };

    // OLE covers 2 and 34; PDF covers 4; RIFF covers only 54, so 7 and 62 each add one more.
    AnalyserList list = BuildAnalyserList({20, 2, 34, 45, 4, 7, 54, 62, 30, 32, 32, 14, 0, 1000, 1, 67}, create);
    EXPECT_EQ(typesOf(list), (std::vector<int>{43, 20, 45, 54, 54, 30, 30, 32, 1, 67}));
    EXPECT_EQ(created, (std::vector<std::string>{"FileOLEAnalyser", "FileLowDocAnalyser", "FilePDFAnalyser",
                                                 "FileRIFFAnalyser", "FileRIFFAnalyser", "FileHTMAnalyser",
                                                 "FileUnicodeHTMAnalyser", "FileJPGAnalyser", "File3GPAnalyser",
                                                 "FileZIPAnalyser"}));

    // 2 first brings OLE alone, which then covers 20.
    EXPECT_EQ(typesOf(BuildAnalyserList({2, 20}, create)), (std::vector<int>{43}));
    // An analyser that does not exist yet adds nothing and does not cover its types.
    created.clear();
    EXPECT_EQ(typesOf(BuildAnalyserList({5, 59, 5}, create)), (std::vector<int>{59}));
    EXPECT_EQ(created, (std::vector<std::string>{"FileASFAnalyser", "FileTIFAnalyser", "FileASFAnalyser"}));
}

TEST(AnalyserFactory, EverySelectableTypeAsksForItsAnalysers) {
    std::map<int, std::vector<std::string>> asked;
    int current = 0;
    auto record = [&](std::string_view name) -> std::unique_ptr<IRawFileAnalyser> {
        asked[current].emplace_back(name);
        return nullptr;
    };
    for (current = 0; current <= MaxFileTypeId + 1; ++current) BuildAnalyserList({current}, record);
    const std::vector<int> none = {0, 14, 15, 17, 19, 25, 29, 31, 33, 37, 50, 60, 65, MaxFileTypeId + 1};
    for (int id : none) EXPECT_EQ(asked.count(id), 0u) << id;
    // Every added type (today's cameras and phones) is carved.
    EXPECT_EQ(asked.size(), size_t(MaxFileTypeId + 2) - none.size());
    for (int id = 68; id <= MaxFileTypeId; ++id) EXPECT_FALSE(asked[id].empty()) << id;
    // The TIFF-based raw formats share the TIFF walk.
    for (int id : {71, 74, 78, 79, 80, 90}) EXPECT_EQ(asked[id], (std::vector<std::string>{"FileTIFAnalyser"})) << id;
    EXPECT_EQ(asked[20], (std::vector<std::string>{"FileOLEAnalyser", "FileLowDocAnalyser"}));
    EXPECT_EQ(asked[4], (std::vector<std::string>{"FilePDFAnalyser"}));
    EXPECT_EQ(asked[66], (std::vector<std::string>{"FileOLEAnalyser"}));
    EXPECT_EQ(asked[13], (std::vector<std::string>{"FileRIFFAnalyser"}));
}

TEST(AnalyserFactory, PictureAnalysersAreBuiltByName) {
    const std::vector<int> pictures = {32, 59, 46, 27, 8, 49, 23, 24};
    AnalyserList list = BuildAnalyserList(pictures);
    std::vector<int> types;
    for (const auto& analyser : list) types.push_back(analyser->GetTypeId());
    EXPECT_EQ(types, pictures);
}

}  // namespace
}  // namespace quarra
