#include <cstring>
#include <optional>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"

namespace quarra {
namespace {

constexpr uint8_t ImageDescriptor = 0x2C;
constexpr uint8_t ExtensionIntroducer = 0x21;
constexpr uint8_t Trailer = 0x3B;

uint64_t ColourTableBytes(uint8_t packed) { return (packed & 0x80) ? 3ull << (1 + (packed & 7)) : 0; }

enum class Walk { Ended, CutShort };

// Skips data sub-blocks from pos past their terminating zero length. Each step moves forward by at
// least one byte, and the reader refuses anything past the size bound, so the loop ends.
Walk SkipSubBlocks(CRawByteReader& reader, uint64_t& pos) {
    for (;;) {
        const auto length = reader.U8(pos);
        if (!length) return Walk::CutShort;
        pos += uint64_t{*length} + 1;
        if (*length == 0) return Walk::Ended;
    }
}

// The file's end: just past the trailer, or the readable limit when the blocks run into it; nullopt
// when a byte that starts no block stands where the next block belongs.
std::optional<uint64_t> GifEnd(CRawByteReader& reader) {
    const uint8_t* screen = reader.At(0, 13);
    if (!screen) return std::nullopt;
    uint64_t pos = 13 + ColourTableBytes(screen[10]);
    for (;;) {
        const auto block = reader.U8(pos);
        if (!block) return reader.Limit();
        if (*block == Trailer) return pos + 1;
        if (*block == ExtensionIntroducer) {
            // Every extension, known or not, is a label followed by sub-blocks.
            pos += 2;
        } else if (*block == ImageDescriptor) {
            const uint8_t* descriptor = reader.At(pos, 11);
            if (!descriptor) return reader.Limit();
            pos += 10 + ColourTableBytes(descriptor[9]);
            const auto minimumCodeSize = reader.U8(pos);
            if (!minimumCodeSize) return reader.Limit();
            // Encoders write 2 to 8 (1 for some bilevel files); the codes never exceed 12 bits.
            if (*minimumCodeSize < 1 || *minimumCodeSize > 11) return std::nullopt;
            pos += 1;
        } else {
            return std::nullopt;
        }
        if (SkipSubBlocks(reader, pos) == Walk::CutShort) return reader.Limit();
    }
}

}  // namespace

int FileGIFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, "GIF87a", 6) != 0 && std::memcmp(s, "GIF89a", 6) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileGIFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    const auto end = GifEnd(reader);
    if (!end) return 0;
    info.size = picture::ClampToDevice(*end, reader);
    return 1;
}

}  // namespace quarra
