/*
 * Builds small file trees for tests and restores the global search settings afterwards. AddNode
 * gives a new node a name, a directory or archive attribute, a size and the file-system valid
 * mask, then appends it to any given parent and returns it. NameOf reads that name back.
 */
#pragma once
#include <memory>
#include <string>

#include "model/FATDataRunList.h"
#include "model/FileNode.h"
#include "model/MyFileProperties.h"
#include "model/SearchSettings.h"

namespace quarra::test {

inline CFileNode* AddNode(CFileNode* parent, const std::u16string& name, bool folder, uint64_t size = 0,
                          int64_t firstCluster = -2) {
    auto* node = new CFileNode();
    auto props = std::make_unique<CMyFileProperties>();
    props->SetName(name);
    props->SetAttributes(folder ? FileAttrDirectory : FileAttrArchive);
    props->SetSize(size);
    props->SetValidMask(ValidMaskFileSystem);
    // Only a first cluster of 0 or more adds a data run list, with one run built from that cluster
    // and 1; the default of -2 adds none.
    if (firstCluster >= 0) {
        auto runs = std::make_unique<CFATDataRunList>();
        runs->AddRun({firstCluster, 1});
        props->SetDataRunList(std::move(runs));
    }
    node->SetFileProperties(std::move(props));
    if (parent) parent->AppendChild(node);
    return node;
}

inline std::u16string NameOf(const CFileNode* n) { return n->GetFileProperties()->GetName(); }

// Puts the process-wide search settings back as they were when the scope ends.
class SettingsScope {
public:
    SettingsScope() : m_saved(GetSearchSettings()) {}
    ~SettingsScope() { GetSearchSettings() = m_saved; }

private:
    SearchSettings m_saved;
};

}  // namespace quarra::test
