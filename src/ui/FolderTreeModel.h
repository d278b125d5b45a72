#pragma once
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>

namespace quarra {

class CFileNode;
class CFileSystemNode;

// The folders of the found-files tree, with three-state check boxes. Each folder's subfolders are
// listed once, when first asked for, so row and parent lookups are constant time.
class FolderTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role { NodeRole = Qt::UserRole + 1 };

    explicit FolderTreeModel(CFileSystemNode* root, QObject* parent = nullptr);

    CFileNode* NodeOf(const QModelIndex& index) const;
    // The index of a folder of the tree; invalid for the root, a file or a stranger.
    QModelIndex IndexOf(const CFileNode* folder) const;
    // Repaints every check box after check states changed elsewhere.
    void ChecksChanged();

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    void CheckStatesChanged();

private:
    struct Folders {
        std::vector<CFileNode*> nodes;
        std::unordered_map<const CFileNode*, int> rowOf;
    };
    const Folders& FoldersOf(const CFileNode* node) const;

    CFileSystemNode* m_root;
    mutable std::unordered_map<const CFileNode*, Folders> m_folders;
};

}  // namespace quarra
