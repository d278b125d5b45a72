/*
 * Builds test trees. Each helper allocates a node, gives it properties marked ValidMaskFileSystem
 * and links it as the last child of its parent. Folders and file-system nodes carry
 * FileAttrDirectory, files carry the given size and attributes, and TreeOwner deletes the whole
 * tree when a test ends.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/MyFileProperties.h"

namespace quarra::test {

inline std::unique_ptr<CMyFileProperties> MakeProperties(const std::u16string& name, uint16_t attributes,
                                                         uint64_t size = 0) {
    auto p = std::make_unique<CMyFileProperties>();
    p->SetName(name);
    p->SetAttributes(attributes);
    p->SetSize(size);
    p->SetValidMask(ValidMaskFileSystem);
    return p;
}

inline CFileNode* AddFolder(CFileNode* parent, const std::u16string& name) {
    auto* n = new CFileNode;
    n->SetFileProperties(MakeProperties(name, FileAttrDirectory));
    parent->AppendChild(n);
    return n;
}

inline CFileNode* AddFile(CFileNode* parent, const std::u16string& name, uint64_t size, uint16_t attributes = 0) {
    auto* n = new CFileNode;
    n->SetFileProperties(MakeProperties(name, attributes, size));
    parent->AppendChild(n);
    return n;
}

// A null parent makes a free-standing root, which the caller must later pass to DeleteSubtree.
inline CFileSystemNode* AddFileSystem(CFileNode* parent, int type) {
    auto* n = new CFileSystemNode;
    n->SetFileSystemType(type);
    n->SetFileProperties(MakeProperties(u"fs", FileAttrDirectory));
    if (parent != nullptr) parent->AppendChild(n);
    return n;
}

// Requires the node to have properties; every helper here sets them.
inline uint8_t StateOf(const CFileNode* n) { return n->GetFileProperties()->GetCheckState(); }

// Owns a tree for the length of a test.
struct TreeOwner {
    CFileNode* root = nullptr;
    ~TreeOwner() { DeleteSubtree(root); }
};

}  // namespace quarra::test
