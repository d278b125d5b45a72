// MP3 behind an ID3 2.3 tag: the tag states its own size; the audio is a run of frames, each sized
// by its 32-bit header.
#include <cstring>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint64_t TagHeader = 10;
constexpr int MaxPadding = 512;
constexpr uint64_t TrailingTag = 128;

// Sampling rates by rate index, for MPEG-1, MPEG-2 and MPEG-2.5.
constexpr uint32_t SampleRates[3][3] = {{44100, 22050, 11025}, {48000, 24000, 12000}, {32000, 16000, 8000}};

// kbit/s by bitrate index 1..14; columns MPEG-1 layer I, II, III, then MPEG-2 layer I, II, III.
constexpr uint16_t Bitrates[14][6] = {
    {32, 32, 32, 32, 32, 8},         {64, 48, 40, 64, 48, 16},        {96, 56, 48, 96, 56, 24},
    {128, 64, 56, 128, 64, 32},      {160, 80, 64, 160, 80, 40},      {192, 96, 80, 192, 96, 80},
    {224, 112, 96, 224, 112, 56},    {256, 128, 112, 256, 128, 64},   {288, 160, 128, 288, 160, 128},
    {320, 192, 160, 320, 192, 160},  {352, 224, 192, 352, 224, 112},  {384, 256, 224, 384, 256, 128},
    {416, 320, 256, 416, 320, 256},  {448, 384, 320, 448, 384, 320},
};

bool ValidFrameHeader(uint32_t h) {
    return (h >> 21) == 0x7FF && ((h >> 19) & 3) != 1 && ((h >> 17) & 3) != 0 && ((h >> 12) & 15) != 0 &&
           ((h >> 12) & 15) != 15 && ((h >> 10) & 3) != 3;
}

}  // namespace

uint32_t FileMP3Analyser::FrameLength(uint32_t h) {
    if (!ValidFrameHeader(h)) return 0;
    if (h == 0xFFF37054 || h == 0xFFF37074) return 182;
    if (h == 0xFFF3A060) return 313;
    if (h == 0xFFF3A260) return 314;
    const uint32_t version = (h >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const uint32_t layer = (h >> 17) & 3;    // 3 layer I, 2 layer II, 1 layer III
    const uint32_t rate = SampleRates[(h >> 10) & 3][version == 3 ? 0 : version == 2 ? 1 : 2];
    const uint32_t bitrate = Bitrates[((h >> 12) & 15) - 1][(version == 3 ? 0 : 3) + (3 - layer)];
    const uint32_t padding = bitrate == 40 ? 0 : (h >> 9) & 1;
    return bitrate * 144000 / rate + padding;
}

int FileMP3Analyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, "ID3", 3) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileMP3Analyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    const uint8_t* tag = reader.At(0, TagHeader);
    if (!tag || tag[3] != 3 || tag[4] != 0) return 0;
    uint64_t tagSize = 0;
    for (int i = 6; i < 10; ++i) {
        if (tag[i] >= 0x80) return 0;
        tagSize = tagSize << 7 | tag[i];
    }
    uint64_t pos = tagSize + TagHeader;
    for (int i = 0; i < MaxPadding; ++i, ++pos) {
        const auto byte = reader.U8(pos);
        if (!byte) return 0;
        if (*byte != 0) break;
    }
    // The walk ends at the size bound or the device end with the frames read so far, and skips at most
    // one stray byte between frames.
    const auto first = reader.BE32(pos);
    if (!first) return 0;
    uint32_t h = *first;
    uint64_t end = pos;
    while (const uint32_t length = FrameLength(h)) {
        pos += length;
        end = pos;
        if (pos > reader.Limit()) break;
        const auto next = reader.BE32(pos);
        if (!next) break;
        h = *next;
        if (!FrameLength(h)) {
            ++pos;
            const auto resync = reader.BE32(pos);
            if (!resync) break;
            h = *resync;
        }
    }
    const uint8_t* trailer = reader.At(end, 3);
    if (trailer && std::memcmp(trailer, "TAG", 3) == 0) end += TrailingTag;
    info.size = std::min(end, reader.BytesToDeviceEnd());
    return 1;
}

}  // namespace quarra
