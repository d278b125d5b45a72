/*
 * Turns sectors found anywhere on the device into FAT partition candidates and keeps what a later
 * tree build needs. SearchSectors sorts each sector into boot sector, table start or directory
 * sector. Boot sectors yield candidates keyed by data start, and each candidate registers where
 * its two FATs should begin so that later table starts can add evidence. A sub-directory's first
 * sector either supports an existing candidate's geometry or spawns hypotheses. EndSearch attaches
 * volume labels; CollectFoundPartitions then scores, hands out and clears the candidates, so
 * EndSearch must come first.
 */
#include "fat/FATSearchController.h"

#include <algorithm>

#include "fat/FATBootSector.h"
#include "fat/FATDirEntry.h"
#include "fat/FATDirSector.h"
#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/SearchSettings.h"

namespace quarra {

namespace {

// Width in half bytes makes ceil(clusters * factor / 1024) the FAT sectors needed, e.g. 60000
// FAT16 clusters need (240000 + 1023) / 1024 = 235.
struct TypeFit {
    int type;
    uint64_t lo, hi;  // cluster count range [lo, hi)
    uint64_t factor;  // FAT entry size in half bytes
};
constexpr TypeFit kFat12{FATType12, 1, 4085, 3};
constexpr TypeFit kFat16{FATType16, 4085, 65524, 4};
constexpr TypeFit kFat32{FATType32, 65524, 268435444, 8};

// Any type other than 12 or 16 gets the FAT32 fit.
const TypeFit& FitOf(int type) { return type == FATType12 ? kFat12 : type == FATType16 ? kFat16 : kFat32; }

}  // namespace

int CFATSearchController::SearchSectors(uint64_t first, uint64_t count, ScanStatistics* statistics) {
    if (!m_device) return 1;
    ScanStatistics dummy;
    ScanStatistics& stats = statistics ? *statistics : dummy;
    // The scan's window lends the chunk in place; a device that cannot is read sector by sector.
    const uint8_t* chunk = m_device->PeekSectors(first, count);
    uint8_t copy[SectorSize];
    for (uint64_t s = first; s < first + count; ++s) {
        const uint8_t* sector = chunk ? chunk + (s - first) * SectorSize : copy;
        // An unreadable sector or one starting with a zero byte is skipped, and the method still
        // returns 1.
        if ((!chunk && !m_device->ReadSectors(copy, s, 1)) || sector[0] == 0) continue;
        // A boot-signed sector that HandleBootSector rejects still goes on to the table and
        // directory tests.
        if (HasBootSignature(sector) && HandleBootSector(s, sector)) {
            ++stats[ScanStatistics::FATBootRecords];
            continue;
        }
        if (IsFATTableStart(sector)) {
            MatchFATPosition(s);
            continue;
        }
        const CFATDirSectorInfo info = AnalyseFATDirSector(sector);
        if (info.kind == CFATDirSectorInfo::NotDirectory) continue;
        // Only a directory's first sector holds the dot entries that can place the data area;
        // other parts are stored with -1 for both clusters.
        if (info.kind == CFATDirSectorInfo::DirectoryStart) {
            SubDirectoryEvidence(s, info.dotCluster);
            ++stats[ScanStatistics::FATFolders];
            m_foundDirectorySectors[s] = {info.dotCluster, info.dotDotCluster};
        } else {
            ++stats[ScanStatistics::FATFolderParts];
            m_foundDirectorySectors[s] = {-1, -1};
        }
        stats[ScanStatistics::TotalFilesFound] += info.entryCount;
        RecordEntries(s, sector);
    }
    return 1;
}

// Reads entries until the first one failing the validity checks. Long-name pieces and directories
// are skipped, a volume label is kept per sector (cut to 16 characters), and any other entry
// becomes a possible file.
void CFATSearchController::RecordEntries(uint64_t s, const uint8_t* sector) {
    const FATEntryChecks checks = CurrentFATEntryChecks();
    for (uint32_t i = 0; i < SectorSize / FATDirEntrySize; ++i) {
        CFATDirEntry e(sector + i * FATDirEntrySize);
        if (!e.IsValid(false, checks)) break;
        if (e.IsLongNamePiece() || e.IsDirectory()) continue;
        if (e.IsVolumeLabel()) {
            m_foundVolumeLabels[s] = e.ShortNameText(true).substr(0, 16);
            continue;
        }
        // Clusters 0 and 1 give a negative index, which AppendFoundFile drops.
        AppendFoundFile(e.ShortNameText(false), int64_t(e.Cluster()) - 2, int64_t(s));
    }
}

// Needs more than two characters, a dot not in first place and a known extension of at most four
// characters; "A.JPEG" passes with 6 - 1 - 1 = 4.
void CFATSearchController::AppendFoundFile(const std::u16string& name, int64_t clusterIndex,
                                           int64_t directorySector) {
    if (name.size() <= 2) return;
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos || dot == 0 || name.size() - dot - 1 > 4) return;
    const int typeId = GetFileTypeTable().FindTypeIdByExtension(std::u16string_view(name).substr(dot + 1));
    if (typeId == NoFileType || clusterIndex < 0 || directorySector < 0) return;
    m_foundFileEntries.push_back({typeId, clusterIndex, directorySector});
}

// The sector is tried as a main boot sector at s and, for FAT32, as the backup at s - 6. When the
// backup of a FAT32 partition at p is scanned at p + 6, the s - 6 reading gives the data start
// already inserted from p, so that candidate just gains FATEvidenceBackup32.
bool CFATSearchController::HandleBootSector(uint64_t s, const uint8_t* sector) {
    if (!GetSearchSettings().SearchBootRecords) return false;
    CFATBootSector boot(sector);
    if (!boot.IsFAT()) return false;
    bool accepted = false;
    if (auto c = FromBootSector(s, boot, false)) {
        Insert(std::move(c));
        accepted = true;
    }
    if (boot.Type() == FATType32 && s >= 6) {
        if (auto c = FromBootSector(s - 6, boot, true)) {
            auto it = m_foundPartitionSet.find(c->DataStartSector);
            if (it != m_foundPartitionSet.end() && it->second->SectorsPerCluster == c->SectorsPerCluster)
                it->second->EvidenceFlags |= FATEvidenceBackup32;
            else
                Insert(std::move(c));
            accepted = true;
        }
    }
    return accepted;
}

std::unique_ptr<CFATSearchedPartitionInfo> CFATSearchController::FromBootSector(uint64_t p, const CFATBootSector& boot,
                                                                                 bool backup) {
    const uint64_t deviceSectors = m_device->GetSectorCount();
    if (p >= deviceSectors) return nullptr;
    // Total sectors are cut to what remains on the device.
    const uint64_t t = std::min<uint64_t>(boot.TotalSectors(), deviceSectors - p);
    const uint64_t d = boot.FirstDataSector(p);
    const uint32_t spc = boot.SectorsPerCluster();
    if (d - p >= t) return nullptr;
    const uint64_t clusters = (t - (d - p)) / spc;
    const TypeFit& fit = FitOf(boot.Type());
    if (clusters < fit.lo || clusters >= fit.hi) return nullptr;
    if ((clusters * fit.factor + 1023) / 1024 > boot.SectorsPerFAT()) return nullptr;  // the FAT cannot map them
    if (boot.Type() == FATType32 && boot.RootCluster() > clusters) return nullptr;

    auto c = std::make_unique<CFATSearchedPartitionInfo>();
    c->FileSystemType = boot.Type();
    c->SectorsPerCluster = uint8_t(spc);
    c->DataStartSector = d;
    c->PartitionStartSector = p;
    c->TotalSectors = t;
    c->ReservedSectors = boot.ReservedSectors();
    c->SectorsPerFAT = boot.SectorsPerFAT();
    c->ClusterCount = uint32_t(clusters);
    c->FileMatchCount = c->FolderMatchCount = 0;
    switch (boot.Type()) {
    case FATType12: c->EvidenceFlags = backup ? 0 : FATEvidenceBoot12; break;
    case FATType16: c->EvidenceFlags = backup ? 0 : FATEvidenceBoot16; break;
    default: c->EvidenceFlags = backup ? FATEvidenceBackup32 : FATEvidenceBoot32; break;
    }
    c->Root = boot.Type() == FATType32 ? boot.RootCluster() : boot.RootDirSectors();
    return c;
}

// The raw pointers put in the multimap point into the set and stay usable until
// CollectFoundPartitions clears both.
bool CFATSearchController::Insert(std::unique_ptr<CFATSearchedPartitionInfo> c) {
    // The first candidate seen for a data start wins.
    auto [it, inserted] = m_foundPartitionSet.try_emplace(c->DataStartSector, nullptr);
    if (!inserted) return false;
    it->second = std::move(c);
    CFATSearchedPartitionInfo* p = it->second.get();
    m_expectedFATPositions.emplace(p->FirstFATSector(), p);
    m_expectedFATPositions.emplace(p->SecondFATSector(), p);
    return true;
}

// Matched expectations are erased so each FAT position adds its evidence once.
void CFATSearchController::MatchFATPosition(uint64_t s) {
    const SearchSettings& settings = GetSearchSettings();
    auto [begin, end] = m_expectedFATPositions.equal_range(s);
    for (auto it = begin; it != end; ++it) {
        CFATSearchedPartitionInfo* c = it->second;
        if (s == c->FirstFATSector()) {
            c->EvidenceFlags |= FATEvidenceFirstFAT | (settings.UseFirstFAT ? FATEvidenceUseFirstFAT : 0);
        } else if (s == c->SecondFATSector()) {
            c->EvidenceFlags |= FATEvidenceSecondFAT | (settings.UseSecondFAT ? FATEvidenceUseSecondFAT : 0);
        }
    }
    m_expectedFATPositions.erase(begin, end);
}

// For cluster size k the directory lies (dotCluster - 2) * k sectors after the data start;
// dotCluster 10 at sector 1000 with k = 8 points to 936. The first size meeting a candidate with
// that cluster size adds folder evidence and ends the search. Otherwise every size fitting before
// s is tried as a hypothesis, and Insert drops any whose data start is taken.
void CFATSearchController::SubDirectoryEvidence(uint64_t s, uint32_t dotCluster) {
    std::vector<uint32_t> sizes;
    for (uint32_t k : {2u, 4u, 8u, 16u, 32u}) {
        if (dotCluster < 2) continue;
        const uint64_t back = uint64_t(dotCluster - 2) * k;
        if (back > s) continue;
        auto it = m_foundPartitionSet.find(s - back);
        if (it != m_foundPartitionSet.end() && it->second->SectorsPerCluster == k) {
            it->second->EvidenceFlags |= FATEvidenceFolder;
            ++it->second->FolderMatchCount;
            return;
        }
        sizes.push_back(k);
    }
    for (uint32_t k : sizes)
        if (auto c = Hypothesis(s, dotCluster, k)) Insert(std::move(c));
}

// Types are tried FAT32 first, and the first whose range holds the count from d to the device end
// is chosen. When two FATs would not fit before d, the count is cut to what d / 2 sectors can map
// and checked again.
std::unique_ptr<CFATSearchedPartitionInfo> CFATSearchController::Hypothesis(uint64_t s, uint32_t dotCluster,
                                                                            uint32_t k) {
    if (dotCluster < 2 || uint64_t(dotCluster - 2) * k > s) return nullptr;
    const int64_t d = int64_t(s - uint64_t(dotCluster - 2) * k);
    const int64_t deviceSectors = int64_t(m_device->GetSectorCount());
    const TypeFit* chosen = nullptr;
    int64_t clusters = 0, fatSectors = 0;
    for (const TypeFit* fit : {&kFat32, &kFat16, &kFat12}) {
        int64_t c = (deviceSectors - d) / k;
        if (c < int64_t(fit->lo) || c >= int64_t(fit->hi)) continue;
        const int64_t f = (c * int64_t(fit->factor) + 1023) / 1024;
        if (d / 2 < f) {
            c = (d / 2) * 1024 / int64_t(fit->factor);
            if (c < int64_t(fit->lo) || c >= int64_t(fit->hi)) continue;
        }
        chosen = fit;
        clusters = c;
        fatSectors = f;
        break;
    }
    if (!chosen) return nullptr;
    int64_t rest = d - 2 * fatSectors - 1;  // one reserved sector assumed
    if (rest < 0) return nullptr;
    int64_t rootSectors = 0;
    uint32_t root = 2;
    // FAT12/16 get up to 32 root sectors before the data area; FAT32 keeps its root at cluster 2.
    if (chosen->type != FATType32) {
        rootSectors = std::min<int64_t>(rest, 32);
        rest -= rootSectors;
        root = uint32_t(rootSectors);
    }
    auto c = std::make_unique<CFATSearchedPartitionInfo>();
    c->FileSystemType = chosen->type;
    c->SectorsPerCluster = uint8_t(k);
    c->DataStartSector = uint64_t(d);
    // With 1,000,000 device sectors, d = 2000 and k = 8: 124750 clusters (FAT32), 975 FAT sectors,
    // start 2000 - 1950 - 1 = 49, total 998000 + 1 + 1950 = 999951.
    c->PartitionStartSector = uint64_t(rest);
    c->TotalSectors = uint64_t(clusters * k + rootSectors + 1 + 2 * fatSectors);
    c->ReservedSectors = 1;
    c->SectorsPerFAT = uint32_t(fatSectors);
    c->ClusterCount = uint32_t(clusters);
    c->Root = root;
    c->EvidenceFlags = FATEvidenceFolder;
    return c;
}

// Root start assumes two FATs after the reserved sectors. A FAT32 label may lie anywhere in the
// first cluster from there; a FAT12/16 label must be in the first root sector.
void CFATSearchController::EndSearch() {
    for (const auto& [l, text] : m_foundVolumeLabels) {
        for (auto& [d, c] : m_foundPartitionSet) {
            const uint64_t rootStart = c->FirstFATSector() + 2 * uint64_t(c->SectorsPerFAT);
            const bool match = c->FileSystemType == FATType32 ? (l >= rootStart && l < rootStart + c->SectorsPerCluster)
                                                              : l == rootStart;
            if (match) c->SetVolumeLabel(text);
        }
    }
}

uint64_t CFATSearchController::CountFileMatches(const CFATSearchedPartitionInfo& c) const {
    if (!m_foundFiles) return 0;
    uint64_t matches = 0;
    const uint64_t d = c.DataStartSector, end = d + c.TotalSectors;
    for (const FoundFileEntry& e : m_foundFileEntries) {
        if (uint64_t(e.directorySector) < d) continue;
        // This break relies on entries arriving in ascending directory-sector order.
        if (uint64_t(e.directorySector) >= end) break;
        const uint64_t f = d + uint64_t(e.clusterIndex) * c.SectorsPerCluster;
        if (f < d || f >= end) continue;
        const CRawFileInfo* carved = m_foundFiles->Find(f);
        if (carved && carved->typeId == e.typeId) ++matches;
    }
    return matches;
}

// Keeps candidates backed by a sub-directory, or by both a boot sector and a table start. The
// score sums a FAT-copy part and a boot part, each 50, 46 or 15. A FAT32 candidate with both boot
// sectors and only the first FAT scores 46 + 50 = 96.
void CFATSearchController::CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>& partitions) {
    for (auto& [d, c] : m_foundPartitionSet) {
        const uint32_t f = c->EvidenceFlags;
        const bool boot = (f & FATEvidenceAnyBoot) != 0;
        const bool tables = (f & (FATEvidenceFirstFAT | FATEvidenceSecondFAT)) != 0;
        if (c->FolderMatchCount == 0 && (!boot || !tables)) continue;  // destroyed with the set below
        const bool first = f & FATEvidenceFirstFAT, second = f & FATEvidenceSecondFAT;
        const uint64_t a = (first && second) ? 50 : (first || second) ? 46 : 15;
        uint64_t b;
        if (c->FileSystemType == FATType32) {
            const bool main = f & FATEvidenceBoot32, backup = f & FATEvidenceBackup32;
            b = (main && backup) ? 50 : (main || backup) ? 46 : 15;
        } else {
            b = (f & (FATEvidenceBoot12 | FATEvidenceBoot16)) ? 50 : 15;
        }
        c->Score = a + b;
        c->FileMatchCount += CountFileMatches(*c);
        partitions.push_back(std::move(c));
    }
    // Directory sectors and labels are kept for BuildDirectoryTree.
    m_foundFileEntries.clear();
    m_expectedFATPositions.clear();
    m_foundPartitionSet.clear();
}

CFileSystemNode* CFATSearchController::BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device,
                                                          int partitionIndex, IDIRBuildCallback* callback) {
    auto* candidate = dynamic_cast<CFATSearchedPartitionInfo*>(partition);
    if (!candidate || !device) return nullptr;
    return BuildFromFullScan(callback, m_foundDirectorySectors, *candidate, m_foundFiles, device, partitionIndex);
}

}  // namespace quarra
