#pragma once
#include <functional>
#include <memory>

#include <QStringList>

#include "ui/BasePage.h"
#include "ui/FileListModel.h"

class QLabel;
class QMenu;
class QModelIndex;
class QSplitter;
class QStackedWidget;
class QTabWidget;
class QToolButton;
class QTreeView;

namespace quarra {

class CFileNode;
class CFileSystemNode;
class CThumbnailGrid;
class FolderTreeModel;
class ScanSession;
class ThumbThreadCache;

// The file browser: the folder tree with check boxes on the left, the chosen folder's contents as a
// detail list or a grid of thumbnails on the right, the legend and the totals below. It shows the
// tree of a session the window keeps.
class CPhotoFileBrowserPage : public CBasePage {
    Q_OBJECT
public:
    enum Command : int {
        CmdThumbnail = 163,
        CmdSearchFiles = 164,
        CmdFindFile = 165,
        CmdUp = 167,
        CmdSelectAll = 168,
        CmdDeselectAll = 169,
    };

    // root: the session's tree; session: where found files are read from (null in tests that
    // only browse); notices: what the user must know about the scan (an early stop, ...).
    CPhotoFileBrowserPage(QWidget* parent, CFileSystemNode* root, ScanSession* session, QStringList notices = {});
    ~CPhotoFileBrowserPage() override;

    // An empty tree leaves at once; otherwise the user is asked, since the scan would be lost.
    bool CanLeavePage() override;

    QTreeView* Tree() const { return m_tree; }
    QTreeView* List() const { return m_list; }
    CThumbnailGrid* Grid() const { return m_grid; }
    // Null when the page has no session to read pictures from.
    ThumbThreadCache* Thumbnails() const { return m_thumbs; }
    FolderTreeModel* TreeModel() const { return m_treeModel; }
    FileListModel* ListModel() const { return m_listModel; }
    QTabWidget* Tabs() const { return m_tabs; }
    QToolButton* ToolButton(Command command) const;
    QLabel* TotalsLabel() const { return m_totals; }
    QLabel* NoticesLabel() const { return m_notices; }
    ScanSession* Session() const { return m_session; }
    CFileSystemNode* Root() const { return m_root; }

    // A tab after "Files" (search results); returns its index.
    int AddTab(QWidget* content, const QString& title);
    // Shows folder's contents: selects its item in the tree.
    void ShowFolder(CFileNode* folder);
    // The folder the "Files" list shows.
    CFileNode* CurrentFolder() const;
    // The parent of the current tree item, if it has one; only in the "Files" tab.
    void Up();
    // Checks (true) or unchecks the folder the list shows and everything below it.
    void SelectAll(bool checked);
    void SetThumbnailMode(bool grid);
    bool ThumbnailMode() const;
    // A row of the "Files" list opened: a folder is entered, a file previewed.
    void OpenRow(int row);
    // Next ("Save >"): stays with a message when nothing is checked.
    void OnNext();
    // The context menu of a file row, before it is shown (tests look at it).
    std::unique_ptr<QMenu> ContextMenuFor(CFileNode* node);

signals:
    void SearchFilesRequested();
    void FindFileRequested();
    void SaveRequested();
    void RecoverFileRequested(CFileNode* node);
    void PreviewRequested(CFileNode* node);

private:
    void BuildToolBar();
    QWidget* BuildStatusStrip();
    void OnTreeSelection(const QModelIndex& current);
    QImage ThumbnailOf(int row);
    void RefreshChecks();
    void RefreshTotals();
    void ShowContextMenu(const QPoint& globalPos, const QModelIndex& index);
    void ShowHeaderMenu(const QPoint& pos);

    ScanSession* m_session;
    CFileSystemNode* m_root;
    FolderTotals m_folderTotals;
    QWidget* m_toolBar = nullptr;
    QLabel* m_notices = nullptr;
    QTabWidget* m_tabs = nullptr;
    QSplitter* m_splitter = nullptr;
    QTreeView* m_tree = nullptr;
    QStackedWidget* m_views = nullptr;
    QTreeView* m_list = nullptr;
    CThumbnailGrid* m_grid = nullptr;
    FolderTreeModel* m_treeModel = nullptr;
    FileListModel* m_listModel = nullptr;
    QLabel* m_totals = nullptr;
    ThumbThreadCache* m_thumbs = nullptr;
};

}  // namespace quarra
