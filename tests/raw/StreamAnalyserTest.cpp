// Stream formats carved by their structure (transport and program streams, ADTS, AMR): real files made by
// ffmpeg and the AMR encoders, found by a full RAW search over every carvable type between random bytes,
// whole and once each; damaged copies never sized past the damage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "AnalyserTestBytes.h"
#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "raw/AnalyserFactory.h"
#include "raw/RAWSearchController.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using test::Bytes;

Bytes LoadMedia(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const std::string path = std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/media/" + name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Kind { Ts188, Ts192, Program, Adts, Amr, Mp3 };

struct Sample {
    const char* file;
    int typeId;
    Kind kind;
};

const Sample Samples[] = {
    {"stream188.mts", 91, Kind::Ts188},  {"stream192.m2ts", 91, Kind::Ts192}, {"program1.mpg", 92, Kind::Program},
    {"program2.vob", 92, Kind::Program}, {"sound.aac", 99, Kind::Adts},       {"speech_nb.amr", 100, Kind::Amr},
    {"speech_wb.amr", 100, Kind::Amr},
    // MPEG audio shares the ADTS sync word: neither may be taken for the other.
    {"tone.mp3", 40, Kind::Mp3},         {"mp3_mpeg25_untagged.mp3", 40, Kind::Mp3},
};

constexpr uint32_t ChunkSectors = 64;

class Image {
public:
    explicit Image(uint32_t seed) : m_rng(seed) {}

    // Random bytes up to sector start, then the bytes; returns the start sector.
    uint64_t Place(const Bytes& bytes, uint64_t start) {
        Random(start * SectorSize - m_bytes.size());
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return start;
    }
    void RandomTo(uint64_t sectors) { Random(sectors * SectorSize - m_bytes.size()); }
    uint64_t Sectors() const { return m_bytes.size() / SectorSize; }

    // A full RAW search over every carvable type.
    void Scan() {
        std::vector<int> types;
        GetFileTypeTable().AppendAllTypes(types);
        if (m_bytes.size() % SectorSize) Random(SectorSize - m_bytes.size() % SectorSize);
        m_device = std::make_unique<CMemoryStorageDevice>(m_bytes);
        CRAWSearchController controller;
        ScanStatistics statistics;
        controller.SetStorageDevice(m_device.get());
        controller.SetChunkSectors(int(ChunkSectors));
        controller.SetFoundFileSet(&m_found);
        controller.BeginSearch(BuildAnalyserList(types));
        const uint64_t total = m_device->GetSectorCount();
        for (uint64_t first = 0; first < total; first += ChunkSectors)
            controller.SearchSectors(first, std::min<uint64_t>(ChunkSectors, total - first), &statistics);
        controller.EndSearch();
    }

    const CFoundFileSet& Found() const { return m_found; }

    // Files listed with a start in [first, end) sectors.
    int FilesStartingIn(uint64_t first, uint64_t end) const {
        int count = 0;
        for (const auto& [start, info] : m_found) count += start >= first && start < end && info->typeId >= 0;
        return count;
    }

private:
    void Random(uint64_t bytes) {
        const size_t at = m_bytes.size();
        m_bytes.resize(at + bytes);
        for (size_t i = at; i < m_bytes.size(); ++i) m_bytes[i] = uint8_t(m_rng());
    }

    std::mt19937 m_rng;
    Bytes m_bytes;
    std::unique_ptr<CMemoryStorageDevice> m_device;
    CFoundFileSet m_found;
};

uint64_t SectorsOf(uint64_t bytes) { return (bytes + SectorSize - 1) / SectorSize; }

// Where the file's structural items start (packets, packs and PES packets, frames), from its own headers:
// the places at which damage must end the file.
std::vector<uint64_t> ItemStarts(const Bytes& b, Kind kind) {
    std::vector<uint64_t> starts;
    switch (kind) {
        case Kind::Ts188:
        case Kind::Ts192: {
            const uint64_t stride = kind == Kind::Ts188 ? 188 : 192;
            for (uint64_t pos = 0; pos + stride <= b.size(); pos += stride) starts.push_back(pos);
            break;
        }
        case Kind::Program:
            for (uint64_t pos = 0; pos + 4 <= b.size();) {
                starts.push_back(pos);
                const uint8_t code = b[pos + 3];
                if (code == 0xB9) break;
                pos += code == 0xBA ? ((b[pos + 4] & 0xC0) == 0x40 ? 14 + (b[pos + 13] & 7) : 12)
                                    : 6 + (b[pos + 4] << 8 | b[pos + 5]);
            }
            break;
        case Kind::Adts:
            for (uint64_t pos = 0; pos + 7 <= b.size(); pos += (b[pos + 3] & 3) << 11 | b[pos + 4] << 3 | b[pos + 5] >> 5)
                starts.push_back(pos);
            break;
        case Kind::Amr: {
            const bool wide = b[5] == '-';
            static constexpr int Narrow[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};
            static constexpr int Wide[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, 0, 0, 0, 0, 0, 0};
            const int* frameBytes = wide ? Wide : Narrow;
            for (uint64_t pos = wide ? 9 : 6; pos < b.size(); pos += 1 + uint64_t(frameBytes[(b[pos] >> 3) & 15]))
                starts.push_back(pos);
            break;
        }
        case Kind::Mp3: break;
    }
    return starts;
}

TEST(StreamAnalysers, EachSampleIsCarvedWholeAndOnce) {
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.file);
        const Bytes bytes = LoadMedia(s.file);
        ASSERT_FALSE(bytes.empty());
        // Before, across and at a chunk border; the last one ends in the device's last sector.
        for (uint64_t start : {uint64_t{5}, uint64_t{ChunkSectors - 1}, uint64_t{3 * ChunkSectors}}) {
            SCOPED_TRACE("at sector " + std::to_string(start));
            Image image(uint32_t(start * 7 + bytes.size()));
            image.Place(bytes, start);
            if (start != 3 * ChunkSectors) image.RandomTo(start + SectorsOf(bytes.size()) + 2 * ChunkSectors + 3);
            image.Scan();
            const CRawFileInfo* info = image.Found().Find(start);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->typeId, s.typeId);
            EXPECT_EQ(info->size, bytes.size());
            // Packets and packs meet sector boundaries inside the stream: none of them is a file of its own.
            EXPECT_EQ(image.FilesStartingIn(start, start + SectorsOf(bytes.size())), 1);
        }
    }
}

// A camcorder's clip may start with the arrival time 0: four zero bytes before the first sync byte.
TEST(StreamAnalysers, TransportStreamStartingAtArrivalTimeZero) {
    Bytes bytes = LoadMedia("stream192.m2ts");
    ASSERT_GT(bytes.size(), 4u);
    ASSERT_EQ(bytes[4], 0x47);
    std::fill(bytes.begin(), bytes.begin() + 4, uint8_t{0});
    Image image(9);
    const uint64_t start = image.Place(bytes, 6);
    image.RandomTo(start + SectorsOf(bytes.size()) + 8);
    image.Scan();
    const CRawFileInfo* info = image.Found().Find(start);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->typeId, 91);
    EXPECT_EQ(info->size, bytes.size());
}

// AAC wears ID3 tags like MP3: a tag in front, short or longer than a sector, leaves it AAC.
TEST(StreamAnalysers, TaggedAacIsAac) {
    const Bytes aac = LoadMedia("sound.aac");
    ASSERT_FALSE(aac.empty());
    for (const uint32_t body : {20u, 3000u}) {
        SCOPED_TRACE("tag of " + std::to_string(body) + " bytes");
        Bytes tagged = {'I', 'D', '3', 3, 0, 0, uint8_t(body >> 21 & 0x7F), uint8_t(body >> 14 & 0x7F),
                        uint8_t(body >> 7 & 0x7F), uint8_t(body & 0x7F)};
        const char frame[] = "TIT2\0\0\0\x06\0\0\0Song";
        tagged.insert(tagged.end(), frame, frame + sizeof frame - 1);
        tagged.resize(10 + body, 0);  // padding
        tagged.insert(tagged.end(), aac.begin(), aac.end());
        Image image(body);
        const uint64_t start = image.Place(tagged, 7);
        image.RandomTo(start + SectorsOf(tagged.size()) + 8);
        image.Scan();
        const CRawFileInfo* info = image.Found().Find(start);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->typeId, 99);
        EXPECT_EQ(info->size, tagged.size());
    }
}

TEST(StreamAnalysers, TwoStreamsBackToBackAreTwoFiles) {
    // AVCHD clips fill whole sectors (6144-byte units), so the next clip may follow with no gap.
    for (const char* file : {"stream192.m2ts", "program2.vob"}) {
        SCOPED_TRACE(file);
        const Bytes bytes = LoadMedia(file);
        ASSERT_EQ(bytes.size() % SectorSize, 0u);
        Image image(3);
        const uint64_t first = image.Place(bytes, 4);
        const uint64_t second = image.Place(bytes, first + bytes.size() / SectorSize);
        image.RandomTo(second + bytes.size() / SectorSize + 8);
        image.Scan();
        for (uint64_t start : {first, second}) {
            const CRawFileInfo* info = image.Found().Find(start);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->size, bytes.size());
        }
    }
}

// A header byte broken in the middle of the file ends it there; a file cut short and followed by other
// bytes ends within the item that the cut split.
TEST(StreamAnalysers, DamageEndsTheFileAtTheDamage) {
    for (const Sample& s : Samples) {
        if (s.kind == Kind::Mp3) continue;
        SCOPED_TRACE(s.file);
        const Bytes bytes = LoadMedia(s.file);
        const std::vector<uint64_t> starts = ItemStarts(bytes, s.kind);
        ASSERT_GT(starts.size(), 8u);
        for (size_t item : {starts.size() / 4, starts.size() / 2, starts.size() - 2}) {
            const uint64_t at = starts[item];
            const uint64_t next = starts[item + 1];
            SCOPED_TRACE("item at " + std::to_string(at));
            Bytes broken = bytes;
            const uint64_t sync = s.kind == Kind::Ts192 ? at + 4 : at;
            broken[sync] ^= s.kind == Kind::Amr ? 0x80 : 0x01;  // AMR: the follow-on bit; others: the sync
            Image image{uint32_t(at)};
            image.Place(broken, 9);
            image.RandomTo(9 + SectorsOf(bytes.size()) + 40);
            image.Scan();
            const CRawFileInfo* info = image.Found().Find(9);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->size, at) << "type " << info->typeId;

            Image cut(uint32_t(at) + 1);
            cut.Place(Bytes(bytes.begin(), bytes.begin() + int64_t(at + (next - at) / 2)), 9);
            cut.RandomTo(9 + SectorsOf(bytes.size()) + 40);
            cut.Scan();
            info = cut.Found().Find(9);
            ASSERT_NE(info, nullptr);
            EXPECT_GE(info->size, at);
            EXPECT_LE(info->size, next);
        }
    }
}

TEST(StreamAnalysers, CutByTheDeviceEnd) {
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.file);
        const Bytes bytes = LoadMedia(s.file);
        Image image(11);
        image.Place(Bytes(bytes.begin(), bytes.begin() + int64_t(bytes.size() * 2 / 3)), 2);
        image.Scan();
        const CRawFileInfo* info = image.Found().Find(2);
        ASSERT_NE(info, nullptr);
        EXPECT_LE(info->size, (image.Sectors() - 2) * SectorSize);
    }
}

// Hand-made look-alikes that hold no file.
TEST(StreamAnalysers, LookAlikesAreNotFiles) {
    Bytes noPat(188 * 12, 0);  // packets in sync but no programme: a piece from inside a stream
    for (size_t i = 0; i < 12; ++i) {
        noPat[i * 188] = 0x47;
        noPat[i * 188 + 1] = 0x01;
        noPat[i * 188 + 3] = uint8_t(0x10 | i);
        noPat[i * 188 + 4] = 0xAA;
    }
    Bytes adts(64, 0);  // one ADTS frame and nothing behind it
    std::memcpy(adts.data(), "\xFF\xF1\x50\x80\x04\x1F\xFC", 7);
    Bytes pack(64, 0);  // an MPEG-2 pack header followed by a packet start code with no packs behind
    std::memcpy(pack.data(), "\x00\x00\x01\xBA\x44\x00\x04\x00\x04\x01\x01\x89\xC3\xF8\x00\x00\x01\xE0\x00\x08", 20);
    for (const Bytes* bytes : {&noPat, &adts, &pack}) {
        Image image(5);
        image.Place(*bytes, 4);
        image.RandomTo(40);
        image.Scan();
        const CRawFileInfo* info = image.Found().Find(4);
        EXPECT_EQ(info, nullptr) << "type " << (info ? info->typeId : 0);
    }
}

}  // namespace
}  // namespace quarra
