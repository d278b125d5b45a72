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
constexpr uint16_t TagTileOffsets = 324;
constexpr uint16_t TagTileByteCounts = 325;
constexpr uint16_t TagSubIfds = 330;
constexpr uint16_t TagJpegOffset = 513;
constexpr uint16_t TagJpegLength = 514;
constexpr uint16_t TagExifIfd = 34665;
constexpr uint16_t TagGpsIfd = 34853;
constexpr uint16_t TagInteroperabilityIfd = 40965;
constexpr uint16_t TypeShort = 3;
constexpr uint32_t MaxIfdEntries = 512;
// Far more strips than any real file has; bounds what a hostile count can make us hold.
constexpr uint32_t MaxStrips = 1u << 20;
// Bounds of the walk over every IFD: camera files have a handful.
constexpr size_t MaxIfds = 64;
constexpr uint64_t MaxValuesRead = uint64_t{4} << 20;

// Bytes of one value of a TIFF field type; 0 for types this reader does not know.
uint64_t FieldTypeBytes(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                   // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4;  // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;          // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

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

// The file's end as its first IFD's strips place it: 0 without strip byte counts, nothing when the
// first IFD cannot be read whole.
std::optional<uint64_t> SizeFromStrips(CRawByteReader& reader, ByteOrder order) {
    TiffReader tiff(reader, order);
    const auto ifd = reader.U32(4, order);
    if (!ifd || *ifd > reader.Limit()) return std::nullopt;
    const auto entryCount = reader.U16(*ifd, order);
    if (!entryCount || *entryCount > MaxIfdEntries) return std::nullopt;

    std::vector<uint32_t> offsets, counts;
    bool haveCounts = false;
    for (uint32_t i = 0; i < *entryCount; ++i) {
        const auto e = tiff.Entry(*ifd + 2 + uint64_t{i} * 12);
        if (!e) return std::nullopt;
        if (e->tag == TagStripOffsets || e->tag == TagStripByteCounts) {
            auto values = tiff.Values(*e);
            if (!values) return std::nullopt;
            (e->tag == TagStripOffsets ? offsets : counts) = std::move(*values);
            haveCounts = haveCounts || e->tag == TagStripByteCounts;
        } else if (e->tag == TagMake || e->tag == TagModel) {
            if (!tiff.PointedDataReadable(*e, e->count)) return std::nullopt;
        } else if (e->tag == TagBitsPerSample && e->type == TypeShort && e->count != 1) {
            if (!tiff.PointedDataReadable(*e, uint64_t{e->count} * 2)) return std::nullopt;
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

struct StructureEnd {
    uint64_t end = 0;
    bool placesImageData = false;  // strips, tiles or a JPEG thumbnail with their sizes
};

// The end of everything the file's IFDs place: every IFD of the chain and the ones they point at
// (sub-images, Exif, GPS), their values stored outside the entries, strips, tiles and the JPEG
// thumbnail. Writers put IFDs after the image data and camera raws keep the main image in a later
// IFD or a sub-IFD, so the first IFD's strips alone would cut such files short. Whatever lies past
// the readable bytes is left out; a damaged IFD ends only its own part of the walk.
StructureEnd WalkIfds(CRawByteReader& reader, ByteOrder order, uint32_t firstIfd) {
    TiffReader tiff(reader, order);
    const uint64_t limit = reader.Limit();
    StructureEnd result;
    auto place = [&](uint64_t offset, uint64_t length) {
        if (offset <= limit && length <= limit - offset) result.end = std::max(result.end, offset + length);
    };
    auto placePairs = [&](const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& counts) {
        for (size_t i = 0; i < std::min(offsets.size(), counts.size()); ++i) {
            place(offsets[i], counts[i]);
            result.placesImageData = true;
        }
    };
    uint64_t budget = MaxValuesRead;
    std::vector<uint32_t> pending{firstIfd}, visited;
    while (!pending.empty() && visited.size() < MaxIfds) {
        const uint32_t ifd = pending.back();
        pending.pop_back();
        if (ifd < 8 || ifd > limit || std::find(visited.begin(), visited.end(), ifd) != visited.end()) continue;
        visited.push_back(ifd);
        const auto entryCount = reader.U16(ifd, order);
        if (!entryCount || *entryCount > MaxIfdEntries) continue;
        const uint64_t entriesBytes = 2 + uint64_t{*entryCount} * 12;
        const auto next = reader.U32(ifd + entriesBytes, order);
        if (!next) continue;
        place(ifd, entriesBytes + 4);

        std::vector<uint32_t> stripOffsets, stripCounts, tileOffsets, tileCounts;
        std::optional<uint32_t> jpegOffset, jpegLength;
        for (uint32_t i = 0; i < *entryCount; ++i) {
            const auto e = tiff.Entry(ifd + 2 + uint64_t{i} * 12);
            if (!e) break;
            const uint64_t bytes = FieldTypeBytes(e->type) * e->count;
            if (bytes > 4) place(e->value, bytes);
            std::vector<uint32_t>* list = nullptr;
            switch (e->tag) {
                case TagStripOffsets: list = &stripOffsets; break;
                case TagStripByteCounts: list = &stripCounts; break;
                case TagTileOffsets: list = &tileOffsets; break;
                case TagTileByteCounts: list = &tileCounts; break;
                case TagSubIfds: case TagExifIfd: case TagGpsIfd: case TagInteroperabilityIfd: list = &pending; break;
                case TagJpegOffset: jpegOffset = e->value; break;
                case TagJpegLength: jpegLength = e->value; break;
                default: break;
            }
            if (!list || e->count > budget) continue;
            budget -= e->count;
            if (auto values = tiff.Values(*e)) list->insert(list->end(), values->begin(), values->end());
        }
        placePairs(stripOffsets, stripCounts);
        placePairs(tileOffsets, tileCounts);
        if (jpegOffset && jpegLength) placePairs({*jpegOffset}, {*jpegLength});
        if (*next != 0) pending.push_back(*next);
    }
    return result;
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
    // The first IFD decides whether the file is sound; the walk over all of them finds where it ends.
    const std::optional<uint64_t> strips = SizeFromStrips(reader, order);
    uint64_t size = strips.value_or(0);
    if (strips) {
        const StructureEnd walked = WalkIfds(reader, order, *reader.U32(4, order));
        if (size > 0 || walked.placesImageData) size = std::max(size, walked.end);
    }
    info.size = picture::ClampToDevice(size, reader);
    return 1;
}

}  // namespace quarra
