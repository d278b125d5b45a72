#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
constexpr uint16_t TagCompression = 259;
constexpr uint16_t TagPhotometric = 262;
constexpr uint16_t TagMake = 271;
constexpr uint16_t TagModel = 272;
constexpr uint16_t TagMakerNote = 37500;
constexpr uint16_t TagLeafData = 34310;
constexpr uint16_t TagDngVersion = 50706;
constexpr uint16_t TagDngPrivateData = 50740;  // Sony's SR2Private IFD in ARW and SR2 files
constexpr uint16_t TagSr2SubIfdOffset = 0x7200;
constexpr uint16_t TagSr2SubIfdLength = 0x7201;

constexpr uint16_t TypeByte = 1;
constexpr uint16_t TypeAscii = 2;
constexpr uint16_t TypeShort = 3;
constexpr uint16_t TypeLong = 4;
constexpr uint16_t TypeUndefined = 7;
constexpr uint16_t TypeIfd = 13;

constexpr uint32_t MaxIfdEntries = 512;
// Far more IFDs than a camera file or a long multi-page fax has; a chain or tree beyond this is damage.
constexpr size_t MaxIfds = 4096;
// Far more strips or tiles than any real file has; bounds what a hostile count can make us walk.
constexpr uint32_t MaxArray = 1u << 20;

bool IsLittleEndianTiff(const uint8_t* p) { return std::memcmp(p, "II\x2A\x00", 4) == 0; }
bool IsBigEndianTiff(const uint8_t* p) { return std::memcmp(p, "MM\x00\x2A", 4) == 0; }

// Camera raw files on the TIFF container; those with a header of their own are known from it, the others
// from their make and their own tags once the walk has read them.
enum RawTypeId : int {
    TypeCR2 = 71, TypeNEF = 74, TypeNRW = 75, TypeARW = 76, TypeSR2 = 77, TypeDNG = 78, TypeORF = 79,
    TypeRW2 = 80, TypePEF = 82, TypeSRW = 83, TypeIIQ = 86, Type3FR = 87, TypeERF = 88, TypeKDC = 89, TypeMOS = 90,
};

// The TIFF header variants: byte order, and the type the signature alone proves (0 when the tags decide).
struct TiffHeader {
    ByteOrder order;
    int typeId;
};

std::optional<TiffHeader> ReadTiffHeader(const uint8_t* p) {
    if (IsLittleEndianTiff(p)) {
        // Canon's "CR" and its major version behind the header.
        if (p[8] == 'C' && p[9] == 'R' && p[10] == 2) return TiffHeader{ByteOrder::Little, TypeCR2};
        return TiffHeader{ByteOrder::Little, 0};
    }
    if (IsBigEndianTiff(p)) return TiffHeader{ByteOrder::Big, 0};
    if (std::memcmp(p, "IIRO\x08\x00\x00\x00", 8) == 0 || std::memcmp(p, "IIRS\x08\x00\x00\x00", 8) == 0)
        return TiffHeader{ByteOrder::Little, TypeORF};
    if (std::memcmp(p, "MMOR\x00\x00\x00\x08", 8) == 0) return TiffHeader{ByteOrder::Big, TypeORF};
    if (std::memcmp(p, "IIU\x00", 4) == 0 && Le32Unchecked(p + 4) >= 8) return TiffHeader{ByteOrder::Little, TypeRW2};
    return std::nullopt;
}

// Makers spell their names in either case over the years.
bool StartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < prefix.size(); ++i)
        if (upper(text[i]) != upper(prefix[i])) return false;
    return true;
}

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
    bool outOfLine;
};

// What an IFD is to the file: its place decides which of its tags mean something and how offsets count.
enum class IfdRole : uint8_t { Main, SonyPrivate, MakerNote };

struct PendingIfd {
    uint64_t at;    // file offset of the entry count
    uint64_t base;  // added to every offset the IFD holds (maker notes that count from their own start)
    ByteOrder order;
    IfdRole role;
    bool first = false;
};

// Offsets of one array tag (strips, tiles, free blocks) waiting for the counts of its partner tag.
struct DataArrays {
    std::optional<IfdEntry> offsets, counts;
};

class TiffWalk {
public:
    // Image data at or past trustEnd is not believed: another file's header lies there.
    TiffWalk(CRawByteReader& reader, ByteOrder order, uint64_t trustEnd = UINT64_MAX)
        : m_reader(reader), m_order(order), m_trustEnd(trustEnd) {}

    // The end of the furthest byte any IFD reaches, or 0 when the structure does not hold together.
    // Image data that lies beyond the device or the trusted range is left out (Distrusted()), not
    // taken as the file's end.
    uint64_t Run() {
        const auto first = m_reader.U32(4, m_order);
        if (!first || *first < 8) return 0;
        m_pending.push_back({*first, 0, m_order, IfdRole::Main, true});
        while (!m_pending.empty()) {
            const PendingIfd ifd = m_pending.back();
            m_pending.pop_back();
            if (m_visited.count(ifd.at)) continue;
            if (m_visited.size() >= MaxIfds) return 0;
            m_visited.insert(ifd.at);
            // The first IFD must be sound; a later one that is not (a stray pointer) is left out.
            if (!Ifd(ifd) && ifd.first) return 0;
            if (m_failed) return 0;
        }
        return m_hasImage || m_distrusted ? m_end : 0;
    }

    uint64_t End() const { return m_end; }
    bool Distrusted() const { return m_distrusted; }
    // Where the structure places data another file may start with: previews, JPEG strips and tiles,
    // blobs an IFD points at.
    const std::set<uint64_t>& Placed() const { return m_placed; }

    // Phase One keeps its raw data in a directory of its own behind the TIFF header: offsets from byte 8,
    // entries of {tag, format, size, value or offset}. False when the directory is there but damaged.
    bool PhaseOne() {
        const uint8_t* p = m_reader.At(8, 8);
        if (!p || std::memcmp(p, "IIIICwaR", 8) != 0) return true;
        const auto dirOffset = m_reader.U32(16, ByteOrder::Little);
        if (!dirOffset) return false;
        const uint64_t dir = 8 + uint64_t{*dirOffset};
        const auto count = m_reader.U32(dir, ByteOrder::Little);
        if (!count || *count == 0 || *count > MaxIfdEntries * 8) return false;
        for (uint32_t i = 0; i < *count; ++i) {
            const uint64_t e = dir + 8 + uint64_t{i} * 16;
            const auto size = m_reader.U32(e + 8, ByteOrder::Little);
            const auto value = m_reader.U32(e + 12, ByteOrder::Little);
            if (!size || !value) return false;
            if (*size > 4) Reach(8 + uint64_t{*value}, *size);
        }
        Reach(dir, 8 + uint64_t{*count} * 16);
        m_phaseOne = true;
        return !m_failed;
    }

    // The raw type the make and the tags tell, for a file whose header did not; TIFF when nothing does.
    int RawType() const {
        if (m_phaseOne) return TypeIIQ;
        if (m_dng) return TypeDNG;
        // A make alone is no raw file: converters copy it into the TIFFs they write. Raw files carry
        // sensor data (a colour-filter array, a maker's own compression) or a maker's private block.
        if (!m_rawSign) return FileTIFAnalyser().GetTypeId();
        const std::string_view make = m_make, model = m_model;
        if (StartsWith(make, "NIKON")) return m_ifd0JpegThumb && m_ifd0JpegCompressed ? TypeNRW : TypeNEF;
        if (StartsWith(make, "SONY")) return StartsWith(model, "DSC-R1") ? TypeSR2 : TypeARW;
        if (StartsWith(make, "PENTAX") || (StartsWith(make, "RICOH") && StartsWith(model, "PENTAX"))) return TypePEF;
        if (StartsWith(make, "SAMSUNG")) return TypeSRW;
        if (StartsWith(make, "Phase One")) return TypeIIQ;
        if (StartsWith(make, "Hasselblad")) return Type3FR;
        if (StartsWith(make, "SEIKO EPSON")) return TypeERF;
        if (StartsWith(make, "EASTMAN KODAK") || StartsWith(make, "KODAK")) return TypeKDC;
        if (StartsWith(make, "Leaf") || m_leaf) return TypeMOS;
        return FileTIFAnalyser().GetTypeId();
    }

private:
    std::optional<uint32_t> Value(uint64_t at, uint16_t type, ByteOrder order) {
        if (type == TypeShort) {
            const auto v = m_reader.U16(at, order);
            if (!v) return std::nullopt;
            return *v;
        }
        return m_reader.U32(at, order);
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
    // Image data: a range that starts beyond the device, or runs into what another file holds, is an
    // offset this walk does not believe. False then.
    bool ReachData(uint64_t offset, uint64_t length, bool jpeg) {
        if (length == 0) return true;
        if (offset >= m_reader.Limit() || offset >= m_trustEnd || length > m_trustEnd - offset) {
            m_distrusted = true;
            return false;
        }
        m_end = std::max(m_end, offset + length);
        if (jpeg) m_placed.insert(offset);
        return true;
    }
    // A range named inside a maker note, whose layout the maker may change at will: one that does not fit
    // is left out rather than taken for damage of the file.
    void ReachSoft(uint64_t offset, uint64_t length) {
        if (length == 0 || offset >= m_reader.Limit() || length > m_reader.Limit() - offset) return;
        if (offset >= m_trustEnd || length > m_trustEnd - offset) {
            m_distrusted = true;
            return;
        }
        m_end = std::max(m_end, offset + length);
        m_placed.insert(offset);
    }

    // The first bytes of an ASCII value, up to its terminator.
    std::string Text(const IfdEntry& e) {
        if (e.type != TypeAscii || e.count == 0) return {};
        const size_t length = std::min<size_t>(e.count, 64);
        const uint8_t* p = m_reader.At(e.data, length);
        if (!p) return {};
        std::string text(reinterpret_cast<const char*>(p), length);
        return text.substr(0, text.find('\0'));
    }

    bool Ifd(const PendingIfd& ifd) {
        const ByteOrder order = ifd.order;
        const uint64_t at = ifd.at;
        const auto count = m_reader.U16(at, order);
        if (!count || *count == 0 || *count > MaxIfdEntries) return false;
        const uint64_t entriesEnd = at + 2 + uint64_t{*count} * 12;
        const auto next = m_reader.U32(entriesEnd, order);
        if (!next) return false;
        std::vector<IfdEntry> entries;
        entries.reserve(*count);
        size_t unknown = 0;
        for (uint32_t i = 0; i < *count; ++i) {
            const uint64_t e = at + 2 + uint64_t{i} * 12;
            const auto tag = m_reader.U16(e, order);
            const auto type = m_reader.U16(e + 2, order);
            const auto n = m_reader.U32(e + 4, order);
            const auto value = m_reader.U32(e + 8, order);
            if (!tag || !type || !n || !value) return false;
            const uint64_t width = TypeBytes(*type);
            if (width == 0) {
                ++unknown;
                continue;
            }
            const uint64_t bytes = width * *n;
            entries.push_back({*tag, *type, *n, bytes > 4 ? ifd.base + *value : e + 8, bytes > 4});
        }
        // Random bytes rarely carry known field types; an IFD mostly of unknown ones is not an IFD.
        if (unknown * 2 > *count) return false;
        if (ifd.role != IfdRole::Main) return OtherIfd(ifd, entries);

        Reach(at, entriesEnd + 4 - at);
        DataArrays strips, tiles, free;
        std::optional<uint32_t> jpegOffset, jpegLength;
        std::optional<IfdEntry> makerNote, sonyPrivate;
        bool jpegData = false;
        for (const IfdEntry& e : entries) {
            Reach(e.data, TypeBytes(e.type) * e.count);
            if (e.outOfLine && (e.type == TypeUndefined || e.type == TypeByte)) m_placed.insert(e.data);
            switch (e.tag) {
                case TagStripOffsets: strips.offsets = e; break;
                case TagStripByteCounts: strips.counts = e; break;
                case TagTileOffsets: tiles.offsets = e; break;
                case TagTileByteCounts: tiles.counts = e; break;
                case TagFreeOffsets: free.offsets = e; break;
                case TagFreeByteCounts: free.counts = e; break;
                case TagJpegOffset: jpegOffset = Single(e, order); break;
                case TagJpegLength: jpegLength = Single(e, order); break;
                case TagSubIfds: Follow(e, order); break;
                case TagExifIfd:
                case TagGpsIfd:
                case TagInteropIfd: Follow(e, order); break;
                case TagMakerNote: makerNote = e; break;
                case TagDngVersion: m_dng = true; break;
                case TagLeafData: m_leaf = m_rawSign = true; break;
                case TagDngPrivateData: sonyPrivate = e; break;
                case TagCompression: jpegData = NoteCompression(e, order, ifd.first); break;
                case TagPhotometric: NotePhotometric(e, order); break;
                case TagMake:
                    if (ifd.first) m_make = Text(e);
                    break;
                case TagModel:
                    if (ifd.first) m_model = Text(e);
                    break;
                default: break;
            }
        }
        if (m_failed) return true;
        for (DataArrays* arrays : {&strips, &tiles, &free}) {
            if (!arrays->offsets || !arrays->counts) continue;
            const auto trusted = Pairs(*arrays->offsets, *arrays->counts, order, jpegData && arrays != &free);
            if (!trusted) return true;
            if (arrays != &free && *trusted) m_hasImage = true;
        }
        if (jpegOffset && jpegLength && *jpegLength != 0) {
            if (ReachData(*jpegOffset, *jpegLength, true)) m_hasImage = true;
            if (ifd.first) m_ifd0JpegThumb = true;
        }
        if (makerNote) MakerNote(*makerNote);
        if (sonyPrivate && ifd.first && StartsWith(m_make, "SONY")) SonyPrivate(*sonyPrivate, order);
        // The chain goes on from every IFD of it; a next offset that cannot be an IFD ends it.
        if (*next >= 8 && *next < m_reader.Limit()) m_pending.push_back({*next, 0, order, IfdRole::Main});
        return true;
    }

    // IFDs of a maker's own: only the ranges this walk knows are taken, softly, and their chains are not
    // followed (makers leave rubbish in the next-IFD field).
    bool OtherIfd(const PendingIfd& ifd, const std::vector<IfdEntry>& entries) {
        std::optional<uint32_t> sr2Offset, sr2Length, jpegOffset, jpegLength, pentaxStart, pentaxLength,
            olympusStart, olympusLength;
        const bool olympus = StartsWith(m_make, "OLYMPUS") || StartsWith(m_make, "OM Digital");
        const bool pentax = StartsWith(m_make, "PENTAX") || StartsWith(m_make, "RICOH");
        for (const IfdEntry& e : entries) {
            const auto single = Single(e, ifd.order);
            if (ifd.role == IfdRole::SonyPrivate) {
                if (e.tag == TagSr2SubIfdOffset) sr2Offset = single;
                if (e.tag == TagSr2SubIfdLength) sr2Length = single;
                continue;
            }
            if (e.tag == TagJpegOffset) jpegOffset = single;
            if (e.tag == TagJpegLength) jpegLength = single;
            if (StartsWith(m_make, "NIKON") && e.tag == 0x0011) MakerSubIfd(ifd, e);  // the preview IFD
            if (pentax && e.tag == 0x0003) pentaxLength = single;
            if (pentax && e.tag == 0x0004) pentaxStart = single;
            if (olympus) {
                // Equipment, camera settings, raw development, image processing and focus info.
                if (e.tag == 0x2010 || e.tag == 0x2020 || e.tag == 0x2030 || e.tag == 0x2031 || e.tag == 0x2040 ||
                    e.tag == 0x2050)
                    MakerSubIfd(ifd, e);
                if (e.tag == 0x0101) olympusStart = single;
                if (e.tag == 0x0102) olympusLength = single;
            }
        }
        if (sr2Offset && sr2Length) ReachSoft(*sr2Offset, *sr2Length);
        if (jpegOffset && jpegLength) ReachSoft(ifd.base + *jpegOffset, *jpegLength);
        if (pentaxStart && pentaxLength) ReachSoft(ifd.base + *pentaxStart, *pentaxLength);
        if (olympusStart && olympusLength) ReachSoft(ifd.base + *olympusStart, *olympusLength);
        return true;
    }

    // A maker note's sub-IFD: pointed at, or (Olympus) stored in place.
    void MakerSubIfd(const PendingIfd& parent, const IfdEntry& e) {
        uint64_t at = 0;
        if ((e.type == TypeLong || e.type == TypeIfd) && e.count == 1) {
            const auto v = m_reader.U32(e.data, parent.order);
            if (!v) return;
            at = parent.base + *v;
        } else if (e.type == TypeUndefined && e.count >= 6) {
            at = e.data;
        } else {
            return;
        }
        if (at >= 8 && at < m_reader.Limit()) m_pending.push_back({at, parent.base, parent.order, IfdRole::MakerNote});
    }

    // The maker notes that carry previews or further IFDs, by their headers: where their IFD starts, in
    // which byte order, and from where their offsets count.
    void MakerNote(const IfdEntry& e) {
        if (e.count < 16 || (e.type != TypeUndefined && e.type != TypeByte)) return;
        const uint8_t* p = m_reader.At(e.data, 18);
        if (!p) return;
        auto orderAt = [](const uint8_t* o) -> std::optional<ByteOrder> {
            if (o[0] == 'I' && o[1] == 'I') return ByteOrder::Little;
            if (o[0] == 'M' && o[1] == 'M') return ByteOrder::Big;
            return std::nullopt;
        };
        const uint64_t d = e.data;
        auto push = [&](uint64_t at, uint64_t base, ByteOrder order) {
            if (at >= 8 && at < m_reader.Limit()) m_pending.push_back({at, base, order, IfdRole::MakerNote});
        };
        if (std::memcmp(p, "Nikon\0\x02", 7) == 0) {
            // A TIFF header of its own at byte 10; offsets count from it.
            const uint8_t* inner = p + 10;
            const bool little = IsLittleEndianTiff(inner), big = IsBigEndianTiff(inner);
            if (!little && !big) return;
            const ByteOrder order = little ? ByteOrder::Little : ByteOrder::Big;
            push(d + 10 + U32Unchecked(inner + 4, order), d + 10, order);
        } else if (std::memcmp(p, "OLYMPUS\0", 8) == 0 || std::memcmp(p, "OM SYSTEM\0\0\0", 12) == 0) {
            const size_t header = p[0] == 'O' && p[1] == 'L' ? 8 : 12;
            if (const auto order = orderAt(p + header)) push(d + header + 4, d, *order);
        } else if (std::memcmp(p, "OLYMP\0", 6) == 0) {
            push(d + 8, 0, m_order);
        } else if (std::memcmp(p, "SONY DSC \0\0\0", 12) == 0 || std::memcmp(p, "SONY CAM \0\0\0", 12) == 0 ||
                   std::memcmp(p, "Panasonic\0\0\0", 12) == 0) {
            push(d + 12, 0, m_order);
        } else if (std::memcmp(p, "AOC\0", 4) == 0) {
            push(d + 6, 0, orderAt(p + 4).value_or(m_order));
        } else if (std::memcmp(p, "PENTAX \0", 8) == 0) {
            if (const auto order = orderAt(p + 8)) push(d + 10, d, *order);
        } else if (StartsWith(m_make, "Canon")) {
            push(d, 0, m_order);
        }
    }

    // Sony's private IFD (ARW, SR2): its offset in the DNG private-data tag.
    void SonyPrivate(const IfdEntry& e, ByteOrder order) {
        const bool pointer = ((e.type == TypeLong || e.type == TypeIfd) && e.count == 1) ||
                             ((e.type == TypeByte || e.type == TypeUndefined) && e.count == 4);
        if (!pointer) return;
        const auto at = m_reader.U32(e.data, order);
        if (at && *at >= 8 && *at < m_reader.Limit()) m_pending.push_back({*at, 0, order, IfdRole::SonyPrivate});
    }

    // True when the IFD's data are JPEG streams (old and new style, lossless, lossy DNG).
    bool NoteCompression(const IfdEntry& e, ByteOrder order, bool first) {
        const auto v = Single(e, order);
        if (!v) return false;
        if (first && *v == 6) m_ifd0JpegCompressed = true;
        // The makers' own raw codings: Sony, packed raw, Samsung, Nikon, Kodak, Pentax.
        constexpr uint32_t makers[] = {32767, 32769, 32770, 32772, 34713, 65000, 65535, 32867, 262};
        if (std::find(std::begin(makers), std::end(makers), *v) != std::end(makers)) m_rawSign = true;
        return *v == 6 || *v == 7 || *v == 34892;
    }

    void NotePhotometric(const IfdEntry& e, ByteOrder order) {
        const auto v = Single(e, order);
        // A colour-filter array or linear raw: sensor data.
        if (v && (*v == 32803 || *v == 34892)) m_rawSign = true;
    }

    std::optional<uint32_t> Single(const IfdEntry& e, ByteOrder order) {
        if (e.count != 1 || (e.type != TypeShort && e.type != TypeLong)) return std::nullopt;
        return Value(e.data, e.type, order);
    }

    // Child IFDs; pointers that lead outside what may be read are not followed.
    void Follow(const IfdEntry& e, ByteOrder order) {
        if (e.type != TypeLong && e.type != TypeIfd) return;
        const uint32_t n = std::min<uint32_t>(e.count, MaxIfds);
        for (uint32_t i = 0; i < n; ++i) {
            const auto child = m_reader.U32(e.data + uint64_t{i} * 4, order);
            if (!child) return;
            if (*child >= 8 && *child < m_reader.Limit()) m_pending.push_back({*child, 0, order, IfdRole::Main});
        }
    }

    // The i-th offset with the i-th count, read one by one; an array longer than the file can hold is damage.
    // How many of the ranges were believed; nothing on damage.
    std::optional<uint64_t> Pairs(const IfdEntry& offsets, const IfdEntry& counts, ByteOrder order, bool jpeg) {
        for (const IfdEntry* e : {&offsets, &counts}) {
            if ((e->type != TypeShort && e->type != TypeLong) || e->count > MaxArray) {
                m_failed = true;
                return std::nullopt;
            }
        }
        const uint64_t n = std::min(offsets.count, counts.count);
        uint64_t trusted = 0;
        for (uint64_t i = 0; i < n; ++i) {
            const auto offset = Value(offsets.data + i * TypeBytes(offsets.type), offsets.type, order);
            const auto length = Value(counts.data + i * TypeBytes(counts.type), counts.type, order);
            if (!offset || !length) {
                m_failed = true;
                return std::nullopt;
            }
            if (ReachData(*offset, *length, jpeg)) ++trusted;
        }
        return trusted;
    }

    CRawByteReader& m_reader;
    ByteOrder m_order;
    uint64_t m_trustEnd;
    std::vector<PendingIfd> m_pending;
    std::set<uint64_t> m_visited;
    uint64_t m_end = 0;
    bool m_hasImage = false;
    bool m_failed = false;
    bool m_distrusted = false;
    std::set<uint64_t> m_placed;
    std::string m_make, m_model;
    bool m_dng = false, m_leaf = false, m_rawSign = false, m_phaseOne = false, m_ifd0JpegThumb = false;
    bool m_ifd0JpegCompressed = false;  // Nikon's Coolpix raw files keep a JPEG thumbnail in IFD0
};

}  // namespace

int FileTIFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    const auto header = ReadTiffHeader(s);
    if (!header) return 0;
    info.typeId = header->typeId != 0 ? header->typeId : m_typeId;
    return 1;
}

namespace {

// The walk over the file at info's start, up to the device end; nothing when its header is not TIFF's.
struct SizedTiff {
    uint64_t size = 0;
    int typeId = 0;
    bool guessed = false;
    std::set<uint64_t> placed;
};

std::optional<SizedTiff> SizeTiff(const CRawFileInfo& info, IStorageDev& device, uint64_t trustEnd) {
    std::array<uint8_t, SectorSize> first{};
    if (!device.ReadSectors(first.data(), info.startSector, 1)) return std::nullopt;
    const auto header = ReadTiffHeader(first.data());
    if (!header) return std::nullopt;
    // The walk checks every offset it follows: a raw file of today's cameras may pass the carving bound.
    CRawByteReader reader(device, info.startSector);
    TiffWalk walk(reader, header->order, trustEnd);
    uint64_t end = walk.Run();
    if (end != 0 && header->typeId == 0 && header->order == ByteOrder::Little)
        end = walk.PhaseOne() ? walk.End() : 0;
    SizedTiff sized;
    sized.typeId = header->typeId != 0 ? header->typeId : walk.RawType();
    if (end != 0 && sized.typeId == TypeCR2) end = picture::CanonTrailerEnd(reader, end);
    sized.size = picture::ClampToDevice(end, reader);
    sized.guessed = sized.size != 0 && walk.Distrusted();
    sized.placed = walk.Placed();
    return sized;
}

}  // namespace

int FileTIFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    const auto sized = SizeTiff(info, device, UINT64_MAX);
    if (!sized) return 1;
    info.typeId = sized->typeId;
    info.size = sized->size;
    info.sizeGuessed = sized->guessed;
    return 1;
}

bool FileTIFAnalyser::PlacesFileAt(const CRawFileInfo& info, IStorageDev& device, uint64_t offset) {
    const auto sized = SizeTiff(info, device, UINT64_MAX);
    return sized && sized->placed.count(offset) != 0;
}

void FileTIFAnalyser::SizeBefore(CRawFileInfo& info, IStorageDev& device, uint64_t limit) {
    const auto sized = SizeTiff(info, device, limit);
    info.size = sized && sized->size != 0 ? std::min(sized->size, limit) : limit;
    info.sizeGuessed = true;
}

}  // namespace quarra
