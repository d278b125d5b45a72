// Archives, documents and ISO media carved whole from random filler: each small real file must come back with
// exactly its own length through a full scan with every analyser, and damaged copies must neither crash nor
// reach past the device or the size bound.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/SearchSettings.h"
#include "raw/AnalyserFactory.h"
#include "raw/AnalyserTestBytes.h"
#include "raw/RAWSearchController.h"
#include "scan/ScanStatistics.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using namespace test;

Bytes LoadSample(const std::string& path) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/" + path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void AppendRandom(Bytes& image, size_t bytes, std::mt19937& rng) {
    for (size_t i = 0; i < bytes; ++i) image.push_back(static_cast<uint8_t>(rng()));
}

// The files found by a full scan of image with the analysers of every carvable type.
CFoundFileSet ScanAll(const Bytes& image) {
    std::vector<int> types;
    GetFileTypeTable().AppendAllTypes(types);
    CMemoryStorageDevice device(image);
    CFoundFileSet found;
    CRAWSearchController controller;
    ScanStatistics statistics;
    controller.SetStorageDevice(&device);
    controller.SetChunkSectors(64);
    controller.SetFoundFileSet(&found);
    controller.BeginSearch(BuildAnalyserList(types));
    const uint64_t total = device.GetSectorCount();
    for (uint64_t first = 0; first < total; first += 64)
        controller.SearchSectors(first, std::min<uint64_t>(64, total - first), &statistics);
    controller.EndSearch();
    return found;
}

struct Placed {
    Bytes image;
    uint64_t sector;
};

// Random sectors, the file at a sector boundary, random bytes to the end of its sector and 64 sectors more.
Placed PlaceInFiller(const Bytes& file, uint32_t seed) {
    std::mt19937 rng(seed);
    Placed p;
    AppendRandom(p.image, 7 * SectorSize, rng);
    p.sector = 7;
    p.image.insert(p.image.end(), file.begin(), file.end());
    AppendRandom(p.image, (SectorSize - p.image.size() % SectorSize) % SectorSize + 64 * SectorSize, rng);
    return p;
}

struct Sample {
    const char* path;
    int typeId;
    const char* what;
};

const Sample Samples[] = {
    {"document/zip_descriptors.zip", 67, "zip -fd: deflated entries, sizes only in signed descriptors"},
    {"document/zip_descriptors_stored.zip", 67, "zip -0 -fd: stored entries, sizes in the header and the descriptor"},
    {"document/zip_stream_stored.zip", 67, "stored entries written to a pipe: the descriptor found by its length"},
    {"document/zip_stream_zip64.zip", 67, "ZIP64 entries, 64-bit descriptors, ZIP64 end record and locator"},
    {"document/streamed.zip", 67, "zip to a pipe: deflated, sizes only in descriptors"},
    {"document/comment.zip", 67, "extra fields and an archive comment"},
    {"document/rar4_archive.rar", 53, "RAR 4"},
    {"document/rar4_subblock.rar", 53, "RAR 4 with a sub-block"},
    {"document/rar5_files.rar", 53, "RAR 5, several files"},
    {"document/rar5_solid.rar", 53, "RAR 5, solid"},
    {"document/rar5_volume.rar", 53, "RAR 5, first volume: zeros fill it up behind its end block"},
    {"document/tar_gnu_longname.tar", 58, "GNU tar with a long-name entry"},
    {"document/tar_pax.tar", 58, "pax tar with an extended header"},
    {"document/dir.tar", 58, "a folder entry first"},
    {"document/gz_two_members.gz", 28, "two gzip members"},
    {"document/numbers.txt.gz", 28, "one gzip member"},
    {"document/pdf_two_revisions.pdf", 45, "an incremental update"},
    {"document/pdf_linearized.pdf", 45, "linearized: a first-page trailer with its own end mark"},
    {"document/page.pdf", 45, "one revision"},
    {"document/rtf_escapes.rtf", 55, "escaped braces and backslashes"},
    {"document/note.rtf", 55, "plain"},
    {"document/epstool.htm", 30, "a line end after the closing tag"},
    {"document/eps_text.eps", 24, "text EPS"},
    {"media/iso_audio.m4a", 95, "brand M4A"},
    {"media/iso_3gpp2.3g2", 1, "brand 3g2a"},
    {"media/clip.mp4", 41, "brand isom"},
    {"media/clip.3gp", 1, "3GPP"},
    {"media/clip.mov", 39, "QuickTime"},
};

TEST(ArchiveDocumentCarve, EachSampleComesBackWholeFromRandomFiller) {
    for (const Sample& s : Samples) {
        SCOPED_TRACE(std::string(s.path) + ": " + s.what);
        const Bytes file = LoadSample(s.path);
        ASSERT_FALSE(file.empty());
        for (uint32_t seed : {1u, 2u}) {
            const Placed p = PlaceInFiller(file, seed);
            const CFoundFileSet found = ScanAll(p.image);
            const CRawFileInfo* info = found.Find(p.sector);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->typeId, s.typeId);
            EXPECT_EQ(info->size, file.size());
        }
    }
}

// The types of the analysers under test here.
constexpr int OurTypes[] = {1, 4, 24, 28, 30, 39, 41, 45, 53, 55, 58, 67};

// Cut copies and copies with bytes changed: every size stays within the device and the size bound.
TEST(ArchiveDocumentCarve, DamagedCopiesStayWithinTheirBounds) {
    const MaxRawFileSizeScope bound(256 * 1024);
    std::mt19937 rng(16);
    for (const Sample& s : Samples) {
        SCOPED_TRACE(s.path);
        const Bytes file = LoadSample(s.path);
        ASSERT_FALSE(file.empty());
        for (int round = 0; round < 24; ++round) {
            Bytes damaged = file;
            if (round == 0) {
                damaged.resize(file.size() / 2);
            } else {
                for (int flips = 1 + round % 4; flips > 0; --flips) damaged[rng() % damaged.size()] ^= uint8_t(1 + rng() % 255);
            }
            // Zeros behind the copy, so nothing past it looks like a record.
            Bytes image(damaged);
            image.resize((image.size() / SectorSize + 4) * SectorSize, 0);
            const CFoundFileSet found = ScanAll(image);
            for (const auto& [start, info] : found) {
                if (std::find(std::begin(OurTypes), std::end(OurTypes), info->typeId) == std::end(OurTypes)) continue;
                EXPECT_LE(start * SectorSize + info->size, image.size());
                EXPECT_LE(info->size, GetSearchSettings().MaxRawFileSize);
            }
        }
    }
}

// ---- Hand-made structures the samples do not show ---------------------------------------------------------

struct Outcome {
    int recognised;
    uint64_t size;
};

Outcome Carve(const char* analyser, Bytes file, size_t deviceBytes = 0) {
    file.resize(std::max(deviceBytes, (file.size() / SectorSize + 8) * SectorSize), 0);
    CMemoryStorageDevice device(file);
    auto a = CreateAnalyser(analyser);
    CRawFileInfo info;
    const int recognised = a->Recognize(device.Bytes().data(), info, nullptr);
    if (recognised) a->ComputeSize(info, device);
    return {recognised, info.size};
}

TEST(ArchiveDocumentCarve, RtfBinaryDataAndEscapes) {
    // Depth 1, an escaped brace and backslash, depth 2, six raw bytes of braces, then both groups close.
    const std::string rtf = "{\\rtf1 \\{ x \\\\ {\\pict\\bin6 }}}{{{}}\r\n";
    Bytes b(rtf.begin(), rtf.end());
    EXPECT_EQ(Carve("FileRTFAnalyser", b).size, b.size());
    // A count of binary data past the bound ends the walk at the bound.
    const MaxRawFileSizeScope bound(4096);
    Bytes huge(8192, 'x');
    Put(huge, 0, "{\\rtf1 \\bin99999999999 ");
    EXPECT_EQ(Carve("FileRTFAnalyser", huge).size, 4096u);
}

// A tiny Windows bitmap of the given header size: 2 x 2 pixels of 24 bits, rows padded to 8 bytes.
Bytes Bitmap(uint32_t headerSize, uint32_t statedSize) {
    const bool core = headerSize == 12;
    Bytes b(14 + headerSize + 16, 0);
    Put(b, 0, "BM");
    PutLE32(b, 2, statedSize);
    PutLE32(b, 10, 14 + headerSize);
    PutLE32(b, 14, headerSize);
    if (core) {
        PutLE16(b, 18, 2), PutLE16(b, 20, 2), PutLE16(b, 22, 1), PutLE16(b, 24, 24);
    } else {
        PutLE32(b, 18, 2), PutLE32(b, 22, uint32_t(-2)), PutLE16(b, 26, 1), PutLE16(b, 28, 24);
    }
    return b;
}

TEST(ArchiveDocumentCarve, BitmapOfEveryHeaderVersion) {
    for (uint32_t header : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        SCOPED_TRACE(header);
        const Bytes b = Bitmap(header, 14 + header + 16);
        EXPECT_EQ(Carve("FileBMPAnalyser", b).size, b.size());
        // A stated size below the pixel array is not believed.
        EXPECT_EQ(Carve("FileBMPAnalyser", Bitmap(header, 20)).size, b.size());
    }
    Bytes unknown = Bitmap(44, 74);
    EXPECT_EQ(Carve("FileBMPAnalyser", unknown).recognised, 0);
    Bytes planes = Bitmap(40, 70);
    PutLE16(planes, 26, 3);
    EXPECT_EQ(Carve("FileBMPAnalyser", planes).recognised, 0);
}

TEST(ArchiveDocumentCarve, ZipSearchesStopAtTheBound) {
    // A local header with a descriptor that never comes: the walk keeps what it reached, within the bound.
    Bytes zip(64, 0);
    Put(zip, 0, "PK\x03\x04");
    PutLE16(zip, 6, 8);  // sizes in a descriptor
    PutLE16(zip, 26, 4);
    Put(zip, 30, "name");
    zip.resize(20000, 'z');
    const MaxRawFileSizeScope bound(16384);
    const Outcome o = Carve("FileZIPAnalyser", zip);
    EXPECT_EQ(o.recognised, 1);
    EXPECT_LE(o.size, 16384u);
    // A deflated entry whose stream never ends is no bomb: the search stops at the bound.
    Bytes bomb(64, 0);
    Put(bomb, 0, "PK\x03\x04");
    PutLE16(bomb, 6, 8);
    PutLE16(bomb, 8, 8);
    bomb.resize(30);
    for (int i = 0; i < 3000; ++i) bomb.insert(bomb.end(), {0x00, 0x00, 0x00, 0xFF, 0xFF});  // empty stored blocks
    EXPECT_LE(Carve("FileZIPAnalyser", bomb).size, 16384u);
}

TEST(ArchiveDocumentCarve, GzipMembersEndAtTheFirstForeignByte) {
    const Bytes gz = LoadSample("document/numbers.txt.gz");
    Bytes twice = gz;
    twice.insert(twice.end(), gz.begin(), gz.end());
    EXPECT_EQ(Carve("FileGZAnalyser", twice).size, twice.size());
    Bytes trailing = gz;
    Append(trailing, "\x1F\x8B\x09 not a member");
    EXPECT_EQ(Carve("FileGZAnalyser", trailing).size, gz.size());
}

TEST(ArchiveDocumentCarve, TarChecksumsAndTheRecordPadding) {
    Bytes tar = LoadSample("document/files.tar");
    EXPECT_EQ(Carve("FileTARAnalyser", tar).size, tar.size());
    Bytes bad = tar;
    bad[0] ^= 1;  // the first header's checksum no longer matches
    EXPECT_EQ(Carve("FileTARAnalyser", bad).recognised, 0);
}

// A header of the old format (no "ustar" magic) with its checksum.
Bytes V7Header(std::string_view name, uint32_t size, char type) {
    Bytes h(SectorSize, 0);
    Put(h, 0, name);
    Put(h, 100, "0000644");
    Put(h, 124, [&] {
        char field[12];
        std::snprintf(field, sizeof field, "%011o", size);
        return std::string(field, 11);
    }());
    Put(h, 136, "00000000000");
    h[156] = uint8_t(type);
    uint32_t sum = 0;
    for (size_t i = 0; i < SectorSize; ++i) sum += i >= 148 && i < 156 ? ' ' : h[i];
    Put(h, 148, [&] {
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum);
        return std::string(field, 6);
    }());
    return h;
}

TEST(ArchiveDocumentCarve, OldTarFormatAndLinksWithoutData) {
    Bytes tar = V7Header("notes.txt", 700, '0');
    tar.resize(tar.size() + 1024, 'n');  // 700 bytes of data, padded to two blocks
    const Bytes link = V7Header("copy.txt", 700, '1');  // a hard link states the size but carries no data
    tar.insert(tar.end(), link.begin(), link.end());
    tar.resize(tar.size() + 2 * SectorSize, 0);
    Bytes image = tar;
    image.resize(image.size() + 4 * SectorSize, 'r');
    EXPECT_EQ(Carve("FileTARAnalyser", image).size, tar.size());
    Bytes text(SectorSize, 'a');  // printable text is no header
    EXPECT_EQ(Carve("FileTARAnalyser", text).recognised, 0);
}

TEST(ArchiveDocumentCarve, AviGoesOnInItsExtensionChunks) {
    auto riff = [](const char* form, uint32_t payload) {
        Bytes b(8 + payload, 0);
        Put(b, 0, "RIFF");
        PutLE32(b, 4, payload);
        Put(b, 8, form);
        return b;
    };
    Bytes avi = riff("AVI ", 1000);
    Put(avi, 12, "LIST");
    for (uint32_t part : {600u, 2000u}) {
        const Bytes extension = riff("AVIX", part);
        avi.insert(avi.end(), extension.begin(), extension.end());
    }
    Bytes image = avi;
    Append(image, "RIFF\x10\0\0\0WAVE");  // another form: not part of the video
    EXPECT_EQ(Carve("FileRIFFAnalyser", image).size, avi.size());
}

}  // namespace
}  // namespace quarra
