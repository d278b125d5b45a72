/*
 * Implements file-system nodes and the bookkeeping of selection. Each CFileSystemNode keeps
 * NodeStatistics for its subtree: RecomputeStatistics builds them by a full count, and
 * SetSubtreeCheckState keeps them current without a recount. A check-state change first counts the
 * affected subtree, node by node before that node's state is written. It then uses that count to
 * raise or lower the totals of the file-system node it starts at and of those above it, while
 * file-system nodes nested inside the subtree are set wholesale. Every size in the totals goes
 * through BelievableSize.
 */
#include "model/FileSystemNode.h"

#include <algorithm>
#include <vector>

#include "model/IDataRunList.h"
#include "model/TreeWalk.h"
#include "storage/IStorageDev.h"

namespace quarra {

uint64_t BelievableSize(const CFileNode& node) {
    const IFileProperties* properties = node.GetFileProperties();
    if (properties == nullptr) return 0;
    const uint64_t size = properties->GetSize();
    const IDataRunList* runs = properties->GetDataRunList();
    uint64_t first = 0;
    uint32_t perCluster = 0;
    if (runs == nullptr || runs->IsResident() || !node.GetPartitionLocation(first, perCluster) || perCluster == 0)
        return size;
    uint64_t capacity;
    // Capacity is clusters × sectors per cluster × SectorSize. Example: runs totalling 3 clusters
    // of 8 sectors hold 24 sectors' bytes, and any larger claimed size is cut to that. If the
    // product overflows, the claimed size is kept.
    if (__builtin_mul_overflow(runs->GetTotalLength(), uint64_t{perCluster} * SectorSize, &capacity)) return size;
    return std::min(size, capacity);
}

void NodeStatistics::AddNode(const CFileNode* node) {
    // IsFolderNode is true for any node without properties, so the properties used below are never
    // null.
    if (IsFolderNode(node)) return;
    const IFileProperties* properties = node->GetFileProperties();
    const uint16_t attributes = properties->GetAttributes();
    const uint64_t size = BelievableSize(*node);
    const bool checked = properties->GetCheckState() == CheckStateChecked;
    ++fileCount;
    totalSize += size;
    if (checked) {
        ++checkedFileCount;
        checkedSize += size;
    }
    if (attributes & FileAttrCompressed) {
        ++compressedCount;
        if (checked) ++checkedCompressedCount;
    }
    if (attributes & FileAttrEncrypted) {
        ++encryptedCount;
        if (checked) ++checkedEncryptedCount;
    }
}

bool CFileSystemNode::GetPartitionLocation(uint64_t& firstSector, uint32_t& sectorsPerCluster) const {
    firstSector = m_firstSector;
    sectorsPerCluster = m_sectorsPerCluster;
    return true;
}

void CFileSystemNode::SetPartitionLocation(uint64_t firstSector, uint32_t sectorsPerCluster) {
    m_firstSector = firstSector;
    m_sectorsPerCluster = sectorsPerCluster;
}

bool CFileSystemNode::SetSubtreeCheckState(CFileNode* node, bool thisNodeOnly, uint8_t state) {
    if (node == nullptr) return false;
    IFileProperties* properties = node->GetFileProperties();
    // A node without properties counts as unchecked, so toggling it selects it.
    const uint8_t current = properties != nullptr ? properties->GetCheckState() : uint8_t{CheckStateUnchecked};
    uint8_t newState = state;
    if (state == CheckStateToggle) newState = current == CheckStateChecked ? CheckStateUnchecked : CheckStateChecked;
    // Decided by the target state: selecting twice must not count files twice, nor
    // deselecting twice take them off twice.
    const bool adding = newState == CheckStateChecked;

    // Neither totals nor ancestor states are touched in this case.
    if (thisNodeOnly) {
        if (properties != nullptr) properties->SetCheckState(newState);
        return true;
    }

    NodeStatistics delta;
    std::vector<CFileSystemNode*> inner;  // file-system nodes below node: wholly set
    // Each node is counted before its own state is written, so delta holds the checked counts as
    // they were before the change.
    ForEachBreadthFirst(node, [&](CFileNode* n) {
        delta.AddNode(n);
        if (IFileProperties* p = n->GetFileProperties()) p->SetCheckState(newState);
        // The start node is left out: its totals are adjusted with delta instead. A nested
        // file-system node has its whole subtree set to one state, so SetAllChecked is exact for
        // it.
        if (n != node && n->IsFileSystemNode()) inner.push_back(static_cast<CFileSystemNode*>(n));
    });
    if (node->IsFileSystemNode()) static_cast<CFileSystemNode*>(node)->AdjustTotals(delta, adding);
    for (CFileSystemNode* fs : inner) fs->SetAllChecked(adding);

    // Ancestors are visited from the bottom up, so each ancestor's state is derived from a child
    // whose state was just refreshed.
    for (CFileNode* ancestor = node->GetParent(); ancestor != nullptr; ancestor = ancestor->GetParent()) {
        if (IFileProperties* p = ancestor->GetFileProperties()) {
            if (const auto folderState = CheckStateFromChildren(ancestor)) p->SetCheckState(*folderState);
        }
        if (ancestor->IsFileSystemNode()) static_cast<CFileSystemNode*>(ancestor)->AdjustTotals(delta, adding);
    }
    return true;
}

namespace {

template <class T>
void Raise(T& checked, T total, T alreadyChecked) {
    // Adds only the part that was not yet checked. Example: a subtree of 10 files with 4 already
    // checked adds 6.
    checked += total - alreadyChecked;
}

template <class T>
void Lower(T& checked, T removed) {
    // Clamped at zero, so an out-of-step total cannot wrap around to a huge count.
    checked = checked > removed ? checked - removed : 0;
}

}  // namespace

// Selecting adds total minus already checked, and deselecting removes what was checked. Repeating
// either adds or removes 0, because delta then already shows everything checked, or nothing
// checked.
void CFileSystemNode::AdjustTotals(const NodeStatistics& delta, bool adding) {
    NodeStatistics& s = m_statistics;
    if (adding) {
        Raise(s.checkedFileCount, delta.fileCount, delta.checkedFileCount);
        Raise(s.checkedSize, delta.totalSize, delta.checkedSize);
        Raise(s.checkedCompressedCount, delta.compressedCount, delta.checkedCompressedCount);
        Raise(s.checkedEncryptedCount, delta.encryptedCount, delta.checkedEncryptedCount);
    } else {
        Lower(s.checkedFileCount, delta.checkedFileCount);
        Lower(s.checkedSize, delta.checkedSize);
        Lower(s.checkedCompressedCount, delta.checkedCompressedCount);
        Lower(s.checkedEncryptedCount, delta.checkedEncryptedCount);
    }
}

void CFileSystemNode::SetAllChecked(bool checked) {
    NodeStatistics& s = m_statistics;
    s.checkedFileCount = checked ? s.fileCount : 0;
    s.checkedSize = checked ? s.totalSize : 0;
    s.checkedCompressedCount = checked ? s.compressedCount : 0;
    s.checkedEncryptedCount = checked ? s.encryptedCount : 0;
}

int CFileSystemNode::SetNodeMark(CFileNode* node, uint8_t mark) {
    if (node == nullptr || node->GetFileProperties() == nullptr) return 0;
    return node->GetFileProperties()->SetMark(mark);
}

void CFileSystemNode::RecomputeStatistics() {
    std::vector<CFileSystemNode*> fileSystems;
    // The file-system nodes are collected first, then each is counted over its whole subtree. A
    // file under a nested file-system node therefore counts toward it and toward every file-system
    // ancestor within this subtree.
    ForEachBreadthFirst(this, [&fileSystems](CFileNode* n) {
        if (n->IsFileSystemNode()) fileSystems.push_back(static_cast<CFileSystemNode*>(n));
    });
    for (CFileSystemNode* fs : fileSystems) {
        NodeStatistics statistics;
        ForEachBreadthFirst(fs, [&statistics](CFileNode* n) { statistics.AddNode(n); });
        fs->m_statistics = statistics;
    }
}

void CFileSystemNode::RecomputeCheckStates() {
    // States come first because the recount reads them for its checked totals.
    quarra::RecomputeCheckStates(this);
    RecomputeStatistics();
}

void CFileSystemNode::SetLabel(std::u16string_view label) {
    // Keeps at most 40 UTF-16 units; shorter labels are kept whole.
    m_label.assign(label.substr(0, MaxLabelLength));
}

}  // namespace quarra
