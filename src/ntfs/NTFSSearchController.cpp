/*
 * Scans raw device sectors chunk by chunk for NTFS structures (boot sectors, FILE and INDX
 * records, $LogFile restart and record pages, $AttrDef and $UpCase sectors) and turns each
 * sighting into evidence for candidate volumes keyed by data start sector and sectors per cluster.
 * Calls must run in order: SetStorageDevice, then BeginSearch to create the Tracker, then
 * SearchSectors for each chunk, then EndSearch. EndSearch closes any followed MFT, matches the
 * locator lists, scores and prunes candidates, and frees the Tracker. The candidates, the record
 * sector runs and the MFT sightings outlive EndSearch: CollectFoundPartitions copies the
 * candidates, and BuildDirectoryTree passes the runs and sightings to the tree builder.
 */
#include "ntfs/NTFSSearchController.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "log/Log.h"
#include "model/FileSystemNode.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NtfsBootSector.h"
#include "ntfs/NtfsFileRecord.h"
#include "ntfs/NtfsIndexRecord.h"
#include "ntfs/NtfsReferenceData.h"
#include "ntfs/NtfsSalvageRead.h"
#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/SearchSettings.h"

namespace quarra {

namespace {
// Sector, file record and index record sizes in bytes; a file record spans two sectors and an
// index record spans eight.
constexpr size_t kSector = 512;
constexpr size_t kRecord = 1024;
constexpr size_t kIndx = 4096;
// Caps the locator lists and the system record lists; kMaxRecordRuns is four times this value.
constexpr size_t kMaxListEntries = 500000;
// Bounds of what a hostile disk can make the scan keep.
constexpr size_t kMaxMftSightings = 10000;
constexpr size_t kMaxRecordRuns = 4 * kMaxListEntries;
constexpr size_t kMaxMapEntries = 1000000;
constexpr size_t kMaxFoundEntries = 4000000;
constexpr size_t kMaxCandidates = 200000;
// A followed MFT is checked over 16 sectors after its $MFT record, which is records 0 through 7.
constexpr uint64_t kFollowSectors = 16;
// Above this many candidates, EndSearch keeps only the first ones in key order plus any scoring
// above 10.
constexpr size_t kMaxCandidatesKept = 1000;
// Above this many candidates, candidates supported by nothing but a single index placement are
// dropped.
constexpr size_t kManyCandidates = 49;
// Record number of the NTFS root directory; its folder and index records are ignored.
constexpr int64_t kRootDirectory = 5;

// A directory's index allocation, stored by its record number until INDX records of that folder
// are seen.
struct FolderInfo {
    uint64_t sector;
    std::vector<NtfsRun> runs;
    uint32_t spc;
};
// An INDX record waiting for its folder; the map key truncates the parent to 32 bits, so the full
// parent is kept here and compared again.
struct IndexInfo {
    uint64_t sector;
    uint64_t vcn;
    uint64_t parent;
};
// A named file's type and first cluster, later compared against carved files at the same location.
struct FoundFileEntry {
    int typeId;
    int64_t cluster;
    uint64_t sector;
};
// A system file's record as the locators need it: where its data starts.
struct SystemRecord {
    uint64_t sector;
    std::vector<NtfsRun> runs;
};
// The $MFT or $MFTMirr record met while following an MFT; seen is true only when its $DATA runs
// decoded.
struct FollowedRecord {
    bool seen = false;
    uint64_t sector = 0;
    std::vector<NtfsRun> runs;
};

using SystemFile = NtfsSystemFile;

// Tells the system files apart with one walk of the record.
SystemFile WhichSystemFile(const uint8_t* record, size_t bytes) {
    // Names compared against the first $FILE_NAME; the table holds six system files.
    static constexpr std::pair<std::u16string_view, SystemFile> kNames[] = {
        {u"$MFT", SystemFile::Mft},         {u"$MFTMirr", SystemFile::MftMirr}, {u"$Bitmap", SystemFile::Bitmap},
        {u"$LogFile", SystemFile::LogFile}, {u"$AttrDef", SystemFile::AttrDef}, {u"$UpCase", SystemFile::UpCase}};
    // Records without the hidden and system attributes are never taken as system files, so the
    // name check is skipped.
    if (!HasHiddenSystemAttributes(record, bytes)) return SystemFile::None;
    NtfsAttribute fn = FindAttribute(record, bytes, AttrFileName, 0);
    NtfsFileName parsed;
    CheckedBytes units;
    if (!fn || !ParseFileNameFields(fn.ResidentValue(), parsed, units)) return SystemFile::None;
    for (const auto& [name, kind] : kNames) {
        if (NameEquals(units, name)) return kind;
    }
    return SystemFile::None;
}

// Appends the runs of every unnamed non-resident $DATA attribute, placing each extent at its own
// start VCN. It returns false on the first malformed runlist and otherwise true only when at least
// one run was decoded. The vector is appended to, so callers pass an empty one.
bool DataRuns(const uint8_t* record, size_t bytes, std::vector<NtfsRun>& runs) {
    for (int k = 0;; ++k) {
        NtfsAttribute a = FindAttribute(record, bytes, AttrData, k);
        if (!a) return !runs.empty();
        if (a.NameLength() != 0 || !a.NonResident()) continue;
        CheckedBytes rl = a.Runlist();
        if (!IsValidRunlist(rl.Data(), rl.Size())) return false;
        DecodeRunlist(rl.Data(), rl.Size(), runs, a.StartVcn());
    }
}

// Needs a full 4096-byte page, so a candidate near the chunk's end is rejected. The page must
// carry "RSTR", UTF-16 "NTFS" at offset 144, and the same word at the end of all 8 sectors as at
// offset 30.
bool IsRestartPage(const uint8_t* p, size_t n) {
    if (n < 4096 || std::memcmp(p, "RSTR", 4) != 0) return false;
    static const uint8_t kNtfs[] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
    if (std::memcmp(p + 144, kNtfs, sizeof kNtfs) != 0) return false;
    CheckedBytes b(p, n);
    const uint16_t word = b.U16(30);
    for (size_t i = 1; i <= 8; ++i) {
        if (b.U16(i * kSector - 2) != word) return false;
    }
    return true;
}

// Same shape as the restart page test: "RCRD", fixed words 40 and 9 at offsets 4 and 6, and the
// word at offset 40 repeated at the end of all 8 sectors.
bool IsLogRecordPage(const uint8_t* p, size_t n) {
    if (n < 4096 || std::memcmp(p, "RCRD", 4) != 0) return false;
    CheckedBytes b(p, n);
    if (b.U16(4) != 40 || b.U16(6) != 9) return false;
    const uint16_t usn = b.U16(40);
    for (size_t i = 1; i <= 8; ++i) {
        if (b.U16(i * kSector - 2) != usn) return false;
    }
    return true;
}

// Counts sorted sectors lying inside a file's runs once the runs are placed at volume start
// `start`. Example: start 1000, spc 8, run lcn 10 length 2 covers [1080, 1096). Sparse runs
// (negative lcn) are skipped, and `sectors` must be sorted for lower_bound.
uint64_t CountInRuns(const std::vector<uint64_t>& sectors, uint64_t start, uint32_t spc, const std::vector<NtfsRun>& runs) {
    uint64_t count = 0;
    for (const NtfsRun& r : runs) {
        if (r.lcn < 0) continue;
        const uint64_t first = start + static_cast<uint64_t>(r.lcn) * spc;
        const uint64_t last = first + r.length * spc;
        count += static_cast<uint64_t>(std::lower_bound(sectors.begin(), sectors.end(), last) -
                                       std::lower_bound(sectors.begin(), sectors.end(), first));
    }
    return count;
}
}  // namespace

// Per-search scratch state, created by BeginSearch and destroyed by EndSearch.
struct CNTFSSearchController::Tracker {
    // Folder and index maps pair up in either scan order: whichever side arrives second places the
    // index.
    std::multimap<uint64_t, FolderInfo> folders;
    std::multimap<uint32_t, IndexInfo> indexes;
    std::vector<FoundFileEntry> foundEntries;
    // MFT following
    bool following = false;
    uint64_t start = 0;
    FollowedRecord mft, mirror;
    int64_t bitmapClusters = -1;
    // locators
    std::vector<SystemRecord> logFiles, attrDefs, upCases;
    std::vector<uint64_t> restartPages, logPageSectors, attrDefSectors, upCaseSectors;
    // carry-over between chunks
    std::vector<uint8_t> carryRecord;
    uint64_t carryRecordSector = 0;
    std::vector<uint8_t> carryIndex;
    uint64_t carryIndexSector = 0;
    uint64_t lastRecordSector = UINT64_MAX;
};

CNTFSSearchController::CNTFSSearchController() = default;
CNTFSSearchController::~CNTFSSearchController() = default;

void CNTFSSearchController::SetStorageDevice(IStorageDev* device) {
    m_device = device;
    // With no device the sector count is 0, so MakeCandidate and the boot sector builder reject
    // every candidate.
    m_deviceSectors = device ? device->GetSectorCount() : 0;
}

bool CNTFSSearchController::AcceptsFileSystem(int type) { return type == FsTypeNtfs; }

void CNTFSSearchController::BeginSearch() {
    m_tracker = std::make_unique<Tracker>();
    m_buffer.clear();  // only needed when the device cannot lend its sectors
}

// Derives the volume start by stepping back cluster*spc sectors from where a structure was seen.
// Example: sector 10000, cluster 100, spc 8 gives offset 800 and start 9200. It rejects spc 0,
// clusters that would put the start before sector 0, offsets under 8, and starts with fewer than 8
// device sectors left. Cluster count runs to the device's end.
std::unique_ptr<CSearchedNTFSPartitionInfo> CNTFSSearchController::MakeCandidate(uint64_t sector, uint64_t cluster,
                                                                                 uint32_t spc, uint32_t flag) const {
    if (spc == 0 || cluster > sector / spc) return nullptr;
    const uint64_t offset = cluster * spc;
    if (offset < 8) return nullptr;  // nothing placed lies in a volume's first 8 sectors
    const uint64_t start = sector - offset;
    if (start >= m_deviceSectors || m_deviceSectors - start < 8) return nullptr;
    auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
    c->SectorsPerCluster = static_cast<uint8_t>(spc);
    c->DataStartSector = start;
    c->ClusterCount = static_cast<int64_t>((m_deviceSectors - start) / spc);
    c->TotalSectors = static_cast<uint64_t>(c->ClusterCount) * spc;
    c->EvidenceFlags = flag;
    return c;
}

// Returns true only when the key already had candidates. In that case those candidates gain the
// flag (and a folder match count when asked), and `c` is dropped. A new key is stored, unless the
// cap has been reached, and returns false.
bool CNTFSSearchController::AddEvidence(std::unique_ptr<CSearchedNTFSPartitionInfo> c, uint32_t flag, bool folderMatch) {
    if (!c) return false;
    const Key key{c->DataStartSector, c->SectorsPerCluster};
    auto range = m_candidates.equal_range(key);
    if (range.first == range.second) {
        if (m_candidates.size() < kMaxCandidates) m_candidates.emplace(key, std::move(c));
        return false;
    }
    for (auto it = range.first; it != range.second; ++it) {
        it->second->EvidenceFlags |= flag;
        if (folderMatch) ++it->second->FolderMatchCount;
    }
    return true;
}

// With an unknown cluster size, each power of two from 1 to 128 is tried, which gives eight
// candidates. Folder matches count only for index evidence.
void CNTFSSearchController::AddPlaced(uint64_t sector, uint64_t cluster, uint32_t spc, uint32_t flag) {
    if (spc) {
        AddEvidence(MakeCandidate(sector, cluster, spc, flag), flag, flag == NtfsEvidenceIndex);
        return;
    }
    for (uint32_t k = 1; k <= 128; k <<= 1) AddEvidence(MakeCandidate(sector, cluster, k, flag), flag);
}

// Strips a flag and erases each candidate left with no evidence at all.
void CNTFSSearchController::ClearEvidence(Key key, uint32_t flag) {
    auto range = m_candidates.equal_range(key);
    for (auto it = range.first; it != range.second;) {
        it->second->EvidenceFlags &= ~flag;
        if (it->second->EvidenceFlags == 0) it = m_candidates.erase(it);
        else ++it;
    }
}

// Treats the sector both as a primary boot sector at s and, when s >= total, as a backup ending a
// volume that starts at s - total. Example: total 2000, s 5000 gives a backup candidate starting
// at 3000.
void CNTFSSearchController::HandleBootSector(uint64_t s, const uint8_t* data) {
    NtfsBootSector b;
    if (!ReadNTFSBootSector(data, b)) return;
    const uint64_t total = b.totalSectors;
    const uint32_t k = b.sectorsPerCluster;
    // Like MakeCandidate but sized by the boot sector; the cluster count is clipped to what the
    // device still holds.
    auto make = [&](uint64_t start, uint32_t flag) -> std::unique_ptr<CSearchedNTFSPartitionInfo> {
        if (start >= m_deviceSectors || m_deviceSectors - start < 8) return nullptr;
        auto c = std::make_unique<CSearchedNTFSPartitionInfo>();
        c->SectorsPerCluster = static_cast<uint8_t>(k);
        c->DataStartSector = start;
        c->MFTCluster = static_cast<int64_t>(std::min<uint64_t>(b.mftCluster, INT64_MAX));
        c->ClusterCount = static_cast<int64_t>(std::min(total, m_deviceSectors - start) / k);
        c->TotalSectors = static_cast<uint64_t>(c->ClusterCount) * k;
        c->EvidenceFlags = flag;
        return c;
    };
    // Every existing candidate at the backup's key gains the backup flag. A candidate with the
    // same size and MFT cluster, or one already holding boot evidence, marks this sector as that
    // volume's backup.
    if (total > 0 && s >= total) {
        auto backup = make(s - total, NtfsEvidenceBackupBoot);
        if (backup) {
            const Key key{backup->DataStartSector, backup->SectorsPerCluster};
            auto range = m_candidates.equal_range(key);
            bool isBackup = false;
            for (auto it = range.first; it != range.second; ++it) {
                it->second->EvidenceFlags |= NtfsEvidenceBackupBoot;
                if ((it->second->TotalSectors == backup->TotalSectors && it->second->MFTCluster == backup->MFTCluster) ||
                    (it->second->EvidenceFlags & NtfsEvidenceBoot)) {
                    isBackup = true;
                }
            }
            // A confirmed backup is not also added as a primary volume starting at s.
            if (isBackup) {
                // The volume's primary sector was earlier misread as a backup of a volume before it.
                if (s >= 2 * total) ClearEvidence({s - 2 * total, static_cast<uint8_t>(k)}, NtfsEvidenceBackupBoot);
                return;
            }
            // Existing candidates at the key that did not match still count as agreement, so no
            // second backup candidate is added.
            bool agreed = false;
            for (auto it = range.first; it != range.second; ++it) {
                agreed = true;
                // Without its primary boot sector, the backup says best how large the volume is.
                if (it->second->TotalSectors == 0 || !(it->second->EvidenceFlags & NtfsEvidenceBoot)) {
                    it->second->MFTCluster = backup->MFTCluster;
                    it->second->TotalSectors = backup->TotalSectors;
                    it->second->ClusterCount = backup->ClusterCount;
                }
            }
            if (!agreed && m_candidates.size() < kMaxCandidates) m_candidates.emplace(key, std::move(backup));
        }
    }
    // Reached even after an unconfirmed backup was recorded, so one sector can feed two
    // candidates.
    AddEvidence(make(s, NtfsEvidenceBoot), NtfsEvidenceBoot);
}

// Stores record sectors as runs of consecutive two-sector records. Example: run {100, 3} covers
// sectors 100–105, so s = 106 extends it to 4 records. Sectors below the run's end are taken as
// already listed; this relies on ascending calls.
void CNTFSSearchController::AppendRecordSector(uint64_t s) {
    if (!m_recordRuns.empty()) {
        NtfsRecordRun& last = m_recordRuns.back();
        if (s == last.first + 2 * last.count) {
            ++last.count;
            return;
        }
        if (s < last.first + 2 * last.count) return;  // already listed
    }
    m_recordRuns.push_back({s, 1});
}

// Keeps a named file's type and the cluster of its first $DATA VCN so CountFileMatches can check a
// candidate against carved files.
void CNTFSSearchController::AddFoundFileEntry(const uint8_t* record, size_t bytes, uint64_t sector) {
    constexpr size_t kMaxExtension = 4;
    NtfsAttribute fnAttr = FindAttribute(record, bytes, AttrFileName, 0);
    NtfsFileName fn;
    CheckedBytes units;
    if (!fnAttr || !ParseFileNameFields(fnAttr.ResidentValue(), fn, units)) return;
    const size_t length = units.Size() / 2;
    if (length <= 2) return;
    // Only the last dot counts, and one further back leaves too long an extension.
    size_t dot = 0;
    // Scans at most the last five units. Example: "report.docx" has length 11, so indexes 10 down
    // to 6 are scanned and the dot is found at 6, leaving a 4-unit extension.
    for (size_t i = length; i-- > length - std::min(length, kMaxExtension + 1);) {
        if (units.U16(2 * i) == u'.') {
            dot = i;
            break;
        }
    }
    // A dot at index 0 is treated like no dot, so names starting with a dot are skipped.
    if (dot == 0) return;
    char16_t extension[kMaxExtension];
    const size_t extensionLength = length - dot - 1;
    for (size_t i = 0; i < extensionLength; ++i) extension[i] = static_cast<char16_t>(units.U16(2 * (dot + 1 + i)));
    const int type = GetFileTypeTable().FindTypeIdByExtension(std::u16string_view(extension, extensionLength));
    if (type == NoFileType) return;
    // Only the first unnamed $DATA attribute counts. It must be non-resident, start at VCN 0, and
    // its runs must cover exactly last VCN + 1 clusters; any other shape ends the search.
    for (int k = 0;; ++k) {
        NtfsAttribute a = FindAttribute(record, bytes, AttrData, k);
        if (!a) return;
        if (a.NameLength() != 0) continue;
        if (!a.NonResident() || a.StartVcn() != 0) return;
        std::vector<NtfsRun> runs;
        CheckedBytes rl = a.Runlist();
        if (!DecodeRunlist(rl.Data(), rl.Size(), runs)) return;
        const uint64_t lastVcn = a.Bytes().U64(0x18);
        if (TotalRunClusters(runs) != lastVcn + 1) return;
        const int64_t lcn = VcnToLcn(runs, 0);
        if (lcn < 0) return;
        if (m_tracker->foundEntries.size() < kMaxFoundEntries) m_tracker->foundEntries.push_back({type, lcn, sector});
        return;
    }
}

// Pairs a base directory record's index allocation with INDX records of the same folder. The
// folder number comes from the $INDEX_ROOT or, failing that, the record header. Already-seen INDX
// records are placed at once, then the folder is stored for later ones.
void CNTFSSearchController::HandleFolderRecord(uint64_t s, const uint8_t* record, size_t bytes) {
    const FileRecordHeader h = ReadFileRecordHeader(record, bytes);
    if (h.IsExtension()) return;
    NtfsAttribute alloc = FindAttribute(record, bytes, AttrIndexAllocation, 0);
    CheckedBytes rl = alloc.Runlist();
    FolderInfo f{s, {}, IndexClusterSize(alloc)};
    if (!IsValidRunlist(rl.Data(), rl.Size()) || !DecodeRunlist(rl.Data(), rl.Size(), f.runs) || f.spc == 0) return;
    int64_t number = IndexRootParent(FindAttribute(record, bytes, AttrIndexRoot, 0));
    if (number < 0 && h.hasNumber) number = h.number;
    if (number < 0 || number == kRootDirectory) return;
    for (auto [it, end] = m_tracker->indexes.equal_range(static_cast<uint32_t>(number)); it != end; ++it) {
        if (it->second.parent == static_cast<uint64_t>(number)) PlaceIndex(it->second.sector, it->second.vcn, f.runs, f.spc);
    }
    if (m_tracker->folders.size() < kMaxMapEntries) m_tracker->folders.emplace(static_cast<uint64_t>(number), std::move(f));
}

// Maps the INDX record's VCN through the folder's runs to a cluster; MakeCandidate then steps back
// from the INDX sector by that many clusters to find the volume start.
void CNTFSSearchController::PlaceIndex(uint64_t sector, uint64_t vcn, const std::vector<NtfsRun>& runs, uint32_t spc) {
    const int64_t c = VcnToLcn(runs, vcn);
    if (c >= 0) AddEvidence(MakeCandidate(sector, static_cast<uint64_t>(c), spc, NtfsEvidenceIndex), NtfsEvidenceIndex, true);
}

// Checks a private copy of at most one 4096-byte index record, leaving the chunk's bytes
// untouched.
void CNTFSSearchController::HandleIndexRecord(uint64_t s, const uint8_t* data, size_t available) {
    uint8_t copy[kIndx];
    const size_t bytes = std::min(available, kIndx);
    std::memcpy(copy, data, bytes);
    uint64_t parentRef = 0;
    if (!IsUsableIndexRecord(copy, bytes, parentRef)) return;
    const uint64_t parent = parentRef & kRecordNumberMask;
    if (parent == kRootDirectory) return;
    const uint64_t vcn = IndexRecordVcn(copy, bytes);
    // Stored before matching so that a folder record seen later can also place this index.
    if (m_tracker->indexes.size() < kMaxMapEntries) m_tracker->indexes.emplace(static_cast<uint32_t>(parent), IndexInfo{s, vcn, parent});
    for (auto [it, end] = m_tracker->folders.equal_range(parent); it != end; ++it) {
        PlaceIndex(s, vcn, it->second.runs, it->second.spc);
    }
}

// Gives candidates at the key the followed MFT's start when they have none. Unless a primary boot
// sector sized the volume, the $Bitmap's bit count caps the cluster count.
void CNTFSSearchController::TouchByMft(Key key) {
    Tracker& t = *m_tracker;
    for (auto [it, end] = m_candidates.equal_range(key); it != end; ++it) {
        CSearchedNTFSPartitionInfo& c = *it->second;
        if (c.MFTStartSector < 0) c.MFTStartSector = static_cast<int64_t>(t.start);
        if (t.bitmapClusters > 0 && !(c.EvidenceFlags & NtfsEvidenceBoot)) {
            c.ClusterCount = std::min(c.ClusterCount, t.bitmapClusters);
            c.TotalSectors = static_cast<uint64_t>(c.ClusterCount) * c.SectorsPerCluster;
        }
    }
}

// Closes a followed MFT and turns its $MFT and $MFTMirr runs into candidates, then resets the
// follow state. Nothing happens unless an MFT is being followed.
void CNTFSSearchController::EndMft() {
    Tracker& t = *m_tracker;
    if (!t.following) return;
    t.following = false;
    const int64_t mftCluster = t.mft.seen ? VcnToLcn(t.mft.runs, 0) : -1;
    const int64_t mirrCluster = t.mirror.seen ? VcnToLcn(t.mirror.runs, 0) : -1;
    // Tries cluster sizes upward and stops at the first size whose key already had a candidate;
    // until then every size adds its own.
    auto makeMftCandidates = [&]() {
        for (uint32_t k = 1; k <= 128; k <<= 1) {
            auto c = MakeCandidate(t.start, static_cast<uint64_t>(mftCluster), k, NtfsEvidenceMft);
            if (!c) continue;
            const Key key{c->DataStartSector, c->SectorsPerCluster};
            const bool agreed = AddEvidence(std::move(c), NtfsEvidenceMft);
            TouchByMft(key);
            if (agreed) break;
        }
    };
    auto seenAt = [&](uint64_t sector) {
        return std::any_of(m_mftSightings.begin(), m_mftSightings.end(), [&](const NtfsMftSighting& m) { return m.sector == sector; });
    };
    // Both placements are tried because a mirror copy also starts with an $MFT record and is
    // recorded as a sighting. A candidate is confirmed only if a sighting sits where the other
    // copy's cluster says it should. Example: start 1000, k 8, mirror cluster 50, MFT cluster 10
    // places the volume at 600 and looks for a sighting at 680.
    if (mftCluster >= 0 && mirrCluster >= 0) {
        bool confirmed = false;
        for (uint32_t k = 1; k <= 128 && !confirmed; k <<= 1) {
            // This copy may be the mirror of an MFT seen before, or the MFT of a mirror seen before.
            for (auto [mine, other] : {std::pair{mirrCluster, mftCluster}, std::pair{mftCluster, mirrCluster}}) {
                auto c = MakeCandidate(t.start, static_cast<uint64_t>(mine), k, NtfsEvidenceMftAndMirror);
                if (!c || !seenAt(c->DataStartSector + static_cast<uint64_t>(other) * k) || other == mine) continue;
                const Key key{c->DataStartSector, c->SectorsPerCluster};
                AddEvidence(std::move(c), NtfsEvidenceMftAndMirror);
                // A confirmed pair replaces plain MFT evidence at that key.
                for (auto [it, end] = m_candidates.equal_range(key); it != end; ++it) it->second->EvidenceFlags &= ~NtfsEvidenceMft;
                TouchByMft(key);
                confirmed = true;
                break;
            }
        }
        if (!confirmed) makeMftCandidates();
    } else if (mftCluster >= 0) {
        makeMftCandidates();
    }
    t.mft = {};
    t.mirror = {};
    t.bitmapClusters = -1;
}

// Follows the records after a valid $MFT record: the record at start + 2n must be valid and
// numbered n, and at most 16 sectors are followed. Any break ends the follow through EndMft. A new
// $MFT record ends the previous follow before starting its own.
void CNTFSSearchController::TrackMft(uint64_t s, const uint8_t* rec, bool valid, SystemFile kind) {
    Tracker& t = *m_tracker;
    // Odd offsets are the second halves of records and are neither checked nor able to end the
    // follow.
    if (t.following && (s - t.start) % 2 != 0) return;  // records are two sectors long
    if (valid && kind == SystemFile::Mft) {
        EndMft();
        t.following = true;
        t.start = s;
        t.mft.seen = DataRuns(rec, kRecord, t.mft.runs);
        t.mft.sector = s;
        // Every decoded $MFT record is kept as a sighting for EndMft pairing and for the tree
        // builder.
        if (t.mft.seen && m_mftSightings.size() < kMaxMftSightings) m_mftSightings.push_back({s, t.mft.runs});
        return;
    }
    if (!t.following) return;
    const FileRecordHeader h = ReadFileRecordHeader(rec, kRecord);
    if (!valid || s - t.start >= kFollowSectors || !h.hasNumber || h.number != (s - t.start) / 2) {
        EndMft();
        return;
    }
    if (kind == SystemFile::MftMirr) {
        t.mirror.sector = s;
        t.mirror.seen = DataRuns(rec, kRecord, t.mirror.runs);
    } else if (kind == SystemFile::Bitmap && GetSearchSettings().ReadNTFSBitmap) {
        for (int k = 0;; ++k) {
            NtfsAttribute a = FindAttribute(rec, kRecord, AttrData, k);
            if (!a) break;
            if (a.NameLength() == 0 && a.NonResident() && a.RealSize() > 0) {
                // Each bitmap byte covers 8 clusters; the product saturates at INT64_MAX instead
                // of overflowing.
                t.bitmapClusters = a.RealSize() > INT64_MAX / 8 ? INT64_MAX : a.RealSize() * 8;
                break;
            }
        }
    }
}

// Works on a 1024-byte copy because fixups rewrite the record. TrackMft runs before the validity
// check so an invalid record can end a followed MFT. Only valid records are counted, indexed,
// listed as record sectors, and matched as found files.
void CNTFSSearchController::HandleFileRecord(uint64_t s, const uint8_t* data) {
    uint8_t rec[kRecord];
    std::memcpy(rec, data, kRecord);
    const bool valid = IsFileRecord(rec, kRecord) && ApplyFixups(rec, kRecord);
    const SystemFile kind = valid ? WhichSystemFile(rec, kRecord) : SystemFile::None;
    TrackMft(s, rec, valid, kind);
    if (!valid) return;
    ++m_recordsInChunk;
    Tracker& t = *m_tracker;
    const FileRecordHeader h = ReadFileRecordHeader(rec, kRecord);
    if (h.IsDirectory()) {
        NtfsAttribute alloc = FindAttribute(rec, kRecord, AttrIndexAllocation, 0);
        if (alloc && alloc.NonResident()) HandleFolderRecord(s, rec, kRecord);
    }
    auto keep = [&](std::vector<SystemRecord>& list) {
        SystemRecord r{s, {}};
        // A system record is kept only if its $DATA runs decode, since the locators need the start
        // of its data.
        if (DataRuns(rec, kRecord, r.runs) && list.size() < kMaxListEntries) list.push_back(std::move(r));
    };
    if (kind == SystemFile::LogFile) keep(t.logFiles);
    else if (kind == SystemFile::AttrDef) keep(t.attrDefs);
    else if (kind == SystemFile::UpCase) keep(t.upCases);
    if (m_recordRuns.size() < kMaxRecordRuns) AppendRecordSector(s);
    if (!h.IsExtension()) AddFoundFileEntry(rec, kRecord, s);
}

// Scans one chunk of at most m_chunkSectors sectors. Lent device sectors are preferred; otherwise
// the chunk is read into a reusable buffer that salvages unreadable sectors. Always returns 1; a
// missing tracker or device, or a zero count, returns at once.
int CNTFSSearchController::SearchSectors(uint64_t first, uint64_t count, ScanStatistics* stats) {
    if (!m_tracker || !m_device || count == 0) return 1;
    Tracker& t = *m_tracker;
    count = std::min<uint64_t>(count, m_chunkSectors);
    const uint8_t* buf = m_device->PeekSectors(first, count);
    if (!buf) {
        if (m_buffer.empty()) m_buffer.assign(m_chunkSectors * kSector, 0);
        ReadSectorsSalvaging(*m_device, m_buffer.data(), first, count);
        buf = m_buffer.data();
    }
    m_bootsInChunk = 0;
    m_recordsInChunk = 0;
    const SearchSettings& settings = GetSearchSettings();

    // Structures split by the previous chunk's end.
    if (!t.carryRecord.empty() && t.carryRecordSector + 1 == first) {
        std::memcpy(t.carryRecord.data() + kSector, buf, kSector);
        HandleFileRecord(t.carryRecordSector, t.carryRecord.data());
    }
    t.carryRecord.clear();
    if (!t.carryIndex.empty() && t.carryIndexSector + t.carryIndex.size() / kSector == first) {
        const size_t missing = std::min<size_t>(kIndx - t.carryIndex.size(), count * kSector);
        t.carryIndex.insert(t.carryIndex.end(), buf, buf + missing);
        if (t.carryIndex.size() == kIndx) HandleIndexRecord(t.carryIndexSector, t.carryIndex.data(), kIndx);
    }
    t.carryIndex.clear();

    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t s = first + i;
        const uint8_t* p = buf + i * kSector;
        // Bytes from this sector to the chunk's end, capped at 16 sectors; structures longer than
        // that are cut and carried instead of parsed.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(16, count - i)) * kSector;
        if (IsNTFSBootSector(p)) {
            if (settings.SearchBootRecords) {
                HandleBootSector(s, p);
                ++m_bootsInChunk;
            }
        } else if (IsRestartPage(p, n)) {
            if (t.restartPages.size() < kMaxListEntries) t.restartPages.push_back(s);
        } else if (std::memcmp(p, "INDX", 4) == 0) {
            if (n < kIndx) {
                t.carryIndex.assign(p, p + n);
                t.carryIndexSector = s;
            } else {
                HandleIndexRecord(s, p, n);
            }
        }
        // Checked separately from the chains above, so every sector is also tested as a FILE
        // record.
        if (std::memcmp(p, "FILE", 4) == 0) {
            if (n < kRecord) {
                // Only the first sector is present, so the full-size test reads beyond it only
                // into the chunk data; a passing record is copied into a zero-filled 1024-byte
                // carry buffer.
                if (IsFileRecord(p, kRecord)) {
                    t.carryRecord.assign(kRecord, 0);
                    std::memcpy(t.carryRecord.data(), p, kSector);
                    t.carryRecordSector = s;
                }
            } else {
                HandleFileRecord(s, p);
            }
        } else if (t.following && (s - t.start) % 2 == 0) {
            EndMft();  // anything else ends a followed MFT
        }
        if (const int ref = MatchAttrDefSector(p); ref >= 0) {
            if (t.attrDefSectors.size() < kMaxListEntries) t.attrDefSectors.push_back(s);
        } else if (MatchUpCaseSector(p)) {
            if (t.upCaseSectors.size() < kMaxListEntries) t.upCaseSectors.push_back(s);
        }
        if (IsLogRecordPage(p, n) && t.logPageSectors.size() < kMaxListEntries) {
            // A record page lists all 8 of its sectors so CountInRuns counts sectors, not pages.
            for (uint64_t j = 0; j < 8; ++j) t.logPageSectors.push_back(s + j);
        }
    }
    // Adds this chunk's counts to the running totals; slot 13 is overwritten with this chunk's
    // record count instead.
    if (stats) {
        (*stats)[ScanStatistics::NTFSBootRecords] += m_bootsInChunk;
        (*stats)[12] += m_bootsInChunk;
        (*stats)[ScanStatistics::NTFSFileRecords] += m_recordsInChunk;
        (*stats)[ScanStatistics::TotalFilesFound] += m_recordsInChunk;
        (*stats)[15] += m_recordsInChunk;
        (*stats)[13] = m_recordsInChunk;
    }
    return 1;
}

// Counts named files whose first cluster, placed in this candidate, lands on a carved file of the
// same type. The early break assumes entries are in ascending sector order.
uint64_t CNTFSSearchController::CountFileMatches(const CSearchedNTFSPartitionInfo& c) const {
    if (!m_foundFiles || !m_tracker) return 0;
    uint64_t matches = 0;
    const uint64_t start = c.DataStartSector, end = c.DataStartSector + c.TotalSectors;
    for (const FoundFileEntry& e : m_tracker->foundEntries) {
        if (e.sector < start) continue;
        if (e.sector >= end) break;
        if (static_cast<uint64_t>(e.cluster) > (end - start) / std::max<uint32_t>(c.SectorsPerCluster, 1)) continue;
        const uint64_t f = start + static_cast<uint64_t>(e.cluster) * c.SectorsPerCluster;
        if (f >= end) continue;
        const CRawFileInfo* raw = m_foundFiles->Find(f);
        if (raw && raw->typeId == e.typeId) ++matches;
    }
    return matches;
}

// Finishes the search: closes the MFT, scores every candidate and prunes weak ones, then frees the
// scan state. Sorting the sector lists is required for binary_search and lower_bound below.
void CNTFSSearchController::EndSearch() {
    if (!m_tracker) return;
    EndMft();
    Tracker& t = *m_tracker;
    for (auto* list : {&t.restartPages, &t.logPageSectors, &t.attrDefSectors, &t.upCaseSectors}) std::sort(list->begin(), list->end());
    const SearchSettings& settings = GetSearchSettings();

    // Restart pages: the first two pages of a $LogFile placed by its record.
    for (const SystemRecord& log : t.logFiles) {
        const int64_t c = VcnToLcn(log.runs, 0);
        if (c < 0) continue;
        for (uint32_t k = 1; k <= 128; k <<= 1) {
            for (uint64_t page : t.restartPages) {
                const bool second = std::binary_search(t.restartPages.begin(), t.restartPages.end(), page + 8);
                auto cand = MakeCandidate(page, static_cast<uint64_t>(c), k, NtfsEvidenceLogFirstPage);
                if (!cand) continue;
                const Key key{cand->DataStartSector, cand->SectorsPerCluster};
                if (m_candidates.count(key) == 0) continue;  // pages only confirm a volume found otherwise
                AddEvidence(std::move(cand), second ? (NtfsEvidenceLogFirstPage | NtfsEvidenceLogSecondPage) : NtfsEvidenceLogFirstPage);
            }
        }
    }

    auto inside = [](const CSearchedNTFSPartitionInfo& c, uint64_t s) { return s >= c.DataStartSector && s - c.DataStartSector < c.TotalSectors; };
    // Prefers the system record at MFT start + offset sectors: offsets 4, 8 and 20 are records 2,
    // 4 and 10. Otherwise it takes the first record of that kind inside the volume.
    auto pick = [&](const CSearchedNTFSPartitionInfo& c, const std::vector<SystemRecord>& list, uint64_t offset) -> const SystemRecord* {
        const SystemRecord* fallback = nullptr;
        for (const SystemRecord& r : list) {
            if (c.MFTStartSector >= 0 && r.sector == static_cast<uint64_t>(c.MFTStartSector) + offset) return &r;
            if (!fallback && inside(c, r.sector)) fallback = &r;
        }
        return fallback;
    };
    size_t index = 0;
    for (auto it = m_candidates.begin(); it != m_candidates.end(); ++index) {
        CSearchedNTFSPartitionInfo& c = *it->second;
        auto count = [&](const std::vector<SystemRecord>& list, uint64_t offset, const std::vector<uint64_t>& sectors) -> int64_t {
            const SystemRecord* r = pick(c, list, offset);
            return r ? static_cast<int64_t>(CountInRuns(sectors, c.DataStartSector, c.SectorsPerCluster, r->runs)) : 0;
        };
        c.LogFilePageCount = count(t.logFiles, 4, t.logPageSectors);
        c.AttrDefSectorCount = count(t.attrDefs, 8, t.attrDefSectors);
        c.UpCaseSectorCount = count(t.upCases, 20, t.upCaseSectors);
        if (c.MFTStartSector >= 0) {
            c.UseMFT = settings.UseMFTDefault;
            c.MFTOnly = settings.MFTOnlyDefault;
        }
        // Six listed evidence bits add 10 each, an MFT confirmed by its mirror adds 30, and each
        // locator count above its threshold adds 10. Example: two listed bits plus 300 $UpCase
        // sectors give 30.
        uint64_t score = 0;
        for (uint32_t f : {0x01u, 0x02u, 0x08u, 0x10u, 0x40u, 0x80u}) score += (c.EvidenceFlags & f) ? 10 : 0;
        if (c.EvidenceFlags & NtfsEvidenceMftAndMirror) score += 30;
        if (c.UpCaseSectorCount >= 256) score += 10;
        if (c.LogFilePageCount >= 10000) score += 10;
        if (c.AttrDefSectorCount >= 5) score += 10;
        c.Score = score;
        // Beyond 1000 candidates, only the first 1000 in key order and those scoring above 10
        // survive; survivors get their partition start and file match count.
        if (m_candidates.size() <= kMaxCandidatesKept || index < kMaxCandidatesKept || score > 10) {
            c.PartitionStartSector = c.DataStartSector;
            c.FileMatchCount = CountFileMatches(c);
            ++it;
        } else {
            it = m_candidates.erase(it);
        }
    }
    // A candidate created by a single index placement and never confirmed by another keeps
    // FolderMatchCount at 0; with many candidates, such index-only ones without file matches are
    // dropped.
    if (m_candidates.size() > kManyCandidates) {
        for (auto it = m_candidates.begin(); it != m_candidates.end();) {
            const auto& c = *it->second;
            if (c.EvidenceFlags == NtfsEvidenceIndex && c.FolderMatchCount == 0 && c.FileMatchCount == 0) it = m_candidates.erase(it);
            else ++it;
        }
    }
    // Candidates, record runs and MFT sightings are kept for BuildDirectoryTree; only the buffer
    // and the Tracker are freed.
    m_buffer.clear();
    m_buffer.shrink_to_fit();
    m_tracker.reset();
}

void CNTFSSearchController::CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>& partitions) {
    // The controller keeps its candidates (the set is not cleared); the list gets copies.
    for (const auto& [key, c] : m_candidates) partitions.push_back(std::make_unique<CSearchedNTFSPartitionInfo>(*c));
}

// Only NTFS candidates are built. The unreadable-record counter restarts for each build, and any
// std::exception from the builder yields null.
CFileSystemNode* CNTFSSearchController::BuildDirectoryTree(CSearchedPartitionInfo* partition, IStorageDev* device,
                                                           int partitionIndex, IDIRBuildCallback* callback) {
    auto* candidate = dynamic_cast<CSearchedNTFSPartitionInfo*>(partition);
    if (!candidate || !device) return nullptr;
    m_unreadableMftRecords = 0;
    try {
        return BuildFromFullScan(callback, *candidate, device, m_foundFiles, partitionIndex, m_recordRuns, m_mftSightings,
                                 &m_unreadableMftRecords);
    } catch (const std::exception& e) {
        // Out of memory on a hostile volume: that volume is not built.
        LogA(3, "NTFS tree not built: %s", e.what());
        return nullptr;
    }
}

}  // namespace quarra
