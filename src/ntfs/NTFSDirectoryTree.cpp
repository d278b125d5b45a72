/*
 * Builds the directory tree of an NTFS volume from its MFT records. BuildExistingVolumeTree reads
 * the MFT along its runs in batches of 128 sectors, turns each readable record into an entry, and
 * hands that one group to PlaceRecords. PlaceRecords creates the root, lets PlaceGroup attach each
 * group's entries breadth-first from record 5 by parent number, and passes everything unclaimed to
 * PlaceLost, which puts it under lost directories or a LostFiles folder. Progress and cancellation
 * go through the optional callback; an answer of -1 ends the build and frees the partial tree.
 */
#include "ntfs/NTFSDirectoryTree.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string>

#include "model/FileSystemNode.h"
#include "model/FileSystemType.h"
#include "ntfs/NtfsFileRecord.h"
#include "model/DIRBuildCallback.h"
#include "log/Log.h"
#include "ntfs/NtfsSalvageRead.h"
#include "storage/IStorageDev.h"

namespace quarra {

namespace {
constexpr int64_t kRootDirectory = 5;
constexpr int64_t kFirstUserRecord = 24;
constexpr uint64_t kBatchSectors = 128;
// Text ids asked of the callback; when the callback gives nothing, the ASCII fallback is used.
constexpr int kTextReadingMeta = 1703;
constexpr int kTextBuildingTree = 1702;
constexpr int kTextLostFiles = 1705;
// A volume name longer than this is dropped rather than cut.
constexpr size_t kMaxLabel = 64;

// Widens each byte to one UTF-16 unit, which suits the ASCII fallbacks and digit strings it
// receives.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// An empty text from the callback counts as missing, so a callback without translations still
// yields English labels.
std::u16string Text(IDIRBuildCallback* cb, int id, const char* fallback) {
    std::u16string t = cb ? cb->GetText(id) : std::u16string();
    return t.empty() ? Ascii(fallback) : t;
}

bool Stop(int answer) { return answer == -1; }

// Takes ownership of the properties; every placed node starts unchecked and unmarked.
CFileNode* MakeNode(std::unique_ptr<CNTFSFileProperties> props) {
    auto* node = new CFileNode;
    props->SetCheckState(0);
    props->SetMark(0);
    node->SetFileProperties(std::move(props));
    return node;
}

// Walks up from node. This stops a lost directory from adopting one of its own ancestors, which
// would form a cycle.
bool IsAncestorOrSelf(const CFileNode* candidate, const CFileNode* node) {
    for (const CFileNode* n = node; n; n = n->GetParent()) {
        if (n == candidate) return true;
    }
    return false;
}

// Gives the leftovers a home: below lost directories that claim them, else in "LostFiles".
void PlaceLost(CFileSystemNode* root, std::vector<std::unique_ptr<NtfsRecordEntry>>& leftovers, IDIRBuildCallback* cb) {
    if (leftovers.empty()) return;
    struct Lost {
        CFileNode* node;
        int64_t number;
        int64_t parent;
        bool isDirectory;
    };
    std::vector<Lost> lost;
    // byParent stores indices into lost rather than pointers, because lost grows while it is being
    // filled.
    std::multimap<int64_t, size_t> byParent;
    for (auto& e : leftovers) {
        byParent.emplace(e->parent, lost.size());
        lost.push_back({MakeNode(std::move(e->properties)), e->number, e->parent, e->isDirectory});
    }
    leftovers.clear();
    for (const Lost& dir : lost) {
        // Only directories with record numbers above 24 adopt children; lower numbers are skipped.
        if (!dir.isDirectory || dir.number <= kFirstUserRecord) continue;
        auto range = byParent.equal_range(dir.number);
        for (auto it = range.first; it != range.second; ++it) {
            CFileNode* child = lost[it->second].node;
            // A child that already has a parent keeps it, so when two lost directories claim the
            // same child, the earlier one in lost wins.
            if (child->GetParent() || IsAncestorOrSelf(child, dir.node)) continue;
            dir.node->AppendChild(child);
        }
    }
    auto* folder = new CFileNode;
    folder->SetFileProperties(CNTFSFileProperties::MakeFolder(Text(cb, kTextLostFiles, "LostFiles"), FileStateLostItem));
    // std::map orders the groups by parent number. Parents 40 and 17 therefore become #Dir1 for 17
    // and #Dir2 for 40.
    std::map<int64_t, std::vector<CFileNode*>> groups;
    for (const Lost& l : lost) {
        if (l.node->GetParent()) continue;
        // Unplaced directories go straight under the folder, while unplaced files are gathered by
        // the parent number that could not be found.
        if (l.isDirectory) folder->AppendChild(l.node);
        else groups[l.parent].push_back(l.node);
    }
    int index = 1;
    for (auto& [parent, nodes] : groups) {
        auto* group = new CFileNode;
        group->SetFileProperties(CNTFSFileProperties::MakeFolder(Ascii("#Dir" + std::to_string(index++)), FileStateMadeUpFolder));
        for (CFileNode* n : nodes) group->AppendChild(n);
        folder->AppendChild(group);
    }
    // A folder that received nothing is freed instead of being attached.
    if (folder->GetFirstChild()) root->AppendChild(folder);
    else DeleteSubtree(folder);
}

// Breadth-first from the root directory; what cannot be reached is returned in `leftovers`.
bool PlaceGroup(CFileSystemNode* root, std::vector<std::unique_ptr<NtfsRecordEntry>>& group,
                std::vector<std::unique_ptr<NtfsRecordEntry>>& leftovers, IDIRBuildCallback* cb) {
    // Keyed by parent number, so each folder taken from the queue finds all its children with one
    // equal_range.
    std::multimap<int64_t, std::unique_ptr<NtfsRecordEntry>> pending;
    for (auto& e : group) pending.emplace(e->parent, std::move(e));
    group.clear();
    // Each queued pair is a placed folder and its record number; the walk starts from the root
    // node paired with record 5.
    std::deque<std::pair<CFileNode*, int64_t>> queue{{root, kRootDirectory}};
    bool cancelled = false;
    while (!queue.empty() && !cancelled) {
        auto [folder, number] = queue.front();
        queue.pop_front();
        auto range = pending.equal_range(number);
        for (auto it = range.first; it != range.second; ++it) {
            NtfsRecordEntry& e = *it->second;
            if (e.number == number) continue;  // a directory naming itself as parent stays lost
            CFileNode* node = MakeNode(std::move(e.properties));
            folder->AppendChild(node);
            // Entries with a negative number are never queued, so nothing is attached below them.
            if (e.isDirectory && e.number >= 0) queue.emplace_back(node, e.number);
            if (cb && (Stop(cb->Advance(1)) || Stop(cb->Poll()))) cancelled = true;
        }
        // Placed entries have given up their properties, so erasing them leaves only unplaced
        // ones, including entries that name themselves as parent.
        for (auto it = range.first; it != range.second;) {
            if (it->second->properties) ++it;
            else it = pending.erase(it);
        }
    }
    // Whatever no reached folder claimed is handed back as a leftover, also after a cancel.
    for (auto& [parent, e] : pending) leftovers.push_back(std::move(e));
    return !cancelled;
}
}  // namespace

CFileSystemNode* PlaceRecords(NtfsTreeInput& input, IDIRBuildCallback* cb, bool& cancelled, bool keepEmpty) {
    size_t total = 0;
    for (const auto& g : input.groups) total += g.size();
    // A cancel answered at BeginStage skips every group and makes the function return null before
    // any node is placed.
    cancelled = cb && Stop(cb->BeginStage(Text(cb, kTextBuildingTree, "Building NTFS directory tree..."),
                                          static_cast<int64_t>(total)));
    auto* root = new CFileSystemNode;
    root->SetFileProperties(
        CNTFSFileProperties::MakeFolder(Ascii(std::to_string(input.partitionIndex + 1) + " NTFS"), 0));
    root->SetPartitionLocation(input.volumeStart, input.sectorsPerCluster);
    root->SetFileSystemType(FsTypeNtfs);
    if (!input.volumeName.empty() && input.volumeName.size() <= kMaxLabel) root->SetLabel(input.volumeName);

    std::vector<std::unique_ptr<NtfsRecordEntry>> leftovers;
    for (auto& group : input.groups) {
        if (cancelled) break;
        // Leftovers accumulate across all groups and are placed together once at the end.
        cancelled = !PlaceGroup(root, group, leftovers, cb);
    }
    if (!cancelled) PlaceLost(root, leftovers, cb);
    if (cancelled || (!keepEmpty && !root->GetFirstChild())) {
        DeleteSubtree(root);
        return nullptr;
    }
    return root;
}

CFileSystemNode* BuildExistingVolumeTree(uint64_t startSector, uint64_t lastSector, IStorageDev* device,
                                         IDIRBuildCallback* cb, uint64_t* unreadableRecords) {
    if (unreadableRecords) *unreadableRecords = 0;
    if (!device) return nullptr;
    NtfsMftLocation mft;
    if (!LocateMft(*device, startSector, mft)) return nullptr;
    // end is one past the last sector that may be read, capped by both the device size and
    // lastSector.
    const uint64_t end = std::min(device->GetSectorCount(), lastSector + 1);

    NtfsTreeInput input;
    input.volumeStart = startSector;
    input.sectorsPerCluster = mft.sectorsPerCluster;
    // The volume name is read from record 3 ($Volume); if the read fails, the name simply stays
    // empty.
    const int64_t volumeRecord = mft.RecordSector(3);
    if (volumeRecord >= 0) {
        std::vector<uint8_t> rec(mft.recordBytes, 0);
        if (device->ReadSectors(rec.data(), static_cast<uint64_t>(volumeRecord), mft.recordBytes / 512)) {
            input.volumeName = ReadVolumeName(rec.data(), rec.size());
        }
    }

    bool cancelled = cb && Stop(cb->BeginStage(Text(cb, kTextReadingMeta, "Reading NTFS meta information..."),
                                               static_cast<int64_t>(mft.SectorCount() / kBatchSectors)));
    input.groups.emplace_back();
    auto& entries = input.groups.back();
    const uint64_t recordSectors = mft.recordBytes / 512;
    std::vector<uint8_t> batch(kBatchSectors * 512);
    // where maps each batch slot to its device sector, because one batch can span runs that are
    // not adjacent on the device.
    std::vector<uint64_t> where(kBatchSectors);
    std::vector<uint8_t> bad(kBatchSectors);
    bool batchHasBad = false;
    uint64_t filled = 0, batchOffset = 0, batches = 0, lost = 0;
    auto handle = [&]() {
        for (uint64_t off = 0; off + recordSectors <= filled; off += recordSectors) {
            // The record number comes from the offset within the MFT. With 1024-byte records (2
            // sectors), MFT sector offset 10 starts record 5.
            const int64_t number = static_cast<int64_t>((batchOffset + off) / recordSectors);
            // A record with any unreadable sector is counted as lost instead of being parsed.
            if (batchHasBad && std::any_of(bad.begin() + static_cast<int64_t>(off),
                                           bad.begin() + static_cast<int64_t>(off + recordSectors), [](uint8_t b) { return b; })) {
                ++lost;
                continue;
            }
            auto e = MakeRecordEntry(batch.data() + off * 512, mft.recordBytes, where[off], &mft, device, number);
            if (e) entries.push_back(std::move(e));
        }
        batchOffset += filled;
        filled = 0;
        batchHasBad = false;
        ++batches;
        if (cb && (Stop(cb->SetPosition(static_cast<int64_t>(batches))) || Stop(cb->Poll()))) cancelled = true;
    };
    for (const NtfsRun& r : mft.runs) {
        if (cancelled) break;
        if (r.lcn < 0) break;  // an MFT has no holes: stop at damage
        uint64_t sector = startSector + static_cast<uint64_t>(r.lcn) * mft.sectorsPerCluster;
        uint64_t left = r.length * mft.sectorsPerCluster;
        if (sector >= end) break;
        left = std::min(left, end - sector);
        while (left && !cancelled) {
            // A batch can take sectors from the end of one run and the start of the next; it is
            // handled only once it is full.
            const uint64_t n = std::min(left, kBatchSectors - filled);
            if (ReadSectorsSalvaging(*device, batch.data() + filled * 512, sector, n, bad.data() + filled)) batchHasBad = true;
            for (uint64_t i = 0; i < n; ++i) where[filled + i] = sector + i;
            filled += n;
            sector += n;
            left -= n;
            if (filled == kBatchSectors) handle();
        }
    }
    // Handles the partly filled last batch.
    if (filled && !cancelled) handle();
    if (lost) LogA(2, "NTFS volume at sector %llu: %llu MFT records unreadable", static_cast<unsigned long long>(startSector),
                   static_cast<unsigned long long>(lost));
    if (unreadableRecords) *unreadableRecords = lost;
    if (cancelled) return nullptr;

    // A cancel reported after placement still discards the finished tree.
    CFileSystemNode* root = PlaceRecords(input, cb, cancelled);
    if (root && cb && cb->IsCancelled()) {
        DeleteSubtree(root);
        return nullptr;
    }
    return root;
}

}  // namespace quarra
