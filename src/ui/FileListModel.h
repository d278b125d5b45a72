#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>

namespace quarra {

class CFileNode;
class CFileSystemNode;

// Sizes and file counts of folders. Asking for one folder walks its subtree once and keeps the
// totals of every folder in it, so the tree's folders cost one walk in all.
class FolderTotals {
public:
    struct Totals {
        uint64_t size = 0;
        uint32_t files = 0;
    };
    const Totals& Of(const CFileNode* folder);
    void Clear() { m_cache.clear(); }

private:
    std::unordered_map<const CFileNode*, Totals> m_cache;
};

// Texts of the file list: sizes as "1.500MB", dates as "2024-05-01 12:00:00" (empty before 1900).
QString FileSizeText(uint64_t bytes);
QString FileTimeText(uint64_t fileTime);
// A row's overlay: 0 lost, 1 deleted, 2 raw, -1 none.
int StateOverlay(const CFileNode* node);
// The engine found the picture or clip broken, or only part of its data.
bool IsDamagedNode(const CFileNode* node);
// Blue for compressed, green for encrypted, else the list's dark grey.
QColor RowTextColor(const CFileNode* node);
bool IsFolderRow(const CFileNode* node);
QString NodeDisplayName(const CFileNode* node);
// A node's check box; a file-system node without properties of its own shows its files' state.
Qt::CheckState NodeCheckState(const CFileNode* node);
// A check box clicked: the node and everything below it take the opposite state.
void ToggleNodeCheck(CFileSystemNode* root, CFileNode* node);

// The contents of one folder (or the rows of a search) for the detail list and the thumbnail
// grid. Every cell is computed from the row's node in constant time; sorting permutes a row order
// and never touches the tree.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { ColName, ColSize, ColType, ColModified, ColFiles, ColCreated, ColAccessed, ColumnCount };
    enum Role { NodeRole = Qt::UserRole + 1, OverlayRole, DamagedRole, SizeRole, FolderRole };

    FileListModel(CFileSystemNode* root, FolderTotals& totals, QObject* parent = nullptr);

    // Rows: the children of folder in child order (null: no rows).
    void SetFolder(CFileNode* folder);
    // Rows: the given nodes in the given order.
    void SetNodes(std::vector<CFileNode*> nodes);
    CFileNode* Folder() const { return m_folder; }
    CFileNode* NodeAt(int row) const;
    // The row's place in child order, which no sort changes (keys of per-row caches).
    int ModelRowOf(int row) const;
    // The row that shows node, -1 when none does.
    int RowOf(const CFileNode* node) const;
    // Toggles the row's node and its subtree.
    void ToggleRowCheck(int row);
    // Repaints every cell after check states changed elsewhere.
    void ChecksChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Folders first; descending keeps rows with equal keys in child order, ascending is its exact
    // reverse.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    // A check box of this model changed the tree's check states.
    void CheckStatesChanged();

private:
    QString TypeText(const CFileNode* node) const;
    QIcon RowIcon(const CFileNode* node) const;
    int Compare(const CFileNode* a, const CFileNode* b, int column) const;
    void Reset(std::vector<CFileNode*> nodes, CFileNode* folder);

    CFileSystemNode* m_root;
    FolderTotals& m_totals;
    CFileNode* m_folder = nullptr;
    std::vector<CFileNode*> m_nodes;  // model order
    std::vector<int> m_order;         // shown row -> model row
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    mutable std::unordered_map<QString, QString> m_typeCache;  // upper-cased extension -> description
    mutable std::unordered_map<QString, QIcon> m_iconCache;
};

}  // namespace quarra
