#include "ntfs/NtfsReferenceData.h"

#include <array>
#include <cstring>
#include <string_view>

#include "storage/ByteView.h"

namespace quarra {

namespace {
constexpr size_t kSector = 512;
constexpr size_t kAttrDefBytes = 5 * kSector;
constexpr size_t kUpCaseBytes = 65536 * 2;

struct AttrDefEntry {
    std::string_view name;
    uint32_t type;
    uint32_t flags;
    int64_t minimum;
    int64_t maximum;
};
constexpr AttrDefEntry kAttrDefs[] = {
    {"$STANDARD_INFORMATION", 0x10, 0x40, 48, 72},
    {"$ATTRIBUTE_LIST", 0x20, 0x80, 0, -1},
    {"$FILE_NAME", 0x30, 0x42, 68, 578},
    {"$OBJECT_ID", 0x40, 0x40, 0, 256},
    {"$SECURITY_DESCRIPTOR", 0x50, 0x80, 0, -1},
    {"$VOLUME_NAME", 0x60, 0x40, 2, 256},
    {"$VOLUME_INFORMATION", 0x70, 0x40, 12, 12},
    {"$DATA", 0x80, 0, 0, -1},
    {"$INDEX_ROOT", 0x90, 0x40, 0, -1},
    {"$INDEX_ALLOCATION", 0xA0, 0x80, 0, -1},
    {"$BITMAP", 0xB0, 0x80, 0, -1},
    {"$REPARSE_POINT", 0xC0, 0x80, 0, 16384},
    {"$EA_INFORMATION", 0xD0, 0x40, 8, 8},
    {"$EA", 0xE0, 0, 0, 65536},
    {"$LOGGED_UTILITY_STREAM", 0x100, 0x80, 0, 65536},
};

struct UpCaseRange {
    uint16_t first;
    uint16_t last;
    int32_t delta;
    uint16_t step;
};
constexpr UpCaseRange kUpCaseRanges[] = {
#include "ntfs/NtfsUpCaseRanges.inc"
};

void Put(uint8_t* p, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Tables {
    std::array<uint8_t, kAttrDefBytes> attrDef{};
    std::array<uint8_t, kUpCaseBytes> upCase{};
    // Sector of the table by its first code unit (256n maps to itself except where case folds).
    std::array<int16_t, 65536> sectorByFirstUnit{};
    // The same as a bit per unit: small enough to stay in cache when every sector is looked up.
    std::array<uint64_t, 65536 / 64> isFirstUnit{};
    Tables() {
        for (size_t i = 0; i < std::size(kAttrDefs); ++i) {
            uint8_t* e = attrDef.data() + i * 160;
            const AttrDefEntry& d = kAttrDefs[i];
            for (size_t c = 0; c < d.name.size(); ++c) Put(e + 2 * c, static_cast<uint8_t>(d.name[c]), 2);
            Put(e + 0x80, d.type, 4);
            Put(e + 0x8C, d.flags, 4);
            Put(e + 0x90, static_cast<uint64_t>(d.minimum), 8);
            Put(e + 0x98, static_cast<uint64_t>(d.maximum), 8);
        }
        for (uint32_t c = 0; c < 65536; ++c) Put(upCase.data() + 2 * c, c, 2);
        for (const UpCaseRange& r : kUpCaseRanges) {
            for (uint32_t c = r.first; c <= r.last; c += r.step) Put(upCase.data() + 2 * c, static_cast<uint16_t>(c + r.delta), 2);
        }
        sectorByFirstUnit.fill(-1);
        for (int n = 255; n >= 0; --n) {
            const size_t at = static_cast<size_t>(n) * kSector;
            const unsigned unit = Le16Unchecked(upCase.data() + at);
            sectorByFirstUnit[unit] = static_cast<int16_t>(n);
            isFirstUnit[unit / 64] |= uint64_t{1} << (unit % 64);
        }
    }
};

const Tables& GetTables() {
    static const Tables tables;
    return tables;
}
}  // namespace

const uint8_t* ReferenceAttrDef() { return GetTables().attrDef.data(); }
const uint8_t* ReferenceUpCase() { return GetTables().upCase.data(); }

int MatchAttrDefSector(const uint8_t* sector) {
    // Cheap rejection first: every reference sector begins inside a UTF-16 name or a zero field.
    if (sector[1] != 0) return -1;
    const uint8_t* ref = ReferenceAttrDef();
    for (int i = 0; i < 5; ++i) {
        if (std::memcmp(sector, ref + i * kSector, kSector) == 0) return i;
    }
    return -1;
}

bool MatchUpCaseSector(const uint8_t* sector) {
    // Sector n holds code units 256n..256n+255 and starts with the upper case of 256n, which
    // is 256n itself except where that unit has an upper case of its own (0x2D00 has).
    const Tables& tables = GetTables();
    const unsigned unit = Le16Unchecked(sector);
    if (!(tables.isFirstUnit[unit / 64] >> (unit % 64) & 1)) return false;
    const int n = tables.sectorByFirstUnit[unit];
    return n >= 0 && std::memcmp(sector, tables.upCase.data() + n * kSector, kSector) == 0;
}

}  // namespace quarra
