#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

constexpr uint16_t TagBitsPerSample = 258;
constexpr uint16_t TagMake = 271;
constexpr uint16_t TagModel = 272;
constexpr uint16_t TagStripOffsets = 273;
constexpr uint16_t TagStripByteCounts = 279;
constexpr uint16_t TypeShort = 3;
constexpr uint32_t MaxIfdEntries = 512;
// Far more strips than any real file has; bounds what a hostile count can make us hold.
constexpr uint32_t MaxStrips = 1u << 20;

bool IsLittleEndianTiff(const uint8_t* p) { return std::memcmp(p, "II\x2A\x00", 4) == 0; }
bool IsBigEndianTiff(const uint8_t* p) { return std::memcmp(p, "MM\x00\x2A", 4) == 0; }

struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // the value itself, or the offset of the values when they do not fit in 4 bytes
    uint64_t at;     // offset of the entry
};

class TiffReader {
public:
    TiffReader(CRawByteReader& reader, ByteOrder order) : m_reader(reader), m_order(order) {}

    // A SHORT or LONG value widened to 32 bits.
    std::optional<uint32_t> Value(uint64_t at, uint64_t width) {
        if (width == 2) {
            const auto v = m_reader.U16(at, m_order);
            if (!v) return std::nullopt;
            return *v;
        }
        return m_reader.U32(at, m_order);
    }

    std::optional<IfdEntry> Entry(uint64_t at) {
        const auto tag = m_reader.U16(at, m_order);
        const auto type = m_reader.U16(at + 2, m_order);
        const auto count = m_reader.U32(at + 4, m_order);
        const auto value = m_reader.U32(at + 8, m_order);
        if (!tag || !type || !count || !value) return std::nullopt;
        return IfdEntry{*tag, *type, *count, *value, at};
    }

    // The strip values of a tag, read one by one; an array that cannot lie within the readable
    // bytes is refused before anything is stored for it.
    std::optional<std::vector<uint32_t>> Values(const IfdEntry& e) {
        const uint64_t width = e.type == TypeShort ? 2 : 4;
        if (e.count == 1) {
            const auto v = Value(e.at + 8, width);
            if (!v) return std::nullopt;
            return std::vector<uint32_t>{*v};
        }
        if (e.count == 0) return std::vector<uint32_t>{};
        if (e.count > MaxStrips) return std::nullopt;
        if (e.count * width > 4) {
            const uint64_t limit = m_reader.Limit();
            if (e.value > limit || e.count * width > limit - e.value) return std::nullopt;
        }
        const uint64_t base = e.count * width > 4 ? e.value : e.at + 8;
        std::vector<uint32_t> values;
        values.reserve(e.count);
        for (uint64_t i = 0; i < e.count; ++i) {
            const uint64_t at = base + i * width;
            const auto v = Value(at, width);
            if (!v) return std::nullopt;
            values.push_back(*v);
        }
        return values;
    }

    // Data that a tag points at must be there, although its value is not used.
    bool PointedDataReadable(const IfdEntry& e, uint64_t fieldBytes) {
        if (fieldBytes <= 4) return true;  // held in the entry itself
        return m_reader.At(e.value, static_cast<size_t>(std::min<uint64_t>(fieldBytes, 64))) != nullptr;
    }

private:
    CRawByteReader& m_reader;
    ByteOrder m_order;
};

// The file's end as its first IFD's strips place it, or 0.
uint64_t SizeFromStrips(CRawByteReader& reader, ByteOrder order) {
    TiffReader tiff(reader, order);
    const auto ifd = reader.U32(4, order);
    if (!ifd || *ifd > reader.Limit()) return 0;
    const auto entryCount = reader.U16(*ifd, order);
    if (!entryCount || *entryCount > MaxIfdEntries) return 0;

    std::vector<uint32_t> offsets, counts;
    bool haveCounts = false;
    for (uint32_t i = 0; i < *entryCount; ++i) {
        const auto e = tiff.Entry(*ifd + 2 + uint64_t{i} * 12);
        if (!e) return 0;
        if (e->tag == TagStripOffsets || e->tag == TagStripByteCounts) {
            auto values = tiff.Values(*e);
            if (!values) return 0;
            (e->tag == TagStripOffsets ? offsets : counts) = std::move(*values);
            haveCounts = haveCounts || e->tag == TagStripByteCounts;
        } else if (e->tag == TagMake || e->tag == TagModel) {
            if (!tiff.PointedDataReadable(*e, e->count)) return 0;
        } else if (e->tag == TagBitsPerSample && e->type == TypeShort && e->count != 1) {
            if (!tiff.PointedDataReadable(*e, uint64_t{e->count} * 2)) return 0;
        }
    }
    if (!haveCounts) return 0;
    uint64_t lastEnd = 0, total = 0;
    for (size_t i = 0; i < counts.size(); ++i) {
        total += counts[i];
        // A strip without an offset adds its bytes but places nothing.
        if (i < offsets.size()) lastEnd = std::max(lastEnd, uint64_t{offsets[i]} + counts[i]);
    }
    return std::max(lastEnd, total);
}

}  // namespace

int FileTIFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!IsLittleEndianTiff(s) && !IsBigEndianTiff(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileTIFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    std::array<uint8_t, SectorSize> first{};
    if (!device.ReadSectors(first.data(), info.startSector, 1)) return 0;
    if (!IsLittleEndianTiff(first.data()) && !IsBigEndianTiff(first.data())) return 1;
    const ByteOrder order = IsBigEndianTiff(first.data()) ? ByteOrder::Big : ByteOrder::Little;
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    info.size = picture::ClampToDevice(SizeFromStrips(reader, order), reader);
    return 1;
}

}  // namespace quarra
