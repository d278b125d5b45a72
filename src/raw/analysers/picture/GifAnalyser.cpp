#include <cstring>
#include <optional>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"

namespace quarra {
namespace {

constexpr uint8_t ImageDescriptor = 0x2C;
constexpr uint8_t ExtensionIntroducer = 0x21;
// How far past the extensions an image descriptor may be looked for.
constexpr uint64_t DescriptorSearch = 512;

uint64_t ColourTableBytes(uint8_t packed) { return (packed & 0x80) ? 3ull << (1 + (packed & 7)) : 0; }

// Skips data sub-blocks from pos up to the terminating zero length (pos is left on it); false when a
// read fails on the way. Every step moves forward, and the reader stops at the size bound.
bool SkipSubBlocks(CRawByteReader& reader, uint64_t& pos) {
    for (;;) {
        const auto length = reader.U8(pos);
        if (!length) return false;
        if (*length == 0) return true;
        pos += uint64_t{*length} + 1;
    }
}

bool IsBlockStart(std::optional<uint8_t> b) { return b && (*b == ImageDescriptor || *b == ExtensionIntroducer); }

// The offset of the trailer, or nullopt when the blocks do not hold together.
std::optional<uint64_t> WalkBlocks(CRawByteReader& reader) {
    const auto screenFlags = reader.U8(10);
    if (!screenFlags) return std::nullopt;
    uint64_t pos = 13 + ColourTableBytes(*screenFlags);
    auto current = reader.U8(pos);
    if (!current) return std::nullopt;
    while (IsBlockStart(current)) {
        while (*current == ExtensionIntroducer) {
            pos += 2;
            if (!SkipSubBlocks(reader, pos)) return std::nullopt;
            pos += 1;
            current = reader.U8(pos);
            if (!current) return std::nullopt;
        }
        uint64_t k = 0;
        for (;; ++k) {
            if (k > DescriptorSearch) return std::nullopt;
            const auto b = reader.U8(pos + k);
            if (!b) return std::nullopt;
            if (*b == ImageDescriptor) break;
        }
        pos += k;
        const auto packed = reader.U8(pos + 9);
        if (!packed) return std::nullopt;
        pos += 10 + ColourTableBytes(*packed);
        pos += 1;  // LZW minimum code size
        // Image data cut short by damage or the size bound still ends the file here.
        if (!SkipSubBlocks(reader, pos)) break;
        pos += 1;
        current = reader.U8(pos);
        if (!current) break;
    }
    return pos;
}

}  // namespace

int FileGIFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, "GIF87a", 6) != 0 && std::memcmp(s, "GIF89a", 6) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileGIFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    const auto trailer = WalkBlocks(reader);
    if (!trailer) return 0;
    info.size = std::min(*trailer + 1, reader.Limit());
    return 1;
}

}  // namespace quarra
