#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/FileNode.h"

namespace quarra {

// Running totals of a file-system node's subtree. Files are nodes without the directory
// attribute; "checked" means check state 2.
struct NodeStatistics {
    uint32_t fileCount = 0;
    uint32_t checkedFileCount = 0;
    uint64_t totalSize = 0;
    uint64_t checkedSize = 0;
    uint32_t compressedCount = 0;  // attribute 0x800
    uint32_t checkedCompressedCount = 0;
    uint32_t encryptedCount = 0;  // attribute 0x40
    uint32_t checkedEncryptedCount = 0;

    // Counts one node as RecomputeStatistics does (folders and bare nodes add nothing).
    void AddNode(const CFileNode* node);
    bool operator==(const NodeStatistics&) const = default;
};

// The bytes a file's data can really fill: its size, but never more than its runs hold (a
// damaged entry may claim 4 GB on a 12 MB card). Files without runs, or with resident data, keep
// their size. Totals, the free-space check and the writer all use it.
uint64_t BelievableSize(const CFileNode& node);

// Node kinds kept in NodeInfo::kind.
enum NodeKind : uint32_t {
    NodeKindFileSystem = 0,  // the root of one file system
    NodeKindContainer = 2,   // the top node and the "Raw Files" root
};

// Fixed record copied whole by GetNodeInfo/SetNodeInfo; only kind carries meaning.
struct NodeInfo {
    uint32_t reserved = 0;
    uint32_t kind = NodeKindFileSystem;
};

// A node that stands for one file system (or the top node, or the "Raw Files" root): where
// it lies on the device, its type, a label and running totals of its files.
class CFileSystemNode : public CFileNode {
public:
    // Longest label kept; longer texts are cut.
    static constexpr size_t MaxLabelLength = 40;

    CFileSystemNode() = default;
    ~CFileSystemNode() override = default;

    bool IsFileSystemNode() const override { return true; }
    // Its own values; always true.
    bool GetPartitionLocation(uint64_t& firstSector, uint32_t& sectorsPerCluster) const override;
    int GetFileSystemType() const override { return m_fileSystemType; }
    virtual void SetPartitionLocation(uint64_t firstSector, uint32_t sectorsPerCluster);
    virtual void SetFileSystemType(int type) { m_fileSystemType = type; }
    virtual void GetNodeInfo(NodeInfo& out) const { out = m_nodeInfo; }
    virtual void SetNodeInfo(const NodeInfo& info) { m_nodeInfo = info; }
    // Sets the check state of node (and, unless thisNodeOnly, its whole subtree) to state,
    // or toggles it for CheckStateToggle (2 becomes 0, anything else 2). Then recomputes the
    // ancestors' states from their children and keeps the totals of every file-system node
    // in the subtree and on the way up current. With thisNodeOnly nothing else changes. False only for null.
    virtual bool SetSubtreeCheckState(CFileNode* node, bool thisNodeOnly, uint8_t state);
    // The node's properties' SetMark; 0 for a null node or one without properties.
    virtual int SetNodeMark(CFileNode* node, uint8_t mark);
    virtual void GetStatistics(NodeStatistics& out) const { out = m_statistics; }
    // Recounts the whole subtree breadth-first; file-system nodes below this one are
    // recounted too, so that every total in the subtree starts out right.
    virtual void RecomputeStatistics();

    // Recomputes the folder check states of the subtree, then the statistics.
    void RecomputeCheckStates();
    void SetLabel(std::u16string_view label);
    // Zero-terminated, empty when there is no label.
    const char16_t* GetLabel() const { return m_label.c_str(); }
    size_t GetLabelLength() const { return m_label.size(); }

private:
    // Applies the statistics of a subtree taken before its check state changed.
    void AdjustTotals(const NodeStatistics& delta, bool adding);
    // For a file-system node whose whole subtree took one state.
    void SetAllChecked(bool checked);

    NodeStatistics m_statistics;
    NodeInfo m_nodeInfo;
    uint64_t m_firstSector = 0;
    uint32_t m_sectorsPerCluster = 0;
    int m_fileSystemType = FsTypeNone;
    std::u16string m_label;
};

// Owns a tree: frees it with DeleteSubtree.
struct SubtreeDeleter {
    void operator()(CFileNode* node) const { DeleteSubtree(node); }
};
using FileSystemTree = std::unique_ptr<CFileSystemNode, SubtreeDeleter>;

}  // namespace quarra
