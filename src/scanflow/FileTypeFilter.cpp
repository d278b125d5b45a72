/*
 * Finds a file's type id from its name's extension and prunes a tree down to chosen types.
 * ApplyFileTypeFilter first records every descendant in pre-order together with its folder status,
 * using an explicit stack, then handles that record backwards, so each folder is judged only after
 * its children have been kept or removed.
 */
#include "scanflow/FileTypeFilter.h"

#include <algorithm>
#include <utility>

#include "model/IFileProperties.h"
#include "model/FileTypeTable.h"

namespace quarra {

namespace {

// Without children or the directory attribute a node is handled as a file and judged by its name.
bool IsFolder(const CFileNode* node) {
    if (node->GetFirstChild() != nullptr) return true;
    const IFileProperties* p = node->GetFileProperties();
    return p != nullptr && (p->GetAttributes() & FileAttrDirectory) != 0;
}

std::u16string_view NameOf(const CFileNode* node) {
    const IFileProperties* p = node->GetFileProperties();
    if (p == nullptr) return {};
    return std::u16string_view(p->GetName(), p->GetNameLength());
}

}  // namespace

// The last dot counts: "a.tar.gz" looks up "gz", ".jpg" looks up "jpg", and "name" or "name." give
// NoFileType.
int TypeIdOfFileName(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot + 1 == name.size()) return NoFileType;
    return GetFileTypeTable().FindTypeIdByExtension(name.substr(dot + 1));
}

bool ApplyFileTypeFilter(CFileNode* node, const std::vector<int>& selection) {
    // A null node gives false without touching anything.
    if (node == nullptr) return false;
    // Pre-order with each node's folder status taken before anything is removed; handled in reverse,
    // every node comes after all of its descendants.
    std::vector<std::pair<CFileNode*, bool>> order;
    std::vector<CFileNode*> stack;
    for (CFileNode* c = node->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
    while (!stack.empty()) {
        CFileNode* n = stack.back();
        stack.pop_back();
        // Taken now because a folder known only by its children would look like a file once they
        // are removed.
        const bool folder = IsFolder(n);
        order.emplace_back(n, folder);
        if (folder)
            for (CFileNode* c = n->GetFirstChild(); c != nullptr; c = c->GetNextSibling()) stack.push_back(c);
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        auto [n, folder] = *it;
        bool keep;
        if (folder) {
            // A folder stays only while a child survived, so one empty from the start is removed
            // too.
            keep = n->GetFirstChild() != nullptr;
        } else {
            const int type = TypeIdOfFileName(NameOf(n));
            keep = type != NoFileType && std::find(selection.begin(), selection.end(), type) != selection.end();
        }
        if (!keep) {
            // Descendants come earlier in the reverse order, so none is visited after
            // DeleteSubtree frees it.
            n->GetParent()->RemoveChild(n);
            DeleteSubtree(n);
        }
    }
    return node->GetFirstChild() != nullptr;
}

}  // namespace quarra
