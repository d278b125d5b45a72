#include <cstring>
#include <optional>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"

namespace quarra {
namespace {

constexpr uint16_t CompressionRaw = 0;
constexpr uint16_t CompressionRle = 1;
constexpr uint16_t VersionPsd = 1;
constexpr uint16_t VersionPsb = 2;

std::optional<uint64_t> BE64(CRawByteReader& reader, uint64_t at) {
    const auto high = reader.BE32(at);
    const auto low = reader.BE32(at + 4);
    if (!high || !low) return std::nullopt;
    return uint64_t{*high} << 32 | *low;
}

// a + b, or nullopt when the sum passes the readable bytes: a length from a hostile header that
// leads there cannot be followed.
std::optional<uint64_t> Advance(const CRawByteReader& reader, uint64_t a, uint64_t b) {
    if (b > reader.Limit() || a > reader.Limit() - b) return std::nullopt;
    return a + b;
}

// Where the file ends: after the image data that follows the three length-prefixed sections. A large
// document (version 2) has 64-bit layer section lengths and 32-bit row byte counts.
std::optional<uint64_t> PsdEnd(CRawByteReader& reader) {
    const uint8_t* h = reader.At(0, 26);
    if (!h) return std::nullopt;
    static constexpr uint8_t zeros[6] = {};
    const uint16_t version = Be16Unchecked(h + 4);
    if ((version != VersionPsd && version != VersionPsb) || std::memcmp(h + 6, zeros, sizeof zeros) != 0)
        return std::nullopt;
    const bool large = version == VersionPsb;
    const uint64_t channels = Be16Unchecked(h + 12);
    const uint64_t height = Be32Unchecked(h + 14);
    const uint64_t width = Be32Unchecked(h + 18);
    const uint64_t depth = Be16Unchecked(h + 22);
    if (channels == 0 || height == 0 || width == 0) return std::nullopt;
    if (depth != 1 && depth != 8 && depth != 16 && depth != 32) return std::nullopt;

    uint64_t p = 26;
    for (int section = 0; section < 3; ++section) {  // colour mode data, image resources, layers and masks
        const bool wide = large && section == 2;
        std::optional<uint64_t> length;
        if (wide) {
            length = BE64(reader, p);
        } else if (const auto narrow = reader.BE32(p)) {
            length = *narrow;
        }
        if (!length) return std::nullopt;
        const auto next = Advance(reader, p + (wide ? 8 : 4), *length);
        if (!next) return std::nullopt;
        p = *next;
    }
    const auto compression = reader.BE16(p);
    if (!compression) return std::nullopt;
    p += 2;

    // 16-bit channels times 32-bit heights: held in 64 bits.
    const uint64_t rows = channels * height;
    if (*compression == CompressionRaw) {
        // Rows are padded to whole bytes (1-bit images).
        const uint64_t rowBytes = (width * depth + 7) / 8;
        if (rowBytes > reader.Limit() || (rows != 0 && rowBytes > reader.Limit() / rows)) return reader.Limit();
        const auto end = Advance(reader, p, rows * rowBytes);
        return end ? *end : reader.Limit();
    }
    if (*compression != CompressionRle) return std::nullopt;
    // One byte count per row of every channel, read one by one while they lie within the bound.
    const uint64_t entry = large ? 4 : 2;
    if (rows > (reader.Limit() - p) / entry) return reader.Limit();
    uint64_t data = 0;
    for (uint64_t row = 0; row < rows; ++row) {
        std::optional<uint32_t> count;
        if (large) {
            count = reader.BE32(p);
        } else if (const auto narrow = reader.BE16(p)) {
            count = *narrow;
        }
        if (!count) return reader.Limit();
        data += *count;
        p += entry;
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
