#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "model/FoundFileSet.h"
#include "model/SearchSettings.h"
#include "raw/AnalyserFactory.h"
#include "raw/RAWSearchController.h"
#include "raw/RawByteReader.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sample(const char* name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/raw/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutLE16(Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void PutLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t Crc32(const Bytes& data) {
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// A camera-style JPEG: SOI, an Exif APP1 segment whose embedded thumbnail (a whole JPEG) starts at byte
// 512, i.e. on the next sector, then the segments and scan of the main picture.
Bytes JpegWithThumbnailAtSector(const Bytes& thumbnail, const Bytes& main) {
    Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.resize(512 - 6, 0);  // SOI (2) + marker (2) + length (2) + payload up to byte 512
    app1.insert(app1.end(), thumbnail.begin(), thumbnail.end());
    Bytes file = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((app1.size() + 2) >> 8), uint8_t(app1.size() + 2)};
    file.insert(file.end(), app1.begin(), app1.end());
    file.insert(file.end(), main.begin() + 2, main.end());  // the main picture without its SOI
    return file;
}

// A ZIP archive holding one stored file whose data starts at byte 512 (the name fills the local header).
Bytes ZipWithStoredFileAtSector(const Bytes& content) {
    const std::string name = std::string(512 - 30 - 4, 'n') + ".jpg";
    const uint32_t crc = Crc32(content), size = uint32_t(content.size());
    Bytes local(30, 0);
    PutLE32(local, 0, 0x04034B50);
    PutLE16(local, 4, 10);
    PutLE32(local, 14, crc);
    PutLE32(local, 18, size);
    PutLE32(local, 22, size);
    PutLE16(local, 26, uint16_t(name.size()));
    Bytes zip = local;
    zip.insert(zip.end(), name.begin(), name.end());
    zip.insert(zip.end(), content.begin(), content.end());
    const uint32_t directoryAt = uint32_t(zip.size());
    Bytes central(46, 0);
    PutLE32(central, 0, 0x02014B50);
    PutLE16(central, 4, 20);
    PutLE16(central, 6, 10);
    PutLE32(central, 16, crc);
    PutLE32(central, 20, size);
    PutLE32(central, 24, size);
    PutLE16(central, 28, uint16_t(name.size()));
    zip.insert(zip.end(), central.begin(), central.end());
    zip.insert(zip.end(), name.begin(), name.end());
    Bytes end(22, 0);
    PutLE32(end, 0, 0x06054B50);
    PutLE16(end, 8, 1);
    PutLE16(end, 10, 1);
    PutLE32(end, 12, uint32_t(46 + name.size()));
    PutLE32(end, 16, directoryAt);
    zip.insert(zip.end(), end.begin(), end.end());
    return zip;
}

struct Scan {
    explicit Scan(uint64_t sectors, uint32_t chunk = 16) : device(Bytes(sectors * SectorSize, 0)), chunkSectors(chunk) {
        // Random-looking filler that no analyser takes for a header.
        uint32_t x = 12345;
        for (auto& byte : device.Bytes()) {
            x = x * 1103515245u + 12345u;
            byte = uint8_t(x >> 24);
        }
        for (uint64_t s = 0; s < sectors; ++s) device.Bytes()[s * SectorSize] = 0x01;
    }
    void Put(uint64_t sector, const Bytes& bytes) {
        std::memcpy(device.Bytes().data() + sector * SectorSize, bytes.data(), bytes.size());
    }
    void Run(AnalyserList analysers) {
        controller.SetStorageDevice(&device);
        controller.SetChunkSectors(int(chunkSectors));
        controller.SetFoundFileSet(&found);
        controller.BeginSearch(std::move(analysers));
        const uint64_t total = device.GetSectorCount();
        for (uint64_t first = 0; first < total; first += chunkSectors)
            controller.SearchSectors(first, std::min<uint64_t>(chunkSectors, total - first), &statistics);
        controller.EndSearch();
    }
    std::map<uint64_t, uint64_t> Sizes() const {
        std::map<uint64_t, uint64_t> sizes;
        for (const auto& [start, info] : found) sizes[start] = info->size;
        return sizes;
    }

    CMemoryStorageDevice device;
    uint32_t chunkSectors;
    CFoundFileSet found;
    CRAWSearchController controller;
    ScanStatistics statistics;
};

AnalyserList Analysers(std::initializer_list<const char*> names) {
    AnalyserList list;
    for (const char* name : names) list.push_back(CreateAnalyser(name));
    return list;
}

// Real analysers: the thumbnail inside a camera JPEG and the picture stored in a ZIP start on a sector
// of their own, and are still part of the file that holds them, which keeps its whole size. A picture
// right behind the container is found as usual.
TEST(CarveController, FilesInsideAFileSizedFromItsStructureAreNotListed) {
    const Bytes thumbnail = Sample("jfif_small.jpg");
    const Bytes picture = Sample("no_app_marker.jpg");
    ASSERT_FALSE(thumbnail.empty());
    ASSERT_FALSE(picture.empty());
    struct Case {
        const char* what;
        Bytes container;
    } cases[] = {
        {"jpeg with thumbnail", JpegWithThumbnailAtSector(thumbnail, Sample("jfif_small.jpg"))},
        {"zip with stored jpeg", ZipWithStoredFileAtSector(Sample("canon_exif_jfif.jpg"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t sectors = (c.container.size() + SectorSize - 1) / SectorSize;
        // Chunks of 16 sectors: a large container spans many chunks and is sized after its inner files.
        Scan scan(20 + sectors + 40);
        scan.Put(20, c.container);
        const uint64_t after = 20 + sectors + 3;
        scan.Put(after, picture);
        scan.Run(Analysers({"FileJPGAnalyser", "FileZIPAnalyser"}));
        EXPECT_EQ(scan.Sizes(), (std::map<uint64_t, uint64_t>{{20, c.container.size()}, {after, picture.size()}}));
        EXPECT_EQ(scan.statistics[ScanStatistics::RawFilesIdentified], 2);
    }
}

// Recognises sectors that start with its magic; sizes as the test says.
// A picture whose data breaks (a camera card's fragment) is sized up to the first end marker after the
// break: a guess that must not hide the whole pictures lying in that range.
TEST(CarveController, AGuessedEndHidesNothing) {
    const Bytes broken = Sample("canon_exif_jfif.jpg"), whole = Sample("jfif_small.jpg");
    ASSERT_GT(broken.size(), 4096u);
    ASSERT_FALSE(whole.empty());
    const Bytes head(broken.begin(), broken.end() - std::ptrdiff_t(broken.size() / 3));
    Scan scan((broken.size() + whole.size()) / SectorSize + 64);
    scan.Put(10, head);
    const uint64_t wholeAt = 10 + (head.size() + SectorSize - 1) / SectorSize;
    scan.Put(wholeAt, whole);
    scan.Run(Analysers({"FileJPGAnalyser"}));
    const auto sizes = scan.Sizes();
    ASSERT_TRUE(sizes.count(10));
    EXPECT_GE(sizes.at(10), head.size()) << "the broken picture keeps its bytes";
    ASSERT_TRUE(sizes.count(wholeAt)) << "the whole picture inside the guessed extent is listed";
    EXPECT_EQ(sizes.at(wholeAt), whole.size());
}

class Fake : public IRawFileAnalyser {
public:
    Fake(int typeId, char magic) : IRawFileAnalyser(typeId), m_magic(magic) {}
    int Recognize(const uint8_t* sector, CRawFileInfo& info, CRAWSearchController*) override {
        if (sector[0] != uint8_t(m_magic) || sector[1] != '!') return 0;
        info.typeId = m_typeId;
        info.size = headerSize ? headerSize(sector) : 0;
        return 1;
    }
    bool CanStartWith(uint8_t first) const override { return first == uint8_t(m_magic); }
    int ComputeSize(CRawFileInfo& info, IStorageDev& device) override {
        if (compute) compute(info, device);
        return 1;
    }
    bool IsStreamed() const override { return bool(begin); }
    int BeginStream(CRawFileInfo& info, const uint8_t*, CRAWSearchController* controller) override {
        begin(info, controller);
        return 1;
    }
    void OnSectorFeeler(CRawFileInfo& info, const uint8_t*, uint64_t sector, uint32_t, int,
                        CRAWSearchController*) override {
        feelers.push_back({info.startSector, sector});
    }

    std::function<uint64_t(const uint8_t*)> headerSize;
    std::function<void(CRawFileInfo&, IStorageDev&)> compute;
    std::function<void(CRawFileInfo&, CRAWSearchController*)> begin;
    std::vector<std::pair<uint64_t, uint64_t>> feelers;

private:
    char m_magic;
};

// Which files hide the headers inside them: a file of a type that carries other files, whose size is
// known from its header or from sizing, hides those that lie wholly inside it. An unknown size does
// not (the file ends at the next one found), nor a size at the carving bound, which is where a walk
// gave up; nor a picture made of pixels (a damaged size field must not hide the files behind it); and a
// file that runs past the end of the one around it is not inside it.
TEST(CarveController, OnlyAKnownEndOfAContainerHidesTheFilesWhollyInside) {
    const uint64_t bound = GetSearchSettings().MaxRawFileSize;
    constexpr int Zip = 67, Bmp = 8, Tif = 59, Eps = 24;
    struct Case {
        const char* what;
        int outerType;
        uint64_t headerSize;  // 0: sized by ComputeSize
        uint64_t computedSize;
        uint64_t innerSize;
        std::map<uint64_t, uint64_t> expected;
    } cases[] = {
        {"size from the header", Zip, 30 * SectorSize, 0, 0, {{10, 30 * SectorSize}, {45, 0}}},
        {"size from sizing", Zip, 0, 30 * SectorSize + 1, 0, {{10, 30 * SectorSize + 1}, {45, 0}}},
        {"inner header on the last sector", Zip, 0, 25 * SectorSize + 1, 0, {{10, 25 * SectorSize + 1}, {45, 0}}},
        {"inner files that end inside", Zip, 0, 30 * SectorSize, 5 * SectorSize,
         {{10, 30 * SectorSize}, {45, 5 * SectorSize}}},
        {"inner header just behind", Zip, 0, 5 * SectorSize, 0, {{10, 5 * SectorSize}, {15, 0}, {35, 0}, {45, 0}}},
        {"inner files that run past the end", Zip, 0, 26 * SectorSize, 20 * SectorSize,
         {{10, 26 * SectorSize}, {35, 20 * SectorSize}, {45, 20 * SectorSize}}},
        {"unknown size", Zip, 0, 0, 0, {{10, 0}, {15, 0}, {35, 0}, {45, 0}}},
        {"size at the bound", Zip, 0, bound, 0, {{10, bound}, {15, 0}, {35, 0}, {45, 0}}},
        {"a picture of pixels", Bmp, 0, 30 * SectorSize, 0, {{10, 30 * SectorSize}, {15, 0}, {35, 0}, {45, 0}}},
        // Damaged test TIFFs and EPS files claim ends far behind them: the files there stay listed.
        {"a TIFF", Tif, 0, 30 * SectorSize, 0, {{10, 30 * SectorSize}, {15, 0}, {35, 0}, {45, 0}}},
        {"an EPS", Eps, 0, 30 * SectorSize, 0, {{10, 30 * SectorSize}, {15, 0}, {35, 0}, {45, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scan scan(400, 8);
        auto outer = std::make_unique<Fake>(c.outerType, 'O');
        auto inner = std::make_unique<Fake>(2, 'I');
        if (c.headerSize) outer->headerSize = [&](const uint8_t*) { return c.headerSize; };
        outer->compute = [&](CRawFileInfo& info, IStorageDev&) { info.size = c.computedSize; };
        inner->compute = [&](CRawFileInfo& info, IStorageDev&) { info.size = c.innerSize; };
        scan.Put(10, {'O', '!'});
        scan.Put(15, {'I', '!'});  // inside every known size
        scan.Put(35, {'I', '!'});  // on the last sector of the 25-sector file
        scan.Put(45, {'I', '!'});  // behind all of them
        AnalyserList list;
        list.push_back(std::move(outer));
        list.push_back(std::move(inner));
        scan.Run(std::move(list));
        EXPECT_EQ(scan.Sizes(), c.expected);
        EXPECT_EQ(scan.statistics[ScanStatistics::RawFilesIdentified], int64_t(c.expected.size()));
    }
}

// A file whose analyser takes its type back when sizing it is not listed, and so does not end the
// file of unknown size before it either.
TEST(CarveController, AFileWithdrawnWhenSizedIsNotListed) {
    Scan scan(100, 8);
    auto open = std::make_unique<Fake>(2, 'U');
    auto withdrawn = std::make_unique<Fake>(40, 'W');
    withdrawn->compute = [](CRawFileInfo& info, IStorageDev&) { info.typeId = -1; };
    scan.Put(10, {'U', '!'});
    scan.Put(20, {'W', '!'});
    scan.Put(30, {'U', '!'});
    AnalyserList list;
    list.push_back(std::move(open));
    list.push_back(std::move(withdrawn));
    scan.Run(std::move(list));
    EXPECT_EQ(scan.Sizes(), (std::map<uint64_t, uint64_t>{{10, 0}, {30, 0}}));
    EXPECT_EQ(scan.statistics[ScanStatistics::RawFilesIdentified], 2);
}

// A streamed file inside a file sized later is dropped with its sector feelers: none of them reaches
// the analyser for a record that no longer exists.
TEST(CarveController, ADroppedStreamedFileGetsNoFeelers) {
    Scan scan(700, 8);
    auto outer = std::make_unique<Fake>(67, 'O');
    auto inner = std::make_unique<Fake>(2, 'S');
    Fake* streamed = inner.get();
    outer->compute = [](CRawFileInfo& info, IStorageDev&) { info.size = 300 * SectorSize; };
    // The feeler lies far past the point where the outer file is sized (20 chunks of 8 sectors on).
    streamed->begin = [](CRawFileInfo& info, CRAWSearchController* controller) {
        controller->AddSectorFeeler(info.startSector + 250, 1, &info, 0);
    };
    scan.Put(10, {'O', '!'});
    scan.Put(12, {'S', '!'});   // inside: dropped
    scan.Put(400, {'S', '!'});  // behind: keeps its feeler
    AnalyserList list;
    list.push_back(std::move(outer));
    list.push_back(std::move(inner));
    scan.Run(std::move(list));
    EXPECT_EQ(scan.Sizes(), (std::map<uint64_t, uint64_t>{{10, 300 * SectorSize}, {400, 0}}));
    EXPECT_EQ(streamed->feelers, (std::vector<std::pair<uint64_t, uint64_t>>{{400, 650}}));
}

// Byte i of the device is i mod 251.
Bytes Pattern(uint64_t sectors) {
    Bytes bytes(sectors * SectorSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i % 251);
    return bytes;
}

// Shows its bytes in place, as the scan's ring does.
class InPlaceDevice : public CMemoryStorageDevice {
public:
    using CMemoryStorageDevice::CMemoryStorageDevice;
    const uint8_t* PeekSectors(uint64_t first, uint64_t count) override {
        ++peeks;
        if (first >= GetSectorCount() || count > GetSectorCount() - first) return nullptr;
        return Bytes().data() + first * SectorSize;
    }
    int peeks = 0;
};

// What sizing costs: a field read loads a few sectors, not a whole window; a walk through the file
// reads each sector about once; a device that holds the bytes in memory is not copied at all.
TEST(CarveReader, ReadsOnlyWhatIsAskedAndLooksInPlaceWherePossible) {
    CMemoryStorageDevice device(Pattern(4000));
    {
        CRawByteReader reader(device, 7);
        EXPECT_EQ(reader.U32(10, ByteOrder::Little), (10 + 7 * 512) % 251 | ((11 + 7 * 512) % 251) << 8 |
                                                        ((12 + 7 * 512) % 251) << 16 | uint32_t((13 + 7 * 512) % 251) << 24);
        EXPECT_LE(device.SectorsRead(), 8u);
    }
    {
        const uint64_t before = device.SectorsRead();
        CRawByteReader reader(device, 0);
        uint64_t walked = 0;
        for (uint64_t offset = 0; offset < 3000 * SectorSize;) {
            const auto bytes = reader.Window(offset);
            ASSERT_GE(bytes.size(), 513u);
            ASSERT_EQ(bytes[0], offset % 251);
            ASSERT_EQ(bytes.back(), (offset + bytes.size() - 1) % 251);
            offset += bytes.size();
            walked = offset;
        }
        // Each window's extra sector is read again with the next window.
        EXPECT_LE(device.SectorsRead() - before, (walked + SectorSize - 1) / SectorSize + 3);
    }
    InPlaceDevice memory(Pattern(4000));
    CRawByteReader reader(memory, 3);
    const uint64_t edge = CRawByteReader::WindowBytes - 2;
    EXPECT_EQ(reader.BE16(edge + 1), ((3 * 512 + edge + 1) % 251) << 8 | (3 * 512 + edge + 2) % 251);
    EXPECT_EQ(reader.U8(5), (3 * 512 + 5) % 251);
    EXPECT_EQ(reader.Window(100).size(), CRawByteReader::LoadSectors * SectorSize - 100);
    EXPECT_EQ(memory.SectorsRead(), 0u);
}

// Walks keep a field's pointer while they read on (a header's checksum before its fields): what was
// handed out stays valid and unchanged while the reads stay in its window.
TEST(CarveReader, BytesHandedOutStayValidWithinTheirWindow) {
    CMemoryStorageDevice device(Pattern(3000));
    CRawByteReader reader(device, 0);
    const uint8_t* field = reader.At(40, 16);
    ASSERT_NE(field, nullptr);
    const Bytes copy(field, field + 16);
    for (uint64_t offset : {600u, 4000u, 100000u, 300000u, 524000u, 524287u, 20u})
        ASSERT_NE(reader.At(offset, 300), nullptr) << offset;
    EXPECT_EQ(Bytes(field, field + 16), copy);
    EXPECT_EQ(copy[0], 40 % 251);
}

// The files being sized see the ring in place: no copy, no read of the device.
TEST(CarveController, SizingLooksAtTheRingInPlace) {
    Scan scan(400, 8);
    auto fake = std::make_unique<Fake>(1, 'R');
    int checked = 0;
    fake->compute = [&](CRawFileInfo& info, IStorageDev& device) {
        const uint8_t* inPlace = device.PeekSectors(info.startSector, 100);
        ASSERT_NE(inPlace, nullptr);
        EXPECT_EQ(inPlace[0], 'R');
        EXPECT_EQ(std::memcmp(inPlace, scan.device.Bytes().data() + info.startSector * SectorSize, 100 * SectorSize), 0);
        CRawByteReader reader(device, info.startSector);
        const auto size = reader.U32(2, ByteOrder::Little);
        ASSERT_TRUE(size);
        info.size = *size;
        ++checked;
    };
    scan.Put(10, {'R', '!', 0x34, 0x12, 0, 0});
    scan.Put(170, {'R', '!', 0x21, 0x43, 0, 0});
    // The ring (20 chunks of 8 sectors) ends within these 100 sectors: still one piece.
    scan.Put(300, {'R', '!', 0x55, 0x55, 0, 0});
    AnalyserList list;
    list.push_back(std::move(fake));
    scan.Run(std::move(list));
    EXPECT_EQ(checked, 3);
    EXPECT_EQ(scan.Sizes(), (std::map<uint64_t, uint64_t>{{10, 0x1234}, {170, 0x4321}, {300, 0x5555}}));
    EXPECT_EQ(scan.device.SectorsRead(), 400u);
}

}  // namespace
}  // namespace quarra
