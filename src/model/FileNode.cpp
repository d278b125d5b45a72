/*
 * Implements the found-files tree. It covers upward lookups of the enclosing file-system node, the
 * linking of children into a singly linked sibling list with a tail pointer, and whole-tree
 * helpers for deletion, shifting device positions and deriving folder check states from children.
 * Every linking operation must keep m_firstChild, m_lastChild and each m_nextSibling consistent:
 * appends rely on the tail, and removal searches from the head. The tree helpers use explicit
 * stacks or ForEachBreadthFirst instead of recursion, so deep trees cannot exhaust the call stack.
 */
#include "model/FileNode.h"

#include <optional>
#include <utility>
#include <vector>

#include "model/FileSystemNode.h"
#include "model/IRecordDataSource.h"
#include "model/TreeWalk.h"

namespace quarra {

CFileNode::~CFileNode() = default;

bool CFileNode::GetPartitionLocation(uint64_t& firstSector, uint32_t& sectorsPerCluster) const {
    for (const CFileNode* n = m_parent; n != nullptr; n = n->m_parent) {
        // The lookup ends in the CFileSystemNode override, which returns that node's own stored
        // values.
        if (n->IsFileSystemNode()) return n->GetPartitionLocation(firstSector, sectorsPerCluster);
    }
    firstSector = 0;
    sectorsPerCluster = 0;
    return false;
}

int CFileNode::GetFileSystemType() const {
    // This node is not a file-system node (that class overrides), so start with the parent.
    for (const CFileNode* n = m_parent; n != nullptr; n = n->m_parent) {
        if (n->IsFileSystemNode()) return n->GetFileSystemType();
    }
    return FsTypeNone;
}

void CFileNode::SetFileProperties(std::unique_ptr<IFileProperties> properties) {
    m_properties = std::move(properties);
}

void CFileNode::AppendChild(CFileNode* child) {
    if (child == nullptr) return;
    child->m_parent = this;
    // Cleared so that a stale link from an earlier list cannot chain foreign nodes onto this one.
    child->m_nextSibling = nullptr;
    if (m_lastChild != nullptr)
        m_lastChild->m_nextSibling = child;
    else
        m_firstChild = child;
    m_lastChild = child;
}

void CFileNode::PushFrontChild(CFileNode* child) {
    if (child == nullptr) return;
    child->m_parent = this;
    child->m_nextSibling = m_firstChild;
    m_firstChild = child;
    // Only a list that was empty needs its tail set; otherwise the old last child stays last.
    if (m_lastChild == nullptr) m_lastChild = child;
}

void CFileNode::InsertChildAfter(CFileNode* existing, CFileNode* newChild) {
    if (newChild == nullptr) return;
    if (existing == nullptr || existing->m_parent != this) {
        AppendChild(newChild);
        return;
    }
    newChild->m_parent = this;
    newChild->m_nextSibling = existing->m_nextSibling;
    existing->m_nextSibling = newChild;
    // Inserting after the tail must move the tail, or later appends would link after the wrong
    // node.
    if (m_lastChild == existing) m_lastChild = newChild;
}

bool CFileNode::RemoveChild(CFileNode* child) {
    if (child == nullptr || child->m_parent != this) return false;
    CFileNode* previous = nullptr;
    CFileNode* n = m_firstChild;
    // There is no back link, so the predecessor is found by a linear walk. A node whose parent
    // field names this node but which is missing from the list still yields false.
    while (n != nullptr && n != child) {
        previous = n;
        n = n->m_nextSibling;
    }
    if (n == nullptr) return false;
    if (previous != nullptr)
        previous->m_nextSibling = child->m_nextSibling;
    else
        m_firstChild = child->m_nextSibling;
    // If the tail is removed, its predecessor becomes the tail. That is null when the list is now
    // empty, matching m_firstChild.
    if (m_lastChild == child) m_lastChild = previous;
    child->m_parent = nullptr;
    child->m_nextSibling = nullptr;
    return true;
}

bool IsFolderNode(const CFileNode* node) {
    if (node == nullptr) return false;
    if (node->IsFileSystemNode()) return true;
    const IFileProperties* properties = node->GetFileProperties();
    return properties == nullptr || (properties->GetAttributes() & FileAttrDirectory) != 0;
}

void DeleteSubtree(CFileNode* node) {
    if (node == nullptr) return;
    // Post-order with an explicit stack: descend along first children, delete a node once
    // its children are gone, then continue with its next sibling.
    std::vector<CFileNode*> pending;
    auto descend = [&pending](CFileNode* n) {
        for (; n != nullptr; n = n->GetFirstChild()) pending.push_back(n);
    };
    descend(node);
    while (!pending.empty()) {
        CFileNode* n = pending.back();
        pending.pop_back();
        // The start node's own sibling lies outside the subtree, so the walk must not continue
        // there. The sibling is read before delete because n is gone afterwards. Example: root R
        // with children A (child A1) and B deletes A1, A, B, R in that order.
        CFileNode* next = (n == node) ? nullptr : n->GetNextSibling();
        delete n;
        descend(next);
    }
}

void ShiftDeviceLocations(CFileNode* root, uint64_t sectors) {
    if (sectors == 0) return;
    // Example: a file-system node at sector 2048 shifted by 63 moves to 2111, and its sectors per
    // cluster is kept. Properties that are record data sources move their record sectors by the
    // same amount.
    ForEachBreadthFirst(root, [sectors](CFileNode* n) {
        if (n->IsFileSystemNode()) {
            uint64_t first = 0;
            uint32_t perCluster = 0;
            n->GetPartitionLocation(first, perCluster);
            static_cast<CFileSystemNode*>(n)->SetPartitionLocation(first + sectors, perCluster);
        }
        if (auto* records = dynamic_cast<IRecordDataSource*>(n->GetFileProperties()))
            records->ShiftRecordSectors(sectors);
    });
}

// Only direct children with properties are counted. Example: states 2,2,2 give 2; 0,0 give 0; 2,0
// or 0,1 give 1. With nothing counted, nullopt tells callers to leave the folder's state as it is.
std::optional<uint8_t> CheckStateFromChildren(const CFileNode* folder) {
    size_t counted = 0;
    size_t checked = 0;
    size_t partial = 0;
    for (const CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
        const IFileProperties* properties = c->GetFileProperties();
        if (properties == nullptr) continue;
        ++counted;
        const uint8_t state = properties->GetCheckState();
        if (state == CheckStateChecked)
            ++checked;
        else if (state == CheckStatePartial)
            ++partial;
    }
    if (counted == 0) return std::nullopt;
    if (checked == counted) return CheckStateChecked;
    if (checked == 0 && partial == 0) return CheckStateUnchecked;
    return CheckStatePartial;
}

void RecomputeCheckStates(CFileNode* node) {
    if (!IsFolderNode(node)) return;
    // Folders in pre-order; walked backwards every folder comes after all folders below it.
    std::vector<CFileNode*> folders;
    // Only folder children are pushed, so files are never collected; the start node was checked to
    // be a folder above.
    std::vector<CFileNode*> stack{node};
    while (!stack.empty()) {
        CFileNode* folder = stack.back();
        stack.pop_back();
        folders.push_back(folder);
        for (CFileNode* c = folder->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) {
            if (IsFolderNode(c)) stack.push_back(c);
        }
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        IFileProperties* properties = (*it)->GetFileProperties();
        // A folder without properties has no state to set, but the folders below it were still
        // collected and are still processed.
        if (properties == nullptr) continue;
        if (const auto state = CheckStateFromChildren(*it)) properties->SetCheckState(*state);
    }
}

}  // namespace quarra
