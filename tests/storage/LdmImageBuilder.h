/*
 * Turns disk and volume descriptions into whole disk images held in memory. Build serializes every
 * object once, disks first and then per volume the volume, its components and their partitions,
 * numbering ids in that order; the records are split into 128-byte VBLK blocks and written to
 * every disk after its MBR entry and two header copies. Volume data is stamped only after all
 * images exist, because a component's parts may lie on several disks. AddDisk, AddVolume and the
 * options go before Build, which reads them each time it runs.
 */
#pragma once
// Builds small dynamic-disk images in memory from the published LDM layout: an MBR entry of
// type 0x42, the private header at sector 6 and in the last sector, and at the end of the disk
// a 2048-sector configuration area with TOCBLOCKs, the VMDB and the VBLK records. Every disk
// carries the same database. Volume data is a stamp per volume sector, written through the
// volume's layout as the builder computes it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "storage/IStorageDev.h"
#include "storage/SectorStamp.h"

namespace quarra::testing {

// Sectors before the logical disk, where the MBR entry starts; part starts and the header's
// logical start count from here.
constexpr uint64_t kLdmLogicalStart = 63;
// Size of the configuration area at the end of each disk, holding the TOCBLOCKs, the VMDB and the
// records.
constexpr uint64_t kLdmConfigSectors = 2048;
// Stripe size in sectors for the striped and RAID-5 fills, also written into striped and RAID
// component records.
constexpr uint64_t kLdmStripe = 128;

struct LdmPart {
    size_t disk = 0;
    uint64_t start = 0;  // relative to the logical disk start
    uint64_t size = 0;
    // Volume sector of the part's first sector; written into the partition record and used by the
    // concatenated fill only.
    uint64_t volumeOffset = 0;
    int column = -1;  // -1: the record carries no column index
};

enum LdmComponentType : uint8_t { kStriped = 1, kConcatenated = 2, kRaid = 3 };

struct LdmComponentSpec {
    uint8_t type = kConcatenated;
    std::vector<LdmPart> parts;
};

// A volume of type 4, or whose first component is of type kRaid, is filled as RAID-5.
struct LdmVolumeSpec {
    std::string name = "Volume1";
    uint8_t volumeType = 3;  // 4 for RAID-5
    uint8_t partitionType = 0x07;
    uint64_t size = 0;  // as the record states it
    std::vector<LdmComponentSpec> components;
    uint8_t tag = 0;  // stamp tag of its data; 0: no data written
    uint64_t id = 0;  // object id; 0: the next free one
};

class LdmImageBuilder {
public:
    // Returns the index that LdmPart::disk uses to name this disk.
    size_t AddDisk(std::string identifier, uint64_t dataSectors) {
        m_disks.push_back({std::move(identifier), dataSectors});
        return m_disks.size() - 1;
    }
    void AddVolume(LdmVolumeSpec volume) { m_volumes.push_back(std::move(volume)); }
    // Disk records of type 0x44, the identifier as 16 binary bytes.
    void UseBinaryDiskIds(bool on) { m_binaryIds = on; }
    // Leaves out one block of the n-th record written (records: disks, then per volume the
    // volume, its components, their partitions).
    void DropBlock(size_t record, uint16_t block) { m_dropped.insert({record, block}); }

    // 63 + data + 2048: 100 data sectors give 2211.
    uint64_t DiskSectors(size_t disk) const { return kLdmLogicalStart + m_disks[disk].dataSectors + kLdmConfigSectors; }

    std::vector<std::vector<uint8_t>> Build() const {
        std::vector<std::vector<uint8_t>> images;
        // Computed once, so every disk carries the same database, dropped blocks included.
        const std::vector<std::vector<uint8_t>> records = Records();
        for (size_t d = 0; d < m_disks.size(); ++d) {
            std::vector<uint8_t> img(DiskSectors(d) * SectorSize, 0);
            WriteMbr(img, d);
            WritePrivateHeader(img, d, 6);
            WritePrivateHeader(img, d, DiskSectors(d) - 1);
            WriteDatabase(img, d, records);
            images.push_back(std::move(img));
        }
        for (const LdmVolumeSpec& v : m_volumes) {
            if (v.tag == 0) continue;
            // RAID is decided per volume and applied to all of its components.
            const bool raid = v.volumeType == 4 || v.components[0].type == kRaid;
            for (const LdmComponentSpec& c : v.components) {
                if (raid)
                    FillRaid5(images, c, v.tag);
                else if (c.type == kStriped)
                    FillStriped(images, c, v.tag);
                else
                    FillConcatenated(images, c, v.tag);
            }
        }
        return images;
    }

    // Reads hex digit pairs and skips a dash only where a pair would start, so "ab-cd" gives 0xAB,
    // 0xCD; it stops at 16 bytes and zero-pads shorter text to 16.
    static std::vector<uint8_t> BinaryId(const std::string& text) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 1 < text.size() && out.size() < 16; ++i) {
            if (text[i] == '-') continue;
            out.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
            ++i;
        }
        out.resize(16);
        return out;
    }

private:
    struct Disk {
        std::string identifier;
        uint64_t dataSectors;
    };

    // Writes the low n bytes of v big-endian: v = 0x1234 with n = 2 gives 12 34.
    static void PutBe(uint8_t* p, uint64_t v, size_t n) {
        for (size_t i = 0; i < n; ++i) p[n - 1 - i] = uint8_t(v >> (8 * i));
    }
    // Variable-length number: a length byte, then the value in as few big-endian bytes as it needs
    // but at least one, so 0 is 01 00, 150 is 01 96 and 300 is 02 01 2C.
    static void Num(std::vector<uint8_t>& r, uint64_t v) {
        uint8_t bytes[8];
        size_t n = 1;
        while (n < 8 && (v >> (8 * n)) != 0) ++n;
        PutBe(bytes, v, n);
        r.push_back(uint8_t(n));
        r.insert(r.end(), bytes, bytes + n);
    }
    // A length byte, then the characters without a terminator; the empty string is a single zero
    // byte.
    static void Text(std::vector<uint8_t>& r, const std::string& s) {
        r.push_back(uint8_t(s.size()));
        r.insert(r.end(), s.begin(), s.end());
    }
    static void Zeros(std::vector<uint8_t>& r, size_t n) { r.insert(r.end(), n, 0); }
    // Fixed-width big-endian field, whose width does not depend on the value.
    static void Fixed(std::vector<uint8_t>& r, uint64_t v, size_t n) {
        const size_t at = r.size();
        Zeros(r, n);
        PutBe(&r[at], v, n);
    }

    // Each record: [type, flags] followed by its data.
    std::vector<std::vector<uint8_t>> Records() const {
        std::vector<std::vector<uint8_t>> out;
        // Ids start at 1 and go to disks, then per volume to the volume unless it sets its own,
        // its components and their partitions; DropBlock's record index follows the same order.
        uint64_t id = 1;
        std::vector<uint64_t> diskIds;
        for (const Disk& d : m_disks) {
            // Type 0x34 carries the identifier as text followed by an empty string, type 0x44 the
            // 16 binary bytes.
            std::vector<uint8_t> r{m_binaryIds ? uint8_t(0x44) : uint8_t(0x34), 0};
            diskIds.push_back(id);
            Num(r, id++);
            Text(r, "Disk" + std::to_string(diskIds.size()));
            if (m_binaryIds) {
                const auto bin = BinaryId(d.identifier);
                r.insert(r.end(), bin.begin(), bin.end());
            } else {
                Text(r, d.identifier);
                Text(r, "");
            }
            out.push_back(std::move(r));
        }
        for (const LdmVolumeSpec& v : m_volumes) {
            // An explicit id is used as given and does not advance the counter, so two volumes can
            // share one.
            const uint64_t volumeId = v.id ? v.id : id++;
            std::vector<uint8_t> r{0x51, 0};
            Num(r, volumeId);
            Text(r, v.name);
            Text(r, v.volumeType == 4 ? "raid5" : "gen");
            Zeros(r, 1);
            std::string state = "ACTIVE";
            // The state text fills a fixed 14-byte field, padded with zeros.
            state.resize(14, '\0');
            r.insert(r.end(), state.begin(), state.end());
            r.push_back(v.volumeType);
            Zeros(r, 1 + 1 + 3 + 1);
            Num(r, v.components.size());
            Zeros(r, 16);
            Num(r, v.size);
            Zeros(r, 4);
            r.push_back(v.partitionType);
            for (int i = 0; i < 16; ++i) r.push_back(uint8_t(0xA0 + i));
            out.push_back(std::move(r));
            for (const LdmComponentSpec& c : v.components) {
                const uint64_t componentId = id++;
                // Flag 0x10 marks striped and RAID records, which append the stripe size and
                // column count.
                std::vector<uint8_t> rc{0x32, uint8_t(c.type == kConcatenated ? 0 : 0x10)};
                Num(rc, componentId);
                Text(rc, v.name + "-01");
                Text(rc, "ACTIVE");
                rc.push_back(c.type);
                Zeros(rc, 4);
                Num(rc, c.parts.size());
                Zeros(rc, 16);
                // Links the component to its volume by id alone.
                Num(rc, volumeId);
                if (c.type != kConcatenated) {
                    Zeros(rc, 1);
                    Num(rc, kLdmStripe);
                    Num(rc, c.parts.size());
                }
                out.push_back(std::move(rc));
                for (const LdmPart& p : c.parts) {
                    // Flag 0x08 announces the column index appended at the end.
                    std::vector<uint8_t> rp{0x33, uint8_t(p.column >= 0 ? 0x08 : 0)};
                    Num(rp, id++);
                    Text(rp, "Disk" + std::to_string(p.disk + 1) + "-01");
                    Zeros(rp, 12);
                    // Start and volume offset are fixed 8-byte fields; size and links use the
                    // variable form.
                    Fixed(rp, p.start, 8);
                    Fixed(rp, p.volumeOffset, 8);
                    Num(rp, p.size);
                    Num(rp, componentId);
                    // The disk's object id, not its index, links the partition to its disk record.
                    Num(rp, diskIds[p.disk]);
                    if (p.column >= 0) Num(rp, uint64_t(p.column));
                    out.push_back(std::move(rp));
                }
            }
        }
        return out;
    }

    // Fills the first of the four MBR entries at byte 446: type at +4, little-endian start and
    // sector count at +8 and +12, covering sector 63 to the end of the disk, then the 55 AA
    // signature.
    void WriteMbr(std::vector<uint8_t>& img, size_t d) const {
        uint8_t* e = &img[446];
        e[4] = 0x42;
        PutLe32(e + 8, 63);
        PutLe32(e + 12, uint32_t(DiskSectors(d) - 63));
        img[510] = 0x55;
        img[511] = 0xAA;
    }
    static void PutLe32(uint8_t* p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
    }

    // Fields are big-endian at fixed offsets; the identifier is cut to 63 bytes, so the zeroed
    // image keeps a zero byte after it.
    void WritePrivateHeader(std::vector<uint8_t>& img, size_t d, uint64_t sector) const {
        uint8_t* s = &img[sector * SectorSize];
        std::memcpy(s, "PRIVHEAD", 8);
        PutBe(s + 0x0C, 2, 2);
        PutBe(s + 0x0E, 12, 2);
        std::memcpy(s + 0x30, m_disks[d].identifier.data(), std::min<size_t>(63, m_disks[d].identifier.size()));
        std::memcpy(s + 0xF0, "TestDg0", 7);
        PutBe(s + 0x11B, kLdmLogicalStart, 8);
        PutBe(s + 0x123, m_disks[d].dataSectors, 8);
        // The configuration area starts 2048 sectors before the end, at 163 on a 2211-sector disk.
        PutBe(s + 0x12B, DiskSectors(d) - kLdmConfigSectors, 8);
        PutBe(s + 0x133, kLdmConfigSectors, 8);
    }

    // TOCBLOCKs go to sectors 1 and 2 of the configuration area and the VMDB to sector 17, with
    // 128-byte VBLKs starting 512 bytes after it, in sector 18; each record gets its own group
    // number from 1, and sequence numbers count every block from 4.
    void WriteDatabase(std::vector<uint8_t>& img, size_t d, const std::vector<std::vector<uint8_t>>& records) const {
        const uint64_t config = DiskSectors(d) - kLdmConfigSectors;
        for (uint64_t t : {config + 1, config + 2}) std::memcpy(&img[t * SectorSize], "TOCBLOCK", 8);
        uint8_t* vmdb = &img[(config + 17) * SectorSize];
        std::memcpy(vmdb, "VMDB", 4);
        PutBe(vmdb + 8, 128, 4);  // block size
        PutBe(vmdb + 12, 512, 4);  // first block's offset
        uint8_t* block = vmdb + 512;
        uint32_t sequence = 4, group = 1;
        for (size_t ri = 0; ri < records.size(); ++ri, ++group) {
            const std::vector<uint8_t>& r = records[ri];
            const size_t dataSize = r.size() - 2;
            // The first block holds 104 data bytes after a 24-byte header, each continuation 112
            // after 16; 270 bytes give 1 + (166 + 111) / 112 = 3 blocks carrying 104, 112 and 54.
            const size_t blocks = dataSize <= 104 ? 1 : 1 + (dataSize - 104 + 111) / 112;
            for (size_t b = 0; b < blocks; ++b, ++sequence) {
                // A dropped block still uses up its sequence number, but the next written block
                // takes its place in the area, leaving a gap in the numbering.
                if (m_dropped.count({ri, uint16_t(b)})) continue;
                std::memcpy(block, "VBLK", 4);
                PutBe(block + 4, sequence, 4);
                PutBe(block + 8, group, 4);
                PutBe(block + 12, b, 2);
                PutBe(block + 14, blocks, 2);
                if (b == 0) {
                    // Flags at byte 18, type at 19 and the full data size at 20, so a record with
                    // a dropped continuation still states its whole size.
                    block[18] = r[1];
                    block[19] = r[0];
                    PutBe(block + 20, dataSize, 4);
                    std::memcpy(block + 24, r.data() + 2, std::min<size_t>(dataSize, 104));
                } else {
                    // Continuation b starts after the first block's 104 bytes and b-1 full
                    // continuations.
                    const size_t at = 104 + (b - 1) * 112;
                    std::memcpy(block + 16, r.data() + 2 + at, std::min<size_t>(dataSize - at, 112));
                }
                block += 128;
            }
        }
    }

    // Image byte of sector local of a part: sector 63 + part start + local.
    static uint8_t* At(std::vector<std::vector<uint8_t>>& images, const LdmPart& p, uint64_t local) {
        return &images[p.disk][(kLdmLogicalStart + p.start + local) * SectorSize];
    }

    // Volume sectors in order across the parts (sorted by volume offset).
    static void FillConcatenated(std::vector<std::vector<uint8_t>>& images, const LdmComponentSpec& c, uint8_t tag) {
        // Each part stamps from its own volume offset, so the order of parts in the spec does not
        // change the result.
        for (const LdmPart& p : c.parts)
            for (uint64_t i = 0; i < p.size; ++i) StampSector(At(images, p, i), p.volumeOffset + i, tag);
    }

    static std::vector<LdmPart> ByColumn(const LdmComponentSpec& c) {
        std::vector<LdmPart> parts = c.parts;
        // Parts without a column (-1) sort first; equal columns keep their spec order.
        std::stable_sort(parts.begin(), parts.end(), [](const LdmPart& a, const LdmPart& b) { return a.column < b.column; });
        return parts;
    }

    // Stripe k of column c holds volume stripe k × n + c.
    static void FillStriped(std::vector<std::vector<uint8_t>>& images, const LdmComponentSpec& c, uint8_t tag) {
        const auto parts = ByColumn(c);
        const uint64_t n = parts.size();
        // With 2 columns, local sector 130 of column 1 is stripe 1, offset 2, so volume sector (1
        // × 2 + 1) × 128 + 2 = 386.
        for (uint64_t col = 0; col < n; ++col)
            for (uint64_t local = 0; local < parts[col].size; ++local)
                StampSector(At(images, parts[col], local), ((local / kLdmStripe) * n + col) * kLdmStripe + local % kLdmStripe,
                            tag);
    }

    // Row r keeps its parity on column n-1-(r mod n); its n-1 data stripes follow the parity
    // column, wrapping round.
    static void FillRaid5(std::vector<std::vector<uint8_t>>& images, const LdmComponentSpec& c, uint8_t tag) {
        const auto parts = ByColumn(c);
        const uint64_t n = parts.size();
        // Rows come from the first column's size in whole stripes; a partial last stripe is left
        // unstamped.
        const uint64_t rows = parts[0].size / kLdmStripe;
        for (uint64_t row = 0; row < rows; ++row) {
            // With 3 columns, row 0 keeps parity on column 2 and data on columns 0 and 1 (volume
            // stripes 0 and 1); row 1 keeps parity on column 1 and data on columns 2 and 0
            // (stripes 2 and 3).
            const uint64_t parity = n - 1 - row % n;
            for (uint64_t s = 0; s < kLdmStripe; ++s) {
                const uint64_t local = row * kLdmStripe + s;
                uint8_t* par = At(images, parts[parity], local);
                // Parity must start at zero, because each data sector is XORed into it once
                // stamped.
                std::memset(par, 0, SectorSize);
                for (uint64_t j = 0; j < n - 1; ++j) {
                    uint8_t* data = At(images, parts[(parity + 1 + j) % n], local);
                    StampSector(data, (row * (n - 1) + j) * kLdmStripe + s, tag);
                    for (size_t b = 0; b < SectorSize; ++b) par[b] ^= data[b];
                }
            }
        }
    }

    std::vector<Disk> m_disks;
    std::vector<LdmVolumeSpec> m_volumes;
    bool m_binaryIds = false;
    // Pairs of record index and block index to leave out when writing the database.
    std::set<std::pair<size_t, uint16_t>> m_dropped;
};

}  // namespace quarra::testing
