/*
 * Reads the LDM configuration database of a dynamic disk and turns it into linked volume,
 * component, partition and disk records. ReadPrivateHeader locates the private header, and
 * ReadLdmDatabase reads the configuration area in one call. ParseLdmBlocks splits that area into
 * 128-byte VBLK blocks and joins records that span several blocks. BuildLdmDatabase parses each
 * record by its type and links the objects through their parent ids. IsVolumeComplete checks that
 * every link of a volume is present, and FindDiskById finds a disk by the identifier in its own
 * private header.
 */
#include "storage/LdmDatabase.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "storage/ByteView.h"

namespace quarra {
namespace {

// A record's first block holds a 24-byte header and 104 data bytes; each continuation block's data
// starts at byte 16 and holds 112. Both layouts fill a 128-byte block.
constexpr size_t kBlockSize = 128;
constexpr size_t kFirstBlockData = 104;
constexpr size_t kNextBlockData = 112;
constexpr size_t kRecordHeader = 24;
// Upper bound on the sectors read from the configuration area in one call.
constexpr uint64_t kMaxDatabaseSectors = 2048;

// Zero-terminated text of at most `limit` bytes.
std::string FixedText(const uint8_t* p, size_t field, size_t limit) {
    // At most min(field, limit) bytes are read: a 64-byte field with a limit of 40 gives at most
    // 40 characters even without a zero byte.
    const size_t n = std::min(field, limit);
    size_t len = 0;
    while (len < n && p[len] != 0) ++len;
    return std::string(reinterpret_cast<const char*>(p), len);
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded, so any other difference keeps two texts apart.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Reads the fields of one record's data. Variable fields that claim more than remains yield
// "invalid" and consume their length byte only; a fixed field past the end marks the record bad.
class RecordReader {
public:
    // Reading starts past the 24-byte record header. The reader holds a reference, so the record
    // must outlive it.
    explicit RecordReader(const LdmRecord& record) : m_data(record.bytes), m_pos(kRecordHeader) {}

    uint64_t Number() {
        if (!Need(1)) return kLdmInvalidNumber;
        const size_t len = m_data[m_pos++];
        // A length of 0 or above 64 is invalid as well and, like an overlong one, consumes only
        // the length byte, so the next field is read from the following byte.
        if (len == 0 || len > 64 || len > Remaining()) return kLdmInvalidNumber;
        // Only the last 8 bytes of a longer number are kept, the low-order end of a big-endian
        // value: a length of 10 reads bytes 2 to 9 of the field.
        const size_t keep = std::min<size_t>(len, 8);
        const uint64_t v = BeUnchecked(&m_data[m_pos + len - keep], keep);
        m_pos += len;
        return v;
    }
    std::string Text(size_t limit) {
        if (!Need(1)) return {};
        const size_t len = m_data[m_pos++];
        if (len == 0 || len > Remaining()) return {};
        // The whole field is consumed even when the kept text stops at the limit or at a zero
        // byte.
        std::string text = FixedText(&m_data[m_pos], len, limit);
        m_pos += len;
        return text;
    }
    uint64_t Fixed(size_t n) {
        if (!Need(n)) return 0;
        // A field wider than 8 bytes keeps only its first 8 bytes, while the position still
        // advances by n.
        const uint64_t v = BeUnchecked(&m_data[m_pos], std::min<size_t>(n, 8));
        m_pos += n;
        return v;
    }
    const uint8_t* Bytes(size_t n) {
        if (!Need(n)) return nullptr;
        const uint8_t* p = &m_data[m_pos];
        m_pos += n;
        return p;
    }
    void Skip(size_t n) {
        if (Need(n)) m_pos += n;
    }
    bool Ok() const { return m_ok; }

private:
    size_t Remaining() const { return m_data.size() - m_pos; }
    bool Need(size_t n) {
        // After an overrun the reader stays at the end with m_ok false, so every later read fails
        // and the record is rejected.
        if (!RangeFits(m_data.size(), m_pos, n)) {
            m_ok = false;
            m_pos = m_data.size();
            return false;
        }
        return true;
    }
    const std::vector<uint8_t>& m_data;
    size_t m_pos;
    bool m_ok = true;
};

bool ParseVolume(const LdmRecord& r, LdmVolume& v) {
    // The reads follow the record's field order. Every Skip and every discarded Text must stay in
    // place, or all later fields shift.
    RecordReader in(r);
    v.id = in.Number();
    v.name = in.Text(kLdmNameChars);
    in.Text(kLdmNameChars);  // type text
    in.Skip(1);
    in.Skip(14);  // state
    v.volumeType = uint8_t(in.Fixed(1));
    in.Skip(1 + 1 + 3 + 1);
    v.componentCount = in.Number();
    in.Skip(16);
    v.size = in.Number();
    in.Skip(4);
    v.partitionType = uint8_t(in.Fixed(1));
    // Without 16 bytes left, the guid keeps its previous value and the reader marks the record
    // bad.
    if (const uint8_t* g = in.Bytes(16)) std::memcpy(v.guid.data(), g, 16);
    return in.Ok();
}

bool ParseComponent(const LdmRecord& r, LdmComponent& c) {
    RecordReader in(r);
    c.id = in.Number();
    c.name = in.Text(kLdmNameChars);
    in.Text(15);  // state
    c.componentType = uint8_t(in.Fixed(1));
    in.Skip(4);
    c.partitionCount = in.Number();
    in.Skip(16);
    c.parentVolumeId = in.Number();
    return in.Ok();
}

bool ParsePartition(const LdmRecord& r, LdmPartition& p) {
    RecordReader in(r);
    p.id = in.Number();
    p.name = in.Text(kLdmNameChars);
    in.Skip(12);
    p.start = in.Fixed(8);
    p.volumeOffset = in.Fixed(8);
    p.size = in.Number();
    p.parentComponentId = in.Number();
    p.diskId = in.Number();
    // A column index is read only for these two flag values; otherwise it keeps its default. Only
    // its low 32 bits are kept, read as signed.
    if (r.flags == 0x08 || r.flags == 0x48) p.columnIndex = int32_t(uint32_t(in.Number()));
    return in.Ok();
}

bool ParseDisk(const LdmRecord& r, LdmDisk& d) {
    RecordReader in(r);
    d.id = in.Number();
    d.name = in.Text(kLdmNameChars);
    // One disk record kind carries its identifier as text, the other as 16 raw bytes turned into
    // the dashed hex text of LdmBinaryIdText.
    if (r.type == LdmRecordDisk) {
        d.identifier = in.Text(kLdmIdentifierChars);
    } else if (const uint8_t* id = in.Bytes(16)) {
        d.identifier = LdmBinaryIdText(id);
    }
    return in.Ok();
}

void JoinRecordBlocks(std::vector<LdmRecord>& records, const std::map<uint32_t, std::vector<const uint8_t*>>& next) {
    for (LdmRecord& r : records) {
        // Single-block records, and records whose data fits in the first block, are kept as they
        // are.
        if (r.blocks <= 1) continue;
        int64_t remaining = int64_t(r.dataSize) - int64_t(kFirstBlockData);
        if (remaining <= 0) continue;
        uint32_t expected = 1;
        size_t at = kBlockSize;
        auto it = next.find(r.group);
        if (it != next.end()) {
            // Continuation blocks are matched by number in stored order. A block out of sequence
            // is skipped and never revisited, so blocks stored as 2 then 1 leave the record
            // incomplete.
            for (const uint8_t* block : it->second) {
                if (remaining <= 0) break;
                if (BeUnchecked(block + 12, 2) != expected) continue;
                // Example: a dataSize of 300 leaves 196 after the first block. Block 1 copies 112
                // bytes to offset 128, then block 2 copies 84 to offset 240, ending at 324, the
                // full 300+24 buffer.
                const size_t piece = size_t(std::min<int64_t>(remaining, kNextBlockData));
                if (at + piece > r.bytes.size()) break;
                std::memcpy(&r.bytes[at], block + 16, piece);
                ++expected;
                at += piece;
                remaining -= int64_t(piece);
            }
        }
        // A record also fails when its data runs out before all its blocks are used, because
        // expected then stays below blocks.
        if (remaining > 0 || expected != r.blocks) r.type = 0;  // incomplete: dropped below
    }
    records.erase(std::remove_if(records.begin(), records.end(), [](const LdmRecord& r) { return r.type == 0; }),
                  records.end());
}

}  // namespace

bool ParsePrivateHeader(const uint8_t* sector, LdmPrivateHeader& header) {
    // The remaining fields are read at fixed offsets, numbers big-endian, with text cut at the
    // identifier and group-name limits.
    if (std::memcmp(sector, "PRIVHEAD", 8) != 0) return false;
    header.diskId = FixedText(sector + 0x30, 64, kLdmIdentifierChars);
    header.groupName = FixedText(sector + 0xF0, 32, kLdmGroupNameChars);
    header.logicalDiskStart = BeUnchecked(sector + 0x11B, 8);
    header.configStart = BeUnchecked(sector + 0x12B, 8);
    return true;
}

bool IsDynamicDisk(IStorageDev& disk) {
    std::array<uint8_t, SectorSize> s{};
    // The first test compares 64 bytes at offset 56 of sector 2 with the name in UTF-16LE,
    // zero-padded. The second looks for 0x42 in the type byte of any of the four MBR partition
    // entries in sector 0. A failed read of either sector gives false.
    if (!disk.ReadSectors(s.data(), 2, 1)) return false;
    static const char16_t kName[] = u"LDM metadata partition";
    std::array<uint8_t, 64> want{};
    for (size_t i = 0; kName[i] != 0; ++i) want[2 * i] = uint8_t(kName[i]);
    if (std::memcmp(s.data() + 56, want.data(), want.size()) == 0) return true;
    if (!disk.ReadSectors(s.data(), 0, 1)) return false;
    for (int i = 0; i < 4; ++i)
        if (s[450 + 16 * i] == 0x42) return true;
    return false;
}

bool ReadPrivateHeader(IStorageDev& disk, LdmPrivateHeader& header) {
    const uint64_t total = disk.GetSectorCount();
    std::array<uint8_t, SectorSize> s{};
    // Places are tried in this order, and the first that reads and parses wins. On an empty disk
    // total-1 wraps, and the check below skips it.
    const uint64_t places[] = {total - 1, 6, 2081};
    for (uint64_t at : places) {
        if (total == 0 || at >= total) continue;
        if (disk.ReadSectors(s.data(), at, 1) && ParsePrivateHeader(s.data(), header)) return true;
    }
    return false;
}

std::vector<LdmRecord> ParseLdmBlocks(const uint8_t* data, size_t size) {
    std::vector<LdmRecord> records;
    std::map<uint32_t, std::vector<const uint8_t*>> next;
    // Blocks are taken in 128-byte steps from the start of the buffer; a trailing part shorter
    // than a block is ignored.
    for (size_t off = 0; off + kBlockSize <= size; off += kBlockSize) {
        const uint8_t* b = data + off;
        if (std::memcmp(b, "VBLK", 4) != 0) continue;
        const auto group = uint32_t(BeUnchecked(b + 8, 4));
        const auto number = uint16_t(BeUnchecked(b + 12, 2));
        const auto blocks = uint16_t(BeUnchecked(b + 14, 2));
        if (group == 0 || blocks == 0) continue;
        if (number != 0) {
            // Continuation blocks are kept by group only for multi-block records. They point into
            // data, which stays alive until JoinRecordBlocks below returns.
            if (blocks > 1) next[group].push_back(b);
            continue;
        }
        LdmRecord r;
        r.group = group;
        r.blocks = blocks;
        r.flags = b[18];
        r.type = b[19];
        r.dataSize = uint32_t(BeUnchecked(b + 20, 4));
        // Never more than the record's blocks can carry, whatever its size field says.
        const size_t cap = size_t(blocks) * kNextBlockData + kFirstBlockData;
        r.bytes.assign(std::min<size_t>(size_t(r.dataSize) + kRecordHeader, cap), 0);
        // The first block is copied whole, header included, so record data starts at offset 24 as
        // RecordReader expects; a shorter buffer takes only its own length.
        std::memcpy(r.bytes.data(), b, std::min(r.bytes.size(), kBlockSize));
        // Type 0 is also the drop mark in JoinRecordBlocks, so such records are never kept.
        if (r.type == 0) continue;
        records.push_back(std::move(r));
    }
    JoinRecordBlocks(records, next);
    return records;
}

std::vector<LdmRecord> ReadLdmDatabase(IStorageDev& disk, const LdmPrivateHeader& header) {
    const uint64_t total = disk.GetSectorCount();
    if (header.configStart >= total) return {};
    uint64_t count = kMaxDatabaseSectors;
    const uint64_t room = total - header.configStart;
    // The count is room-2 when room is at least 2 and room-2 is at most 2048, else 2048, and never
    // more than room. Example: a room of 100 reads 98 sectors, 1 reads 1, and 5000 reads 2048.
    if (room >= 2 && room - 2 <= kMaxDatabaseSectors) count = room - 2;
    count = std::min(count, room);
    if (count == 0) return {};
    std::vector<uint8_t> buffer(size_t(count) * SectorSize, 0);
    // A failed read yields no records at all.
    if (!disk.ReadSectors(buffer.data(), header.configStart, count)) return {};
    return ParseLdmBlocks(buffer.data(), buffer.size());
}

LdmDatabase BuildLdmDatabase(const std::vector<LdmRecord>& records) {
    LdmDatabase db;
    for (const LdmRecord& r : records) {
        switch (r.type) {
            case LdmRecordVolume: {
                LdmVolume v;
                // A record that fails to parse is dropped without notice.
                if (ParseVolume(r, v)) db.volumes.push_back(std::move(v));
                break;
            }
            case LdmRecordComponent: {
                LdmComponent c;
                if (ParseComponent(r, c)) db.components.push_back(std::move(c));
                break;
            }
            case LdmRecordPartition: {
                LdmPartition p;
                if (ParsePartition(r, p)) db.partitions.push_back(std::move(p));
                break;
            }
            case LdmRecordDisk:
            case LdmRecordDiskBinaryId: {
                LdmDisk d;
                if (ParseDisk(r, d)) db.disks.push_back(std::move(d));
                break;
            }
            default:
                break;
        }
    }
    // An object joins one chain only, so that repeated ids cannot tie chains together.
    for (LdmVolume& v : db.volumes) {
        // Each volume takes every component not yet linked whose parent id is its own, and each
        // such component takes every such partition. With repeated ids, the first volume in record
        // order takes them all.
        for (size_t ci = 0; ci < db.components.size(); ++ci) {
            LdmComponent& c = db.components[ci];
            if (c.linked || c.parentVolumeId != v.id) continue;
            c.linked = true;
            v.components.push_back(ci);
            for (size_t pi = 0; pi < db.partitions.size(); ++pi) {
                LdmPartition& p = db.partitions[pi];
                if (p.linked || p.parentComponentId != c.id) continue;
                p.linked = true;
                c.partitions.push_back(pi);
                for (size_t di = 0; di < db.disks.size(); ++di) {
                    // The first disk record with the partition's disk id wins; with none, p.disk
                    // keeps its unlinked value.
                    if (db.disks[di].id == p.diskId) {
                        p.disk = di;
                        break;
                    }
                }
            }
            // Both lists end up in reverse record order, so components[0] is the last matching
            // component record.
            std::reverse(c.partitions.begin(), c.partitions.end());
        }
        std::reverse(v.components.begin(), v.components.end());
    }
    return db;
}

bool IsVolumeComplete(const LdmDatabase& db, const LdmVolume& volume) {
    // A volume is complete when its type is 3 or 4, it has at least one component, every component
    // has type 1 to 3 and at least one partition, and every partition has a disk record. Whether
    // that disk is present is checked later.
    if (volume.volumeType != 3 && volume.volumeType != 4) return false;
    if (volume.components.empty()) return false;
    for (size_t ci : volume.components) {
        const LdmComponent& c = db.components[ci];
        if (c.componentType < 1 || c.componentType > 3 || c.partitions.empty()) return false;
        for (size_t pi : c.partitions)
            if (db.partitions[pi].disk == kLdmNoLink) return false;
    }
    return true;
}

std::string LdmBinaryIdText(const uint8_t* b) {
    char text[40];
    // The bytes are printed in stored order as lowercase hex in 8-4-4-4-12 groups: 36 characters,
    // within the 40-byte buffer.
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

IStorageDev* FindDiskById(const std::vector<IStorageDev*>& disks, std::string_view identifier,
                          LdmPrivateHeader* header) {
    // An empty identifier matches nothing, so members without a disk id stay absent.
    if (identifier.empty()) return nullptr;
    for (IStorageDev* disk : disks) {
        LdmPrivateHeader h;
        // Each call rereads the private header of every disk. The first disk whose id matches,
        // ignoring ASCII case, is returned together with its header.
        if (disk == nullptr || !ReadPrivateHeader(*disk, h)) continue;
        if (SameText(h.diskId, identifier)) {
            if (header) *header = h;
            return disk;
        }
    }
    return nullptr;
}

}  // namespace quarra
