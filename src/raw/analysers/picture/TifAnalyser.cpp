#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

constexpr uint16_t TagStripOffsets = 273;
constexpr uint16_t TagStripByteCounts = 279;
constexpr uint16_t TagFreeOffsets = 288;
constexpr uint16_t TagFreeByteCounts = 289;
constexpr uint16_t TagTileOffsets = 324;
constexpr uint16_t TagTileByteCounts = 325;
constexpr uint16_t TagSubIfds = 330;
constexpr uint16_t TagJpegOffset = 513;
constexpr uint16_t TagJpegLength = 514;
constexpr uint16_t TagExifIfd = 34665;
constexpr uint16_t TagGpsIfd = 34853;
constexpr uint16_t TagInteropIfd = 40965;

constexpr uint16_t TypeShort = 3;
constexpr uint16_t TypeLong = 4;
constexpr uint16_t TypeIfd = 13;

constexpr uint32_t MaxIfdEntries = 512;
// Far more IFDs than a camera file or a long multi-page fax has; a chain or tree beyond this is damage.
constexpr size_t MaxIfds = 4096;
// Far more strips or tiles than any real file has; bounds what a hostile count can make us walk.
constexpr uint32_t MaxArray = 1u << 20;

bool IsLittleEndianTiff(const uint8_t* p) { return std::memcmp(p, "II\x2A\x00", 4) == 0; }
bool IsBigEndianTiff(const uint8_t* p) { return std::memcmp(p, "MM\x00\x2A", 4) == 0; }

// Bytes per value of a field type, 0 for a type this walk does not know (such entries are skipped).
uint64_t TypeBytes(uint16_t type) {
    static constexpr uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < std::size(sizes) ? sizes[type] : 0;
}

struct IfdEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint64_t data;  // where the values lie: inside the entry, or at the offset it holds
};

// Offsets of one array tag (strips, tiles, free blocks) waiting for the counts of its partner tag.
struct DataArrays {
    std::optional<IfdEntry> offsets, counts;
};

class TiffWalk {
public:
    TiffWalk(CRawByteReader& reader, ByteOrder order) : m_reader(reader), m_order(order) {}

    // The end of the furthest byte any IFD reaches, or 0 when the structure does not hold together.
    uint64_t Run() {
        const auto first = m_reader.U32(4, m_order);
        if (!first || *first < 8) return 0;
        m_pending.push_back(*first);
        bool firstIfd = true;
        while (!m_pending.empty()) {
            const uint64_t at = m_pending.back();
            m_pending.pop_back();
            if (m_visited.count(at)) continue;
            if (m_visited.size() >= MaxIfds) return 0;
            m_visited.insert(at);
            // The first IFD must be sound; a later one that is not (a stray pointer) is left out.
            if (!Ifd(at) && firstIfd) return 0;
            if (m_failed) return 0;
            firstIfd = false;
        }
        return m_hasImage ? m_end : 0;
    }

private:
    std::optional<uint32_t> Value(uint64_t at, uint16_t type) {
        if (type == TypeShort) {
            const auto v = m_reader.U16(at, m_order);
            if (!v) return std::nullopt;
            return *v;
        }
        return m_reader.U32(at, m_order);
    }

    // A byte range the file holds; one that starts beyond what may be read means damage.
    void Reach(uint64_t offset, uint64_t length) {
        if (length == 0) return;
        if (offset >= m_reader.Limit()) {
            m_failed = true;
            return;
        }
        m_end = std::max(m_end, offset + length);
    }

    bool Ifd(uint64_t at) {
        const auto count = m_reader.U16(at, m_order);
        if (!count || *count == 0 || *count > MaxIfdEntries) return false;
        const uint64_t entriesEnd = at + 2 + uint64_t{*count} * 12;
        const auto next = m_reader.U32(entriesEnd, m_order);
        if (!next) return false;
        std::vector<IfdEntry> entries;
        entries.reserve(*count);
        size_t unknown = 0;
        for (uint32_t i = 0; i < *count; ++i) {
            const uint64_t e = at + 2 + uint64_t{i} * 12;
            const auto tag = m_reader.U16(e, m_order);
            const auto type = m_reader.U16(e + 2, m_order);
            const auto n = m_reader.U32(e + 4, m_order);
            const auto value = m_reader.U32(e + 8, m_order);
            if (!tag || !type || !n || !value) return false;
            const uint64_t width = TypeBytes(*type);
            if (width == 0) {
                ++unknown;
                continue;
            }
            const uint64_t bytes = width * *n;
            entries.push_back({*tag, *type, *n, bytes > 4 ? uint64_t{*value} : e + 8});
        }
        // Random bytes rarely carry known field types; an IFD mostly of unknown ones is not an IFD.
        if (unknown * 2 > *count) return false;

        Reach(at, entriesEnd + 4 - at);
        DataArrays strips, tiles, free;
        std::optional<uint32_t> jpegOffset, jpegLength;
        for (const IfdEntry& e : entries) {
            Reach(e.data, TypeBytes(e.type) * e.count);
            switch (e.tag) {
                case TagStripOffsets: strips.offsets = e; break;
                case TagStripByteCounts: strips.counts = e; break;
                case TagTileOffsets: tiles.offsets = e; break;
                case TagTileByteCounts: tiles.counts = e; break;
                case TagFreeOffsets: free.offsets = e; break;
                case TagFreeByteCounts: free.counts = e; break;
                case TagJpegOffset: jpegOffset = Single(e); break;
                case TagJpegLength: jpegLength = Single(e); break;
                case TagSubIfds: Follow(e); break;
                case TagExifIfd:
                case TagGpsIfd:
                case TagInteropIfd: Follow(e); break;
                default: break;
            }
        }
        if (m_failed) return true;
        for (DataArrays* arrays : {&strips, &tiles, &free}) {
            if (!arrays->offsets || !arrays->counts) continue;
            if (!Pairs(*arrays->offsets, *arrays->counts)) return true;
            if (arrays != &free) m_hasImage = true;
        }
        if (jpegOffset && jpegLength && *jpegLength != 0) {
            Reach(*jpegOffset, *jpegLength);
            m_hasImage = true;
        }
        // The chain goes on from every IFD of it; a next offset that cannot be an IFD ends it.
        if (*next >= 8 && *next < m_reader.Limit()) m_pending.push_back(*next);
        return true;
    }

    std::optional<uint32_t> Single(const IfdEntry& e) {
        if (e.count != 1 || (e.type != TypeShort && e.type != TypeLong)) return std::nullopt;
        return Value(e.data, e.type);
    }

    // Child IFDs; pointers that lead outside what may be read are not followed.
    void Follow(const IfdEntry& e) {
        if (e.type != TypeLong && e.type != TypeIfd) return;
        const uint32_t n = std::min<uint32_t>(e.count, MaxIfds);
        for (uint32_t i = 0; i < n; ++i) {
            const auto child = m_reader.U32(e.data + uint64_t{i} * 4, m_order);
            if (!child) return;
            if (*child >= 8 && *child < m_reader.Limit()) m_pending.push_back(*child);
        }
    }

    // The i-th offset with the i-th count, read one by one; an array longer than the file can hold is damage.
    bool Pairs(const IfdEntry& offsets, const IfdEntry& counts) {
        for (const IfdEntry* e : {&offsets, &counts}) {
            if ((e->type != TypeShort && e->type != TypeLong) || e->count > MaxArray) {
                m_failed = true;
                return false;
            }
        }
        const uint64_t n = std::min(offsets.count, counts.count);
        for (uint64_t i = 0; i < n; ++i) {
            const auto offset = Value(offsets.data + i * TypeBytes(offsets.type), offsets.type);
            const auto length = Value(counts.data + i * TypeBytes(counts.type), counts.type);
            if (!offset || !length) {
                m_failed = true;
                return false;
            }
            Reach(*offset, *length);
            if (m_failed) return false;
        }
        return true;
    }

    CRawByteReader& m_reader;
    ByteOrder m_order;
    std::vector<uint64_t> m_pending;
    std::set<uint64_t> m_visited;
    uint64_t m_end = 0;
    bool m_hasImage = false;
    bool m_failed = false;
};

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
    info.size = picture::ClampToDevice(TiffWalk(reader, order).Run(), reader);
    return 1;
}

}  // namespace quarra
