// Hand-made media headers for the rules and the damaged structures that real samples do not show.
#include <gtest/gtest.h>

#include "raw/AnalyserTestBytes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "raw/analysers/media/MediaAnalysers.h"
#include "model/SearchSettings.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

using namespace test;

// Appends one box or atom: 32-bit size, type, zero payload (at most 64 KiB of it).
void Box(Bytes& b, uint32_t size, std::string_view type) {
    const size_t at = b.size();
    b.resize(at + std::clamp<uint32_t>(size, 8, 65536));
    PutBE32(b, at, size);
    Put(b, at + 4, type);
}

class MaxSizeGuard {
public:
    explicit MaxSizeGuard(uint64_t max) : m_old(GetSearchSettings().MaxRawFileSize) {
        GetSearchSettings().MaxRawFileSize = max;
    }
    ~MaxSizeGuard() { GetSearchSettings().MaxRawFileSize = m_old; }

private:
    uint64_t m_old;
};

// Recognises the first sector of bytes (padded to whole sectors) and sizes it from sector 0.
struct Sized {
    int recognized;
    CRawFileInfo info;
};
Sized RecognizeAndSize(IRawFileAnalyser& analyser, Bytes bytes, size_t deviceBytes = 0) {
    bytes.resize(std::max({bytes.size(), deviceBytes, size_t(SectorSize)}), 0);
    CMemoryStorageDevice device(bytes);
    Sized result{};
    result.recognized = analyser.Recognize(bytes.data(), result.info, nullptr);
    if (result.recognized) analyser.ComputeSize(result.info, device);
    return result;
}

TEST(MediaAnalysers, RiffFormTypes) {
    struct Case {
        const char* form;
        const char* chunk;
        int typeId;
    };
    const Case cases[] = {
        {"WAVE", "fmt ", 62}, {"wave", "FMT ", 62}, {"WAVE", "data", 54}, {"AVI ", "LIST", 7},
        {"ACON", "anih", 3},  {"ACON", "LIST", 3},  {"CARC", "vrsn", 12}, {"CSL2", "vrsn", 16},
        {"cdr8", "vrsn", 10}, {"CDRB", "VRSN", 10}, {"CDR7", "LIST", 54}, {"RMID", "data", 54},
    };
    FileRIFFAnalyser riff;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form) + "/" + c.chunk);
        Bytes b(SectorSize);
        Put(b, 0, "RIFF");
        Put(b, 8, c.form);
        Put(b, 12, c.chunk);
        CRawFileInfo info;
        ASSERT_NE(riff.Recognize(b.data(), info, nullptr), 0);
        EXPECT_EQ(info.typeId, c.typeId);
        EXPECT_EQ(info.size, 0u);  // taken when sizing
    }
    // The Corel metafile form is told by exact text only.
    for (const char* form : {"CMX1", "cmx1"}) {
        Bytes b(SectorSize);
        Put(b, 0, "RIFF");
        Put(b, 8, form);
        Put(b, 20, "{Corel Binary Meta File}");
        CRawFileInfo info;
        riff.Recognize(b.data(), info, nullptr);
        EXPECT_EQ(info.typeId, std::string(form) == "CMX1" ? 13 : 54) << form;
    }
}

// Sizes from headers are summed in 64 bits and never reach past the device end.
TEST(MediaAnalysers, HeaderSizesInSixtyFourBitsClampedToTheDevice) {
    FileRIFFAnalyser riff;
    FileAUAnalyser au;
    FileSWFAnalyser swf;
    struct Case {
        IRawFileAnalyser* analyser;
        const char* magic;
        uint32_t a, b;  // RIFF/SWF: length field; AU: data offset and data size
        uint64_t expected;
    };
    const Case cases[] = {
        {&riff, "RIFF", 1000, 0, 1008},
        {&riff, "RIFF", 0xFFFFFFFC, 0, 4 * SectorSize},  // a 32-bit sum would give 4
        {&au, ".snd", 32, 100, 132},
        {&au, ".snd", 0xFFFFFFF0, 0x20, 4 * SectorSize},  // a 32-bit sum would give 16
        {&swf, "FWS", 1500, 0, 1500},
        {&swf, "CWS", 0x7FFFFFFF, 0, 4 * SectorSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.magic) + " " + std::to_string(c.a));
        Bytes b(SectorSize);
        Put(b, 0, c.magic);
        if (c.analyser == &au) {
            PutBE32(b, 4, c.a);
            PutBE32(b, 8, c.b);
        } else {
            PutLE32(b, 4, c.a);
        }
        const Sized s = RecognizeAndSize(*c.analyser, b, 4 * SectorSize);
        ASSERT_NE(s.recognized, 0);
        EXPECT_EQ(s.info.size, c.expected);
    }
}

TEST(MediaAnalysers, AuWithImpossibleHeaderIsNotRecognised) {
    FileAUAnalyser au;
    for (const auto& [offset, size] : {std::pair<uint32_t, uint32_t>{23, 100}, {24, 0xFFFFFFFF}}) {
        Bytes b(SectorSize);
        Put(b, 0, ".snd");
        PutBE32(b, 4, offset);
        PutBE32(b, 8, size);
        CRawFileInfo info;
        EXPECT_EQ(au.Recognize(b.data(), info, nullptr), 0);
        EXPECT_EQ(info.typeId, 6);  // told before the fields are checked
        EXPECT_EQ(info.size, 0u);
    }
}

TEST(MediaAnalysers, MovAtomWalk) {
    FileMOVAnalyser mov;
    struct Case {
        const char* name;
        Bytes file;
        size_t deviceBytes;
        uint64_t expected;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        Box(b, 20, "ftyp");
        Put(b, 8, "qt  ");
        Box(b, 8, "wide");
        Box(b, 1000, "mdat");
        Box(b, 300, "moov");
        Box(b, 40, "junk");  // not a top-level atom: the walk ends before it
        cases.push_back({"plain", b, 0, 1328});
    }
    {
        Bytes b;
        Box(b, 20, "ftyp");
        Put(b, 8, "qt  ");
        Box(b, 1, "mdat");
        b.resize(b.size() + 8);
        PutBE64(b, 28, 0x1'0000'0010);  // 64-bit extended size of more than 4 GiB
        cases.push_back({"extended size past the device end", b, 8 * SectorSize, 8 * SectorSize});
        Bytes c;
        Box(c, 20, "ftyp");
        Put(c, 8, "qt  ");
        Box(c, 1, "mdat");
        c.resize(c.size() + 8);
        PutBE64(c, 28, 3000);
        c.resize(20 + 3000);
        Box(c, 100, "moov");
        cases.push_back({"extended size", c, 8 * SectorSize, 3120});
        PutBE64(c, 28, 0xFFFFFFFFFFFFFFF8ull);  // would wrap the position
        cases.push_back({"wrapping extended size", c, 8 * SectorSize, 8 * SectorSize});
    }
    {
        Bytes b;
        Box(b, 16, "moov");
        Box(b, 7, "free");  // smaller than its own header: the position would not grow
        Box(b, 100, "mdat");
        cases.push_back({"atom smaller than its header", b, 0, 16});
        Bytes big;
        Box(big, 16, "moov");
        Box(big, 0x80000000u, "mdat");  // 2 GiB: an unsigned 32-bit size, cut at the device end
        const size_t deviceEnd = (big.size() + SectorSize - 1) / SectorSize * SectorSize;
        cases.push_back({"atom of 2 GiB", big, deviceEnd, deviceEnd});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sized s = RecognizeAndSize(mov, c.file, c.deviceBytes);
        ASSERT_NE(s.recognized, 0);
        EXPECT_EQ(s.info.typeId, 39);
        EXPECT_EQ(s.info.size, c.expected);
    }
}

// The walk checks every atom it lands on: the size bound does not cut it, the device end does.
TEST(MediaAnalysers, MovWalkPassesTheSizeBoundAndStopsAtTheDeviceEnd) {
    MaxSizeGuard max(4096);
    Bytes b;
    Box(b, 8, "mdat");
    for (int i = 0; i < 20; ++i) Box(b, 1000, "free");
    FileMOVAnalyser mov;
    // Without its movie box the clip is cut short: the walk's end is only a guess.
    EXPECT_EQ(RecognizeAndSize(mov, b).info.size, 20008u);
    EXPECT_TRUE(RecognizeAndSize(mov, b).info.sizeGuessed);
    Box(b, 16, "moov");
    EXPECT_EQ(RecognizeAndSize(mov, b).info.size, 20024u);
    EXPECT_FALSE(RecognizeAndSize(mov, b).info.sizeGuessed);
    // An atom that runs past the device end: cut there, and a guess.
    Bytes past = b;
    Box(past, 100000, "free");
    const Sized cut = RecognizeAndSize(mov, past);
    EXPECT_EQ(cut.info.size, (past.size() + SectorSize - 1) / SectorSize * SectorSize);
    EXPECT_TRUE(cut.info.sizeGuessed);
    // A box that claims the rest of the file leaves the size unknown.
    Bytes rest;
    Box(rest, 16, "moov");
    Box(rest, 0, "mdat");
    EXPECT_EQ(RecognizeAndSize(mov, rest).info.size, 0u);
}

TEST(MediaAnalysers, IsoMediaBrandsAndBoxWalk) {
    FileMP4Analyser mp4;
    File3GPAnalyser gp3;
    auto ftyp = [](Bytes& b, const char* brand, const char* compatible = "isom") {
        Box(b, 24, "ftyp");
        Put(b, 8, brand);
        Put(b, 16, compatible);
    };
    {
        Bytes b;
        ftyp(b, "isom");
        Box(b, 8, "free");
        Box(b, 600, "mdat");
        Box(b, 300, "moov");
        Box(b, 50, "udta");  // not a top-level box: the walk ends before it
        const Sized s = RecognizeAndSize(mp4, b);
        EXPECT_EQ(s.info.size, 932u);
        EXPECT_EQ(s.info.typeId, 41);
        CRawFileInfo none;
        EXPECT_EQ(gp3.Recognize(b.data(), none, nullptr), 0);  // each analyser its own brands
    }
    {
        Bytes b;
        ftyp(b, "3gp5");
        Box(b, 100, "wide");
        Box(b, 100, "mdat");
        const Sized s = RecognizeAndSize(gp3, b);
        EXPECT_EQ(s.info.size, 224u);
        EXPECT_EQ(s.info.typeId, 1);
    }
    {
        Bytes b;
        ftyp(b, "mp42");
        Box(b, 4, "free");  // smaller than its own header: the position would not grow
        EXPECT_EQ(RecognizeAndSize(mp4, b).info.size, 24u);
    }
    {
        Bytes b;  // no bound on the number of boxes
        ftyp(b, "M4V ");
        for (int i = 0; i < 600; ++i) Box(b, 8, "free");
        EXPECT_EQ(RecognizeAndSize(mp4, b).info.size, 24u + 600 * 8);
    }
    // Which family claims which brand.
    const struct {
        const char* brand;
        const char* compatible;
        int mp4, gp3;
    } brands[] = {
        {"M4A ", "M4A ", 1, 0}, {"M4B ", "mp42", 1, 0}, {"avc1", "isom", 1, 0}, {"iso6", "dash", 1, 0},
        {"3g2a", "isom", 0, 1}, {"3gp6", "isom", 0, 1}, {"3gs7", "3gp7", 0, 1}, {"abcd", "mp41", 1, 0},
        {"heic", "mif1", 0, 0}, {"mif1", "isom", 0, 0}, {"qt  ", "qt  ", 0, 0}, {"abcd", "efgh", 0, 0},
    };
    for (const auto& c : brands) {
        SCOPED_TRACE(c.brand);
        Bytes b;
        ftyp(b, c.brand, c.compatible);
        CRawFileInfo info;
        EXPECT_EQ(mp4.Recognize(b.data(), info, nullptr), c.mp4);
        EXPECT_EQ(gp3.Recognize(b.data(), info, nullptr), c.gp3);
    }
}

// A streamed analyser's chain, fed directly with the sectors in hand (no controller: no further feelers).
struct IsoChain {
    Bytes bytes;
    CRawFileInfo info;
    uint64_t Run(IRawFileAnalyser& analyser) {
        bytes.resize((bytes.size() + SectorSize - 1) / SectorSize * SectorSize + SectorSize, 0);
        info = {};
        info.startSector = 100;
        EXPECT_NE(analyser.Recognize(bytes.data(), info, nullptr), 0);
        EXPECT_EQ(analyser.BeginStream(info, bytes.data(), nullptr), 1);
        analyser.OnSectorFeeler(info, bytes.data(), 100, uint32_t(bytes.size() / SectorSize), 1, nullptr);
        return info.size;
    }
};

// ASF objects: 16-byte GUID, 64-bit little-endian size.
void AsfObject(Bytes& b, uint8_t firstGuidByte, uint64_t size) {
    static constexpr uint8_t guidTail[15] = {0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6,
                                             0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    const size_t at = b.size();
    b.resize(at + std::max<uint64_t>(std::min<uint64_t>(size, 4096), 24));
    b[at] = firstGuidByte;
    std::memcpy(b.data() + at + 1, guidTail, sizeof guidTail);
    PutLE64(b, at + 16, size);
}
constexpr uint8_t Header = 0x30, Data = 0x36, Other = 0x90;

TEST(MediaAnalysers, AsfHeaderDataAndOneMoreObject) {
    FileASFAnalyser asf;
    {
        IsoChain c;
        AsfObject(c.bytes, Header, 100);
        AsfObject(c.bytes, Data, 1000);
        AsfObject(c.bytes, Other, 50);
        AsfObject(c.bytes, Other, 70);  // a fourth object is not part of the file
        EXPECT_EQ(c.Run(asf), 1150u);
        EXPECT_EQ(c.info.typeId, 5);
    }
    {
        IsoChain c;  // the object after the header must be the data object
        AsfObject(c.bytes, Header, 100);
        AsfObject(c.bytes, Other, 1000);
        EXPECT_EQ(c.Run(asf), 100u);
    }
    {
        IsoChain c;  // an object smaller than its own header ends the chain
        AsfObject(c.bytes, Header, 100);
        AsfObject(c.bytes, Data, 10);
        EXPECT_EQ(c.Run(asf), 100u);
    }
    for (uint64_t huge : {uint64_t(0x40000001), uint64_t(0x1'0000'0100)}) {
        Bytes b;
        AsfObject(b, Header, huge);
        b.resize(SectorSize);
        CRawFileInfo info;
        ASSERT_NE(asf.Recognize(b.data(), info, nullptr), 0);
        asf.BeginStream(info, b.data(), nullptr);
        EXPECT_EQ(info.size, 0x40000000u);  // 1 GiB at most
    }
}

TEST(MediaAnalysers, Mp3FrameLengths) {
    struct Case {
        uint32_t header;
        uint32_t length;
    };
    const Case cases[] = {
        {0xFFFB9044, 417},  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
        {0xFFFB9244, 418},  // the same with padding
        {0xFFFB5244, 209},  // 64 kbit/s with padding
        {0xFFFB2244, 131},  // 40 kbit/s with its padding byte
        {0xFFF37054, 182},  {0xFFF3A260, 314},
        {0xFFF35044, 130},  // MPEG-2 layer III, bitrate index 5 (40), 22.05 kHz: half the samples of MPEG-1
        {0xFFFBF044, 0},    // bitrate index 15
        {0xFFFB0044, 0},    // free format
        {0xFFEB9044, 0},    // reserved version
        {0xFFF99044, 0},    // reserved layer
        {0xFFFB9C44, 0},    // reserved sampling rate
        {0xFFDB9044, 0},    // sync bits incomplete
    };
    for (const Case& c : cases) EXPECT_EQ(FileMP3Analyser::FrameLength(c.header), c.length) << std::hex << c.header;
}

Bytes Id3Tag(uint8_t version, uint32_t size) {
    Bytes b(10 + size, 0);
    Put(b, 0, "ID3");
    b[3] = version;
    for (int i = 0; i < 4; ++i) b[6 + i] = uint8_t((size >> (21 - 7 * i)) & 0x7F);
    return b;
}

void Frame(Bytes& b, uint32_t header) {
    const size_t at = b.size();
    b.resize(at + FileMP3Analyser::FrameLength(header), 0x55);
    PutBE32(b, at, header);
}

TEST(MediaAnalysers, Mp3FrameWalk) {
    FileMP3Analyser mp3;
    {
        Bytes b = Id3Tag(3, 300);
        b.resize(b.size() + 40, 0);  // padding after the tag
        Frame(b, 0xFFFB9044);
        b.push_back(0x00);  // one stray byte between frames is skipped
        Frame(b, 0xFFFB9244);
        const uint64_t end = b.size();
        b.insert(b.end(), {'x', 'y', 'z', 'w'});
        EXPECT_EQ(RecognizeAndSize(mp3, b).info.size, end);
        b.resize(end);
        b.resize(end + 128, 0);
        Put(b, end, "TAG");
        EXPECT_EQ(RecognizeAndSize(mp3, b, end + 2000).info.size, end + 128);  // with the trailing tag
    }
    {
        Bytes b = Id3Tag(3, 180);  // two frames that end exactly at the device end
        Frame(b, 0xFFFB9044);
        Frame(b, 0xFFFB9044);
        ASSERT_EQ(b.size(), 2 * SectorSize);
        EXPECT_EQ(RecognizeAndSize(mp3, b).info.size, 2 * SectorSize);
    }
    {
        Bytes b = Id3Tag(4, 20);  // version 2.4 is sized like 2.3
        Frame(b, 0xFFFB9044);
        Frame(b, 0xFFFB9044);
        const Sized s = RecognizeAndSize(mp3, b, b.size() + 1000);
        EXPECT_NE(s.recognized, 0);
        EXPECT_EQ(s.info.size, b.size());
    }
    {
        Bytes b = Id3Tag(3, 20);
        b[8] = 0x80;  // not a synchsafe size
        EXPECT_EQ(RecognizeAndSize(mp3, b).info.size, 0u);
    }
}

TEST(MediaAnalysers, MidiChunkWalk) {
    FileMIDAnalyser mid;
    auto header = [](uint16_t format, uint16_t tracks) {
        Bytes b(14, 0);
        Put(b, 0, "MThd");
        b[7] = 6;
        b[9] = uint8_t(format);
        b[11] = uint8_t(tracks);
        return b;
    };
    CRawFileInfo info;
    for (const auto& [format, tracks] : {std::pair<uint16_t, uint16_t>{3, 1}, {1, 0}}) {
        Bytes b = header(format, tracks);
        b.resize(SectorSize);
        EXPECT_EQ(mid.Recognize(b.data(), info, nullptr), 0);
    }
    Bytes b = header(1, 2);
    for (uint32_t length : {10u, 20u}) {
        const size_t at = b.size();
        b.resize(at + 8 + length, 0x11);
        Put(b, at, "MTrk");
        PutBE32(b, at + 4, length);
    }
    b.insert(b.end(), {'M', 'T', 'r', 'x', 0, 0, 0, 0});
    EXPECT_EQ(RecognizeAndSize(mid, b).info.size, 14u + 18 + 28);
    PutBE32(b, 18, 0xFFFFFFF0);  // a length past the device end
    EXPECT_EQ(RecognizeAndSize(mid, b, 3 * SectorSize).info.size, 3 * SectorSize);
}

}  // namespace
}  // namespace quarra
