#include <cstring>
#include <optional>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"

namespace quarra {
namespace {

constexpr uint16_t CompressionRaw = 0;
constexpr uint16_t CompressionRle = 1;

// Where the file ends: after the image data that follows the three length-prefixed sections.
std::optional<uint64_t> PsdEnd(CRawByteReader& reader) {
    const uint8_t* h = reader.At(0, 26);
    if (!h) return std::nullopt;
    static constexpr uint8_t zeros[6] = {};
    if (Be16Unchecked(h + 4) != 1 || std::memcmp(h + 6, zeros, sizeof zeros) != 0) return std::nullopt;
    const uint64_t channels = Be16Unchecked(h + 12);
    const uint64_t height = Be32Unchecked(h + 14);
    const uint64_t width = Be32Unchecked(h + 18);
    const uint64_t depth = Be16Unchecked(h + 22);

    uint64_t p = 26;
    for (int section = 0; section < 3; ++section) {  // colour mode data, image resources, layers and masks
        const auto length = reader.BE32(p);
        if (!length) return std::nullopt;
        p += 4 + uint64_t{*length};
    }
    const auto compression = reader.BE16(p);
    if (!compression) return std::nullopt;
    p += 2;

    if (*compression == CompressionRaw) {
        // Up to 16 + 32 + 32 + 16 bits of factors: held exactly in 128 bits, saturated to 64.
        const unsigned __int128 bytes = static_cast<unsigned __int128>(channels) * height * width * depth / 8;
        return bytes > UINT64_MAX - p ? UINT64_MAX : p + static_cast<uint64_t>(bytes);
    }
    if (*compression != CompressionRle) return std::nullopt;
    // One 16-bit byte count per row of every channel, read one by one while they lie within the bound.
    const uint64_t rows = channels * height;
    uint64_t data = 0;
    for (uint64_t row = 0; row < rows; ++row) {
        const auto count = reader.BE16(p);
        if (!count) break;
        data += *count;
        p += 2;
    }
    return p + data;
}

}  // namespace

int FilePSDAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, "8BPS", 4) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FilePSDAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    const auto end = PsdEnd(reader);
    if (!end) return 0;
    info.size = picture::ClampToDevice(*end, reader);
    return 1;
}

}  // namespace quarra
