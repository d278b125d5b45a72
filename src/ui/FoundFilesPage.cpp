/*
 * Shows what a scan found as a two-column Qt tree of names and sizes, on a wizard page that owns
 * the scan session and, through it, the tree. FoundFilesModel lists every child, files and folders
 * alike, and caches each node's child list and reverse row map on first request. Both columns
 * share the node as the internal pointer. The page fills its header from the tree's statistics,
 * keeps Next disabled, and on Back pops itself through the main frame's controller.
 */
#include "ui/FoundFilesPage.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/IFileProperties.h"
#include "scanflow/ScanSession.h"
#include "ui/DriveRows.h"
#include "ui/Icons.h"
#include "ui/PhotoMainFrame.h"
#include "ui/RecModeController.h"
#include "ui/TitleHead.h"
#include "ui/UiStrings.h"
#include "ui/WizardBtnGroup.h"

namespace quarra {
namespace {

// A file-system node's label takes precedence over its name. No properties, or a null name, gives
// an empty string.
QString NodeName(const CFileNode* node) {
    if (node->IsFileSystemNode()) {
        const auto* fs = static_cast<const CFileSystemNode*>(node);
        const QString label = QString::fromUtf16(fs->GetLabel(), static_cast<qsizetype>(fs->GetLabelLength()));
        if (!label.isEmpty()) return label;
    }
    const IFileProperties* p = node->GetFileProperties();
    if (!p || !p->GetName()) return {};
    return QString::fromUtf16(p->GetName(), p->GetNameLength());
}

}  // namespace

FoundFilesModel::FoundFilesModel(const CFileNode* root, QObject* parent) : QAbstractItemModel(parent), m_root(root) {}

const FoundFilesModel::Children& FoundFilesModel::ChildrenOf(const CFileNode* node) const {
    auto found = m_children.find(node);
    if (found != m_children.end()) return found->second;
    // The entry is created before filling. Children keep sibling order, and files are included.
    Children& children = m_children[node];
    for (const CFileNode* c = node->GetFirstChild(); c; c = c->GetNextSibling()) {
        children.rowOf.emplace(c, static_cast<int>(children.nodes.size()));
        children.nodes.push_back(c);
    }
    return children;
}

const CFileNode* FoundFilesModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<const CFileNode*>(index.internalPointer()) : m_root;
}

QModelIndex FoundFilesModel::index(int row, int column, const QModelIndex& parent) const {
    const CFileNode* node = NodeOf(parent);
    // There are two columns: 0 is the name and 1 is the size.
    if (!node || column < 0 || column >= 2) return {};
    const Children& children = ChildrenOf(node);
    if (row < 0 || row >= static_cast<int>(children.nodes.size())) return {};
    return createIndex(row, column, const_cast<CFileNode*>(children.nodes[static_cast<size_t>(row)]));
}

QModelIndex FoundFilesModel::parent(const QModelIndex& child) const {
    const CFileNode* node = NodeOf(child);
    // The invisible root, and top-level items whose parent is m_root, have an invalid parent.
    if (!child.isValid() || !node || node == m_root) return {};
    const CFileNode* up = node->GetParent();
    if (!up || up == m_root) return {};
    const CFileNode* upper = up->GetParent();
    if (!upper) return {};
    const Children& siblings = ChildrenOf(upper);
    auto it = siblings.rowOf.find(up);
    // The parent's row is looked up among its own parent's children, and the parent index is
    // always in column 0.
    return it == siblings.rowOf.end() ? QModelIndex() : createIndex(it->second, 0, const_cast<CFileNode*>(up));
}

int FoundFilesModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0) return 0;
    const CFileNode* node = NodeOf(parent);
    return node ? static_cast<int>(ChildrenOf(node).nodes.size()) : 0;
}

int FoundFilesModel::columnCount(const QModelIndex&) const { return 2; }

QVariant FoundFilesModel::data(const QModelIndex& index, int role) const {
    const CFileNode* node = NodeOf(index);
    if (!index.isValid() || !node) return {};
    // File-system nodes count as folders, so they get the folder icon and no size.
    const bool folder = node->IsFileSystemNode() || IsFolderNode(node);
    if (role == Qt::DisplayRole) {
        if (index.column() == 0) return NodeName(node);
        // File sizes go through CapacityText on the believable size.
        if (index.column() == 1 && !folder) return QString::fromStdString(CapacityText(BelievableSize(*node)));
    }
    if (role == Qt::DecorationRole && index.column() == 0 && folder) return FolderIcon();
    if (role == Qt::TextAlignmentRole && index.column() == 1)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

QVariant FoundFilesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // Section 0 is the name, and every other section reads as the size.
    return UiText(section == 0 ? StrColumnName : StrColumnSize);
}

CPhotoFileBrowserPage::CPhotoFileBrowserPage(QWidget* parent, std::unique_ptr<ScanSession> session)
    : CBasePage(parent), m_session(std::move(session)), m_view(new QTreeView(Body())) {
    CFileSystemNode* root = m_session->Tree();
    NodeStatistics statistics;
    root->GetStatistics(statistics);
    Header()->SetIcon(ModeIcon());
    Header()->SetTexts(UiText(StrFoundFilesTitle),
                       UiFormat(StrFilesFound, {QString::number(statistics.fileCount)}));
    Header()->LanguageButton()->hide();
    m_view->setObjectName(QStringLiteral("foundFiles"));
    // The model is parented to the view and is deleted with it.
    m_view->setModel(new FoundFilesModel(root, m_view));
    m_view->setUniformRowHeights(true);
    m_view->header()->setStretchLastSection(false);
    m_view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // Opens the top level of the tree.
    m_view->expandToDepth(0);
    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    // Saving is the next step; it has its own page later.
    Buttons()->Button(CWizardBtnGroup::CmdNext)->setEnabled(false);
    connect(Buttons(), &CWizardBtnGroup::Clicked, this, [this](int command) {
        // Only Back is handled, and only when CanLeavePage allows leaving.
        if (command != CWizardBtnGroup::CmdBack || !CanLeavePage()) return;
        if (auto* frame = qobject_cast<CPhotoMainFrame*>(parentWidget())) frame->Controller().PopPage();
    });
}

CPhotoFileBrowserPage::~CPhotoFileBrowserPage() {
    // The view reads the tree: it goes first.
    delete m_view;
}

}  // namespace quarra
