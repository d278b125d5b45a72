/*
 * Lists only the folders of the found-files tree as a one-column Qt tree with check boxes. Every
 * index carries its node as the internal pointer, and the invisible root index stands for m_root.
 * FoldersOf builds each node's folder list and a reverse row map once, on first request, and
 * index, parent and rowCount all read from it. A check-box edit toggles the node's subtree through
 * ToggleNodeCheck, repaints the top level and emits CheckStatesChanged.
 */
#include "ui/FolderTreeModel.h"

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "ui/FileListModel.h"
#include "ui/Icons.h"

namespace quarra {

FolderTreeModel::FolderTreeModel(CFileSystemNode* root, QObject* parent) : QAbstractItemModel(parent), m_root(root) {}

// The entry is created first and filled in place. Folder children keep sibling order and files are
// skipped. The returned reference stays valid as other entries are added.
const FolderTreeModel::Folders& FolderTreeModel::FoldersOf(const CFileNode* node) const {
    auto found = m_folders.find(node);
    if (found != m_folders.end()) return found->second;
    Folders& folders = m_folders[node];
    for (CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (!IsFolderRow(c)) continue;
        folders.rowOf.emplace(c, static_cast<int>(folders.nodes.size()));
        folders.nodes.push_back(c);
    }
    return folders;
}

CFileNode* FolderTreeModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<CFileNode*>(index.internalPointer()) : m_root;
}

// Finds the folder's row among its parent's folders. A file is absent from that list and so gets
// an invalid index.
QModelIndex FolderTreeModel::IndexOf(const CFileNode* folder) const {
    if (!folder || folder == m_root) return {};
    const CFileNode* up = folder->GetParent();
    if (!up) return {};
    const Folders& siblings = FoldersOf(up);
    auto it = siblings.rowOf.find(folder);
    return it == siblings.rowOf.end() ? QModelIndex() : createIndex(it->second, 0, const_cast<CFileNode*>(folder));
}

void FolderTreeModel::ChecksChanged() {
    // Deeper items repaint with their view's viewport; the top level is what other observers read.
    const int rows = rowCount();
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, 0), {Qt::CheckStateRole});
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
    const CFileNode* node = NodeOf(parent);
    if (!node || column != 0) return {};
    const Folders& folders = FoldersOf(node);
    if (row < 0 || row >= static_cast<int>(folders.nodes.size())) return {};
    return createIndex(row, column, folders.nodes[static_cast<size_t>(row)]);
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid()) return {};
    // IndexOf gives an invalid index for the root, which makes top-level folders children of the
    // invisible root.
    return IndexOf(NodeOf(child)->GetParent());
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
    // Only column 0 has children, as Qt's tree views expect.
    if (parent.column() > 0) return 0;
    const CFileNode* node = NodeOf(parent);
    return node ? static_cast<int>(FoldersOf(node).nodes.size()) : 0;
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    const CFileNode* node = NodeOf(index);
    switch (role) {
        case Qt::DisplayRole: return NodeDisplayName(node);
        // Folders directly under the root show a volume icon.
        case Qt::DecorationRole: return node->GetParent() == m_root ? DriveIcon(DriveIconKind::Volume) : FolderIcon();
        case Qt::CheckStateRole: return NodeCheckState(node);
        case Qt::ForegroundRole: return RowTextColor(node);
        case NodeRole: return QVariant::fromValue(static_cast<void*>(const_cast<CFileNode*>(node)));
        default: return {};
    }
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant&, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || !m_root) return false;
    // The value is ignored: the node's subtree takes the opposite of its current state.
    ToggleNodeCheck(m_root, NodeOf(index));
    ChecksChanged();
    emit CheckStatesChanged();
    return true;
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

}  // namespace quarra
