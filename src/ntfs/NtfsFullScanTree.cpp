/*
 * Builds the directory tree of one NTFS volume candidate from what the full scan kept.
 * BuildFromFullScan keeps the sighted MFTs whose first cluster lands at the sighting's sector for
 * this volume and whose runs fit inside it. It then reads 128-sector windows over the listed
 * record positions and turns each base file record into an entry, grouped by the MFT that contains
 * it or put in a last group for records outside all of them, before handing the groups to
 * PlaceRecords. Unreadable sectors are mapped to MFT record numbers for the count reported to the
 * caller, and scan-found files outside the tree's clusters are attached as a raw subtree.
 */
#include <algorithm>
#include <set>
#include <utility>

#include "model/FileSystemNode.h"
#include "ntfs/ClusterUseBitMap.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NTFSSearchController.h"
#include "ntfs/NtfsFileRecord.h"
#include "model/FoundFileSet.h"
#include "model/RawFileTree.h"
#include "model/DIRBuildCallback.h"
#include "log/Log.h"
#include "ntfs/NtfsSalvageRead.h"
#include "storage/IStorageDev.h"

namespace quarra {

namespace {
constexpr uint64_t kWindowSectors = 128;
// Positions in a record run step by two sectors, one 1024-byte record each.
constexpr uint64_t kRecordSectors = 2;
constexpr int kTextFileProperties = 1610;

// Falls back to the built-in English text when there is no callback or it returns an empty string.
std::u16string Text(IDIRBuildCallback* cb, int id, const char* fallback) {
    std::u16string t = cb ? cb->GetText(id) : std::u16string();
    return t.empty() ? std::u16string(fallback, fallback + std::char_traits<char>::length(fallback)) : t;
}

// The records of the known MFTs that hold one of the window's unreadable sectors.
void NoteLostRecords(const std::vector<NtfsMftLocation>& mfts, uint64_t window, const std::vector<uint8_t>& bad,
                     uint64_t count, std::set<std::pair<size_t, int64_t>>& lost) {
    // An unreadable sector is charged to the first MFT that contains it only.
    for (uint64_t i = 0; i < count && i < bad.size(); ++i) {
        if (!bad[i]) continue;
        const uint64_t s = window + i;
        for (size_t m = 0; m < mfts.size(); ++m) {
            if (!mfts[m].Contains(s)) continue;
            // The search goes back up to one record's worth of sectors, so for 1024-byte records a
            // bad sector s is charged to the record that RecordNumberAt reports at s or s - 1; k
            // <= s keeps s - k from wrapping below zero.
            const uint64_t recordSectors = std::max<uint32_t>(mfts[m].recordBytes / 512, 1);
            for (uint64_t k = 0; k < recordSectors && k <= s; ++k) {
                const int64_t number = mfts[m].RecordNumberAt(s - k);
                if (number < 0) continue;
                lost.emplace(m, number);
                break;
            }
            break;
        }
    }
}
}  // namespace

CFileSystemNode* BuildFromFullScan(IDIRBuildCallback* cb, const CSearchedNTFSPartitionInfo& cand, IStorageDev* device,
                                   const CFoundFileSet* foundFiles, int partitionIndex,
                                   const std::vector<NtfsRecordRun>& records, const std::vector<NtfsMftSighting>& sightings,
                                   uint64_t* unreadableRecords) {
    if (unreadableRecords) *unreadableRecords = 0;
    const uint64_t start = cand.DataStartSector;
    const uint32_t spc = cand.SectorsPerCluster;
    // With zero sectors per cluster no cluster position could be computed.
    if (!device || spc == 0) return nullptr;
    const uint64_t deviceSectors = device->GetSectorCount();
    // The volume's end is clipped to the device, so windows never start past its last sector.
    const uint64_t end = std::min(deviceSectors, start + cand.TotalSectors);

    // MFTs that the scan saw where this volume would put them.
    std::vector<NtfsMftLocation> mfts;
    for (const NtfsMftSighting& m : sightings) {
        const int64_t first = VcnToLcn(m.runs, 0);
        // For example start 2048, 8 sectors per cluster and VCN 0 at cluster 786432 require the
        // sighting at sector 2048 + 6291456; any other sector means the sighting belongs to
        // another volume.
        if (first < 0 || m.sector != start + static_cast<uint64_t>(first) * spc) continue;
        bool within = true;
        // Every run must end within the volume's sector count, measured from the volume start.
        for (const NtfsRun& r : m.runs) within &= r.lcn >= 0 && (static_cast<uint64_t>(r.lcn) + r.length) * spc <= cand.TotalSectors;
        if (!within) continue;
        NtfsMftLocation loc;
        loc.mftSector = m.sector;
        loc.volumeStart = start;
        loc.sectorsPerCluster = spc;
        loc.runs = m.runs;
        // Sightings with the same MFT sector are kept once.
        if (std::none_of(mfts.begin(), mfts.end(), [&](const NtfsMftLocation& l) { return l.mftSector == loc.mftSector; })) {
            mfts.push_back(std::move(loc));
        }
    }

    // Windows of 128 sectors over the records the scan listed inside the volume.
    std::vector<uint64_t> windows;
    uint64_t covered = start;
    for (const NtfsRecordRun& run : records) {
        for (uint64_t i = 0; i < run.count; ++i) {
            const uint64_t s = run.first + i * kRecordSectors;
            // A new window starts at the first record at or past the previous window's end; for a
            // run at 1000 with 100 records, windows begin at 1000 and 1128 while 1002..1126 are
            // skipped.
            if (s < covered || s >= end) continue;
            windows.push_back(s);
            covered = s + kWindowSectors;
        }
    }
    // A return of -1 from BeginStage means the user cancelled before any read.
    bool cancelled = cb && cb->BeginStage(Text(cb, kTextFileProperties, "Get NTFS file properties..."),
                                          static_cast<int64_t>(windows.size())) == -1;
    NtfsTreeInput input;
    input.partitionIndex = partitionIndex;
    input.volumeStart = start;
    input.sectorsPerCluster = spc;
    // The extra last group holds records that lie in no known MFT.
    input.groups.resize(mfts.size() + 1);
    // Room for a full window, the one extra sector and spare, so every view of up to 16 sectors
    // stays inside the buffer.
    std::vector<uint8_t> buf((kWindowSectors + 16) * 512);
    std::vector<uint8_t> record;
    std::vector<uint8_t> bad(kWindowSectors + 1);
    std::set<std::pair<size_t, int64_t>> lost;  // (MFT, record): a record is lost once, however many of its sectors are
    for (uint64_t w : windows) {
        if (cancelled) break;
        const uint64_t length = std::min(kWindowSectors, end - w);
        // One sector more, so that a record cut by the window's end is still whole.
        const uint64_t readable = std::min(length + 1, deviceSectors - w);
        if (ReadSectorsSalvaging(*device, buf.data(), w, readable, bad.data())) NoteLostRecords(mfts, w, bad, readable, lost);
        for (uint64_t i = 0; i < length; ++i) {
            // A record's view spans up to 16 sectors but never past the sectors actually read, so
            // near the window's end it may be only one or two sectors.
            const size_t avail = static_cast<size_t>(std::min<uint64_t>(16, readable - i)) * 512;
            const uint8_t* p = buf.data() + i * 512;
            // Extension records are skipped, since their base reference is nonzero.
            if (!IsFileRecord(p, avail) || ReadFileRecordHeader(p, avail).IsExtension()) continue;
            const uint64_t s = w + i;
            size_t group = mfts.size();
            for (size_t m = 0; m < mfts.size(); ++m) {
                if (mfts[m].Contains(s)) {
                    group = m;
                    break;
                }
            }
            // With MFTOnly, records outside every known MFT are dropped; without UseMFT, all
            // records go to the last group and get no MFT location.
            if (cand.MFTOnly && group == mfts.size()) continue;
            if (!cand.UseMFT) group = mfts.size();
            record.assign(p, p + avail);
            auto e = MakeRecordEntry(record.data(), record.size(), s, group < mfts.size() ? &mfts[group] : nullptr, device);
            if (e) input.groups[group].push_back(std::move(e));
        }
        if (cb && cb->Advance(1) == -1) cancelled = true;
    }
    if (!lost.empty()) {
        LogA(2, "NTFS volume at sector %llu: %zu MFT records unreadable", static_cast<unsigned long long>(start), lost.size());
    }
    // The lost count is reported even when the build was cancelled.
    if (unreadableRecords) *unreadableRecords = lost.size();
    if (cancelled) return nullptr;

    if (cand.MFTStartSector >= 0) {
        std::vector<uint8_t> rec(1024, 0);
        // Record 3 of the MFT is $Volume; with two sectors per record it starts six sectors in,
        // and it is read only when those eight sectors lie on the device.
        if (static_cast<uint64_t>(cand.MFTStartSector) + 8 <= deviceSectors &&
            device->ReadSectors(rec.data(), static_cast<uint64_t>(cand.MFTStartSector) + 6, 2)) {
            input.volumeName = ReadVolumeName(rec.data(), rec.size());
        }
    }
    CFileSystemNode* root = PlaceRecords(input, cb, cancelled, true);
    if (!root) return nullptr;
    // A cluster map is built from the tree, and the raw subtree is made from the scan's found
    // files using that map.
    if (foundFiles && cand.ClusterCount > 0) {
        std::vector<bool> bits;
        auto map = BuildClusterUseBitMap(root, bits, static_cast<uint64_t>(cand.ClusterCount));
        CFoundFileSet::Iterator it = foundFiles->GetIterator();
        if (CFileSystemNode* raw = BuildRawFileTree(it, map.get(), cb, deviceSectors)) root->AppendChild(raw);
    }
    // A root with no children, neither records nor raw files, is freed and no tree is returned.
    if (!root->GetFirstChild()) {
        DeleteSubtree(root);
        return nullptr;
    }
    return root;
}

}  // namespace quarra
