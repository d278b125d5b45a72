#pragma once
#include <memory>
#include <unordered_map>
#include <vector>

#include <QAbstractItemModel>

#include "ui/BasePage.h"

class QTreeView;

namespace quarra {

class CFileNode;

// The found-files tree for Qt views. Each folder's children are listed once, when first asked
// for, so row and count lookups stay constant time on folders of any size.
class FoundFilesModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit FoundFilesModel(const CFileNode* root, QObject* parent = nullptr);
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Children {
        std::vector<const CFileNode*> nodes;
        std::unordered_map<const CFileNode*, int> rowOf;
    };
    const Children& ChildrenOf(const CFileNode* node) const;
    const CFileNode* NodeOf(const QModelIndex& index) const;

    const CFileNode* m_root;
    mutable std::unordered_map<const CFileNode*, Children> m_children;
};

// The page that shows what the scan found. It owns the scan session, and with it the tree.
class CPhotoFileBrowserPage : public CBasePage {
    Q_OBJECT
public:
    CPhotoFileBrowserPage(QWidget* parent, std::unique_ptr<ScanSession> session);
    ~CPhotoFileBrowserPage() override;
    QTreeView* Tree() const { return m_view; }

private:
    std::unique_ptr<ScanSession> m_session;
    QTreeView* m_view;
};

}  // namespace quarra
