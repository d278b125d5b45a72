/*
 * Decides whether a file's properties pass an attribute or state mask, and reduces a tree to the
 * files a filter accepts. CopyFilteredTree first prunes source in place with a post-order walk. It
 * then moves the surviving children under a new top node carrying source's name, label, location
 * and type, and frees source, so the caller's pointer to it is dead afterwards.
 */
#include "scanflow/FileFilter.h"

#include <vector>

#include "model/RAWFileProperties.h"

namespace quarra {

bool CFileAttributeFilter::Matches(const IFileProperties& properties) const {
    // Without valid attributes a file is rejected, even for mask -1.
    if (!(properties.GetValidMask() & ValidAttributes)) return false;
    if (m_mask == -1) return true;
    // Mask bits outside this set never match.
    constexpr int32_t known = FileAttrReadOnly | FileAttrHidden | FileAttrSystem | 0x08 | FileAttrDirectory |
                              FileAttrArchive | FileAttrEncrypted | FileAttrReparsePoint | FileAttrCompressed;
    return (properties.GetAttributes() & m_mask & known) != 0;
}

bool CFileStateFilter::Matches(const IFileProperties& properties) const {
    if (!(properties.GetValidMask() & ValidState)) return false;
    if (m_mask == -1) return true;
    const uint16_t state = properties.GetState();
    // These two flags match on their own, whatever else the state holds.
    if ((m_mask & (FileStatePartial | FileStateDamaged) & state) != 0) return true;
    // With mask 7, state 0 fails and any nonzero state passes. A mask holding none of 0x7 accepts
    // only the files that the line above took.
    return (m_mask & 0x7) != 0 && state != 0;
}

namespace {

bool IsAcceptedFile(const CFileNode* node, const IFileFilter& filter) {
    const IFileProperties* p = node->GetFileProperties();
    // Nodes with attribute bit 0x10 are rejected, so a childless folder is not kept as though it
    // were a file.
    return p != nullptr && !(p->GetAttributes() & 0x10) && filter.Matches(*p);
}

// Post-order without recursion: a node stays when it keeps a child, or when it was a leaf file
// the filter accepts.
void PruneInPlace(CFileNode* source, const IFileFilter& filter) {
    struct Frame {
        CFileNode* node;
        CFileNode* next;
        // Whether the node had children before pruning; a folder emptied by pruning is then
        // dropped instead of tested as a leaf file.
        bool hadChildren;
    };
    std::vector<Frame> stack{{source, source->GetFirstChild(), source->GetFirstChild() != nullptr}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next != nullptr) {
            CFileNode* child = top.next;
            // Advancing next before descending keeps the walk valid when the child is later
            // removed and freed.
            top.next = child->GetNextSibling();
            stack.push_back({child, child->GetFirstChild(), child->GetFirstChild() != nullptr});
            continue;
        }
        const Frame done = top;
        stack.pop_back();
        // The root frame is never removed here; the caller moves its children out.
        if (stack.empty()) break;
        const bool keep = done.node->GetFirstChild() != nullptr || (!done.hadChildren && IsAcceptedFile(done.node, filter));
        if (!keep) {
            done.node->GetParent()->RemoveChild(done.node);
            DeleteSubtree(done.node);
        }
    }
}

}  // namespace

CFileSystemNode* CopyFilteredTree(CFileSystemNode* source, const IFileFilter& filter) {
    if (source == nullptr) return nullptr;
    auto* top = new CFileSystemNode();
    NodeInfo info;
    top->GetNodeInfo(info);
    info.kind = NodeKindContainer;
    top->SetNodeInfo(info);
    const IFileProperties* from = source->GetFileProperties();
    top->SetFileProperties(CRAWFileProperties::MakeFolder(from ? std::u16string(from->GetName()) : std::u16string()));
    top->SetLabel(std::u16string_view(source->GetLabel(), source->GetLabelLength()));
    uint64_t firstSector = 0;
    uint32_t sectorsPerCluster = 0;
    source->GetPartitionLocation(firstSector, sectorsPerCluster);
    top->SetPartitionLocation(firstSector, sectorsPerCluster);
    top->SetFileSystemType(source->GetFileSystemType());

    // Pruning must come before the move, so that only kept children reach top; source is childless
    // when it is freed.
    PruneInPlace(source, filter);
    while (CFileNode* child = source->GetFirstChild()) {
        source->RemoveChild(child);
        top->AppendChild(child);
    }
    DeleteSubtree(source);
    top->RecomputeStatistics();
    return top;
}

}  // namespace quarra
