/*
 * Finds exFAT volumes in a raw device scan and ranks them by their evidence. SearchSectors routes
 * each sector by its first byte: boot regions become candidates through HandleBootSector and
 * CandidateAt, FAT starts are recorded, and directory sectors are parsed by AnalyseSector into
 * folder starts, root sectors, labels and folder references. EndSearch sorts the references and
 * lets SolveGeometry guess volumes from where folder entries point. It then sets each candidate's
 * evidence flags and folder-match count. CollectFoundPartitions scores the supported candidates
 * and hands them over, while m_folderStarts stays behind for BuildDirectoryTree.
 */
#include "fat/ExFatSearchController.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "fat/ExFatFullScanTree.h"
#include "storage/ByteView.h"

namespace quarra {
namespace {

constexpr size_t kEntry = 32;
constexpr uint64_t kMaxDataLength = uint64_t(1) << 48;
constexpr uint32_t kMaxClusterSectors = 65536;  // 32 MiB
constexpr size_t kMaxReferencesVoting = 4096;
constexpr uint64_t kVotingBudget = 2'000'000;  // votes held at once stay a few tens of MB
constexpr size_t kMaxGuesses = 8;              // volumes guessed from the folders of one cluster size
// More verified boot regions than this are copies of copies; each candidate costs a pass over the
// folder references when it is ranked.
constexpr size_t kMaxCandidates = 1024;

// First bytes a directory sector can start with: entries of a set, and the root's own entries.
constexpr bool IsDirectoryFirstByte(uint8_t b) {
    switch (b) {
    case 0x85: case 0x05: case 0xC0: case 0x40: case 0xC1: case 0x41: case 0x81: case 0x82: case 0x83: return true;
    default: return false;
    }
}

// Up-case of the characters whose mapping every formatter's table agrees on; false when unsure.
bool UpCase(char16_t c, char16_t& out) {
    // Returns true with out set when the mapping is certain. A false result leaves out equal to c,
    // and the caller then skips the name-hash check.
    out = c;
    if (c < 0x80) {
        if (c >= u'a' && c <= u'z') out = char16_t(c - 32);
        return true;
    }
    // Latin-1, Greek and Cyrillic lower-case ranges map by fixed offsets, for example 0x430 to
    // 0x410; the characters excluded here fall through to the later cases.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) out = char16_t(c - 32);
    else if (c == 0xFF) out = 0x178;
    else if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) out = char16_t(c - 32);
    else if (c >= 0x430 && c <= 0x44F) out = char16_t(c - 32);
    else if (c >= 0x450 && c <= 0x45F) out = char16_t(c - 80);
    else if (c < 0x100 && c != 0xB5) return true;
    else if ((c >= 0x391 && c <= 0x3A9) || (c >= 0x400 && c <= 0x42F)) return true;
    else return c >= 0x2000 && c < 0x2C00;  // punctuation and symbols have no case
    return true;
}

// One step of the exFAT rotating checksum: the low bit moves to the top, then the byte is added.
uint16_t Rotate(uint16_t sum, uint8_t byte) { return uint16_t(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte); }

}  // namespace

// Checks run in this order: room for three entries, 2 to 18 secondaries that fit in available, a
// matching stream entry, enough name entries for the name length, each later entry's in-use bit
// and type, the set checksum, and finally the name hash. set is filled as the checks pass, so on a
// false result it may hold partial data.
bool ParseExFatEntrySet(const uint8_t* b, size_t available, ExFatEntrySet& set) {
    if (available < 3 * kEntry || (b[0] & 0x7F) != 0x05) return false;
    const uint8_t inUse = b[0] & 0x80;
    const uint32_t secondaries = b[1];
    if (secondaries < 2 || secondaries > 18) return false;
    const size_t entries = secondaries + 1;
    if (entries * kEntry > available) return false;
    const uint8_t* stream = b + kEntry;
    // The stream entry must carry the same in-use bit as the primary, so a deleted primary needs a
    // deleted stream.
    if (stream[0] != (0x40 | inUse)) return false;
    const uint32_t nameLength = stream[3];
    // Each name entry holds 15 characters: a 20-character name needs 2, and so at least 3
    // secondaries.
    const uint32_t nameEntries = (nameLength + 14) / 15;
    if (nameLength == 0 || secondaries < 1 + nameEntries) return false;
    for (size_t i = 2; i < entries; ++i) {
        const uint8_t type = b[i * kEntry];
        if ((type & 0x80) != inUse) return false;
        // The first nameEntries secondaries after the stream must be name entries, and any further
        // ones must have bit 0x40 set.
        if (i < 2 + nameEntries ? type != (0x41 | inUse) : (type & 0x40) == 0) return false;
    }
    uint16_t sum = 0;
    for (size_t i = 0; i < entries * kEntry; ++i) {
        // Bytes 2 and 3 hold the checksum itself and are skipped. Each entry's first byte is
        // summed with its in-use bit set, so a deleted set still checks as it did when it was
        // live.
        if (i == 2 || i == 3) continue;
        sum = Rotate(sum, i % kEntry == 0 ? uint8_t(b[i] | 0x80) : b[i]);
    }
    if (sum != Le16Unchecked(b + 2)) return false;

    set.deleted = inUse == 0;
    set.entries = uint8_t(entries);
    set.attributes = Le16Unchecked(b + 4);
    set.creationTime = Le16Unchecked(b + 8);
    set.creationDate = Le16Unchecked(b + 10);
    set.modifiedTime = Le16Unchecked(b + 12);
    set.modifiedDate = Le16Unchecked(b + 14);
    set.accessedTime = Le16Unchecked(b + 16);
    set.accessedDate = Le16Unchecked(b + 18);
    set.contiguous = (stream[1] & 0x02) != 0;
    set.firstCluster = Le32Unchecked(stream + 20);
    set.dataLength = Le64Unchecked(stream + 24);
    // Lengths of 2^48 bytes or more are refused, and so is a valid-data length at stream offset 8
    // that exceeds the data length.
    if (set.dataLength >= kMaxDataLength || Le64Unchecked(stream + 8) > set.dataLength) return false;
    // A folder length that is not a whole number of sectors rejects the set.
    if (set.IsFolder() && set.dataLength % SectorSize != 0) return false;
    set.name.clear();
    uint16_t hash = 0;
    bool sure = true;
    for (uint32_t i = 0; i < nameLength; ++i) {
        const char16_t c = char16_t(Le16Unchecked(b + 2 * kEntry + (i / 15) * kEntry + 2 + 2 * (i % 15)));
        // A character exFAT forbids (written by a system that did not check) is listed as "_", as FAT's
        // odd short names are; the hash covers the character itself.
        const bool forbidden = c < 0x20 || (c < 0x80 && std::strchr("\"*/:<>?\\|", char(c)) != nullptr);
        set.name.push_back(forbidden ? u'_' : c);
        // A name that is exactly '.' or '..' becomes underscores of the same length.
        if (i + 1 == nameLength && (set.name == u"." || set.name == u"..")) set.name.assign(nameLength, u'_');
        char16_t up = c;
        // Once any character's up-case is uncertain, the hash is not checked at all.
        sure = UpCase(c, up) && sure;
        // The hash takes the up-cased character low byte first, then high byte.
        hash = Rotate(Rotate(hash, uint8_t(up & 0xFF)), uint8_t(up >> 8));
    }
    return !sure || hash == Le16Unchecked(stream + 4);
}

bool ParseExFatLabel(const uint8_t* e, std::u16string& label) {
    // The in-use bit is ignored, and a label longer than 11 characters is refused.
    if ((e[0] & 0x7F) != 0x03 || e[1] > 11) return false;
    label.clear();
    for (size_t i = 0; i < e[1]; ++i) label.push_back(char16_t(Le16Unchecked(e + 2 + 2 * i)));
    return true;
}

bool ParseExFatBootSector(const uint8_t* b, ExFatBootInfo& info) {
    // Bytes 11 to 63 must all be zero.
    if (b[0] != 0xEB || std::memcmp(b + 3, "EXFAT   ", 8) != 0) return false;
    for (size_t i = 11; i < 64; ++i)
        if (b[i] != 0) return false;
    const uint32_t sectorShift = b[108], clusterShift = b[109];
    // Sizes are kept in 512-byte units: a sector shift of 12 gives sectorUnits 8, and a cluster
    // shift of 3 then gives clusterSectors 64.
    if (sectorShift < 9 || sectorShift > 12 || sectorShift + clusterShift > 25) return false;
    if (b[110] != 1 && b[110] != 2) return false;
    info.sectorUnits = 1u << (sectorShift - 9);
    info.clusterSectors = 1u << (sectorShift - 9 + clusterShift);
    info.volumeSectors = Le64Unchecked(b + 72) * info.sectorUnits;
    info.fatOffset = uint64_t(Le32Unchecked(b + 80)) * info.sectorUnits;
    const uint64_t fatLength = uint64_t(Le32Unchecked(b + 84)) * info.sectorUnits;
    info.heapOffset = uint64_t(Le32Unchecked(b + 88)) * info.sectorUnits;
    info.clusterCount = Le32Unchecked(b + 92);
    info.rootCluster = Le32Unchecked(b + 96);
    // The FAT must start at exFAT sector 24 or later, and the heap must lie after the FAT and
    // begin inside the volume.
    if (info.fatOffset < 24 * uint64_t(info.sectorUnits) || fatLength == 0) return false;
    if (info.heapOffset < info.fatOffset + fatLength || info.heapOffset >= info.volumeSectors) return false;
    if (info.clusterCount == 0 || info.clusterCount > 0xFFFFFFF5) return false;
    if (info.rootCluster < 2 || info.rootCluster - 2 >= info.clusterCount) return false;
    return true;
}

int CExFatSearchController::SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) {
    if (!m_device) return 1;
    // When PeekSectors gives the whole range, sectors are used in place; otherwise each one is
    // read into copy.
    const uint8_t* chunk = m_device->PeekSectors(first, count);
    uint8_t copy[2 * SectorSize];
    const uint64_t before = m_entrySets;
    for (uint64_t s = first; s < first + count; ++s) {
        const uint8_t* sector = chunk ? chunk + (s - first) * SectorSize : copy;
        if (!chunk && !m_device->ReadSectors(copy, s, 1)) continue;
        const uint8_t b0 = sector[0];
        if (b0 == 0xEB) {
            HandleBootSector(s, sector);
        } else if (b0 == 0xF8) {
            // The sector counts as a FAT start only when its first two entries hold the fixed
            // values a FAT begins with.
            if (Le32Unchecked(sector) == 0xFFFFFFF8 && Le32Unchecked(sector + 4) == 0xFFFFFFFF) m_fatStarts.insert(s);
        } else if (IsDirectoryFirstByte(b0)) {
            // A set may run on into the next sector.
            const uint8_t* next = nullptr;
            // The next sector comes from the chunk when it lies inside it. Otherwise both sectors
            // are placed side by side in copy, which AnalyseSector needs before a set may span
            // them.
            if (chunk && s + 1 < first + count) {
                next = sector + SectorSize;
            } else if (s + 1 < m_device->GetSectorCount()) {
                if (chunk) std::memcpy(copy, sector, SectorSize);
                if (m_device->ReadSectors(copy + SectorSize, s + 1, 1)) {
                    sector = copy;
                    next = copy + SectorSize;
                }
            }
            // If the next sector cannot be read, next stays null and sets are limited to this one
            // sector.
            AnalyseSector(s, sector, next);
        }
    }
    if (statistics) (*statistics)[ScanStatistics::TotalFilesFound] += int64_t(m_entrySets - before);
    return 1;
}

void CExFatSearchController::AnalyseSector(uint64_t s, const uint8_t* sector, const uint8_t* next) {
    // The set may use the next sector only when it lies right behind this one in memory.
    const size_t span = next == sector + SectorSize ? 2 * SectorSize : SectorSize;
    bool bitmap = false, upcase = false, labelled = false;
    std::u16string label;
    ExFatEntrySet set;
    for (size_t i = 0; i < SectorSize / kEntry; ++i) {
        const uint8_t* e = sector + i * kEntry;
        const uint8_t type = e[0];
        if (type == 0x81) bitmap = true;
        if (type == 0x82) upcase = true;
        if (type == 0x83 && ParseExFatLabel(e, label)) labelled = true;
        // available shrinks as i grows, so a set near the sector's end parses only when the next
        // sector is attached.
        if ((type & 0x7F) != 0x05 || !ParseExFatEntrySet(e, span - i * kEntry, set)) continue;
        ++m_entrySets;
        // A valid set in the first slot marks the sector as a possible folder start.
        if (i == 0) m_folderStarts.insert(s);
        if (set.IsFolder() && set.firstCluster >= 2 && set.dataLength > 0)
            m_folderReferences.push_back({s, set.firstCluster, set.dataLength, set.contiguous});
        // Steps over the rest of the set; the loop's ++i then lands on the entry after it.
        i += set.entries - 1u;
    }
    // A sector that holds both a bitmap entry and an up-case entry, and starts with a bitmap,
    // up-case or label entry, is taken as a root folder start.
    if (bitmap && upcase && (sector[0] == 0x81 || sector[0] == 0x82 || sector[0] == 0x83)) {
        m_rootSectors.insert(s);
        m_folderStarts.insert(s);
        if (labelled) m_rootLabels[s] = label;
    }
}

void CExFatSearchController::HandleBootSector(uint64_t s, const uint8_t* sector) {
    ExFatBootInfo boot;
    if (!ParseExFatBootSector(sector, boot)) return;
    const uint64_t units = boot.sectorUnits;
    const uint64_t deviceSectors = m_device->GetSectorCount();
    // The boot region is 12 exFAT sectors: 11 that are checksummed, then one filled with the
    // checksum.
    if (s + 12 * units > deviceSectors) return;
    std::vector<uint8_t> region(size_t(12 * units * SectorSize));
    if (!m_device->ReadSectors(region.data(), s, 12 * units)) return;
    uint32_t sum = 0;
    const size_t bytes = size_t(units * SectorSize);
    for (size_t i = 0; i < 11 * bytes; ++i) {
        // These three bytes are left out of the checksum.
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    // Every 32-bit word of the twelfth sector must equal the checksum, or the region is ignored.
    for (size_t i = 11 * bytes; i < 12 * bytes; i += 4)
        if (Le32Unchecked(&region[i]) != sum) return;
    // The region is the main one of a volume starting here, or the backup of one starting 12 exFAT
    // sectors earlier; collection keeps whichever the FAT and the folders support.
    if (auto* c = CandidateAt(s, boot)) c->EvidenceFlags |= ExFatEvidenceMainBoot;
    if (s >= 12 * units)
        if (auto* c = CandidateAt(s - 12 * units, boot)) c->EvidenceFlags |= ExFatEvidenceBackupBoot;
}

CExFatSearchedPartitionInfo* CExFatSearchController::CandidateAt(uint64_t start, const ExFatBootInfo& boot) {
    // No new start is added once kMaxCandidates exist, but an existing candidate is still
    // returned.
    if (!m_candidates.count(start) && m_candidates.size() >= kMaxCandidates) return nullptr;
    auto& slot = m_candidates[start];
    if (!slot) {
        const uint64_t deviceSectors = m_device->GetSectorCount();
        slot = std::make_unique<CExFatSearchedPartitionInfo>();
        slot->FileSystemType = 8;
        slot->PartitionStartSector = start;
        // The volume's size is clipped to what the device holds past its start.
        slot->TotalSectors = std::min<uint64_t>(boot.volumeSectors, deviceSectors > start ? deviceSectors - start : 0);
        slot->DataStartSector = start + boot.heapOffset;
        slot->ClusterSectors = boot.clusterSectors;
        slot->SectorsPerCluster = uint8_t(boot.clusterSectors <= 128 ? boot.clusterSectors : 0);
        slot->ClusterCount = boot.clusterCount;
        slot->FATSector = start + boot.fatOffset;
        slot->RootCluster = boot.rootCluster;
        slot->FileMatchCount = slot->FolderMatchCount = 0;
    }
    return slot.get();
}

// Counts the references inside [heap, end) whose first cluster maps onto a seen folder start.
// Example: with heap 1000 and k 8, cluster 5 maps to sector 1024.
uint64_t CExFatSearchController::CountFolderMatches(uint64_t heap, uint32_t k, uint64_t end) const {
    uint64_t matches = 0;
    // The references are in sector order: only those inside the volume are looked at.
    auto r = std::lower_bound(m_folderReferences.begin(), m_folderReferences.end(), heap,
                              [](const FolderReference& a, uint64_t s) { return a.sector < s; });
    for (; r != m_folderReferences.end() && r->sector < end; ++r) {
        const uint64_t at = heap + uint64_t(r->firstCluster - 2) * k;
        // A folder never lies in the sector of its own entry.
        if (at < end && at != r->sector && m_folderStarts.count(at)) ++matches;
    }
    return matches;
}

uint32_t CExFatSearchController::FindRoot(uint64_t heap, uint32_t k, uint64_t end) const {
    // The first root sector inside the volume that lies on a cluster boundary gives the root
    // cluster; 0 means none was found.
    for (auto it = m_rootSectors.lower_bound(heap); it != m_rootSectors.end() && *it < end; ++it)
        if ((*it - heap) % k == 0 && (*it - heap) / k < 0xFFFFFFF0) return uint32_t((*it - heap) / k + 2);
    return 0;
}

void CExFatSearchController::SolveGeometry() {
    const uint64_t deviceSectors = m_device ? m_device->GetSectorCount() : 0;
    // Every folder is a whole number of clusters long, and most are one cluster: the greatest common
    // divisor of their lengths bounds the cluster size.
    uint64_t g = 0;
    std::vector<const FolderReference*> references;
    for (const FolderReference& r : m_folderReferences) {
        // For example, folder lengths of 64, 128 and 192 sectors give g 64, so cluster sizes of up
        // to 64 sectors are tried.
        g = std::gcd(g, r.dataLength / SectorSize);
        if (references.size() < kMaxReferencesVoting) references.push_back(&r);
    }
    if (g == 0 || m_folderStarts.empty()) return;
    uint32_t kmax = 1;
    while (kmax < kMaxClusterSectors && g % (uint64_t(kmax) * 2) == 0) kmax *= 2;
    // Each reference may vote once per folder start, so the references are cut to keep the votes
    // near kVotingBudget; 1000 folder starts leave 2000 references.
    const uint64_t budget = kVotingBudget / m_folderStarts.size();
    if (references.size() > budget) references.resize(size_t(std::max<uint64_t>(budget, 1)));

    // Cluster sizes are tried from the largest the lengths allow down to 1. The first size where
    // some heap offset gets at least two votes is used, and smaller sizes are not tried.
    for (uint32_t k = kmax; k >= 1; k /= 2) {
        // A heap offset gets a vote for each folder entry whose cluster begins where a folder begins.
        std::unordered_map<uint64_t, uint64_t> votes;
        for (const FolderReference* r : references) {
            // back is the referenced cluster's distance from the heap. Each folder start at or
            // past it votes for the heap offset that would put the cluster there.
            const uint64_t back = uint64_t(r->firstCluster - 2) * k;
            for (auto it = m_folderStarts.lower_bound(back); it != m_folderStarts.end(); ++it)
                if (*it != r->sector) ++votes[*it - back];
        }
        uint64_t best = 0;
        for (const auto& [heap, n] : votes) best = std::max(best, n);
        if (best < 2) continue;
        // Folders in a row make every shift by a few clusters a runner-up: only the strongest guesses
        // become volumes.
        std::vector<std::pair<uint64_t, uint64_t>> guesses;  // votes, heap
        for (const auto& [heap, n] : votes)
            if (n >= 2 && 2 * n >= best) guesses.emplace_back(n, heap);
        const size_t kept = std::min(guesses.size(), kMaxGuesses);
        std::partial_sort(guesses.begin(), guesses.begin() + std::ptrdiff_t(kept), guesses.end(),
                          [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
        guesses.resize(kept);
        for (const auto& [n, heap] : guesses) {
            // A guess inside a volume whose boot region is verified and which explains as many folders
            // is a coincidence of positions, not another volume.
            bool known = false;
            for (auto& [start, c] : m_candidates) {
                const uint64_t end = c->PartitionStartSector + c->TotalSectors;
                if (c->DataStartSector == heap && c->ClusterSectors == k) known = true;
                if (heap >= c->PartitionStartSector && heap < end && c->ClusterSectors == k &&
                    CountFolderMatches(c->DataStartSector, k, end) >= n)
                    known = true;
            }
            if (known) continue;
            auto c = std::make_unique<CExFatSearchedPartitionInfo>();
            c->FileSystemType = 8;
            c->DataStartSector = heap;
            c->ClusterSectors = k;
            c->SectorsPerCluster = uint8_t(k <= 128 ? k : 0);
            c->EvidenceFlags = ExFatEvidenceFolders;
            // The FAT lies before the heap; its start is the volume's nearest known point.
            auto fat = m_fatStarts.lower_bound(heap);
            uint64_t start = heap;
            // A FAT start less than 2^24 sectors before the heap becomes the volume's start;
            // otherwise the volume is taken to start at the heap.
            if (fat != m_fatStarts.begin() && heap - *std::prev(fat) < (uint64_t(1) << 24)) {
                start = *std::prev(fat);
                c->FATSector = start;
                c->EvidenceFlags |= ExFatEvidenceFAT;
            }
            c->PartitionStartSector = start;
            // The volume is assumed to run to the device's end, within the same cluster-count
            // limit the boot sector check applies.
            c->ClusterCount = uint32_t(std::min<uint64_t>((deviceSectors - std::min(heap, deviceSectors)) / k, 0xFFFFFFF5));
            c->TotalSectors = heap - start + uint64_t(c->ClusterCount) * k;
            c->RootCluster = FindRoot(heap, k, heap + uint64_t(c->ClusterCount) * k);
            if (c->RootCluster) c->EvidenceFlags |= ExFatEvidenceRoot;
            // A guess whose start is already a key is stored under start + 1. The key only orders
            // the map, and the candidate keeps its own start.
            if (m_candidates.size() < kMaxCandidates + kMaxGuesses)
                m_candidates.emplace(start + (m_candidates.count(start) ? 1 : 0), std::move(c));
        }
        break;
    }
}

void CExFatSearchController::EndSearch() {
    // The scan hands over sectors in order; a caller that does not still gets sorted references.
    if (!std::is_sorted(m_folderReferences.begin(), m_folderReferences.end(),
                        [](const FolderReference& a, const FolderReference& b) { return a.sector < b.sector; }))
        std::stable_sort(m_folderReferences.begin(), m_folderReferences.end(),
                         [](const FolderReference& a, const FolderReference& b) { return a.sector < b.sector; });
    SolveGeometry();
    for (auto& [start, c] : m_candidates) {
        const uint64_t end = c->PartitionStartSector + c->TotalSectors;
        // Candidates made from a boot region gain FAT evidence when the FAT sector it names was
        // seen as a FAT start.
        if (c->FATSector && m_fatStarts.count(c->FATSector)) c->EvidenceFlags |= ExFatEvidenceFAT;
        // root stays 0 when no root cluster is known, and then no root evidence or label is taken.
        const uint64_t root = c->RootCluster >= 2 ? c->DataStartSector + uint64_t(c->RootCluster - 2) * c->ClusterSectors : 0;
        if (root && m_rootSectors.count(root)) c->EvidenceFlags |= ExFatEvidenceRoot;
        // The partition list shows the label the root holds, as it does for FAT.
        if (auto label = m_rootLabels.find(root); root && label != m_rootLabels.end()) c->SetVolumeLabel(label->second);
        c->FolderMatchCount = CountFolderMatches(c->DataStartSector, c->ClusterSectors, end);
        if (c->FolderMatchCount) c->EvidenceFlags |= ExFatEvidenceFolders;
    }
}

void CExFatSearchController::CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>& partitions) {
    std::vector<CExFatSearchedPartitionInfo*> kept;
    for (auto& [start, c] : m_candidates) {
        const uint32_t f = c->EvidenceFlags;
        const bool boot = (f & (ExFatEvidenceMainBoot | ExFatEvidenceBackupBoot)) != 0;
        // A candidate is dropped unless it explains some folder, or has a verified boot region
        // backed by a seen FAT or root.
        if (c->FolderMatchCount == 0 && !(boot && (f & (ExFatEvidenceFAT | ExFatEvidenceRoot)))) continue;
        const bool main = f & ExFatEvidenceMainBoot, backup = f & ExFatEvidenceBackupBoot;
        // The score has two parts. The first is 50 with FAT evidence and 15 without. The second is
        // 50 for both boot regions, 46 for one, 20 for root evidence alone and 15 otherwise, so
        // the main boot region plus a FAT scores 96.
        const uint64_t a = (f & ExFatEvidenceFAT) ? 50 : 15;
        const uint64_t b = (main && backup) ? 50 : (main || backup) ? 46 : (f & ExFatEvidenceRoot) ? 20 : 15;
        c->Score = a + b;
        kept.push_back(c.get());
    }
    // A volume with a verified boot region outranks the folders' own guess where both cover the same sectors.
    for (CExFatSearchedPartitionInfo* c : kept) {
        // A boot-verified candidate takes the largest folder-match count of any overlapping kept
        // candidate that has no boot evidence.
        if (!(c->EvidenceFlags & (ExFatEvidenceMainBoot | ExFatEvidenceBackupBoot))) continue;
        for (CExFatSearchedPartitionInfo* other : kept) {
            const bool overlap = other->PartitionStartSector < c->PartitionStartSector + c->TotalSectors &&
                                 c->PartitionStartSector < other->PartitionStartSector + other->TotalSectors;
            if (other != c && overlap && !(other->EvidenceFlags & (ExFatEvidenceMainBoot | ExFatEvidenceBackupBoot)))
                c->FolderMatchCount = std::max(c->FolderMatchCount, other->FolderMatchCount);
        }
    }
    for (auto& [start, c] : m_candidates)
        if (std::find(kept.begin(), kept.end(), c.get()) != kept.end()) partitions.push_back(std::move(c));
    // m_folderStarts and m_folderReferences are kept, since BuildDirectoryTree passes
    // m_folderStarts to every tree built afterwards.
    m_candidates.clear();
    m_fatStarts.clear();
    m_rootLabels.clear();
}

CFileSystemNode* CExFatSearchController::BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device,
                                                            int partitionIndex, IDIRBuildCallback* callback) {
    auto* candidate = dynamic_cast<CExFatSearchedPartitionInfo*>(partition);
    if (!candidate || !device) return nullptr;
    return BuildExFatFullScanTree(device, *candidate, m_folderStarts, partitionIndex, callback, m_foundFiles);
}

}  // namespace quarra
