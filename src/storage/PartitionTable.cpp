/*
 * Builds the list of partitions of a disk. AnalyzePartitions reads sector 0 and gives up when any
 * entry has the dynamic type. It reads the GPT entry array when the first entry has the protective
 * type, and otherwise reads the MBR and its extended chain. Every candidate goes through
 * AddPartition, which clips it to the disk, lets the detector callback name its file system and
 * size, and gives it a CPartitionDevice window over the disk. On an MBR disk, a file system found
 * at sector 0 is listed first as a whole-disk volume.
 */
#include "storage/PartitionTable.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>

#include "storage/ByteView.h"

namespace quarra {
namespace {

constexpr size_t kTableOffset = 446;
constexpr size_t kEntrySize = 16;
constexpr uint64_t kGptArraySector = 2;
constexpr uint64_t kGptArraySectors = 32;
constexpr size_t kGptEntrySize = 128;
constexpr size_t kGptEntryCount = 128;
// Bounds the extended chain on a hostile disk; real disks hold a few dozen logical drives.
constexpr size_t kMaxExtendedRecords = 4096;

struct MbrEntry {
    uint8_t type = 0;
    uint32_t first = 0;
    uint32_t count = 0;
    bool empty = true;
};

// An entry counts as empty only when all 16 bytes are zero. The type is at offset 4; start and
// count are little-endian at offsets 8 and 12.
MbrEntry EntryAt(const uint8_t* sector, int i) {
    const uint8_t* e = sector + kTableOffset + kEntrySize * size_t(i);
    MbrEntry entry;
    entry.empty = std::all_of(e, e + kEntrySize, [](uint8_t b) { return b == 0; });
    entry.type = e[4];
    entry.first = Le32Unchecked(e + 8);
    entry.count = Le32Unchecked(e + 12);
    return entry;
}

// A table is used only when it has the boot signature and every status byte is 0x00 or 0x80.
bool IsUsableTable(const uint8_t* sector) { return IsValidBootSignature(sector) && HasValidBootFlags(sector); }

// The published GPT partition types this reader lists, then the Linux filesystem data type:
// Linux partitioning tools give it to every new data partition, so cards and sticks formatted
// there carry FAT and exFAT volumes in it. What is found inside decides the file system type, as
// for any entry; with nothing recognised the partition is listed with none.
constexpr std::array<const char*, 53> kKnownGptTypes = {
    "024DEE41-33E7-11D3-9D69-0008C781F39F", "C12A7328-F81F-11D2-BA4B-00A0C93EC93B",
    "21686148-6449-6E6F-744E-656564454649", "E3C9E316-0B5C-4DB8-817D-F92DF00215AE",
    "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "5808C8AA-7E8F-42E0-85D2-E1E90434CFB3",
    "AF9B60A0-1431-4F62-BC68-3311714A69AD", "DE94BBA4-06D1-4D40-A16A-BFD50179D6AC",
    "37AFFC90-EF7D-4E96-91C3-2D7AE055B174", "75894C1E-3AEB-11D3-B7C1-7B03A0000000",
    "E2A1E728-32E3-11D6-A682-7B03A0000000", "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
    "A19D880F-05FC-4D3B-A006-743F0F84911E", "0657FD6D-A4AB-43C4-84E5-0933C84B4F4F",
    "E6D6D379-F507-44C2-A23C-238F2A3DF928", "8DA63339-0007-60C0-C436-083AC8230908",
    "83BD6B9D-7F41-11DC-BE0B-001560B84F0F", "516E7CB4-6ECF-11D6-8FF8-00022D09712B",
    "516E7CB5-6ECF-11D6-8FF8-00022D09712B", "516E7CB6-6ECF-11D6-8FF8-00022D09712B",
    "516E7CB8-6ECF-11D6-8FF8-00022D09712B", "516E7CBA-6ECF-11D6-8FF8-00022D09712B",
    "48465300-0000-11AA-AA11-00306543ECAC", "55465300-0000-11AA-AA11-00306543ECAC",
    "6A898CC3-1DD2-11B2-99A6-080020736631", "52414944-0000-11AA-AA11-00306543ECAC",
    "52414944-5F4F-11AA-AA11-00306543ECAC", "426F6F74-0000-11AA-AA11-00306543ECAC",
    "4C616265-6C00-11AA-AA11-00306543ECAC", "5265636F-7665-11AA-AA11-00306543ECAC",
    "6A82CB45-1DD2-11B2-99A6-080020736631", "6A85CF4D-1DD2-11B2-99A6-080020736631",
    "6A87C46F-1DD2-11B2-99A6-080020736631", "6A8B642B-1DD2-11B2-99A6-080020736631",
    "6A898CC3-1DD2-11B2-99A6-080020736631", "6A8EF2E9-1DD2-11B2-99A6-080020736631",
    "6A90BA39-1DD2-11B2-99A6-080020736631", "6A9283A5-1DD2-11B2-99A6-080020736631",
    "6A945A3B-1DD2-11B2-99A6-080020736631", "6A9630D1-1DD2-11B2-99A6-080020736631",
    "6A980767-1DD2-11B2-99A6-080020736631", "6A96237F-1DD2-11B2-99A6-080020736631",
    "6A8D2AC7-1DD2-11B2-99A6-080020736631", "49F48D32-B10E-11DC-B99B-0019D1879648",
    "49F48D5A-B10E-11DC-B99B-0019D1879648", "49F48D82-B10E-11DC-B99B-0019D1879648",
    "49F48DAA-B10E-11DC-B99B-0019D1879648", "2DB519C4-B10F-11DC-B99B-0019D1879648",
    "2DB519EC-B10F-11DC-B99B-0019D1879648", "FE3A2A5D-4F32-41A7-B725-ACCC3285A309",
    "3CB8E202-3B7E-47DD-8A3C-7FF2A13CFCEC", "2E0A753D-9E48-43B0-8337-B15192CB1B5E",
    "0FC63DAF-8483-4772-8E79-3D69D8477DE4",
};

}  // namespace

bool IsValidBootSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

bool HasValidBootFlags(const uint8_t* sector) {
    for (int i = 0; i < 4; ++i) {
        const uint8_t flag = sector[kTableOffset + kEntrySize * size_t(i)];
        if (flag != 0x00 && flag != 0x80) return false;
    }
    return true;
}

bool IsExtendedType(uint8_t type) { return type == 0x05 || type == 0x0F; }

// The first three fields are stored little-endian and the last eight bytes in order, printed as
// upper-case hex in the same form as kKnownGptTypes. The 36 characters plus the terminator fit the
// 40-byte buffer.
std::string GuidText(const uint8_t* g) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(Le32Unchecked(g)),
                  unsigned(Le16Unchecked(g + 4)), unsigned(Le16Unchecked(g + 6)), g[8], g[9], g[10], g[11], g[12],
                  g[13], g[14], g[15]);
    return text;
}

// The comparison is on text, so a type is listed only when it matches one of the strings exactly.
bool IsKnownGptType(const uint8_t* guid) {
    const std::string text = GuidText(guid);
    return std::any_of(kKnownGptTypes.begin(), kKnownGptTypes.end(), [&](const char* known) { return text == known; });
}

size_t CPartitionTableAnalyze::AnalyzePartitions(IStorageDev& disk, DiskPartitionList& list) {
    std::array<uint8_t, SectorSize> sector{};
    // If sector 0 cannot be read, nothing is added. The count returned is the size of the list,
    // including anything it held before the call.
    if (!disk.ReadSectors(sector.data(), 0, 1)) return list.size();
    for (int i = 0; i < 4; ++i) {
        // A dynamic entry in any of the four slots leaves the list untouched and returns 0.
        if (EntryAt(sector.data(), i).type == kPartitionTypeDynamic) return 0;
    }
    if (IsValidBootSignature(sector.data()) && EntryAt(sector.data(), 0).type == kPartitionTypeGptProtective)
        ReadGpt(disk, list);
    else
        ReadMbr(disk, list);
    return list.size();
}

void CPartitionTableAnalyze::ReadGpt(IStorageDev& disk, DiskPartitionList& list) {
    std::vector<uint8_t> entries(kGptArraySectors * SectorSize);
    if (!disk.ReadSectors(entries.data(), kGptArraySector, kGptArraySectors)) return;
    // Every entry counts: tools on Linux put the data partition in the first one.
    for (size_t i = 0; i < kGptEntryCount; ++i) {
        const uint8_t* e = entries.data() + i * kGptEntrySize;
        // Unknown or empty entries are skipped wherever they lie; the rest are listed in array
        // order.
        if (!IsKnownGptType(e)) continue;
        const uint64_t first = Le64Unchecked(e + 32);
        const uint64_t last = Le64Unchecked(e + 40);
        if (last < first) continue;
        // Example: first 2048 and last 4095 give 2048 sectors. Only first 0 with last UINT64_MAX
        // gives 0, which is passed on as UINT64_MAX and then clipped to the disk.
        const uint64_t count = last - first + 1;  // cannot wrap: last < 2^64 - 1 or first > 0
        AddPartition(disk, first, count == 0 ? UINT64_MAX : count, list);
    }
}

void CPartitionTableAnalyze::ReadMbr(IStorageDev& disk, DiskPartitionList& list) {
    // Listed before the table's partitions. A disk with a file system at sector 0 and no usable
    // table still gets this one volume.
    AddWholeDiskVolume(disk, list);
    std::array<uint8_t, SectorSize> sector{};
    if (!disk.ReadSectors(sector.data(), 0, 1) || !IsUsableTable(sector.data())) return;
    for (int i = 0; i < 4; ++i) {
        const MbrEntry entry = EntryAt(sector.data(), i);
        if (entry.empty || entry.type == kPartitionTypeDynamic) continue;
        if (IsExtendedType(entry.type))
            ReadExtendedChain(disk, entry.first, list);
        else
            AddPartition(disk, entry.first, entry.count, list);
    }
}

// Walked with a work list and a set of the boot records already read, so that a chain that
// links back to itself ends.
void CPartitionTableAnalyze::ReadExtendedChain(IStorageDev& disk, uint64_t extendedBase, DiskPartitionList& list) {
    std::deque<uint64_t> pending{extendedBase};
    std::set<uint64_t> visited;
    std::array<uint8_t, SectorSize> sector{};
    // The visited cap ends the walk after kMaxExtendedRecords records, even when each one links to
    // a new sector.
    while (!pending.empty() && visited.size() < kMaxExtendedRecords) {
        const uint64_t at = pending.front();
        pending.pop_front();
        // A record reached twice is skipped, which ends a chain that loops back on itself.
        if (!visited.insert(at).second) continue;
        if (!disk.ReadSectors(sector.data(), at, 1) || !IsUsableTable(sector.data())) continue;
        for (int i = 0; i < 4; ++i) {
            const MbrEntry entry = EntryAt(sector.data(), i);
            if (entry.empty || entry.type == kPartitionTypeDynamic) continue;
            // Example: with base 1000, in a record at 6000, a logical entry with first 63 starts
            // at 6063, while a link entry with first 5000 points to the record at 6000.
            const uint64_t start = at + entry.first;
            const bool seen = std::any_of(list.begin(), list.end(),
                                          [&](const DiskPartition& p) { return p.firstSector == start; });
            // An entry starting where a listed partition starts ends the reading of this record;
            // its later entries are not looked at.
            if (seen) break;
            // Links count from the first extended record, logical drives from their own record.
            if (IsExtendedType(entry.type))
                pending.push_back(extendedBase + entry.first);
            else
                AddPartition(disk, start, entry.count, list);
        }
    }
}

void CPartitionTableAnalyze::AddWholeDiskVolume(IStorageDev& disk, DiskPartitionList& list) {
    FileSystemInfo info;
    if (!DetectFileSystem(info, disk, 0)) return;
    const uint64_t diskSectors = disk.GetSectorCount();
    DiskPartition record;
    record.firstSector = 0;
    // A size of 0, or one past the end, means the whole disk; an empty disk gives no volume.
    record.sectorCount = (info.sizeSectors == 0 || info.sizeSectors > diskSectors) ? diskSectors : info.sizeSectors;
    if (record.sectorCount == 0) return;
    record.fileSystemType = info.fileSystemType;
    // Labels are cut to 100 characters.
    record.label = info.label.substr(0, 100);
    record.device = std::make_unique<CPartitionDevice>(&disk, 0, record.sectorCount);
    list.push_back(std::move(record));
}

void CPartitionTableAnalyze::AddPartition(IStorageDev& disk, uint64_t firstSector, uint64_t sectorCount,
                                          DiskPartitionList& list) {
    const uint64_t diskSectors = disk.GetSectorCount();
    // A start at or past the end has nothing to read.
    if (firstSector >= diskSectors) return;
    const uint64_t room = diskSectors - firstSector;
    DiskPartition record;
    record.firstSector = firstSector;
    // Example: on a 1000-sector disk, a partition at 900 with count 0 or 500 gets room, which is
    // 100 sectors.
    record.sectorCount = (sectorCount == 0 || sectorCount > room) ? room : sectorCount;

    FileSystemInfo info;
    if (DetectFileSystem(info, disk, firstSector)) {
        // The file system's own size replaces the table's count when it is nonzero and below room,
        // even when it is larger than that count.
        if (info.sizeSectors != 0 && info.sizeSectors < room) record.sectorCount = info.sizeSectors;
        record.fileSystemType = info.fileSystemType;
        record.label = info.label.substr(0, 100);
    }
    if (record.sectorCount == 0) return;
    record.device = std::make_unique<CPartitionDevice>(&disk, record.firstSector, record.sectorCount);
    list.push_back(std::move(record));
}

bool CPartitionTableAnalyze::DetectFileSystem(FileSystemInfo& info, IStorageDev& device, uint64_t sector) const {
    info = FileSystemInfo{};
    // An empty detector finds nothing. info is reset both before and after, so a failed detection
    // leaves no partial values behind.
    if (!m_detector || !m_detector(info, device, sector)) {
        info = FileSystemInfo{};
        return false;
    }
    return true;
}

}  // namespace quarra
