/*
 * Builds a file tree for a FAT12/16/32 partition in one of two ways: from a verified boot sector,
 * reading the root and then each queued folder breadth-first along its FAT chain, or from a full
 * scan's map of directory sectors, reading each scanned cluster as a folder and then hanging
 * orphans under their parent cluster or a lost folder, pairing deleted entries with found content
 * and passing the claimed clusters to raw carving. m_directoryByCluster maps a folder's first
 * cluster to its node, m_visitedClusters keeps a cluster from being parsed twice, and
 * m_clusterUseBits records clusters claimed by run lists. Both paths end with CleanUp and hand the
 * root over; until then the destructor frees it.
 */
#include "fat/FATDirectoryBuilder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>

#include "fat/DcfNames.h"
#include "fat/FATBootSector.h"
#include "fat/FATDirEntry.h"
#include "log/Log.h"
#include "model/FATDataRunList.h"
#include "model/FoundFileSet.h"
#include "model/ClusterUseBitMap.h"
#include "model/RawFileTree.h"
#include "model/StringTable.h"
#include "model/SearchSettings.h"

namespace quarra {

namespace {

// A cluster value at or above this ends the chain walks in ReadDirectory and BuildRunList.
constexpr uint32_t kChainEnd = 0x0FFFFFF8;
// At most this many bytes of an unfinished long-name group are carried into the next batch; a
// longer group is dropped.
constexpr size_t kCarryMax = 1024;
// Directory reads are split into batches of about this many sectors.
constexpr uint32_t kBatchSectors = 128;

// Numbered folders are counted across every build of the process.
std::atomic<int> g_numberedFolderCounter{0};

// Null for a null node and for a node whose properties are of another type.
CFATFileProperties* Props(const CFileNode* node) {
    return node ? dynamic_cast<CFATFileProperties*>(node->GetFileProperties()) : nullptr;
}

bool IsFolder(const CFileNode* node) {
    const IFileProperties* p = node->GetFileProperties();
    return p && (p->GetAttributes() & FileAttrDirectory);
}

// Each char becomes the code unit of the same value.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Walks parent links upward from node; used to refuse any move that would put a folder under
// itself.
bool IsAncestorOrSelf(const CFileNode* candidate, const CFileNode* node) {
    for (const CFileNode* n = node; n; n = n->GetParent())
        if (n == candidate) return true;
    return false;
}

// Adapts the found-file set's iterator to the interface BuildRawFileTree takes.
class CFoundFileIterator : public IIterator<CRawFileInfo> {
public:
    explicit CFoundFileIterator(const CFoundFileSet& set) : m_it(set.GetIterator()) {}
    void First() override { m_it.First(); }
    void Next() override { m_it.Next(); }
    bool IsEnd() const override { return m_it.IsEnd(); }
    CRawFileInfo* Current() const override { return m_it.Current(); }

private:
    CFoundFileSet::Iterator m_it;
};

// Compare on state bits: negative when the new entry should replace the existing folder.
int Compare(const CFATFileProperties& e, const CFATFileProperties& n) {
    // Worked cases: an existing deleted folder written at time 100 meets a deleted entry written
    // at 200, giving -1, so it is replaced; a live existing folder always gives 0 or 1 and is
    // never replaced; a lost one is replaced by anything that is not also lost.
    const uint16_t es = e.GetState(), ns = n.GetState();
    if (es & FileStateLostItem) return (ns & FileStateLostItem) ? 0 : -1;
    if (es & FileStateDeleted) {
        if (ns & FileStateLostItem) return 1;
        if (ns & FileStateDeleted) {
            const uint64_t a = e.GetLastWriteTime(), b = n.GetLastWriteTime();
            return a > b ? 1 : (a == b ? 0 : -1);
        }
        return -1;
    }
    return (ns & (FileStateDeleted | FileStateLostItem)) ? 1 : 0;
}

struct RootDeleter {
    void operator()(CFileNode* n) const { DeleteSubtree(n); }
};

}  // namespace

CFATDirectoryBuilder::CFATDirectoryBuilder(IDIRBuildCallback* callback, IStorageDev* device)
    : m_callback(callback), m_device(device) {}

// The build methods release m_root with std::exchange on success, so only a tree left behind by a
// failed or cancelled build is freed here.
CFATDirectoryBuilder::~CFATDirectoryBuilder() { DeleteSubtree(m_root); }

bool CFATDirectoryBuilder::CallbackCancels() {
    if (!m_callback) return false;
    // Either a Poll result of -1 or the cancel flag counts.
    return m_callback->Poll() == -1 || m_callback->IsCancelled();
}

std::u16string CFATDirectoryBuilder::Text(int stringId, const char16_t* fallback) const {
    // The callback's text table is used when there is a callback, otherwise the process string
    // table; an empty result falls back to the given text.
    std::u16string t = m_callback ? m_callback->GetText(stringId) : GetString(stringId);
    return t.empty() ? std::u16string(fallback) : t;
}

uint64_t CFATDirectoryBuilder::ClusterAreaSectors() const {
    const uint64_t end = m_partitionStart + m_totalSectors;
    // For example, a partition at sector 63 with 1000 sectors and its data at sector 600 has 463
    // sectors of clusters; a data start past the end gives 0.
    return end > m_dataStart ? end - m_dataStart : 0;
}

bool CFATDirectoryBuilder::ClusterInPartition(uint64_t cluster) const {
    // Cluster 2 is the first data cluster. With 4 sectors per cluster and 463 sectors, clusters 2
    // to 117 pass (115 × 4 = 460 < 463) and 118 fails; a cluster passes when its first sector is
    // inside, even if it ends past the area.
    return cluster >= 2 && (cluster - 2) * m_sectorsPerCluster < ClusterAreaSectors();
}

uint64_t CFATDirectoryBuilder::SectorOfCluster(uint32_t cluster) const {
    // No range check here; the callers test the cluster against the partition or derive it from a
    // sector inside it.
    return m_dataStart + uint64_t(cluster - 2) * m_sectorsPerCluster;
}

bool CFATDirectoryBuilder::Visited(uint32_t cluster) const {
    // Clusters beyond the bit vector's bound always read as not visited.
    return cluster < m_visitedClusters.size() && m_visitedClusters[cluster];
}

// Without a table every cluster reads as 0, which ends each chain walk after its first cluster.
uint32_t CFATDirectoryBuilder::Next(uint32_t cluster) const { return m_fat ? m_fat->GetNextCluster(cluster) : 0; }

void CFATDirectoryBuilder::SetGeometryFromBoot(const uint8_t* bootSector, uint64_t p) {
    CFATBootSector boot(bootSector);
    m_type = boot.Type();
    m_partitionStart = p;
    m_sectorsPerCluster = boot.SectorsPerCluster();
    m_rootDirSectors = boot.RootDirSectors();
    m_rootCluster = boot.RootCluster();
    // On FAT32 the root is an ordinary cluster chain; on FAT12/16 it is the fixed area after the
    // FATs.
    m_rootDirSector = m_type == FATType32 ? ClusterToSector(p, boot, m_rootCluster) : boot.RootDirSector(p);
    m_dataStart = boot.FirstDataSector(p);
    m_totalSectors = boot.TotalSectors();
    m_hasRoot = true;
}

void CFATDirectoryBuilder::SetGeometryFromCandidate(const CFATSearchedPartitionInfo& c) {
    m_type = c.FileSystemType;
    m_partitionStart = c.PartitionStartSector;
    // A zero cluster size becomes 1, so the divisions by it stay defined.
    m_sectorsPerCluster = c.SectorsPerCluster ? c.SectorsPerCluster : 1;
    m_dataStart = c.DataStartSector;
    m_totalSectors = c.TotalSectors;
    // The root can only be located with boot-sector evidence.
    m_hasRoot = (c.EvidenceFlags & FATEvidenceAnyBoot) != 0;
    if (m_hasRoot) {
        if (m_type == FATType32) {
            m_rootCluster = c.Root;
        } else {
            // The fixed root is taken to follow exactly two FATs, and here Root holds its sector
            // count, as MakeOpenedVolumeCandidate fills it.
            m_rootDirSector = c.FirstFATSector() + 2 * uint64_t(c.SectorsPerFAT);
            m_rootDirSectors = c.Root;
        }
    }
}

void CFATDirectoryBuilder::MakeRoot(int partitionIndex) {
    static const char* const kNames[] = {"FAT12", "FAT16", "FAT32"};
    // For example, partition index 0 of type FAT32 gives the name "1 FAT32".
    const char* typeName = (m_type >= 0 && m_type <= 2) ? kNames[m_type] : "UNKNOWN";
    auto props = std::make_unique<CFATFileProperties>();
    props->SetName(Ascii(std::to_string(partitionIndex + 1) + " " + typeName));
    props->SetAttributes(FileAttrDirectory);
    props->SetFirstCluster(0);
    props->SetParentCluster(FATNoCluster);
    m_root = new CFileSystemNode();
    m_root->SetFileProperties(std::move(props));
    m_root->SetPartitionLocation(m_dataStart, m_sectorsPerCluster);
    m_root->SetFileSystemType(m_type);
    // From a boot sector the cluster size is nonzero, since DecideType demands a power of two;
    // from a candidate it was forced to at least 1.
    const uint64_t clusters = ClusterAreaSectors() / m_sectorsPerCluster;
    // A FAT cannot number more clusters than this; both bit vectors stay bounded whatever the medium says.
    const uint64_t bound = std::min<uint64_t>(clusters + 3, 0x10000000);
    // Use bits are indexed by cluster − 2 (a run's start), visited bits by the cluster number
    // itself; both get the same bound.
    m_clusterUseBits.assign(bound, false);
    m_visitedClusters.assign(bound, false);
}

CFileNode* CFATDirectoryBuilder::MakeNumberedFolder(uint32_t firstCluster, uint32_t parentCluster) {
    auto props = std::make_unique<CFATFileProperties>();
    // The counter is process-wide, so names DIR0, DIR1, ... stay distinct across builds. The
    // caller owns the node until it is appended.
    props->SetName(Ascii("DIR" + std::to_string(g_numberedFolderCounter++)));
    props->SetAttributes(FileAttrDirectory);
    props->SetState(FileStateDeleted | FileStateLostItem | FileStateMadeUpFolder);
    props->SetFirstCluster(firstCluster);
    props->SetParentCluster(parentCluster);
    auto* node = new CFileNode();
    node->SetFileProperties(std::move(props));
    return node;
}

CFileNode* CFATDirectoryBuilder::LostFolder() {
    // Made lazily and appended to the root; CleanUp and AddEntry reset the pointer when they
    // delete this node, so a later call makes a new one.
    if (m_lostFolder) return m_lostFolder;
    auto props = std::make_unique<CFATFileProperties>();
    props->SetName(Text(1608, u"LOST DIR"));
    props->SetAttributes(FileAttrDirectory);
    props->SetState(FileStateDeleted | FileStateLostItem);
    props->SetFirstCluster(FATNoCluster);
    props->SetParentCluster(FATNoCluster);
    m_lostFolder = new CFileNode();
    m_lostFolder->SetFileProperties(std::move(props));
    m_root->AppendChild(m_lostFolder);
    return m_lostFolder;
}

// Three cases: a deleted file with a table guesses from free clusters; a cluster of at least 2
// follows the chain (only for live files with a table) or takes one run sized from the file size;
// no cluster with data gives nothing. Every list returned in full is marked as claimed.
std::unique_ptr<IDataRunList> CFATDirectoryBuilder::BuildRunList(uint32_t c0, uint64_t size, bool deleted) {
    auto list = std::make_unique<CFATDataRunList>();
    const uint64_t clusterBytes = uint64_t(m_sectorsPerCluster) * SectorSize;
    const uint64_t clusterLimit = ClusterAreaSectors() / m_sectorsPerCluster;  // clusters in the partition
    if (deleted && m_fat && m_fat->HasAny()) {
        // Guess: the free clusters from the first on; a cluster the table marks as used belongs to
        // another file, so a photo written around live files comes back in its pieces.
        uint64_t gathered = 0;
        // Adds one single-cluster run per free cluster. Example: c0 = 10, three clusters' worth of
        // bytes, cluster 11 in use: runs start at 8, 10 and 11, which are clusters 10, 12 and 13.
        for (uint64_t c = c0; gathered < size; ++c) {
            if (!ClusterInPartition(c)) break;
            if (FATEntryInUse(m_fat->GetNextCluster(uint32_t(c)))) continue;
            list->AddRun({int64_t(c - 2), 1});
            gathered += clusterBytes;
        }
        // No free cluster from c0 to the partition's end means there is nothing to offer.
        if (list->GetRunCount() == 0) return nullptr;
        // More than the free space from its start holds (a damaged entry: 0xFFFFFFFE): the size is not
        // believed, and the guess claims no cluster, so the pictures lying there are still carved.
        if (gathered < size) return list;
    } else if (c0 >= 2) {
        // Without following, next is always 0, so the first step ends the walk and a single run is
        // sized from the file size: a deleted file at cluster 100 of 5000 bytes with 4096-byte
        // clusters gets run start 98, length 2.
        const bool follow = !deleted && m_fat && m_fat->HasAny();
        DataRun run{int64_t(c0) - 2, 1};
        uint64_t gathered = 0;
        uint64_t steps = 0;
        auto fits = [&](const DataRun& r) { return uint64_t(r.start) + r.length <= clusterLimit; };
        for (uint32_t c = c0; c > 1 && c < kChainEnd;) {
            const uint32_t next = follow ? m_fat->GetNextCluster(c) : 0;
            // A cycle in a table nobody checked (FAT12) cannot be longer than the cluster count.
            if (next < 2 || next > FATLastClusterValue || ++steps > clusterLimit + 2) {
                const uint64_t rest = size > gathered ? size - gathered : 0;
                run.length = (rest + clusterBytes - 1) / clusterBytes;
                // A size larger than the volume (a corrupt entry) is not believed: the run ends
                // with the partition, and the file is saved as far as it goes.
                if (uint64_t(run.start) >= clusterLimit) return nullptr;
                // Only a deleted file whose size runs past the partition is returned without
                // marking; a live one is clipped and still marked below.
                const bool believed = run.length <= clusterLimit - uint64_t(run.start);
                run.length = std::min<uint64_t>(run.length, clusterLimit - uint64_t(run.start));
                list->AddRun(run);
                if (deleted && !believed) return list;
                break;
            }
            if (next == c + 1) {
                // A contiguous next cluster only lengthens the open run.
                ++run.length;
            } else {
                // A run reaching past the partition discards the whole list.
                if (!fits(run)) return nullptr;
                list->AddRun(run);
                gathered += run.length * clusterBytes;
                // Once the runs added so far cover the size, the remaining chain is ignored.
                if (gathered >= size) break;
                run = DataRun{int64_t(next) - 2, 1};
            }
            c = next;
        }
    } else if (size > 0) {
        return nullptr;  // a file with data but no first cluster has nothing to read
    }
    MarkRuns(*list);
    return list;
}

// Run starts are cluster − 2 indexes; negative starts are skipped and runs are clipped to the bit
// vector.
void CFATDirectoryBuilder::MarkRuns(const IDataRunList& runs) {
    const uint64_t n = m_clusterUseBits.size();
    for (const DataRun& r : runs.GetRuns()) {
        if (r.start < 0 || uint64_t(r.start) >= n) continue;
        const uint64_t end = std::min<uint64_t>(n, uint64_t(r.start) + std::min<uint64_t>(r.length, n));
        for (uint64_t i = uint64_t(r.start); i < end; ++i) m_clusterUseBits[i] = true;
    }
}

// Folders are keyed by first cluster: a new one is queued for reading, while a second entry for a
// known cluster either loses (Compare ≥ 0) or takes over. Files get a run list built here. Returns
// false only when no properties could be made from the group.
bool CFATDirectoryBuilder::AddEntry(const uint8_t* group, size_t groupLength, bool parentDeleted,
                                    uint32_t parentCluster, bool stopOnInvalid, WorkList& work, CFileNode* parent) {
    std::unique_ptr<CFATFileProperties> props = MakeFATFileProperties(group, groupLength);
    if (!props) return false;
    // Everything found inside a deleted folder counts as deleted too.
    if (parentDeleted) props->AddState(FileStateDeleted);
    props->SetParentCluster(parentCluster);
    const uint32_t first = props->GetFirstCluster();

    if (props->GetAttributes() & FileAttrDirectory) {
        auto found = m_directoryByCluster.find(first);
        if (found != m_directoryByCluster.end()) {
            CFileNode* e = found->second;
            CFATFileProperties* eProps = Props(e);
            // Never let a folder take over one of its own ancestors: that would make a cycle.
            if (!eProps || IsAncestorOrSelf(e, parent) || Compare(*eProps, *props) >= 0) return true;
            if (stopOnInvalid) {
                // In this mode the winning entry's properties replace those of the existing node
                // in place, keeping its parent cluster and position.
                props->SetParentCluster(eProps->GetParentCluster());
                e->SetFileProperties(std::move(props));
                return true;
            }
            auto* node = new CFileNode();
            node->SetFileProperties(std::move(props));
            if (CFileNode* ep = e->GetParent()) ep->RemoveChild(e);
            // Otherwise a new node takes over the existing node's children and moves under the
            // current parent.
            while (CFileNode* child = e->GetFirstChild()) {
                e->RemoveChild(child);
                node->AppendChild(child);
            }
            // The lost folder pointer must not outlive the node deleted below.
            if (e == m_lostFolder) m_lostFolder = nullptr;
            found->second = node;
            // The old node leaves the work list before it is deleted. The new node is queued, but
            // since it already has children WalkWorkList passes over it.
            work.erase(std::remove(work.begin(), work.end(), e), work.end());
            delete e;
            work.push_back(node);
            parent->AppendChild(node);
            return true;
        }
        auto* node = new CFileNode();
        node->SetFileProperties(std::move(props));
        m_directoryByCluster[first] = node;
        work.push_back(node);
        parent->AppendChild(node);
        return true;
    }
    // Whether the entry is deleted, directly or through its parent, decides whether the run list
    // is guessed from free clusters.
    props->SetDataRunList(BuildRunList(first, props->GetSize(), (props->GetState() & FileStateDeleted) != 0));
    auto* node = new CFileNode();
    node->SetFileProperties(std::move(props));
    parent->AppendChild(node);
    return true;
}

// Returns the offset where an unfinished long-name group begins, so the caller can carry it into
// the next batch; the full length when nothing is left over; -1 when a "." and ".." pair appears
// past offset 0, ending the entries there.
int64_t CFATDirectoryBuilder::ParseEntries(const uint8_t* buffer, size_t length, CFileNode* parent, WorkList& work,
                                           bool stopOnInvalid, bool includeExisting) {
    const CFATFileProperties* parentProps = Props(parent);
    const bool parentDeleted = parentProps && (parentProps->GetState() & FileStateDeleted);
    const uint32_t parentCluster = parentProps ? parentProps->GetFirstCluster() : 0;
    const bool cameraFolder = parentProps && IsDcfFolderName(parentProps->GetName());
    const FATEntryChecks checks = CurrentFATEntryChecks();
    int64_t pending = -1;
    // A trailing partial entry is ignored.
    length -= length % FATDirEntrySize;
    for (size_t o = 0; o < length; o += FATDirEntrySize) {
        CFATDirEntry e(buffer + o);
        // A folder's own "." and ".." are its first two entries; anything else with such a name is
        // an entry like any other, listed under a safe name.
        const bool dotPair = o + 2 * FATDirEntrySize <= length && e.IsDotEntry() &&
                             CFATDirEntry(buffer + o + FATDirEntrySize).IsDotDotEntry();
        if (dotPair) {
            if (o != 0) return -1;  // another directory starts here
            pending = -1;
            o += FATDirEntrySize;
            continue;
        }
        // An invalid entry breaks any pending long-name group; with stopOnInvalid it also ends the
        // parse.
        if (!e.IsValid(false, checks) && !e.IsLiveWithOddShortName(checks)) {
            pending = -1;
            if (stopOnInvalid) break;
            continue;
        }
        if (e.IsLongNamePiece()) {
            // The first piece's offset is kept, so the group passed to AddEntry runs from it
            // through the short entry.
            if (pending == -1) pending = int64_t(o);
            continue;
        }
        if (e.IsVolumeLabel()) {
            // Only live labels read in a normal folder pass set the root's label.
            if (!stopOnInvalid && !e.IsDeleted()) m_root->SetLabel(e.ShortNameText(true));
            pending = -1;
            continue;
        }
        // Live pictures beside a deleted one tell its lost first letter, listed or not.
        if (cameraFolder && !e.IsDirectory()) m_entryNames[parentCluster].insert(e.ShortNameText(false));
        // Unless existing files are wanted, live files in live folders are skipped; folders are
        // always kept so their contents get searched.
        if (!includeExisting && !parentDeleted && !e.IsDirectory() && !e.IsDeleted()) {
            pending = -1;
            continue;
        }
        const uint32_t cluster = e.Cluster();
        // Clusters 0 to 2 pass without the range check, so an empty file with cluster 0 is not
        // rejected here.
        if (cluster > 2 && !ClusterInPartition(cluster)) {
            pending = -1;
            if (stopOnInvalid) break;
            continue;
        }
        // An entry pointing back at its own folder is dropped; in the root, whose first cluster
        // MakeRoot sets to 0, this also drops every entry with cluster 0.
        if (cluster == parentCluster) {
            pending = -1;
            continue;
        }
        const size_t from = pending >= 0 ? size_t(pending) : o;
        pending = -1;
        if (!AddEntry(buffer + from, o + FATDirEntrySize - from, parentDeleted, parentCluster, stopOnInvalid, work, parent))
            LogA(2, "%s", "DisposeFileProperty fail.");
    }
    return pending >= 0 ? pending : int64_t(length);
}

// Returns false on cancel, on reaching a visited cluster and when the first batch fails the
// dot-entry test; true otherwise, including when the chain leaves the partition or a new directory
// begins inside a batch.
bool CFATDirectoryBuilder::ReadDirectory(CFileNode* node, uint32_t firstCluster, WorkList& work, bool isRoot,
                                         bool includeExisting) {
    const uint32_t spc = m_sectorsPerCluster;
    // For example, 8 sectors per cluster gives batches of up to 16 clusters; a cluster larger than
    // 128 sectors gives batches of one.
    const uint32_t maxBatch = std::max<uint32_t>(1, kBatchSectors / spc);
    // Room for the carried bytes in front of a full batch, so the read at offset carry always
    // fits.
    std::vector<uint8_t> buffer(kCarryMax + size_t(std::max(kBatchSectors, spc)) * SectorSize);
    size_t carry = 0;
    bool firstBatch = true;
    uint32_t c = firstCluster;
    while (c > 0 && c < kChainEnd) {
        if (!ClusterInPartition(c)) return true;
        // Batch of contiguous clusters; cNext is where the chain goes on after it.
        uint32_t n = 1, last = c, cNext = Next(c);
        // A batch stops at a gap in the chain, at the partition's end or at a visited cluster.
        while (n < maxBatch && cNext == last + 1 && ClusterInPartition(cNext) && !Visited(cNext)) {
            last = cNext;
            ++n;
            cNext = Next(last);
        }
        if (m_callback && m_callback->Poll() == -1) {
            m_state = 2;
            return false;
        }
        // Seen before: a loop, or a directory read twice. Checked before reading anything.
        if (Visited(c)) return false;
        // Clusters are marked before the read, so a failed read is never retried as a folder.
        for (uint64_t k = c; k < uint64_t(c) + n && k < m_visitedClusters.size(); ++k) m_visitedClusters[k] = true;
        const size_t bytes = size_t(n) * spc * SectorSize;
        // A failed read drops the carried group and goes on along the chain; the dot test is then
        // skipped for this directory.
        if (!m_device->ReadSectors(buffer.data() + carry, SectorOfCluster(c), uint64_t(n) * spc)) {
            carry = 0;
            c = cNext;
            firstBatch = false;
            continue;
        }
        if (firstBatch) {
            firstBatch = false;
            // The root must not start with "." and "..", a sub-folder must: the test equal to
            // isRoot rejects both wrong cases.
            if (CFATDirEntry(buffer.data()).IsDotEntry() == isRoot) return false;
            if (CFATDirEntry(buffer.data() + FATDirEntrySize).IsDotDotEntry() == isRoot) return false;
        }
        const size_t length = carry + bytes;
        const int64_t r = ParseEntries(buffer.data(), length, node, work, false, includeExisting);
        if (r == -1) return true;
        const size_t leftover = length - size_t(r);
        // A leftover above kCarryMax is dropped instead of being moved to the front.
        if (leftover == 0 || leftover > kCarryMax) {
            carry = 0;
        } else {
            std::memmove(buffer.data(), buffer.data() + r, leftover);
            carry = leftover;
        }
        c = cNext;
    }
    return true;
}

bool CFATDirectoryBuilder::ReadRoot(WorkList& work, bool includeExisting) {
    if (!m_root || !m_hasRoot) return false;
    if (m_type == FATType32) return ReadDirectory(m_root, m_rootCluster, work, true, includeExisting);
    // Caps the fixed root at the sectors needed for 2048 entries, whatever the boot sector claims.
    const uint32_t sectors = std::min<uint32_t>(m_rootDirSectors, 2048 * 32 / SectorSize);
    if (sectors == 0) return false;
    std::vector<uint8_t> buffer(size_t(sectors) * SectorSize);
    if (!m_device->ReadSectors(buffer.data(), m_rootDirSector, sectors)) return false;
    ParseEntries(buffer.data(), buffer.size(), m_root, work, false, includeExisting);
    return true;
}

void CFATDirectoryBuilder::WalkWorkList(WorkList& work, bool includeExisting) {
    size_t processed = 0;
    int64_t shown = 1;
    while (!work.empty() && !Cancelled()) {
        // For example, 3 processed with 1 queued reports 75; shown starts at 1, so the first
        // report is 2 or more.
        const int64_t p = int64_t(processed * 100 / (processed + work.size()));
        if (p > shown) {
            shown = p;
            if (m_callback && m_callback->SetPosition(p) == -1) {
                m_state = 2;
                break;
            }
        }
        CFileNode* folder = work.front();
        work.pop_front();
        ++processed;
        // A folder that already has children was read or took over another's contents.
        if (folder->GetFirstChild()) continue;
        const CFATFileProperties* props = Props(folder);
        if (!props) continue;
        ReadDirectory(folder, props->GetFirstCluster(), work, false, includeExisting);
    }
}

void CFATDirectoryBuilder::CleanUp() {
    // Breadth-first; a folder's children are queued only after it has been tidied.
    std::deque<CFileNode*> queue{m_root};
    while (!queue.empty()) {
        CFileNode* folder = queue.front();
        queue.pop_front();
        // Deleted folders with nothing in them go.
        for (CFileNode* child = folder->GetFirstChild(); child;) {
            CFileNode* next = child->GetNextSibling();
            const IFileProperties* p = child->GetFileProperties();
            // Only deleted folders are removed; empty live folders stay.
            if (p && IsFolder(child) && (p->GetState() & FileStateDeleted) && !child->GetFirstChild()) {
                folder->RemoveChild(child);
                if (child == m_lostFolder) m_lostFolder = nullptr;
                DeleteSubtree(child);
            }
            child = next;
        }
        // Of two consecutive copies of the same small file, keep the later one.
        CFileNode* prev = folder->GetFirstChild();
        while (prev && prev->GetNextSibling()) {
            CFileNode* cur = prev->GetNextSibling();
            const IFileProperties* a = prev->GetFileProperties();
            const IFileProperties* b = cur->GetFileProperties();
            IDataRunList* ra = a ? a->GetDataRunList() : nullptr;
            IDataRunList* rb = b ? b->GetDataRunList() : nullptr;
            // Two neighbours with the same name and size of at most 1024 bytes starting at the
            // same cluster count as copies; the earlier one is removed and the later becomes the
            // next comparison's first.
            if (ra && rb && b->GetSize() <= 1024 && a->GetSize() == b->GetSize() && ra->GetRunCount() &&
                rb->GetRunCount() && ra->GetRuns()[0].start == rb->GetRuns()[0].start &&
                std::u16string_view(a->GetName()) == std::u16string_view(b->GetName())) {
                folder->RemoveChild(prev);
                DeleteSubtree(prev);
            }
            prev = cur;
        }
        if (const CFATFileProperties* p = Props(folder)) {
            const auto names = m_entryNames.find(p->GetFirstCluster());
            // Live names gathered in ParseEntries for camera folders; folders without any get an
            // empty set.
            RestoreDcfFirstLetters(folder, names != m_entryNames.end() ? names->second : std::set<std::u16string>{});
        }
        for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
            if (IsFolder(c)) queue.push_back(c);
    }
}

CFileSystemNode* CFATDirectoryBuilder::BuildFromBootSector(const CFATSearchedPartitionInfo& candidate,
                                                           bool includeExisting) {
    if (!m_device) return nullptr;
    if (m_callback) m_callback->BeginStage(Text(1601, u"Reading partition information..."), 100);
    std::vector<uint8_t> boot(SectorSize);
    std::vector<uint8_t> probe(SectorSize);
    // A boot sector is accepted when it is typed, its total size holds its FATs, and the first
    // sector of either FAT copy looks like a table start; the second copy is taken to follow the
    // first directly.
    auto verify = [&](uint64_t sector) {
        if (!m_device->ReadSectors(boot.data(), sector, 1)) return false;
        CFATBootSector b(boot.data());
        if (!b.IsFAT() || uint64_t(b.TotalSectors()) < uint64_t(b.SectorsPerFAT()) * b.NumberOfFATs()) return false;
        const uint64_t fat1 = candidate.PartitionStartSector + b.ReservedSectors();
        for (uint64_t s : {fat1, fat1 + b.SectorsPerFAT()})
            if (m_device->ReadSectors(probe.data(), s, 1) && IsFATTableStart(probe.data())) return true;
        return false;
    };
    bool verified = false;
    if (candidate.EvidenceFlags & (FATEvidenceBoot12 | FATEvidenceBoot16 | FATEvidenceBoot32)) {
        verified = verify(candidate.PartitionStartSector);
        if (m_callback) m_callback->Advance(30);
    }
    if (!verified && (candidate.EvidenceFlags & FATEvidenceBackup32)) {
        // The FAT32 backup boot sector, six sectors into the partition.
        verified = verify(candidate.PartitionStartSector + 6);
        if (m_callback) m_callback->Advance(30);
    }
    if (!verified) {
        if (m_callback) m_callback->FinishStage();
        return nullptr;
    }
    CFATBootSector b(boot.data());
    // The table is read from the partition's reserved sectors on, with the FAT choice carried in
    // the candidate's flags.
    m_fat = CreateTwoFATTable(m_device, candidate.PartitionStartSector + b.ReservedSectors(), b.Type(),
                              b.SectorsPerFAT(), candidate.EvidenceFlags & FATEvidenceUseFirstFAT,
                              candidate.EvidenceFlags & FATEvidenceUseSecondFAT);
    if (CallbackCancels()) return nullptr;
    SetGeometryFromBoot(boot.data(), candidate.PartitionStartSector);

    if (m_callback) m_callback->BeginStage(Text(1602, u"Building FAT directory tree..."), 100);
    MakeRoot(0);
    if (m_callback && m_callback->SetPosition(1) == -1) m_state = 2;
    WorkList work;
    if (!Cancelled() && ReadRoot(work, includeExisting)) WalkWorkList(work, includeExisting);
    // The tree stays in m_root here, so returning null leaves it to the destructor.
    if (Cancelled() || CallbackCancels()) return nullptr;  // the destructor frees the tree
    m_fat.reset();
    CleanUp();
    // Ownership of the tree passes to the caller.
    return std::exchange(m_root, nullptr);
}

void CFATDirectoryBuilder::LinkOrphanFolders() {
    for (auto& [cluster, folder] : m_directoryByCluster) {
        const CFATFileProperties* props = Props(folder);
        // Skips the root, folders already placed and folders with no known parent cluster.
        if (folder == m_root || folder->GetParent() || !props || props->GetParentCluster() == FATNoCluster) continue;
        if (m_callback) m_callback->Advance(1);
        auto parent = m_directoryByCluster.find(props->GetParentCluster());
        CFileNode* target = parent != m_directoryByCluster.end() ? parent->second : nullptr;
        // A parent inside the folder's own subtree would close a cycle.
        if (!target || IsAncestorOrSelf(folder, target)) target = LostFolder();
        target->AppendChild(folder);
    }
    // Makes sure the lost folder exists; if it stays empty, CleanUp removes it, since it is marked
    // deleted.
    LostFolder();
}

void CFATDirectoryBuilder::ReadLostDirectorySectors(const FATFoundDirectorySectors& sectors, uint64_t first,
                                                    uint64_t last) {
    const size_t clusterBytes = size_t(m_sectorsPerCluster) * SectorSize;
    std::vector<uint8_t> buffer(clusterBytes);
    for (auto it = sectors.lower_bound(first); it != sectors.end() && it->first <= last; ++it) {
        if (m_callback) m_callback->Advance(1);
        const uint64_t s = it->first;
        // Only sectors the scan tied to no cluster, and that start a cluster, are read here.
        if (it->second.first != -1 || (s - m_dataStart) % m_sectorsPerCluster != 0) continue;
        // For example, data at sector 600 with 4 sectors per cluster turns sector 620 into cluster
        // 7.
        const uint64_t cluster = (s - m_dataStart) / m_sectorsPerCluster + 2;
        if (cluster > 0xFFFFFFFFull || Visited(uint32_t(cluster))) continue;
        if (m_callback) m_callback->Poll();
        if (!m_device->ReadSectors(buffer.data(), s, m_sectorsPerCluster)) continue;
        CFileNode* folder = MakeNumberedFolder(FATNoCluster, FATNoCluster);
        LostFolder()->AppendChild(folder);
        WorkList work;
        // Read in strict mode: parsing stops at the first invalid entry, and a known folder is
        // updated in place instead of moved. Sub-folders found are not walked.
        ParseEntries(buffer.data(), buffer.size(), folder, work, true, true);
    }
}

void CFATDirectoryBuilder::PairDeletedFolders() {
    size_t done = 0;
    int64_t reached = 0;
    std::deque<CFileNode*> queue{m_root};
    while (!queue.empty()) {
        CFileNode* folder = queue.front();
        queue.pop_front();
        for (CFileNode* c = folder->GetFirstChild(); c; c = c->GetNextSibling())
            if (IsFolder(c)) queue.push_back(c);
        // Progress is reported only after the first five folders, and only when the percentage
        // rises.
        if (++done > 5 && m_callback) {
            const int64_t p = int64_t(done * 100 / (done + queue.size()));
            if (p > reached) {
                reached = p;
                m_callback->Advance(1);
            }
        }
        std::set<CFileNode*> paired;
        for (CFileNode* d = folder->GetFirstChild(); d; d = d->GetNextSibling()) {
            CFATFileProperties* dp = Props(d);
            // Candidates are deleted folders that are still empty.
            if (!dp || !IsFolder(d) || !(dp->GetState() & FileStateDeleted) || d->GetFirstChild()) continue;
            for (CFileNode* m = folder->GetFirstChild(); m; m = m->GetNextSibling()) {
                CFATFileProperties* mp = Props(m);
                if (m == d || !mp || !IsFolder(m) || !(mp->GetState() & FileStateLostItem) || paired.count(m) ||
                    mp->GetFirstCluster() == FATNoCluster)
                    continue;
                // A lost folder matches when the low 16 bits of its cluster equal the deleted
                // entry's cluster: 0x00030005 matches 5. The paired set keeps one lost folder from
                // matching twice.
                if ((mp->GetFirstCluster() & 0xFFFF) != dp->GetFirstCluster()) continue;
                paired.insert(m);
                dp->SetFirstCluster(mp->GetFirstCluster());
                // The folder with the content takes the deleted entry's name.
                std::unique_ptr<IFileProperties> dOwn(new CFATFileProperties(std::move(*dp)));
                std::unique_ptr<IFileProperties> mOwn(new CFATFileProperties(std::move(*mp)));
                m->SetFileProperties(std::move(dOwn));
                d->SetFileProperties(std::move(mOwn));
                break;
            }
        }
    }
}

void CFATDirectoryBuilder::SizeUnbelievedFromCarving(const CFoundFileSet& foundFiles) {
    const uint64_t clusterBytes = uint64_t(m_sectorsPerCluster) * SectorSize;
    std::vector<CFileNode*> stack{m_root};
    while (!stack.empty()) {
        CFileNode* node = stack.back();
        stack.pop_back();
        for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) stack.push_back(c);
        CFATFileProperties* props = Props(node);
        // Only deleted files can have a list shorter than their size, the case BuildRunList
        // returns without marking.
        if (!props || IsFolder(node) || !(props->GetState() & FileStateDeleted)) continue;
        const IDataRunList* runs = props->GetDataRunList();
        if (!runs || runs->GetRunCount() == 0) continue;
        const uint64_t capacity = runs->GetTotalLength() * clusterBytes;
        if (capacity >= props->GetSize()) continue;
        // The picture found where the entry starts, sized by its own structure, says where it ends.
        const DataRun& head = runs->GetRuns().front();
        if (head.start < 0) continue;
        const CRawFileInfo* carved = foundFiles.Find(m_dataStart + uint64_t(head.start) * m_sectorsPerCluster);
        // The carved size is used only when it was measured rather than guessed, is nonzero and
        // fits in the list.
        if (!carved || carved->size == 0 || carved->sizeGuessed || carved->size > capacity) continue;
        auto trimmed = std::make_unique<CFATDataRunList>();
        // For example, a carved size of 5000 with 4096-byte clusters keeps the first 2 clusters of
        // the runs and sets the size to 5000.
        uint64_t wanted = (carved->size + clusterBytes - 1) / clusterBytes;
        for (const DataRun& r : runs->GetRuns()) {
            if (wanted == 0) break;
            const uint64_t take = std::min<uint64_t>(r.length, wanted);
            trimmed->AddRun({r.start, take});
            wanted -= take;
        }
        MarkRuns(*trimmed);
        props->SetSize(carved->size);
        props->SetDataRunList(std::move(trimmed));
    }
}

void CFATDirectoryBuilder::CarveFreeClusters(const CFoundFileSet& foundFiles) {
    SizeUnbelievedFromCarving(foundFiles);
    const uint64_t clusters = ClusterAreaSectors() / m_sectorsPerCluster;
    // The carver sees every cluster that the run lists claimed.
    CClusterUseBitMap use(&m_clusterUseBits, m_dataStart, m_sectorsPerCluster, clusters);
    CFoundFileIterator files(foundFiles);
    CFileSystemNode* raw = BuildRawFileTree(files, &use, m_callback, m_device->GetSectorCount());
    if (raw) m_root->AppendChild(raw);
}

CFileSystemNode* CFATDirectoryBuilder::BuildFromFullScan(const FATFoundDirectorySectors& sectors,
                                                         const CFATSearchedPartitionInfo& candidate,
                                                         const CFoundFileSet* foundFiles, int partitionIndex) {
    if (!m_device) return nullptr;
    if (m_callback) m_callback->BeginStage(Text(1607, u"Reading FAT partition parameters..."), 100);
    m_fat = CreateTwoFATTable(m_device, candidate.FirstFATSector(), candidate.FileSystemType, candidate.SectorsPerFAT,
                              candidate.EvidenceFlags & FATEvidenceUseFirstFAT,
                              candidate.EvidenceFlags & FATEvidenceUseSecondFAT);
    if (m_callback) m_callback->Advance(55);
    SetGeometryFromCandidate(candidate);
    MakeRoot(partitionIndex);
    WorkList work;
    // The root is read only for its entries and label; the work list is dropped, since sub-folders
    // come from their own scanned sectors.
    if (m_hasRoot) ReadRoot(work, true);
    work.clear();
    // Cluster 0 names the root, so scan entries whose parent cluster is 0 link to it.
    m_directoryByCluster[0] = m_root;

    const uint64_t first = m_dataStart, last = m_partitionStart + m_totalSectors;
    auto begin = sectors.lower_bound(first), end = sectors.upper_bound(last);
    if (begin != end) {
        if (m_callback) m_callback->BeginStage(Text(1604, u"Building files to directory..."), 100);
        for (auto it = begin; it != end && !Cancelled(); ++it) {
            if (m_callback) m_callback->Advance(1);
            const uint64_t s = it->first;
            const int64_t d = it->second.first;
            if (d == -1) continue;
            // Low 32-bit words, as the cluster arithmetic of the table is 32-bit.
            const uint32_t offset = uint32_t(s - m_dataStart);
            // Only the sector that starts the cluster named by the scan is read: with data at 600
            // and 4 sectors per cluster, sector 620 must carry cluster 7.
            if (offset % m_sectorsPerCluster != 0 || int64_t(offset / m_sectorsPerCluster + 2) != d) continue;
            CFileNode* folder;
            auto mapped = m_directoryByCluster.find(uint32_t(d));
            if (mapped != m_directoryByCluster.end()) {
                folder = mapped->second;
            } else {
                // An unknown cluster gets a numbered folder that remembers the parent cluster the
                // scan found.
                folder = MakeNumberedFolder(uint32_t(d), uint32_t(it->second.second));
                m_directoryByCluster[uint32_t(d)] = folder;
            }
            ReadDirectory(folder, uint32_t(d), work, false, true);
            // Sub-folders found by this read are not walked; each comes from its own scanned
            // sector.
            work.clear();
        }
        if (!Cancelled()) {
            LinkOrphanFolders();
            ReadLostDirectorySectors(sectors, first, last);
            PairDeletedFolders();
        }
        if (m_callback) m_callback->FinishStage();
    } else {
        // Without scanned sectors only an empty lost folder is made, and CleanUp removes it.
        LostFolder();
    }
    if (Cancelled()) return nullptr;
    // Folders made up for scan evidence that no entry claimed and that never got a parent.
    for (auto& [cluster, folder] : m_directoryByCluster)
        if (folder != m_root && !folder->GetParent()) LostFolder()->AppendChild(folder);
    // Carving runs after every run list is built, so it sees all claimed clusters.
    if (foundFiles) CarveFreeClusters(*foundFiles);
    if (CallbackCancels()) return nullptr;
    CleanUp();
    m_fat.reset();
    return std::exchange(m_root, nullptr);
}

bool MakeOpenedVolumeCandidate(IStorageDev* device, uint64_t partitionStart, CFATSearchedPartitionInfo& c) {
    std::vector<uint8_t> sector(SectorSize);
    if (!device || !device->ReadSectors(sector.data(), partitionStart, 1)) return false;
    CFATBootSector boot(sector.data());
    if (!boot.IsFAT()) return false;
    const SearchSettings& settings = GetSearchSettings();
    c = CFATSearchedPartitionInfo();
    c.FileSystemType = boot.Type();
    c.SectorsPerCluster = boot.SectorsPerCluster();
    c.PartitionStartSector = partitionStart;
    c.DataStartSector = boot.FirstDataSector(partitionStart);
    c.TotalSectors = boot.TotalSectors();
    c.ReservedSectors = boot.ReservedSectors();
    c.SectorsPerFAT = boot.SectorsPerFAT();
    // Root holds the root cluster on FAT32 and the fixed root's sector count otherwise, the form
    // SetGeometryFromCandidate reads.
    c.Root = boot.Type() == FATType32 ? boot.RootCluster() : boot.RootDirSectors();
    c.EvidenceFlags = boot.Type() == FATType32 ? 0x0C : 0x03;
    // Which FAT copies to use comes from the search settings.
    if (settings.UseFirstFAT) c.EvidenceFlags |= FATEvidenceFirstFAT | FATEvidenceUseFirstFAT;
    if (settings.UseSecondFAT) c.EvidenceFlags |= FATEvidenceSecondFAT | FATEvidenceUseSecondFAT;
    return true;
}

namespace {

// A failure of the builder (out of memory on a hostile volume) is a volume not built.
template <class Build>
CFileSystemNode* Contained(Build build) {
    try {
        // Only exceptions derived from std::exception are caught; the builder is destroyed during
        // unwinding, which frees any partial tree.
        return build();
    } catch (const std::exception& e) {
        LogA(3, "FAT tree not built: %s", e.what());
        return nullptr;
    }
}

}  // namespace

CFileSystemNode* BuildFromBootSector(IDIRBuildCallback* callback, const CFATSearchedPartitionInfo& candidate,
                                     IStorageDev* device, bool includeExisting) {
    // The builder lives only for this call; the returned root has already been released from it.
    return Contained([&] { return CFATDirectoryBuilder(callback, device).BuildFromBootSector(candidate, includeExisting); });
}

CFileSystemNode* BuildFromFullScan(IDIRBuildCallback* callback, const FATFoundDirectorySectors& directorySectors,
                                   const CFATSearchedPartitionInfo& candidate, const CFoundFileSet* foundFiles,
                                   IStorageDev* device, int partitionIndex) {
    return Contained([&] {
        return CFATDirectoryBuilder(callback, device)
            .BuildFromFullScan(directorySectors, candidate, foundFiles, partitionIndex);
    });
}

}  // namespace quarra
