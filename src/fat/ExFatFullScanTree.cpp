/*
 * Builds the folder tree of one exFAT candidate from the full scan by walking its directory entry
 * sets on the device. A work list starts at the root cluster. ForEachEntry reads each folder's
 * clusters piece by piece, ReadFolder turns every valid set into a node and queues its subfolders,
 * and RunsOf gives files only the clusters that the entry or the FAT proves. Folder starts that
 * the scan found but no walk reached are then placed under a made-up lost-files folder, and
 * orphans named inside other orphans are held back one pass so they can appear under their parent.
 * m_visited is shared by every walk and keeps any cluster from being read as a folder twice, while
 * m_used decides which carved files are listed.
 */
#include "fat/ExFatFullScanTree.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fat/FATDirEntry.h"
#include "fat/FATFileProperties.h"
#include "model/ClusterUseBitMap.h"
#include "model/FATDataRunList.h"
#include "model/RawFileTree.h"
#include "model/StringTable.h"
#include "storage/ByteView.h"

namespace quarra {
namespace {

constexpr uint64_t kMaxFolderBytes = uint64_t(256) << 20;  // the largest folder exFAT allows
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
constexpr size_t kEntry = 32;
constexpr size_t kMaxSetBytes = 19 * kEntry;  // a file entry and 18 secondaries
constexpr uint32_t kPieceSectors = 128;       // a folder is read 64 KiB at a time
constexpr size_t kKeepBytes = 64 * 1024;      // read bytes kept behind the walk before the window moves
// Clusters whose use is tracked for carving (32 MiB of bits); carved files past them are not listed.
constexpr uint64_t kMaxUseBits = uint64_t(1) << 28;

// Widens each byte to one char16_t, so only ASCII text keeps its meaning.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class Builder {
public:
    Builder(IStorageDev* device, const CExFatSearchedPartitionInfo& c, IDIRBuildCallback* callback)
        : m_device(device), m_callback(callback), m_heap(c.DataStartSector), m_k(std::max<uint32_t>(c.ClusterSectors, 1)),
          m_fat(c.FATSector) {
        const uint64_t deviceSectors = device->GetSectorCount();
        // The boot region's cluster count is capped by what fits on the device after the heap:
        // with 1000 device sectors, the heap at 200 and 8 sectors per cluster, at most 100
        // clusters are used.
        const uint64_t fit = deviceSectors > m_heap ? (deviceSectors - m_heap) / m_k : 0;
        m_clusters = uint32_t(std::min<uint64_t>(c.ClusterCount, fit));
    }

    CFileSystemNode* Build(const CExFatSearchedPartitionInfo& c, const std::set<uint64_t>& folderStarts, int index,
                           const CFoundFileSet* foundFiles);

private:
    // One folder waiting to be read: the node its entries are appended to, where its clusters
    // start, how they are followed, and whether its contents inherit the deleted state.
    struct Pending {
        CFileNode* node;
        uint32_t firstCluster;
        uint64_t length;  // 0: unknown (root, orphans)
        bool contiguous;
        bool deleted;
        bool root;
    };

    // Heap clusters are numbered from 2, so cluster 2 begins at m_heap and the last valid one is
    // m_clusters + 1.
    bool InHeap(uint64_t c) const { return c >= 2 && c - 2 < m_clusters; }
    uint64_t ClusterSector(uint32_t c) const { return m_heap + uint64_t(c - 2) * m_k; }
    uint32_t FatEntry(uint32_t c);
    template <class OnEntry>
    void ForEachEntry(const Pending& p, std::set<uint32_t>& visited, OnEntry&& onEntry);
    bool Walk(std::vector<Pending>& work);
    void ReadFolder(const Pending& p, std::vector<Pending>& work);
    CFileNode* MakeNode(const ExFatEntrySet& set, bool deleted);
    std::unique_ptr<IDataRunList> RunsOf(const ExFatEntrySet& set, bool& partial);
    CFileNode* MadeUpFolder(const std::u16string& name, uint16_t state);
    void MarkUsed(const IDataRunList& runs);
    void ListCarvedFiles(CFileSystemNode* root, const CFoundFileSet& foundFiles);
    bool Cancelled() { return m_callback && (m_callback->Poll() == -1 || m_callback->IsCancelled()); }

    IStorageDev* m_device;
    IDIRBuildCallback* m_callback;
    uint64_t m_heap;
    uint32_t m_k;
    uint64_t m_fat;
    uint32_t m_clusters = 0;
    std::set<uint32_t> m_visited;
    std::vector<uint8_t> m_fatSector = std::vector<uint8_t>(SectorSize);
    uint64_t m_fatSectorNumber = UINT64_MAX;
    std::u16string m_label;
    std::vector<bool> m_used;  // by cluster index: held by a listed file or folder; empty when nothing is carved
};

// Returns one 32-bit FAT entry and caches the last FAT sector read. With no known FAT, a FAT
// sector at or past the heap, or a failed read, it returns 0, which InHeap rejects, so any chain
// simply ends there. Example with SectorSize 512: cluster 300 is byte 1200, which is sector m_fat
// + 2 at offset 176.
uint32_t Builder::FatEntry(uint32_t c) {
    if (m_fat == 0) return 0;
    const uint64_t sector = m_fat + uint64_t(c) * 4 / SectorSize;
    if (sector != m_fatSectorNumber) {
        if (sector >= m_heap || !m_device->ReadSectors(m_fatSector.data(), sector, 1)) return 0;
        m_fatSectorNumber = sector;
    }
    return Le32Unchecked(&m_fatSector[(uint64_t(c) * 4) % SectorSize]);
}

template <class OnEntry>
void Builder::ForEachEntry(const Pending& p, std::set<uint32_t>& visited, OnEntry&& onEntry) {
    const uint64_t clusterBytes = uint64_t(m_k) * SectorSize;
    // The stated length is rounded up to whole clusters and capped at the exFAT maximum, so a
    // 40960-byte folder with 32 KiB clusters takes 2. A root with no length may follow its chain
    // up to that maximum, and any other folder with no length gets one cluster.
    const uint64_t wanted = p.length ? (std::min(p.length, kMaxFolderBytes) + clusterBytes - 1) / clusterBytes
                                     : (p.root ? kMaxFolderBytes / clusterBytes : 1);
    uint64_t taken = 0;
    uint32_t cluster = 0;
    // The folder's next cluster: none past its length, the heap's end, a cluster read before, or where
    // the FAT has no chain (after a format only the first cluster is certain).
    auto advance = [&]() -> bool {
        if (taken >= wanted) return false;
        uint32_t c = p.firstCluster;
        if (taken > 0) c = p.contiguous ? cluster + 1 : FatEntry(cluster);
        if (!InHeap(c) || !visited.insert(c).second) return false;
        cluster = c;
        ++taken;
        return true;
    };
    // The folder is read in pieces as the walk reaches them, so a damaged length costs no more than
    // the entries really found; the window keeps room for a set that crosses a piece's end.
    std::vector<uint8_t> window;
    size_t at = 0;
    // Starting at m_k makes the first fill call advance to the folder's first cluster.
    uint32_t sectorInCluster = m_k;
    auto fill = [&]() -> bool {
        if (sectorInCluster == m_k) {
            if (!advance()) return false;
            sectorInCluster = 0;
        }
        const uint32_t n = std::min(m_k - sectorInCluster, kPieceSectors);
        const size_t old = window.size();
        window.resize(old + size_t(n) * SectorSize);
        // A failed read leaves zeros, which the loop below takes as an end-of-folder mark.
        if (!m_device->ReadSectors(&window[old], ClusterSector(cluster) + sectorInCluster, n))
            std::fill(window.begin() + std::ptrdiff_t(old), window.end(), uint8_t(0));
        sectorInCluster += n;
        return true;
    };
    for (;;) {
        // Reads further pieces only while less than one largest set remains unparsed, so a set
        // that crosses a piece's end is whole before it is parsed.
        while (window.size() - at < kMaxSetBytes && fill()) {
        }
        if (window.size() - at < kEntry) break;
        // Nothing follows an end-of-folder mark.
        if (window[at] == 0x00) break;
        // onEntry returns how many 32-byte entries to step over: 1 for anything that is not a
        // valid set, otherwise the set's entry count.
        at += kEntry * onEntry(&window[at], window.size() - at);
        // Once 64 KiB have been consumed they are dropped, leaving only the unread tail in the
        // window.
        if (at >= kKeepBytes) {
            window.erase(window.begin(), window.begin() + std::ptrdiff_t(at));
            at = 0;
        }
    }
}

// A contiguous file, or one that needs a single cluster, gets the run from its first cluster,
// trimmed at the heap's end. Any other file gets its FAT chain, but only when that chain is proven
// whole. partial is set whenever fewer clusters than the length needs are returned.
std::unique_ptr<IDataRunList> Builder::RunsOf(const ExFatEntrySet& set, bool& partial) {
    auto runs = std::make_unique<CFATDataRunList>();
    partial = false;
    // Empty files and files without a data cluster get no runs and are not partial.
    if (set.dataLength == 0 || set.firstCluster < 2) return runs;
    const uint64_t clusterBytes = uint64_t(m_k) * SectorSize;
    const uint64_t needed = (set.dataLength + clusterBytes - 1) / clusterBytes;
    uint64_t have = 0;
    if (set.contiguous || needed == 1) {
        // Example: 10 clusters needed from cluster 95 in a 100-cluster heap (last cluster 101)
        // gives 102 - 95 = 7 clusters, and the file is partial.
        have = InHeap(set.firstCluster) ? std::min<uint64_t>(needed, uint64_t(m_clusters) + 2 - set.firstCluster) : 0;
        if (have) runs->AddRun(DataRun{int64_t(set.firstCluster) - 2, have});
    } else {
        // The FAT proves a chain when it leads through distinct heap clusters to its end mark exactly
        // where the size says; what it proves before a break is kept, the rest is not guessed.
        std::set<uint32_t> seen;
        uint32_t c = set.firstCluster;
        while (InHeap(c) && have < needed && seen.insert(c).second) {
            runs->AddRun(DataRun{int64_t(c) - 2, 1});
            ++have;
            const uint32_t next = FatEntry(c);
            if (have == needed) {
                if (next != kEndOfChain) have = 0;  // not this file's chain: only its first cluster is sure
                break;
            }
            c = next;
        }
        // A chain that did not prove exactly the needed count falls back to the first cluster
        // alone, which the entry itself names.
        if (have != needed) {
            runs = std::make_unique<CFATDataRunList>();
            if (InHeap(set.firstCluster)) runs->AddRun(DataRun{int64_t(set.firstCluster) - 2, 1});
            have = 0;
        }
    }
    partial = have < needed;
    return runs;
}

// Only files get runs and mark their clusters used; folders get size 0, and their clusters are
// marked as used later from m_visited.
CFileNode* Builder::MakeNode(const ExFatEntrySet& set, bool deleted) {
    auto props = std::make_unique<CFATFileProperties>();
    props->SetName(set.name);
    props->SetSize(set.IsFolder() ? 0 : set.dataLength);
    props->SetAttributes(set.attributes);
    props->SetTimes(DosDateTimeToFileTime(set.creationDate, set.creationTime),
                    DosDateTimeToFileTime(set.modifiedDate, set.modifiedTime),
                    DosDateTimeToFileTime(set.accessedDate, 0));
    uint8_t state = deleted ? FileStateDeleted : FileStateExisting;
    props->SetFirstCluster(set.firstCluster);
    props->SetParentCluster(0);
    if (!set.IsFolder()) {
        bool partial = false;
        props->SetDataRunList(RunsOf(set, partial));
        if (partial) state |= FileStatePartial;
        MarkUsed(*props->GetDataRunList());
    }
    props->SetState(state);
    auto* node = new CFileNode();
    node->SetFileProperties(std::move(props));
    return node;
}

void Builder::ReadFolder(const Pending& p, std::vector<Pending>& work) {
    ExFatEntrySet set;
    ForEachEntry(p, m_visited, [&](const uint8_t* e, size_t available) -> size_t {
        // Label entries are read in the root only; a later label entry replaces an earlier one.
        if (p.root && e[0] == 0x83) ParseExFatLabel(e, m_label);
        if ((e[0] & 0x7F) != 0x05 || !ParseExFatEntrySet(e, available, set)) return 1;
        // Everything below a deleted folder is shown as deleted, even when its own entry is still
        // in use.
        const bool deleted = p.deleted || set.deleted;
        CFileNode* node = MakeNode(set, deleted);
        p.node->AppendChild(node);
        // Subfolders go onto the same work list, so Walk reads them breadth-first after the
        // folders already queued.
        if (set.IsFolder()) work.push_back({node, set.firstCluster, set.dataLength, set.contiguous, deleted, false});
        return set.entries;
    });
}

bool Builder::Walk(std::vector<Pending>& work) {
    // The loop indexes by position because ReadFolder appends to work while it runs.
    for (size_t i = 0; i < work.size(); ++i) {
        if (Cancelled()) return false;
        const Pending p = work[i];
        ReadFolder(p, work);
    }
    // Clearing lets the orphan passes reuse the list, so each Walk handles only what was just
    // pushed.
    work.clear();
    return true;
}

void Builder::MarkUsed(const IDataRunList& runs) {
    for (const DataRun& r : runs.GetRuns()) {
        // Runs outside the tracked range are ignored and a run crossing its end is clipped, since
        // m_used may cover fewer clusters than the heap.
        if (r.start < 0 || uint64_t(r.start) >= m_used.size()) continue;
        const uint64_t end = uint64_t(r.start) + std::min<uint64_t>(r.length, m_used.size() - uint64_t(r.start));
        std::fill(m_used.begin() + r.start, m_used.begin() + std::ptrdiff_t(end), true);
    }
}

// The carved files that start in clusters no listed file or folder holds, under the volume's root as
// on FAT and NTFS: pictures in the free space of a card are what a user most needs back.
void Builder::ListCarvedFiles(CFileSystemNode* root, const CFoundFileSet& foundFiles) {
    for (uint32_t c : m_visited)
        if (c - 2 < m_used.size()) m_used[c - 2] = true;
    CClusterUseBitMap use(&m_used, m_heap, m_k, m_used.size());
    CFoundFileSet::Iterator files = foundFiles.GetIterator();
    CFileSystemNode* raw = BuildRawFileTree(files, &use, m_callback, m_device->GetSectorCount());
    if (raw && raw->GetFirstChild())
        root->AppendChild(raw);
    else if (raw)
        DeleteSubtree(raw);
}

CFileNode* Builder::MadeUpFolder(const std::u16string& name, uint16_t state) {
    auto props = std::make_unique<CFATFileProperties>();
    props->SetName(name);
    props->SetAttributes(FileAttrDirectory);
    props->SetState(uint8_t(state));
    props->SetFirstCluster(FATNoCluster);
    props->SetParentCluster(FATNoCluster);
    auto* node = new CFileNode();
    node->SetFileProperties(std::move(props));
    return node;
}

CFileSystemNode* Builder::Build(const CExFatSearchedPartitionInfo& c, const std::set<uint64_t>& folderStarts, int index,
                               const CFoundFileSet* foundFiles) {
    // Use tracking is set up only when there are carved files to place, and it covers at most
    // kMaxUseBits clusters.
    if (foundFiles && !foundFiles->Empty()) m_used.assign(std::min<uint64_t>(m_clusters, kMaxUseBits), false);
    auto* root = new CFileSystemNode();
    auto props = std::make_unique<CFATFileProperties>();
    props->SetName(Ascii(std::to_string(index + 1) + " exFAT"));
    props->SetAttributes(FileAttrDirectory);
    props->SetFirstCluster(0);
    props->SetParentCluster(FATNoCluster);
    root->SetFileProperties(std::move(props));
    root->SetPartitionLocation(m_heap, m_k);
    root->SetFileSystemType(FsTypeExFat);
    FileSystemTree guard(root);

    std::vector<Pending> work;
    // Without a root cluster in the heap the tree starts empty, and every folder comes from the
    // orphan passes below.
    if (InHeap(c.RootCluster)) work.push_back({root, c.RootCluster, 0, false, false, true});
    if (!Walk(work)) return nullptr;

    // Folders the walk did not reach. Those named by an entry in another unreached folder are read
    // below it; the others hang under the lost-files folder.
    std::vector<uint32_t> orphans;
    const uint64_t end = m_heap + uint64_t(m_clusters) * m_k;
    for (auto it = folderStarts.lower_bound(m_heap); it != folderStarts.end() && *it < end; ++it) {
        // Only folder starts that fall on one of this volume's cluster boundaries can be a cluster
        // of it.
        if ((*it - m_heap) % m_k != 0) continue;
        const uint32_t cluster = uint32_t((*it - m_heap) / m_k + 2);
        if (!m_visited.count(cluster)) orphans.push_back(cluster);
    }
    std::set<uint32_t> named;
    ExFatEntrySet set;
    for (uint32_t o : orphans) {
        if (Cancelled()) return nullptr;
        std::set<uint32_t> once;
        // Each orphan gets its own visited set here, so this survey neither marks clusters for the
        // real walks nor is stopped by them.
        ForEachEntry({nullptr, o, 0, false, true, false}, once, [&](const uint8_t* e, size_t available) -> size_t {
            if ((e[0] & 0x7F) != 0x05 || !ParseExFatEntrySet(e, available, set)) return 1;
            if (set.IsFolder() && set.firstCluster != o) named.insert(set.firstCluster);
            return set.entries;
        });
    }
    CFileNode* lost = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t o : orphans) {
            // Pass 0 places the orphans that no other orphan names. Pass 1 places any still
            // unvisited, such as a named folder whose parent's entries could not reach it.
            if (m_visited.count(o) || (pass == 0 && named.count(o))) continue;
            if (!lost) {
                std::u16string text = m_callback ? m_callback->GetText(1608) : GetString(1608);
                // The lost-files folder is made only when the first orphan is placed; a fixed name
                // is used when no text is available.
                lost = MadeUpFolder(text.empty() ? u"LOST DIR" : text, FileStateDeleted | FileStateLostItem);
                root->AppendChild(lost);
            }
            // Made-up folders are named after their first cluster, for example DIR57.
            CFileNode* folder = MadeUpFolder(Ascii("DIR" + std::to_string(o)),
                                             FileStateDeleted | FileStateLostItem | FileStateMadeUpFolder);
            lost->AppendChild(folder);
            work.push_back({folder, o, 0, false, true, false});
            if (!Walk(work)) return nullptr;
        }
    }
    root->SetLabel(m_label);
    if (m_callback) m_callback->FinishStage();
    if (!m_used.empty()) {
        ListCarvedFiles(root, *foundFiles);
        if (Cancelled()) return nullptr;
    }
    return guard.release();
}

}  // namespace

CFileSystemNode* BuildExFatFullScanTree(IStorageDev* device, const CExFatSearchedPartitionInfo& candidate,
                                        const std::set<uint64_t>& folderStarts, int partitionIndex,
                                        IDIRBuildCallback* callback, const CFoundFileSet* foundFiles) {
    // A zero cluster size gives nothing to walk, so no tree is built.
    if (!device || candidate.ClusterSectors == 0) return nullptr;
    Builder builder(device, candidate, callback);
    return builder.Build(candidate, folderStarts, partitionIndex, foundFiles);
}

}  // namespace quarra
