// The JPEG marker walk: real files of each kind carved whole from random filler, what follows EOI kept only when
// it checks out, headers that do not hold together refused, and every walk bounded.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include "raw/AnalyserFactory.h"
#include "raw/AnalyserTestBytes.h"
#include "model/RawFileInfo.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using namespace test;

Bytes Sample(const std::string& folder, const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    const std::string path = std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/" + folder + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open sample " + path);
    Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || bytes.empty()) throw std::runtime_error("cannot read sample " + path);
    return bytes;
}
Bytes Jpeg(const std::string& name) { return Sample("raw", name); }

struct Carved {
    bool recognised = false;
    uint64_t size = 0;
};

constexpr uint64_t LeadSectors = 37;

// The file at sector 37 of random filler, followed by tailSectors of random bytes or of zeros.
Carved CarveFromFiller(const Bytes& file, uint64_t tailSectors = 64, bool zeros = false) {
    std::mt19937 rng(16);
    Bytes image(LeadSectors * SectorSize);
    for (auto& b : image) b = uint8_t(rng());
    image.insert(image.end(), file.begin(), file.end());
    const size_t tail = (SectorSize - image.size() % SectorSize) % SectorSize + tailSectors * SectorSize;
    for (size_t i = 0; i < tail; ++i) image.push_back(zeros ? 0 : uint8_t(rng()));
    CMemoryStorageDevice device(std::move(image));
    auto analyser = CreatePictureAnalyser("FileJPGAnalyser");
    CRawFileInfo info;
    info.startSector = LeadSectors;
    Carved out;
    out.recognised = analyser->Recognize(device.Bytes().data() + LeadSectors * SectorSize, info, nullptr) != 0;
    if (out.recognised) analyser->ComputeSize(info, device);
    out.size = info.size;
    return out;
}

// Offset of the first segment with this marker, walking the segments before the first scan.
size_t SegmentOffset(const Bytes& jpeg, uint8_t marker) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos + 1] != marker && jpeg[pos + 1] != 0xDA)
        pos += 2 + (jpeg[pos + 2] << 8 | jpeg[pos + 3]);
    if (pos + 4 > jpeg.size() || jpeg[pos + 1] != marker) throw std::runtime_error("marker not found");
    return pos;
}

TEST(JpegCarving, EachKindComesBackWhole) {
    const struct {
        const char* file;
        const char* kind;
    } cases[] = {
        {"jpeg_restart.jpg", "baseline with a restart marker after every row"},
        {"jpeg_progressive_exif_thumb.jpg", "progressive, an Exif thumbnail (with its own EOI) in APP1"},
        {"progressive.jpg", "progressive, no Exif"},
        {"jpeg_xmp_first.jpg", "APP1 XMP is the first segment"},
        {"jpeg_tiny_exif.jpg", "8 x 6 pixels: the Exif block outweighs the raw pixels"},
        {"jpeg_motion.jpg", "motion photo with restart markers: the MP4 behind EOI, its length in the XMP"},
        {"jpeg_mpf.jpg", "MPF: a second picture 23 bytes after the first one's EOI"},
        {"no_app_marker.jpg", "starts with DQT"},
        {"minolta_exif.jpg", "three embedded JPEGs in the Exif segment"},
        {"canon_exif_jfif.jpg", "longer than one read window"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const Bytes file = Jpeg(c.file);
        for (const bool zeros : {false, true}) {
            const Carved carved = CarveFromFiller(file, 64, zeros);
            EXPECT_TRUE(carved.recognised) << c.file;
            EXPECT_EQ(carved.size, file.size()) << c.file << (zeros ? " before zeros" : " before random bytes");
        }
    }
}

TEST(JpegCarving, FillBytesAndSegmentsAtTheFirstSectorsEnd) {
    Bytes jpeg = Jpeg("jpeg_restart.jpg");
    const size_t dqt = SegmentOffset(jpeg, 0xDB);
    jpeg.insert(jpeg.begin() + long(dqt), {0xFF, 0xFF});
    jpeg.insert(jpeg.end() - 2, {0xFF, 0xFF, 0xFF});
    EXPECT_EQ(CarveFromFiller(jpeg).size, jpeg.size());

    // A comment moves the start of scan to the sector's last bytes, and the frame header to straddle its end.
    const Bytes small = Jpeg("jfif_small.jpg");
    for (const size_t at : {size_t{SectorSize - 2}, size_t{SectorSize - 1}, size_t{SectorSize - 4}}) {
        for (const uint8_t marker : {uint8_t{0xDA}, uint8_t{0xC0}}) {
            SCOPED_TRACE(testing::Message() << std::hex << int(marker) << " at " << std::dec << at);
            const size_t segment = SegmentOffset(small, marker);
            ASSERT_LT(segment + 4, at);
            Bytes moved(small.begin(), small.begin() + long(segment));
            const size_t comment = at - segment;  // FF FE, its length, and text
            moved.insert(moved.end(), {0xFF, 0xFE, uint8_t((comment - 2) >> 8), uint8_t(comment - 2)});
            moved.insert(moved.end(), comment - 4, 'c');
            moved.insert(moved.end(), small.begin() + long(segment), small.end());
            const Carved carved = CarveFromFiller(moved);
            EXPECT_TRUE(carved.recognised);
            EXPECT_EQ(carved.size, moved.size());
        }
    }
}

// An XMP APP1 segment holding text, as the first segment after SOI.
Bytes WithXmpFirst(const Bytes& jpeg, const std::string& xmp) {
    const std::string payload = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp;
    // Sized once and filled: growing a vector built from a short list trips a false -Warray-bounds of GCC 12 at -O2.
    const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
    Bytes out(sizeof head + payload.size() + jpeg.size() - 2);
    auto at = std::copy(std::begin(head), std::end(head), out.begin());
    at = std::copy(payload.begin(), payload.end(), at);
    std::copy(jpeg.begin() + 2, jpeg.end(), at);
    return out;
}

TEST(JpegCarving, WhatFollowsEoiIsKeptOnlyWhenItChecksOut) {
    const Bytes video = Sample("media", "clip.mp4");
    const Bytes motion = Jpeg("jpeg_motion.jpg");
    const size_t pictureBytes = motion.size() - video.size();

    Bytes noVideo = motion;  // announced, but what lies behind EOI is no MP4
    std::fill(noVideo.begin() + long(pictureBytes), noVideo.end(), 0x5A);
    EXPECT_EQ(CarveFromFiller(noVideo).size, pictureBytes);
    {
        MaxRawFileSizeScope bound(4096);  // the video runs past the size bound: cut there
        ASSERT_GT(motion.size(), 4096u);
        EXPECT_EQ(CarveFromFiller(motion).size, 4096u);
    }

    // Progressive: every scan and the tables between them walked, or the video is lost.
    const Bytes progressive = WithXmpFirst(Jpeg("jpeg_progressive_exif_thumb.jpg"),
                                           "<rdf:Description GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" +
                                               std::to_string(video.size()) + "\"/>");
    Bytes progressiveMotion = progressive;
    progressiveMotion.insert(progressiveMotion.end(), video.begin(), video.end());
    EXPECT_EQ(CarveFromFiller(progressiveMotion).size, progressiveMotion.size());

    // The newer directory form, in attributes and in elements, with padding between EOI and the video.
    const Bytes still = Jpeg("jpeg_tiny_exif.jpg");
    const std::string length = std::to_string(video.size());
    const std::string attributes =
        "<Container:Directory><rdf:Seq><rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" "
        "Item:Semantic=\"Primary\" Item:Length=\"0\" Item:Padding=\"8\"/></rdf:li><rdf:li rdf:parseType=\"Resource\">"
        "<Container:Item Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" Item:Length=\"" + length +
        "\" Item:Padding=\"0\"/></rdf:li></rdf:Seq></Container:Directory>";
    const std::string elements =
        "<Container:Directory><rdf:Seq><rdf:li><Container:Item><Item:Semantic>Primary</Item:Semantic>"
        "<Item:Padding>8</Item:Padding></Container:Item></rdf:li><rdf:li><Container:Item><Item:Semantic>MotionPhoto"
        "</Item:Semantic><Item:Length>" + length + "</Item:Length></Container:Item></rdf:li></rdf:Seq>"
        "</Container:Directory>";
    for (const std::string& xmp : {attributes, elements}) {
        Bytes file = WithXmpFirst(still, xmp);
        file.insert(file.end(), 8, 0);
        file.insert(file.end(), video.begin(), video.end());
        EXPECT_EQ(CarveFromFiller(file).size, file.size());
    }

    const Bytes mpf = Jpeg("jpeg_mpf.jpg");
    constexpr size_t SecondPicture = 2240, FirstEnd = 2217;
    ASSERT_EQ(mpf[SecondPicture], 0xFF);
    ASSERT_EQ(mpf[SecondPicture + 1], 0xD8);
    Bytes lostSecond = mpf;  // the second picture overwritten: only the first is the file's
    lostSecond[SecondPicture + 1] = 0x00;
    EXPECT_EQ(CarveFromFiller(lostSecond).size, FirstEnd);
    Bytes cutSecond(mpf.begin(), mpf.end() - 100);  // the second picture cut off before its EOI
    EXPECT_EQ(CarveFromFiller(cutSecond, 64, true).size, FirstEnd);
}

TEST(JpegRecognition, HeadersThatDoNotHoldTogetherAreRefused) {
    const Bytes base = Jpeg("jpeg_restart.jpg");
    const Bytes progressive = Jpeg("jpeg_progressive_exif_thumb.jpg");
    const size_t dqt = SegmentOffset(base, 0xDB), sof = SegmentOffset(base, 0xC0), dht = SegmentOffset(base, 0xC4);
    const size_t sos = SegmentOffset(base, 0xDA), firstScan = SegmentOffset(progressive, 0xDA);
    const struct {
        const char* what;
        const Bytes& file;
        size_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"quantisation table precision 2", base, dqt + 4, {0x20}},
        {"quantisation table id 4", base, dqt + 4, {0x04}},
        {"quantisation segment one byte long", base, dqt + 3, {uint8_t(base[dqt + 3] + 1)}},
        {"frame precision 7", base, sof + 4, {7}},
        {"frame height 0", base, sof + 5, {0, 0}},
        {"frame width 0", base, sof + 7, {0, 0}},
        {"frame of 5 components", base, sof + 9, {5}},
        {"frame sampling factor 0", base, sof + 11, {0x01}},
        {"frame sampling factor 5", base, sof + 11, {0x51}},
        {"frame quantisation table 4", base, sof + 12, {4}},
        {"frame component ids repeated", base, sof + 13, {base[sof + 10]}},
        {"Huffman table class 2", base, dht + 4, {0x20}},
        {"Huffman table of more than 256 codes", base, dht + 5, {0xFF, 0xFF}},
        {"scan component not in the frame", base, sos + 5, {0x77}},
        {"scan Huffman table 4", base, sos + 6, {0x40}},
        {"sequential scan that ends its band at 62", base, sos + 2 + (base[sos + 2] << 8 | base[sos + 3]) - 2, {62}},
        {"successive approximation in a sequential scan", base, sos + 2 + (base[sos + 2] << 8 | base[sos + 3]) - 1, {1}},
        {"progressive DC scan with an AC band", progressive, firstScan + 2 + (progressive[firstScan + 3]) - 2, {5}},
        {"segment length that misses the next marker", base, SegmentOffset(base, 0xE0) + 3, {0x11}},
        {"restart marker between segments", base, dht + 1, {0xD0}},
        {"EOI before any scan", base, dht + 1, {0xD9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LE(c.at + c.bytes.size(), c.file.size());
        Bytes bad = c.file;
        std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + long(c.at));
        const Carved carved = CarveFromFiller(bad);
        // A fault in the first sector stops recognition; one further on leaves the file unsized.
        if (c.at < SectorSize)
            EXPECT_FALSE(carved.recognised);
        else
            EXPECT_EQ(carved.size, 0u);
    }
}

TEST(JpegRecognition, AnyHeaderSegmentMayComeFirstButRandomBytesSeldomPass) {
    // APPn with a name, COM and the table segments open real files; random bytes after FF D8 FF seldom pass.
    const Bytes jpeg = Jpeg("jpeg_restart.jpg");
    const size_t body = SegmentOffset(jpeg, 0xDB);
    for (const Bytes& first : {Bytes{0xFF, 0xED, 0x00, 0x10, 'P', 'h', 'o', 't', 'o', 's', 'h', 'o', 'p', ' ', '3', '.', '0', 0},
                               Bytes{0xFF, 0xE2, 0x00, 0x0E, 'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0},
                               Bytes{0xFF, 0xFE, 0x00, 0x07, 'h', 'e', 'l', 'l', 'o'}, Bytes{}}) {
        Bytes file = {0xFF, 0xD8};
        file.insert(file.end(), first.begin(), first.end());
        file.insert(file.end(), jpeg.begin() + long(body), jpeg.end());
        const Carved carved = CarveFromFiller(file);
        EXPECT_TRUE(carved.recognised) << std::hex << int(file[3]);
        EXPECT_EQ(carved.size, file.size()) << std::hex << int(file[3]);
    }

    // Huffman tables or the frame header first: moved in front of the quantisation tables.
    for (const uint8_t marker : {uint8_t{0xC4}, uint8_t{0xC0}}) {
        const size_t at = SegmentOffset(jpeg, marker);
        const size_t end = at + 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
        Bytes file = {0xFF, 0xD8};
        file.insert(file.end(), jpeg.begin() + long(at), jpeg.begin() + long(end));
        file.insert(file.end(), jpeg.begin() + long(body), jpeg.begin() + long(at));
        file.insert(file.end(), jpeg.begin() + long(end), jpeg.end());
        const Carved carved = CarveFromFiller(file);
        EXPECT_TRUE(carved.recognised) << std::hex << int(marker);
        EXPECT_EQ(carved.size, file.size()) << std::hex << int(marker);
    }

    std::mt19937 rng(512);
    auto analyser = CreatePictureAnalyser("FileJPGAnalyser");
    int passed = 0;
    Bytes sector(SectorSize);
    for (int i = 0; i < 20000; ++i) {
        for (auto& b : sector) b = uint8_t(rng());
        sector[0] = 0xFF, sector[1] = 0xD8, sector[2] = 0xFF;
        CRawFileInfo info;
        passed += analyser->Recognize(sector.data(), info, nullptr) != 0;
    }
    EXPECT_LT(passed, 40);  // fewer than 1 in 500
}

TEST(JpegWalk, ScanWithoutSoundEndStaysBounded) {
    // A progressive file cut inside a later scan: its end is unknown, so the pixel bound and the device end hold.
    const Bytes progressive = Jpeg("jpeg_progressive_exif_thumb.jpg");
    const size_t frame = SegmentOffset(progressive, 0xC2);
    const uint64_t pixels = uint64_t(progressive[frame + 5] << 8 | progressive[frame + 6]) *
                            uint64_t(progressive[frame + 7] << 8 | progressive[frame + 8]) * 3;
    const Bytes cut(progressive.begin(), progressive.end() - 300);
    EXPECT_EQ(CarveFromFiller(cut, 64, true).size, pixels + 2);
    {
        MaxRawFileSizeScope bound(4096);
        ASSERT_LT(4096u, pixels);
        EXPECT_EQ(CarveFromFiller(cut, 64, true).size, 4096u);
    }

    // Entropy data without a single FF to the device end: the device end bounds the walk.
    Bytes endless(progressive.begin(), progressive.begin() + long(SegmentOffset(progressive, 0xDA)) + 14);
    endless.resize(200 * SectorSize, 0x11);
    PutBE16(endless, frame + 5, 60000), PutBE16(endless, frame + 7, 60000);
    std::vector<uint8_t> device(LeadSectors * SectorSize + endless.size(), 0x22);
    std::copy(endless.begin(), endless.end(), device.begin() + long(LeadSectors * SectorSize));
    CMemoryStorageDevice dev(std::move(device));
    auto analyser = CreatePictureAnalyser("FileJPGAnalyser");
    CRawFileInfo info;
    info.startSector = LeadSectors;
    ASSERT_TRUE(analyser->Recognize(dev.Bytes().data() + LeadSectors * SectorSize, info, nullptr));
    analyser->ComputeSize(info, dev);
    EXPECT_EQ(info.size, 200u * SectorSize);
}

}  // namespace
}  // namespace quarra
