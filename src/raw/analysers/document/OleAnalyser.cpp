/*
 * Recognizes compound files by their 8-byte signature and sizes them from the allocation table.
 * Sizing reads the header sector, counts the FAT sectors named in the header's 109 slots and along
 * the DIFAT chain, then reads the last one found to see how many of its entries are used. Compound
 * sector n is read from device sector start + n + 1, because the header occupies the first sector.
 * A readable first directory sector then sets the type from the names of its first four entries,
 * and it may add bytes to the size.
 */
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "raw/analysers/document/DocumentAnalysers.h"
#include "raw/analysers/document/DocumentBytes.h"

namespace quarra {
namespace {

constexpr uint8_t OleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// FreeSector marks unused FAT and DIFAT entries. EndOfChain ends the DIFAT chain.
constexpr uint32_t FreeSector = 0xFFFFFFFF;
constexpr uint32_t EndOfChain = 0xFFFFFFFE;
constexpr uint32_t EntriesPerSector = 128;
constexpr int HeaderFatEntries = 109;
constexpr uint32_t HeaderFatOffset = 0x4C;
constexpr uint32_t DifatStartOffset = 0x44;
constexpr uint32_t DirectoryStartOffset = 0x30;
// Without a readable directory, a larger computed size is taken as damage.
constexpr uint64_t UnnamedSizeBound = 0xA00000;

using Sector = std::array<uint8_t, SectorSize>;

// Collects the non-free FAT sector numbers in the order they are added: header slots first, then
// the DIFAT entries. last therefore ends up as the final one listed, and any tells "none seen"
// apart from a last of 0.
struct FatSectors {
    uint64_t count = 0;
    bool any = false;
    uint32_t last = 0;

    void Add(uint32_t entry) {
        if (entry == FreeSector) return;
        ++count;
        any = true;
        last = entry;
    }
};

// Sector n of the compound file, which lies right behind its header.
bool ReadFileSector(IStorageDev& device, uint64_t start, uint32_t n, Sector& out) {
    // The +1 skips the header sector, so n = 0 reads device sector start + 1. Widening n first
    // keeps the sum from wrapping in 32 bits.
    return document::ReadSector(device, start + uint64_t{n} + 1, out.data());
}

// Counts the FAT sectors listed in the header and along the DIFAT chain; false when a read fails.
bool CountFatSectors(IStorageDev& device, uint64_t start, const Sector& header, FatSectors& fat) {
    for (int i = 0; i < HeaderFatEntries; ++i) fat.Add(Le32Unchecked(header.data() + HeaderFatOffset + 4 * i));
    // The chain must move forward; it is also bounded by the size bound, so a hostile chain costs at most
    // that many sector reads.
    const uint64_t lastSector = document::MaxSize() / SectorSize;
    Sector difat{};
    uint32_t d = Le32Unchecked(header.data() + DifatStartOffset);
    while (d != EndOfChain) {
        // A DIFAT number past the size bound ends the walk, but the sectors counted so far are
        // kept.
        if (d > lastSector) break;
        if (!ReadFileSector(device, start, d, difat)) return false;
        // The last of the 128 words is the next-sector link, so only 127 entries are counted.
        for (uint32_t i = 0; i < EntriesPerSector - 1; ++i) fat.Add(Le32Unchecked(difat.data() + 4 * i));
        const uint32_t next = Le32Unchecked(difat.data() + 4 * (EntriesPerSector - 1));
        // Compared as signed: the next link must be greater than d. Zero-or-lower values,
        // including EndOfChain (-2), anything from 0x80000000 up, and any backward link, end the
        // walk, so the chain cannot loop.
        if (next == FreeSector || static_cast<int32_t>(next) <= static_cast<int32_t>(d)) break;
        d = next;
    }
    return true;
}

// The NUL-terminated UTF-16 name at the start of a 128-byte directory entry (at most 32 characters).
std::u16string EntryName(const uint8_t* entry) {
    std::u16string name;
    for (int i = 0; i < 32; ++i) {
        const char16_t c = static_cast<char16_t>(Le16Unchecked(entry + 2 * i));
        if (c == 0) break;
        name.push_back(c);
    }
    return name;
}

// Later checks override earlier ones, so their order sets precedence. For example, "WordDocument"
// in entry 1 with "Workbook" in entry 2 yields XLS. Only the Visio match changes size.
int KindFromDirectory(const uint8_t* directory, uint64_t& size) {
    std::u16string names[4];
    for (int i = 0; i < 4; ++i) names[i] = EntryName(directory + 128 * i);
    int kind = DocumentTypeCompound;
    for (const auto& name : names)
        if (name == u"WordDocument") kind = DocumentTypeDOC;
    for (int i : {1, 2})
        if (names[i] == u"Workbook" || names[i] == u"Book") kind = DocumentTypeXLS;
    for (int i : {1, 2, 3})
        if (names[i] == u"PowerPoint Document") kind = DocumentTypePPT;
    if (names[1].starts_with(u"Pictures") || names[1] == u"PP40") kind = DocumentTypePPT;
    if (names[1] == u"Scene") kind = DocumentTypeMAX;
    if (names[1] == u"VisioDocument") {
        kind = DocumentTypeVSD;
        size += 1024;
    }
    if (names[1] == u"PerfectOffice_MAIN" && names[2] == u"PerfectOffice_OBJECTS") {
        kind = DocumentTypePerfectOffice;
        static constexpr uint8_t noClass[16] = {};
        if (names[3] == u"\u0005SummaryInformation") {
            kind = DocumentTypeWPSummary;
        } else if (std::memcmp(directory + 80, noClass, sizeof noClass) == 0) {
            kind = DocumentTypePerfectOfficeNoClass;
        }
    }
    if (names[1] == u"Objects" && names[2] == u"Quill" && names[3] == u"Escher") kind = DocumentTypePUB;
    if (names[1] == u"NativeContent_MAIN") kind = DocumentTypeNativeContent;
    if (names[1] == u"\u0001CompObj" && names[2] == u"   19" && names[3] == u"   29") kind = DocumentTypeMPP;
    if (names[1] == u"PropData" && names[2] == u"Forms" && names[3] == u"Reports") kind = DocumentTypeADP;
    return kind;
}

}  // namespace

int FileOLEAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, OleSignature, sizeof OleSignature) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileOLEAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    const uint64_t start = info.startSector;
    Sector header{};
    if (!document::ReadSector(device, start, header.data())) return 0;
    FatSectors fat;
    if (!CountFatSectors(device, start, header, fat)) return 0;
    // Without any FAT sector there is nothing to size the file by.
    if (!fat.any) return 0;

    Sector lastFat{};
    if (!ReadFileSector(device, start, fat.last, lastFat)) return 0;
    uint64_t used = 0;
    // Scans down from entry 127 for the last non-free entry. used becomes its index + 1, or 0 when
    // the whole sector is free.
    for (uint32_t i = EntriesPerSector; i-- > 0;) {
        if (Le32Unchecked(lastFat.data() + 4 * i) != FreeSector) {
            used = uint64_t{i} + 1;
            break;
        }
    }
    // Every FAT sector before the last is taken as full, then the header sector is added. For
    // example, 2 FAT sectors with 40 entries used gives (128 + 40) * SectorSize + SectorSize = 169
    // sectors. fat.any guarantees a count of at least 1, so count - 1 cannot wrap.
    uint64_t size = ((fat.count - 1) * EntriesPerSector + used) * SectorSize + SectorSize;

    int kind = DocumentTypeCompound;
    Sector directory{};
    // The directory's first sector number is stored at header offset 0x30.
    if (ReadFileSector(device, start, Le32Unchecked(header.data() + DirectoryStartOffset), directory)) {
        kind = KindFromDirectory(directory.data(), size);
    } else if (size > UnnamedSizeBound) {
        return 0;
    }
    info.typeId = kind;
    info.size = document::ClampToDevice(size, device, start);
    return 1;
}

}  // namespace quarra
