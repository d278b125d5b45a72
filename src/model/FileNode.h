#pragma once
#include <cstdint>
#include <memory>

#include "model/FileSystemType.h"
#include "model/IFileProperties.h"

namespace quarra {

// A folder or file of the found-files tree. Children form a singly linked list from the
// first child through next sibling, with a last-child link for constant-time appends.
// A node owns its properties but not its children: nodes are created with new and a
// whole subtree is freed with DeleteSubtree.
class CFileNode {
public:
    CFileNode() = default;
    CFileNode(const CFileNode&) = delete;
    CFileNode& operator=(const CFileNode&) = delete;
    virtual ~CFileNode();  // frees the properties, never the children

    virtual bool IsFileSystemNode() const { return false; }
    // First sector and sectors per cluster of the nearest file-system ancestor (starting
    // with the parent); false with both outputs 0 when there is none.
    virtual bool GetPartitionLocation(uint64_t& firstSector, uint32_t& sectorsPerCluster) const;
    // Type of the nearest file-system node from this node upward; FsTypeNone if none.
    virtual int GetFileSystemType() const;

    CFileNode* GetParent() const { return m_parent; }
    CFileNode* GetFirstChild() const { return m_firstChild; }
    CFileNode* GetNextSibling() const { return m_nextSibling; }
    CFileNode* GetLastChild() const { return m_lastChild; }
    IFileProperties* GetFileProperties() const { return m_properties.get(); }
    // Takes ownership; frees any previous properties.
    void SetFileProperties(std::unique_ptr<IFileProperties> properties);
    void* GetUserData() const { return m_userData; }
    void SetUserData(void* userData) { m_userData = userData; }

    // The linking operations expect a child that is not linked anywhere (unlink it with
    // RemoveChild first); null is ignored.
    // The child becomes the last child; its next sibling is cleared.
    void AppendChild(CFileNode* child);
    // The child becomes the first child.
    void PushFrontChild(CFileNode* child);
    // newChild follows existing; when existing is not a child of this node, newChild is
    // appended instead.
    void InsertChildAfter(CFileNode* existing, CFileNode* newChild);
    // Unlinks the child (not deleted); false and no change when it is not a child.
    bool RemoveChild(CFileNode* child);

private:
    CFileNode* m_parent = nullptr;
    CFileNode* m_firstChild = nullptr;
    CFileNode* m_nextSibling = nullptr;
    std::unique_ptr<IFileProperties> m_properties;
    void* m_userData = nullptr;
    CFileNode* m_lastChild = nullptr;
};

// True when the node's children are walked as folder content: a file-system node, a node
// with the directory attribute, or a node without properties (a bare container).
bool IsFolderNode(const CFileNode* node);

// Deletes the node and all its descendants (children before their parent, siblings in
// list order), each with its properties. Null does nothing. Unlink the node from its parent
// first. Uses no recursion, so any depth is safe.
void DeleteSubtree(CFileNode* node);

// Recomputes the check states of all folders below and including node from their files,
// bottom-up: a folder with children becomes 2 when all are 2, 0 when none is 1 or 2, else 1;
// a folder without children keeps its state. Stops at non-folders. No recursion.
void RecomputeCheckStates(CFileNode* node);

}  // namespace quarra
