/*
 * Builds and drives the file browser page of the wizard. A folder tree and one shared
 * FileListModel, shown either as a detail list or as a thumbnail grid in a stacked widget, sit
 * inside the first tab. A legend and totals strip sits below them. Selecting a tree item sets the
 * list model's folder, and check changes from either model go through RefreshChecks, which
 * repaints all three views and recomputes the totals from the root's statistics. When a session is
 * given, a ThumbThreadCache reads file contents through it and signals finished thumbnails back to
 * the grid, and the preview pauses that loader while it reads. The destructor stops the loader
 * before the views are deleted.
 */
#include "ui/FileBrowserPage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "model/FileSystemNode.h"
#include "scanflow/ScanSession.h"
#include "ui/DRConfig.h"
#include "ui/FolderTreeModel.h"
#include "ui/Icons.h"
#include "ui/Messages.h"
#include "ui/PhotoMainFrame.h"
#include "ui/PreviewDialog.h"
#include "ui/RecModeController.h"
#include "ui/ThumbThreadCache.h"
#include "ui/ThumbnailGrid.h"
#include "ui/TitleHead.h"
#include "ui/UiStrings.h"
#include "ui/WizardBtnGroup.h"

namespace quarra {
namespace {

// One line, cut with an ellipsis when the strip is too narrow; text() keeps the whole line.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A zero minimum width lets the layout squeeze the totals below their text width, which is
    // what makes eliding happen.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    // The text is painted here instead of by QLabel, right-aligned and cut to the current width on
    // every paint, so resizing re-elides it.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

// A bold "A" centred on a transparent 16×16 pixmap samples a text colour for the legend.
QPixmap TextColourSample(const QColor& colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QStringLiteral("A"));
    return pixmap;
}

// The tooltip sits on the whole entry, so hovering the picture or the text shows it. The object
// name carries the text's string id, so string id 42 becomes "legend42".
QWidget* LegendEntry(QWidget* parent, const QPixmap& picture, int text, int tip) {
    auto* entry = new QWidget(parent);
    auto* layout = new QHBoxLayout(entry);
    layout->setContentsMargins(4, 0, 10, 0);
    layout->setSpacing(4);
    auto* icon = new QLabel(entry);
    icon->setPixmap(picture);
    layout->addWidget(icon);
    layout->addWidget(new QLabel(UiText(text), entry));
    entry->setToolTip(UiText(tip));
    entry->setObjectName(QStringLiteral("legend%1").arg(text));
    return entry;
}

}  // namespace

CPhotoFileBrowserPage::CPhotoFileBrowserPage(QWidget* parent, CFileSystemNode* root, ScanSession* session,
                                             QStringList notices)
    : CBasePage(parent), m_session(session), m_root(root) {
    setObjectName(QStringLiteral("fileBrowser"));
    // The header is taken over from the base page: product name and browser subtitle, and no
    // language switch here.
    Header()->SetIcon(ModeIcon());
    Header()->SetTexts(Config().ProductName(), UiText(StrBrowserSubtitle));
    Header()->LanguageButton()->hide();
    QPalette palette = Body()->palette();
    palette.setColor(QPalette::Window, QColor(0xE7, 0xEA, 0xEF));
    Body()->setPalette(palette);
    Body()->setAutoFillBackground(true);

    // Statistics are recomputed before the models are built and before RefreshTotals reads
    // GetStatistics at the end of this constructor.
    if (m_root) m_root->RecomputeStatistics();
    m_treeModel = new FolderTreeModel(m_root, this);
    m_listModel = new FileListModel(m_root, m_folderTotals, this);

    auto* layout = new QVBoxLayout(Body());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    BuildToolBar();
    layout->addWidget(m_toolBar);
    // Notices are shown one per line, and the yellow box stays hidden when there are none.
    m_notices = new QLabel(notices.join(QLatin1Char('\n')), Body());
    m_notices->setObjectName(QStringLiteral("notices"));
    m_notices->setWordWrap(true);
    m_notices->setStyleSheet(QStringLiteral("QLabel { background: #FFF4CE; border: 1px solid #E0C060; padding: 4px; }"));
    m_notices->setVisible(!notices.isEmpty());
    layout->addWidget(m_notices);

    m_tabs = new QTabWidget(Body());
    // The splitter starts without a parent; addTab below gives it to m_tabs, which then owns the
    // tree, list and grid through it.
    m_splitter = new QSplitter(Qt::Horizontal);
    m_tree = new QTreeView(m_splitter);
    m_tree->setObjectName(QStringLiteral("folderTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setModel(m_treeModel);
    m_views = new QStackedWidget(m_splitter);
    m_list = new QTreeView(m_views);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setModel(m_listModel);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // There is one width per column, in column order. The array length is tied to ColumnCount, so
    // adding a column requires a width here.
    static constexpr int kWidths[FileListModel::ColumnCount] = {200, 68, 114, 122, 75, 120, 120};
    for (int c = 0; c < FileListModel::ColumnCount; ++c) m_list->setColumnWidth(c, kWidths[c]);
    // These two columns start hidden, and the header menu can bring them back.
    m_list->setColumnHidden(FileListModel::ColCreated, true);
    m_list->setColumnHidden(FileListModel::ColAccessed, true);
    m_list->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->header()->setSortIndicatorShown(true);
    m_list->header()->setSectionsClickable(true);
    m_grid = new CThumbnailGrid(m_views);
    m_grid->setObjectName(QStringLiteral("thumbnailGrid"));
    m_grid->setModel(m_listModel);
    m_grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // Without a session m_thumbs stays null and no thumbnail source is installed. The checks in
    // OnTreeSelection and the destructor rely on that.
    if (m_session) {
        // The reader lambdas capture the session pointer itself rather than the page.
        ScanSession* reader = m_session;
        m_thumbs = new ThumbThreadCache(
            [reader](const CFileNode& node, uint64_t offset, uint8_t* buffer, size_t length) {
                return reader->ReadFileContents(node, offset, buffer, length);
            },
            QSize(ThumbnailCellDelegate::BoxWidth, ThumbnailCellDelegate::BoxHeight), this);
        // Made on the loader thread; painted here.
        connect(m_thumbs, &ThumbThreadCache::ThumbnailReady, m_grid->viewport(),
                [this] { m_grid->viewport()->update(); }, Qt::QueuedConnection);
        // The grid asks the page for each visible row's picture, and ThumbnailOf answers from the
        // cache or queues the work.
        m_grid->Delegate()->SetThumbnailSource([this](int row) { return ThumbnailOf(row); });
        // Resume runs only after ShowFilePreview returns, so thumbnail loading stays paused for as
        // long as the preview is open.
        connect(this, &CPhotoFileBrowserPage::PreviewRequested, this, [this, reader](CFileNode* node) {
            // The preview reads while the loader may too: let it have the device alone.
            m_thumbs->Pause();
            ShowFilePreview(this, [reader](const CFileNode& n, uint64_t offset, uint8_t* buffer, size_t length) {
                return reader->ReadFileContents(n, offset, buffer, length);
            }, *node);
            m_thumbs->Resume();
        });
    }
    // The list is stack page 0 and the grid page 1. ThumbnailMode tells them apart by comparing
    // currentWidget with m_grid.
    m_views->addWidget(m_list);
    m_views->addWidget(m_grid);
    m_splitter->addWidget(m_tree);
    m_splitter->addWidget(m_views);
    // Extra width goes to the views, and the tree keeps its initial 165 pixels.
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({165, 600});
    m_tabs->addTab(m_splitter, UiText(StrFilesTab));
    layout->addWidget(m_tabs, 1);
    layout->addWidget(BuildStatusStrip());

    // Every change of the current tree item reloads the list through OnTreeSelection, including
    // changes made by ShowFolder and Up.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { OnTreeSelection(current); });
    // Both models report check changes, and both lead to the same full refresh of views and
    // totals.
    connect(m_treeModel, &FolderTreeModel::CheckStatesChanged, this, &CPhotoFileBrowserPage::RefreshChecks);
    connect(m_listModel, &FileListModel::CheckStatesChanged, this, &CPhotoFileBrowserPage::RefreshChecks);
    connect(m_list, &QTreeView::activated, this, [this](const QModelIndex& index) { OpenRow(index.row()); });
    connect(m_grid, &CThumbnailGrid::doubleClicked, this, [this](const QModelIndex& index) { OpenRow(index.row()); });
    connect(m_grid, &CThumbnailGrid::OpenRequested, this, &CPhotoFileBrowserPage::OpenRow);
    connect(m_grid, &CThumbnailGrid::UpRequested, this, &CPhotoFileBrowserPage::Up);
    // Backspace goes up only while the detail list has focus. The grid asks for the same thing
    // through its UpRequested signal.
    auto* backspace = new QShortcut(QKeySequence(Qt::Key_Backspace), m_list, nullptr, nullptr, Qt::WidgetShortcut);
    connect(backspace, &QShortcut::activated, this, &CPhotoFileBrowserPage::Up);
    // Positions arrive in viewport coordinates and are mapped to global ones before the menu is
    // shown.
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ShowContextMenu(m_list->viewport()->mapToGlobal(pos), m_list->indexAt(pos));
    });
    connect(m_grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ShowContextMenu(m_grid->viewport()->mapToGlobal(pos), m_grid->indexAt(pos));
    });
    connect(m_list->header(), &QWidget::customContextMenuRequested, this, &CPhotoFileBrowserPage::ShowHeaderMenu);
    // Up makes sense only for the folder tree, so the button is enabled only on the first tab.
    connect(m_tabs, &QTabWidget::currentChanged, this,
            [this](int tab) { ToolButton(CmdUp)->setEnabled(tab == 0); });

    QPushButton* next = Buttons()->Button(CWizardBtnGroup::CmdNext);
    next->setText(UiText(StrSaveNext));
    next->setToolTip(UiText(StrTipSaveNext));
    // Next always goes through OnNext's check. Back leaves only if CanLeavePage agrees and the
    // parent is the main frame.
    connect(Buttons(), &CWizardBtnGroup::Clicked, this, [this](int command) {
        if (command == CWizardBtnGroup::CmdNext) {
            OnNext();
        } else if (command == CWizardBtnGroup::CmdBack && CanLeavePage()) {
            if (auto* frame = qobject_cast<CPhotoMainFrame*>(parentWidget())) frame->Controller().PopPage();
        }
    });

    // Making the first top-level item current fills the list through currentChanged. An empty tree
    // leaves the list without a folder.
    if (m_treeModel->rowCount() > 0) {
        const QModelIndex first = m_treeModel->index(0, 0);
        m_tree->expand(first);
        m_tree->setCurrentIndex(first);
    }
    m_list->sortByColumn(FileListModel::ColName, Qt::AscendingOrder);
    // Sorting is enabled after the indicator is set, so the initial order is by name, ascending.
    m_list->setSortingEnabled(true);
    RefreshTotals();
    // The page opens in grid mode, and this also checks the thumbnail button.
    SetThumbnailMode(true);
}

CPhotoFileBrowserPage::~CPhotoFileBrowserPage() {
    // The loader and the views read the tree: they go before the window lets the session go.
    if (m_thumbs) m_thumbs->Stop();
    // Deleting the tabs destroys the splitter, tree, list and grid while the page still exists and
    // after the loader has stopped.
    delete m_tabs;
}

// A null image comes back until the thumbnail is ready. The queued ThumbnailReady repaint then
// calls here again and finds it in the cache.
QImage CPhotoFileBrowserPage::ThumbnailOf(int row) {
    // Keyed by child order, so sorting keeps what was made.
    const int key = m_listModel->ModelRowOf(row);
    // A negative key means the row maps to no child, so it gets no thumbnail.
    if (key < 0) return {};
    QImage picture = m_thumbs->Thumbnail(key);
    // Requests go out only for pictures that are neither cached nor marked failed, so a file that
    // cannot be decoded is not requested again on every paint.
    if (picture.isNull() && !m_thumbs->Failed(key)) m_thumbs->Request(key, m_listModel->NodeAt(row));
    return picture;
}

void CPhotoFileBrowserPage::BuildToolBar() {
    // Plain buttons rather than actions, so each keeps the Alt+letter the page gives it.
    m_toolBar = new QWidget(Body());
    m_toolBar->setObjectName(QStringLiteral("browserToolBar"));
    auto* layout = new QHBoxLayout(m_toolBar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // The table order is the left-to-right order on the bar.
    struct Button {
        Command command;
        int text;
        int tip;
    };
    static constexpr Button kButtons[] = {
        {CmdSearchFiles, StrSearchFiles, StrTipSearchFiles}, {CmdFindFile, StrFindFile, StrTipFindFile},
        {CmdThumbnail, StrThumbnail, StrTipThumbnail},       {CmdUp, StrUp, StrTipUp},
        {CmdSelectAll, StrSelectAll, StrTipSelectAll},       {CmdDeselectAll, StrDeselectAll, StrTipDeselectAll},
    };
    for (const Button& b : kButtons) {
        auto* button = new QToolButton(m_toolBar);
        button->setText(UiText(b.text));
        button->setToolTip(UiText(b.tip));
        // The command is stored as a property so ToolButton can find the button later without
        // separate member pointers.
        button->setProperty("command", int(b.command));
        button->setAutoRaise(true);
        layout->addWidget(button);
    }
    // The stretch keeps the buttons packed to the left.
    layout->addStretch(1);
    // clicked(bool) of a checkable button carries the new checked state, which goes straight into
    // SetThumbnailMode.
    ToolButton(CmdThumbnail)->setCheckable(true);
    connect(ToolButton(CmdSearchFiles), &QToolButton::clicked, this, &CPhotoFileBrowserPage::SearchFilesRequested);
    connect(ToolButton(CmdFindFile), &QToolButton::clicked, this, &CPhotoFileBrowserPage::FindFileRequested);
    connect(ToolButton(CmdThumbnail), &QToolButton::clicked, this, [this](bool on) { SetThumbnailMode(on); });
    connect(ToolButton(CmdUp), &QToolButton::clicked, this, &CPhotoFileBrowserPage::Up);
    connect(ToolButton(CmdSelectAll), &QToolButton::clicked, this, [this] { SelectAll(true); });
    connect(ToolButton(CmdDeselectAll), &QToolButton::clicked, this, [this] { SelectAll(false); });
}

// The strip is a fixed 25 pixels high and white. Six legend entries come first, then the totals
// label takes all the width that is left.
QWidget* CPhotoFileBrowserPage::BuildStatusStrip() {
    auto* strip = new QWidget(Body());
    strip->setObjectName(QStringLiteral("statusStrip"));
    strip->setFixedHeight(25);
    strip->setAutoFillBackground(true);
    QPalette palette = strip->palette();
    palette.setColor(QPalette::Window, Qt::white);
    strip->setPalette(palette);
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(4, 0, 6, 0);
    layout->setSpacing(0);
    layout->addWidget(LegendEntry(strip, StateOverlayPixmap(0, 16), StrLegendUnknown, StrTipLegendUnknown));
    layout->addWidget(LegendEntry(strip, StateOverlayPixmap(1, 16), StrLegendDeleted, StrTipLegendDeleted));
    layout->addWidget(LegendEntry(strip, StateOverlayPixmap(2, 16), StrLegendRaw, StrTipLegendRaw));
    layout->addWidget(LegendEntry(strip, TextColourSample(QColor(0, 0, 0xFF)), StrLegendCompressed,
                                  StrTipLegendCompressed));
    layout->addWidget(LegendEntry(strip, TextColourSample(QColor(0, 0xA0, 0)), StrLegendEncrypted,
                                  StrTipLegendEncrypted));
    layout->addWidget(LegendEntry(strip, DamagedOverlayPixmap(16), StrLegendDamaged, StrTipLegendDamaged));
    m_totals = new ElidedLabel(strip);
    m_totals->setObjectName(QStringLiteral("totals"));
    layout->addWidget(m_totals, 1);
    return strip;
}

// This is a linear search over the bar's buttons. All six Command values appear in kButtons, so
// null comes back only for another number; callers in this file dereference the result directly.
QToolButton* CPhotoFileBrowserPage::ToolButton(Command command) const {
    for (QToolButton* button : m_toolBar->findChildren<QToolButton*>())
        if (button->property("command").toInt() == command) return button;
    return nullptr;
}

int CPhotoFileBrowserPage::AddTab(QWidget* content, const QString& title) { return m_tabs->addTab(content, title); }

void CPhotoFileBrowserPage::OnTreeSelection(const QModelIndex& current) {
    // Cache keys are child positions within one folder, so the old folder's thumbnails must go
    // before another folder's rows reuse those keys.
    if (m_thumbs) m_thumbs->Clear();
    // An invalid index gives the list no folder, which leaves it empty.
    m_listModel->SetFolder(current.isValid() ? m_treeModel->NodeOf(current) : nullptr);
    m_list->scrollToTop();
    m_grid->scrollToTop();
}

void CPhotoFileBrowserPage::ShowFolder(CFileNode* folder) {
    // A folder unknown to the tree model changes nothing. Otherwise the Files tab is brought
    // forward before the tree selection moves.
    const QModelIndex index = m_treeModel->IndexOf(folder);
    if (!index.isValid()) return;
    m_tabs->setCurrentIndex(0);
    m_tree->setCurrentIndex(index);
    m_tree->scrollTo(index);
}

CFileNode* CPhotoFileBrowserPage::CurrentFolder() const { return m_listModel->Folder(); }

void CPhotoFileBrowserPage::Up() {
    // Up works only on the Files tab. A top-level item has an invalid parent, so Up stops there.
    if (m_tabs->currentIndex() != 0) return;
    const QModelIndex parent = m_tree->currentIndex().parent();
    if (parent.isValid()) m_tree->setCurrentIndex(parent);
}

void CPhotoFileBrowserPage::SelectAll(bool checked) {
    CFileNode* folder = CurrentFolder();
    // Nothing happens without a folder or a root, or when the list shows no rows.
    if (!folder || !m_root || m_listModel->rowCount() == 0) return;
    // The wait cursor covers the subtree walk, which can be long for big folders.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_root->SetSubtreeCheckState(folder, false, checked ? CheckStateChecked : CheckStateUnchecked);
    QApplication::restoreOverrideCursor();
    // The models are not told by the tree, so the refresh is done here.
    RefreshChecks();
}

bool CPhotoFileBrowserPage::ThumbnailMode() const { return m_views->currentWidget() == m_grid; }

void CPhotoFileBrowserPage::SetThumbnailMode(bool grid) {
    // Setting the button keeps it matching the view when the mode changes from code, not from a
    // click.
    ToolButton(CmdThumbnail)->setChecked(grid);
    QAbstractItemView* from = grid ? static_cast<QAbstractItemView*>(m_list) : m_grid;
    QAbstractItemView* to = grid ? static_cast<QAbstractItemView*>(m_grid) : m_list;
    // The current row carries across because both views show the same model, so the same row
    // number means the same file.
    const int row = from->currentIndex().row();
    m_views->setCurrentWidget(to);
    if (row >= 0) {
        const QModelIndex keep = m_listModel->index(row, 0);
        to->setCurrentIndex(keep);
        to->scrollTo(keep);
    }
}

// A row with no node does nothing. Folders are entered through the tree, and files go to whoever
// handles PreviewRequested.
void CPhotoFileBrowserPage::OpenRow(int row) {
    CFileNode* node = m_listModel->NodeAt(row);
    if (!node) return;
    if (IsFolderRow(node)) {
        ShowFolder(node);
        return;
    }
    emit PreviewRequested(node);
}

void CPhotoFileBrowserPage::OnNext() {
    NodeStatistics statistics;
    // Without a root the statistics stay at their defaults, and this method then reads their
    // checked-file count.
    if (m_root) m_root->GetStatistics(statistics);
    if (statistics.checkedFileCount == 0) {
        ShowMessage(this, MessageKind::Warning, UiText(StrCheckFilesToSave));
        return;
    }
    emit SaveRequested();
}

bool CPhotoFileBrowserPage::CanLeavePage() {
    NodeStatistics statistics;
    if (m_root) m_root->GetStatistics(statistics);
    // Leaving needs no question when there is no root, or when the tree has no files and no
    // children. Otherwise ShowMessage's answer decides.
    if (!m_root || (statistics.fileCount == 0 && !m_root->GetFirstChild())) return true;
    return ShowMessage(this, MessageKind::Question, UiText(StrLeaveBrowser));
}

// Both models are notified before the three viewports repaint, and the totals are recomputed last.
void CPhotoFileBrowserPage::RefreshChecks() {
    m_listModel->ChecksChanged();
    m_treeModel->ChecksChanged();
    m_tree->viewport()->update();
    m_list->viewport()->update();
    m_grid->viewport()->update();
    RefreshTotals();
}

void CPhotoFileBrowserPage::RefreshTotals() {
    NodeStatistics statistics;
    if (m_root) m_root->GetStatistics(statistics);
    // The label shows the total part followed by the checked part, each with a formatted size and
    // a file count.
    m_totals->setText(UiFormat(StrTotalIn, {FileSizeText(statistics.totalSize), QString::number(statistics.fileCount)}) +
                      UiFormat(StrSelectedIn, {FileSizeText(statistics.checkedSize),
                                               QString::number(statistics.checkedFileCount)}));
    m_totals->update();
}

std::unique_ptr<QMenu> CPhotoFileBrowserPage::ContextMenuFor(CFileNode* node) {
    // Null nodes and folder rows get no menu, and callers treat a null result as nothing to show.
    if (!node || IsFolderRow(node)) return nullptr;
    auto menu = std::make_unique<QMenu>(this);
    // The node pointer is captured raw, so each action emits its signal with the node that was
    // clicked.
    connect(menu->addAction(UiText(StrRecoverFile)), &QAction::triggered, this,
            [this, node] { emit RecoverFileRequested(node); });
    connect(menu->addAction(UiText(StrPreviewFile)), &QAction::triggered, this,
            [this, node] { emit PreviewRequested(node); });
    return menu;
}

void CPhotoFileBrowserPage::ShowContextMenu(const QPoint& globalPos, const QModelIndex& index) {
    // exec blocks until an action is chosen or the menu is dismissed, and then the unique_ptr
    // deletes the menu.
    if (auto menu = ContextMenuFor(m_listModel->NodeAt(index.row()))) menu->exec(globalPos);
}

void CPhotoFileBrowserPage::ShowHeaderMenu(const QPoint& pos) {
    QMenu menu(this);
    // Counting starts at column 1, so the name column can never be hidden.
    for (int c = 1; c < FileListModel::ColumnCount; ++c) {
        QAction* action = menu.addAction(m_listModel->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        action->setChecked(!m_list->isColumnHidden(c));
        // Toggling an entry hides or shows its column at once. The menu and its actions live on
        // the stack and end with this call.
        connect(action, &QAction::toggled, this, [this, c](bool shown) { m_list->setColumnHidden(c, !shown); });
    }
    menu.exec(m_list->header()->mapToGlobal(pos));
}

}  // namespace quarra
