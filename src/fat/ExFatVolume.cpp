/*
 * Reads an exFAT volume directly from a device that starts at its boot sector, keeping deleted
 * files and the folders that hold them. MountExFat checks the boot region and its checksum, then
 * reads the root folder, which must hold a bitmap and an up-case entry. ReadExFatSubtree then
 * reads folders depth-first and prunes those left holding nothing. All reads go through ExFatRead:
 * it fetches aligned whole sectors directly and serves unaligned pieces, such as FAT entries, from
 * an eight-sector window; bytes that cannot be read, or lie outside the device, come back as zero.
 * m_directoryClusters is shared by every folder read and keeps any cluster from being read as a
 * directory twice.
 */
#include "fat/ExFatVolume.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

#include "fat/ExFatSearchController.h"
#include "storage/ByteView.h"

namespace quarra {
namespace {

constexpr uint32_t kBadCluster = 0xFFFFFFF7;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
constexpr size_t kEntryBytes = 32;
constexpr uint32_t kWindowSectors = 8;
constexpr uint64_t kMaxUpcaseBytes = 131070;
constexpr size_t kMaxNameUnits = 257;
constexpr size_t kMaxSetEntries = 19;  // a file entry and at most 18 secondary entries

// Both markers stop a chain: 0xFFFFFFF7 for a bad cluster, 0xFFFFFFFF for its end.
bool IsChainEnd(uint32_t cluster) { return cluster == kBadCluster || cluster == kEndOfChain; }

enum EntryType : uint8_t {
    // Entry codes are compared with this bit masked off (type & 0x7F), so a deleted entry reaches
    // the same case as a live one.
    kInUse = 0x80,
    kFile = 0x05,
    kStream = 0x40,
    kName = 0x41,
    kBitmap = 0x81,
    kUpcase = 0x82,
    kLabel = 0x83,
    kEndOfDirectory = 0x00,
};

}  // namespace

// Children are moved onto the work list before their parent is destroyed, so a deep tree is freed
// without one nested destructor call per level.
void FreeExFatSubtree(std::unique_ptr<ExFatNode> node) {
    std::vector<std::unique_ptr<ExFatNode>> work;
    if (node) work.push_back(std::move(node));
    while (!work.empty()) {
        std::unique_ptr<ExFatNode> n = std::move(work.back());
        work.pop_back();
        for (auto& child : n->children) work.push_back(std::move(child));
    }
}

// m_volumeLength counts exFAT sectors; with 4096-byte sectors, each one is eight 512-byte sectors.
uint64_t ExFatVolume::VolumeSectors() const { return m_volumeLength * (m_sectorBytes / SectorSize); }

// Byte offset of a heap cluster. For example, cluster 5 with 512-byte sectors and shift 3 lies (3
// << 3) × 512 = 12288 bytes past the heap start.
uint64_t ExFatVolume::ClusterOffset(uint32_t cluster) const {
    return ((uint64_t(cluster) - 2) << m_sectorsPerClusterShift) * m_sectorBytes + HeapOffsetBytes();
}

void ExFatVolume::LoadWindow(uint64_t firstSector) {
    const uint64_t deviceSectors = m_device->GetSectorCount();
    // Zeroing first makes sectors past the device end, or a failed read, come back as zeros. The
    // window still claims all eight sectors, so the next lookup does not reload it.
    std::fill(m_window.begin(), m_window.end(), 0);
    m_windowFirst = firstSector;
    m_windowSectors = kWindowSectors;
    if (firstSector >= deviceSectors) return;
    const uint64_t count = std::min<uint64_t>(kWindowSectors, deviceSectors - firstSector);
    if (!m_device->ReadSectors(m_window.data(), firstSector, count)) std::fill(m_window.begin(), m_window.end(), 0);
}

void ExFatVolume::ExFatRead(size_t length, uint8_t* buffer, uint64_t offset) {
    if (length == 0) return;
    const uint64_t deviceSectors = m_device->GetSectorCount();
    // Sector-aligned requests skip the window: whole sectors go straight into buffer, and a tail
    // shorter than a sector is read into scratch and copied in part.
    if (offset % SectorSize == 0) {
        const uint64_t first = offset / SectorSize;
        const uint64_t whole = length / SectorSize;
        if (whole > 0) {
            const bool inside = first < deviceSectors && whole <= deviceSectors - first;
            if (!inside || !m_device->ReadSectors(buffer, first, whole)) std::memset(buffer, 0, whole * SectorSize);
        }
        const size_t rest = length % SectorSize;
        if (rest == 0) return;
        uint8_t scratch[SectorSize] = {};
        const uint64_t last = first + whole;
        if (last >= deviceSectors || !m_device->ReadSectors(scratch, last, 1)) std::memset(scratch, 0, sizeof scratch);
        std::memcpy(buffer + whole * SectorSize, scratch, rest);
        return;
    }
    // Table entries and single directory entries: through the window, one piece per reload.
    while (length > 0) {
        const uint64_t sector = offset / SectorSize;
        // Reloading at the sector that holds offset keeps inWindow below the window's size. A
        // piece that runs past the window is finished after the next reload.
        if (m_windowSectors == 0 || sector < m_windowFirst || sector >= m_windowFirst + m_windowSectors)
            LoadWindow(sector);
        const uint64_t inWindow = offset - m_windowFirst * SectorSize;
        const size_t piece = size_t(std::min<uint64_t>(length, m_window.size() - inWindow));
        std::memcpy(buffer, m_window.data() + inWindow, piece);
        buffer += piece;
        offset += piece;
        length -= piece;
    }
}

uint32_t ExFatVolume::FatEntry(uint32_t cluster) {
    uint8_t bytes[4];
    // m_fatOffset counts exFAT sectors and each entry is 4 bytes. So with 512-byte sectors and a
    // FAT offset of 128, cluster 10 sits at byte 65536 + 40 = 65576.
    ExFatRead(4, bytes, uint64_t(m_fatOffset) * m_sectorBytes + 4 * uint64_t(cluster));
    return Le32Unchecked(bytes);
}

bool ExFatVolume::ReadCluster(uint32_t cluster) {
    // On false, m_cluster keeps whatever bytes it held before.
    if (!IsHeapCluster(cluster)) return false;
    ExFatRead(m_cluster.size(), m_cluster.data(), ClusterOffset(cluster));
    return true;
}

bool ExFatVolume::CheckBootRegion() {
    const uint8_t* b = m_boot.data();
    // The full scan's rules for a boot sector, and what this reader supports besides.
    ExFatBootInfo info;
    if (!ParseExFatBootSector(b, info)) return false;
    if (b[105] != 1 || b[104] != 0) return false;  // revision 1.00
    if (b[110] != 1) return false;                 // a second FAT is not supported
    // For example, shifts 9 and 3 give 512-byte sectors and 4096-byte clusters.
    const uint32_t sectorShift = b[108];
    const uint32_t clusterShift = b[109];
    m_sectorBytes = 1u << sectorShift;
    m_sectorsPerClusterShift = clusterShift;
    m_clusterBytes = 1u << (sectorShift + clusterShift);
    m_volumeLength = Le64Unchecked(b + 72);
    // The FAT offset is kept in exFAT sectors, the unit FatEntry multiplies back by m_sectorBytes.
    m_fatOffset = Le32Unchecked(b + 80);
    m_heapOffset = Le32Unchecked(b + 88);
    m_clusterCount = Le32Unchecked(b + 92);
    return true;
}

int ExFatVolume::MountExFat(IStorageDev* device, int& folders) {
    // Clears any earlier mount first, so nothing from a previous device survives.
    UnmountExFat();
    folders = 0;
    if (device == nullptr) return kExFatBadVolume;
    m_device = device;
    // The window must exist before any unaligned read. m_windowSectors is 0 after UnmountExFat, so
    // the first such read loads it.
    m_window.assign(kWindowSectors * SectorSize, 0);
    ExFatRead(m_boot.size(), m_boot.data(), 0);
    if (!CheckBootRegion()) return kExFatBadVolume;
    // A cluster larger than the whole device cannot be real; refusing it bounds the work buffer.
    if (uint64_t(m_clusterBytes) / SectorSize > device->GetSectorCount()) return kExFatBadVolume;
    try {
        m_cluster.assign(m_clusterBytes, 0);
    } catch (const std::bad_alloc&) {
        return kExFatNoMemory;
    }

    // Boot checksum: over the first 11 sectors of the region, flags and percent-in-use left out,
    // repeated in every word of the 12th.
    std::vector<uint8_t> region(size_t(m_sectorBytes) * 12);
    ExFatRead(region.size(), region.data(), 0);
    uint32_t sum = 0;
    for (size_t i = 0; i < size_t(m_sectorBytes) * 11; ++i) {
        if (i == 106 || i == 107 || i == 112) continue;
        // Rotate right by one, then add the byte. For example, a sum of 3 becomes 0x80000000 + 1 +
        // byte.
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    // Every 4-byte word of the 12th sector must equal the sum; a single mismatch rejects the
    // volume.
    for (size_t i = size_t(m_sectorBytes) * 11; i < region.size(); i += 4) {
        if (Le32Unchecked(&region[i]) != sum) return kExFatBadVolume;
    }

    m_root = std::make_unique<ExFatNode>();
    m_root->flags = kExFatFolder;
    // The root has no entry set of its own: its first cluster comes from the boot sector, and its
    // size comes from its FAT chain, since the root node carries no contiguous flag.
    m_root->startCluster = Le32Unchecked(m_boot.data() + 96);
    m_root->size = ChainLength(m_root->startCluster) * m_clusterBytes;
    const int rc = ReadExFatFolder(*m_root, folders);
    // A root without an in-use bitmap or up-case entry fails the mount even when the folder read
    // succeeded. An error from the read itself takes precedence.
    if (rc != kExFatOk || !m_hasUpcase || !m_hasBitmap) {
        FreeExFatSubtree(std::move(m_root));
        folders = 0;
        return rc != kExFatOk ? rc : kExFatBadVolume;
    }
    return kExFatOk;
}

void ExFatVolume::UnmountExFat() {
    FreeExFatSubtree(std::move(m_root));
    m_device = nullptr;
    // m_windowSectors of 0 forces the next unaligned read to reload the window.
    m_windowSectors = 0;
    m_cluster.clear();
    m_cluster.shrink_to_fit();
    m_upcase.clear();
    m_bitmap.clear();
    m_hasUpcase = m_hasBitmap = false;
    m_label.clear();
    // Forgetting the directory clusters lets the next mount read them again.
    m_directoryClusters.clear();
}

// Clusters of a chain, a cycle or a step past the cluster count ending it.
uint64_t ExFatVolume::ChainLength(uint32_t first) {
    std::set<uint32_t> seen;
    uint64_t length = 0;
    // Stops at the first cluster outside the heap or after m_clusterCount clusters, whichever
    // comes first.
    for (uint32_t c = first; IsHeapCluster(c) && length < m_clusterCount; c = FatEntry(c)) {
        if (!seen.insert(c).second) break;
        ++length;
    }
    return length;
}

int ExFatVolume::ReadExFatFolder(ExFatNode& folder, int& folders) {
    folders = 0;
    // Each folder node is read at most once; a second call returns with folders at 0 and adds
    // nothing.
    if (folder.flags & kExFatFolderRead) return kExFatOk;
    folder.flags |= kExFatFolderRead;
    // A cluster already read as a directory (a link back to an ancestor, a shared chain) is not
    // read again.
    if (!IsHeapCluster(folder.startCluster) || !m_directoryClusters.insert(folder.startCluster).second)
        return kExFatOk;

    const bool folderDeleted = folder.IsDeleted();
    std::vector<std::unique_ptr<ExFatNode>> found;
    int error = kExFatOk;
    uint32_t cluster = folder.startCluster;
    uint64_t offset = 0;
    uint64_t steps = 0;
    uint32_t skip = 0;  // secondary entries of the set just taken
    ReadCluster(cluster);

    // The set that starts at the entry in the folder's own bytes, which may go on in its next cluster;
    // in a deleted folder every entry reads as deleted.
    std::array<uint8_t, kMaxSetEntries * kEntryBytes> setBytes{};
    auto gatherSet = [&](uint32_t inCluster) -> size_t {
        // The set's secondary count is byte 1 of its file entry. A count of 2 wants 96 bytes; the
        // cap is 19 entries.
        const size_t wanted = std::min<size_t>(size_t(m_cluster[inCluster + 1]) + 1, kMaxSetEntries) * kEntryBytes;
        // With 4096-byte clusters, an entry at byte 4064 has only 32 bytes here. The other 64 are
        // read from the next cluster straight into setBytes, leaving m_cluster and cluster
        // unchanged.
        const size_t here = std::min<size_t>(wanted, m_clusterBytes - inCluster);
        std::memcpy(setBytes.data(), m_cluster.data() + inCluster, here);
        size_t have = here;
        // The rest is fetched only when the folder's size reaches past this cluster. Otherwise
        // have stays short and the parser rejects the set as not fitting.
        if (here < wanted && offset + here < folder.size) {
            const uint32_t next = folder.IsContiguous() ? cluster + 1 : FatEntry(cluster);
            if (!IsChainEnd(next) && IsHeapCluster(next)) {
                ExFatRead(wanted - here, setBytes.data() + here, ClusterOffset(next));
                have = wanted;
            }
        }
        if (folderDeleted)
            for (size_t i = 0; i < have; i += kEntryBytes) setBytes[i] &= uint8_t(~kInUse);
        return have;
    };

    while (error == kExFatOk) {
        const uint32_t inCluster = uint32_t(offset % m_clusterBytes);
        uint8_t* e = m_cluster.data() + inCluster;
        // The bit is cleared in m_cluster itself, before gatherSet copies the entry.
        if (folderDeleted) e[0] &= uint8_t(~kInUse);
        const uint8_t type = e[0];
        const bool inUse = (type & kInUse) != 0;
        // Passes over the secondary entries of a set just accepted. The entries of a rejected set
        // get no skip and are looked at one by one.
        if (skip > 0) {
            --skip;
        } else {
            switch (type & 0x7F) {
            case kFile: {
                // The same parser as the full scan's: a set that does not hold together skips this entry only.
                ExFatEntrySet set;
                if (!ParseExFatEntrySet(setBytes.data(), gatherSet(inCluster), set)) break;
                skip = set.entries - 1u;
                // Kept: deleted files and every folder, live or deleted. Live files only move
                // reading past their entries.
                if (!set.deleted && !set.IsFolder()) break;  // a live file: counted off, not kept
                // A folder's length must be a whole number of clusters: 8192 passes with 4096-byte
                // clusters, while 6000 drops the folder.
                if (set.IsFolder() && set.dataLength % m_clusterBytes != 0) break;
                auto node = std::make_unique<ExFatNode>();
                node->flags = set.attributes | (set.deleted ? uint32_t(kExFatDeleted) : 0u) |
                              (set.contiguous ? uint32_t(kExFatContiguous) : 0u);
                node->creationTime = set.creationTime;
                node->creationDate = set.creationDate;
                node->modifiedTime = set.modifiedTime;
                node->modifiedDate = set.modifiedDate;
                node->accessedTime = set.accessedTime;
                node->accessedDate = set.accessedDate;
                node->size = set.dataLength;
                node->startCluster = set.firstCluster;
                node->name = set.name.substr(0, kMaxNameUnits);
                // The recorded cluster is the one that was current when the set began, even if the
                // set runs on into the next one.
                node->entryCluster = cluster;
                node->entryOffset = inCluster;
                node->parent = &folder;
                // folders counts only the folders kept here; callers add it to their progress
                // total.
                if (node->IsFolder()) ++folders;
                found.push_back(std::move(node));
                break;
            }
            case kBitmap & 0x7F:
                if (!inUse) break;
                {
                    const uint32_t start = Le32Unchecked(e + 20);
                    const uint64_t size = Le64Unchecked(e + 24);
                    // For example, a cluster count of 1000 needs (998 + 7) / 8 = 125 bytes. A
                    // declared size below that rejects the volume.
                    const uint64_t needed = m_clusterCount > 2 ? (uint64_t(m_clusterCount) - 2 + 7) / 8 : 0;
                    // A bitmap larger than the whole device cannot be real: the count comes from the medium.
                    const uint64_t deviceBytes = m_device->GetSectorCount() * SectorSize;
                    if (IsChainEnd(start) || !IsHeapCluster(start) || size < needed || needed > deviceBytes) {
                        error = kExFatBadVolume;
                        break;
                    }
                    // The copy is sized from the cluster count, not from the entry's size, and is
                    // read from consecutive clusters after start without following the FAT. A
                    // later in-use bitmap entry replaces it.
                    m_bitmap.assign(size_t((uint64_t(m_clusterCount) + 7) / 8), 0);
                    ExFatRead(m_bitmap.size(), m_bitmap.data(), ClusterOffset(start));
                    m_hasBitmap = true;
                }
                break;
            case kUpcase & 0x7F:
                // Only the first in-use up-case entry is taken; later ones are ignored.
                if (!inUse || m_hasUpcase) break;
                {
                    const uint32_t start = Le32Unchecked(e + 20);
                    const uint64_t size = Le64Unchecked(e + 24);
                    if (IsChainEnd(start) || !IsHeapCluster(start) || size == 0 || size > kMaxUpcaseBytes || size % 2) {
                        error = kExFatBadVolume;
                        break;
                    }
                    m_upcase.assign(size_t(size), 0);
                    // The table is read as consecutive bytes from start; its FAT chain is not
                    // followed.
                    ExFatRead(m_upcase.size(), m_upcase.data(), ClusterOffset(start));
                    m_hasUpcase = true;
                }
                break;
            case kLabel & 0x7F:
                // A damaged label entry is skipped, as the full scan skips it.
                if (inUse) ParseExFatLabel(e, m_label);
                break;
            default:
                // End of directory, unknown entries and the strays of sets that did not hold together:
                // reading goes on, since deleted entries may follow.
                break;
            }
        }
        // Only a bad bitmap or up-case entry sets error, and that ends the whole folder read.
        if (error != kExFatOk) break;

        offset += kEntryBytes;
        // Within a cluster the next entry is already in m_cluster; a new cluster is loaded only at
        // a boundary.
        if (offset % m_clusterBytes != 0) continue;
        // folder.size, not an end-of-directory entry, bounds the read, so deleted entries after
        // the end marker are still seen.
        if (offset >= folder.size) break;
        const uint32_t next = folder.IsContiguous() ? cluster + 1 : FatEntry(cluster);
        // steps caps the walk at m_clusterCount clusters.
        if (IsChainEnd(next) || !IsHeapCluster(next) || ++steps >= m_clusterCount) break;
        // A cluster already read as a directory, by this folder or another, ends this folder.
        if (!m_directoryClusters.insert(next).second) break;
        cluster = next;
        ReadCluster(cluster);
    }

    if (error != kExFatOk) {
        // On error no child is kept, and the folder stays marked as read, so it is not read again.
        for (auto& n : found) FreeExFatSubtree(std::move(n));
        folders = 0;
        return error;
    }
    for (auto& n : found) folder.children.push_back(std::move(n));
    return kExFatOk;
}

int ExFatVolume::ReadExFatSubtree(ExFatNode& top, IDIRBuildCallback* callback) {
    struct Frame {
        ExFatNode* folder;
        size_t index;
    };
    // Depth-first with an explicit stack; index is the child currently being looked at in each
    // folder.
    std::vector<Frame> stack{{&top, 0}};
    while (!stack.empty()) {
        // Cancellation is checked on every step and returns 0, leaving the tree partly read and
        // partly pruned.
        if (callback && callback->IsCancelled()) return 0;
        Frame& frame = stack.back();
        auto& children = frame.folder->children;
        if (frame.index >= children.size()) {
            stack.pop_back();
            if (stack.empty()) break;
            // Back in the parent: its current child's subtree is done.
            Frame& parent = stack.back();
            auto& siblings = parent.folder->children;
            // A folder whose children were all pruned is removed too. Erasing moves the next
            // sibling into parent.index, so the index is not advanced.
            if (siblings[parent.index]->children.empty()) {
                FreeExFatSubtree(std::move(siblings[parent.index]));
                siblings.erase(siblings.begin() + std::ptrdiff_t(parent.index));
            } else {
                ++parent.index;
            }
            continue;
        }
        ExFatNode& child = *children[frame.index];
        if (!child.IsFolder()) {
            ++frame.index;
            continue;
        }
        int subFolders = 0;
        // A folder that reads nothing, such as one whose first cluster was already read as a
        // directory, ends with no children and is removed below.
        ReadExFatFolder(child, subFolders);
        if (callback) {
            callback->SetTotal(callback->GetTotal() + subFolders);
            // Each folder read advances progress by one and adds its own kept subfolders to the
            // total.
            callback->Advance(1);
        }
        if (!child.children.empty()) {
            // frame is not used after push_back, which may move the stack's elements.
            stack.push_back({&child, 0});
            continue;
        }
        // An empty folder is dropped at once, and the same index then names the next sibling. As a
        // result, every leaf left under top is a deleted file, while top itself is never removed.
        FreeExFatSubtree(std::move(children[frame.index]));
        children.erase(children.begin() + std::ptrdiff_t(frame.index));
    }
    return 1;
}

}  // namespace quarra
