/*
 * Bridges a plain row model to Qt's item views and hosts it in a flat list. ListModelAdapter owns
 * the IListModel and the column descriptions, and answers Qt's role queries by forwarding them to
 * the model's cell, icon, colour and group-row calls. CDiskListCtrl owns whichever adapter it was
 * given last and sizes the columns from that adapter's widths. It also turns Enter into the
 * rowEntered signal and lets the header's context menu hide or show the columns that allow it.
 */
#include "ui/DriveListView.h"

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>

#include "ui/DriveRows.h"
#include "ui/UiStrings.h"

namespace quarra {

ListModelAdapter::ListModelAdapter(std::unique_ptr<IListModel> model, std::vector<ListColumn> columns,
                                   IconSource icons, QObject* parent)
    : QAbstractTableModel(parent), m_model(std::move(model)), m_columns(std::move(columns)), m_icons(std::move(icons)) {}

ListModelAdapter::~ListModelAdapter() = default;

// The table is flat: only the invisible root has rows, so any valid parent has none.
int ListModelAdapter::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_model->GetRowCount();
}

int ListModelAdapter::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

QVariant ListModelAdapter::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.column() >= columnCount()) return {};
    const int row = index.row();
    const int column = index.column();
    const ListColumn& c = m_columns[static_cast<size_t>(column)];
    switch (role) {
        case Qt::DisplayRole:
            // Size columns (type 1) show the cell's number formatted by CapacityText instead of
            // the cell's text.
            if (c.type == 1) return QString::fromStdString(CapacityText(m_model->GetCellNumber(row, column)));
            return QString::fromStdString(m_model->GetCellText(row, column));
        case Qt::ToolTipRole:
            // The first column's tooltip repeats the text of column 2, whatever that column's
            // visibility.
            return column == 0 ? QString::fromStdString(m_model->GetCellText(row, 2)) : QVariant();
        case Qt::DecorationRole:
            // A negative icon number means no icon, and without an icon source no row gets a
            // decoration.
            if (column == 0 && m_icons && m_model->GetRowIcon(row) >= 0) return m_icons(m_model->GetRowIcon(row));
            return {};
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(c.alignment == 1 ? Qt::AlignRight : Qt::AlignLeft) |
                                       Qt::AlignVCenter);
        case Qt::FontRole:
            if (m_model->IsGroupRow(row)) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::ForegroundRole: {
            // The colour is packed as 0xRRGGBB and the top byte is ignored: 0x336699 gives red
            // 0x33, green 0x66 and blue 0x99.
            const uint32_t rgb = m_model->GetRowTextColour(row);
            return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        }
        default: return {};
    }
}

QVariant ListModelAdapter::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return UiText(m_columns[static_cast<size_t>(section)].titleId);
    if (role == Qt::TextAlignmentRole && m_columns[static_cast<size_t>(section)].alignment == 1)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

CDiskListCtrl::CDiskListCtrl(QWidget* parent) : QTreeView(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(24, 24));
    header()->setContextMenuPolicy(Qt::CustomContextMenu);
    header()->setStretchLastSection(true);
    connect(header(), &QHeaderView::customContextMenuRequested, this, &CDiskListCtrl::ShowHeaderMenu);
}

// The new adapter is installed before the old one is deleted, so the view never points at a freed
// model. Reparenting makes the view delete the last adapter along with itself. Widths are set
// after setModel because the header has sections only once a model is present.
void CDiskListCtrl::SetModel(ListModelAdapter* adapter) {
    ListModelAdapter* old = m_adapter;
    m_adapter = adapter;
    adapter->setParent(this);
    setModel(adapter);
    delete old;
    const auto& columns = adapter->Columns();
    for (size_t i = 0; i < columns.size(); ++i) setColumnWidth(static_cast<int>(i), columns[i].width);
}

// With single selection the first selected row is the only one. The result is -1 when nothing is
// selected or no selection model exists yet.
int CDiskListCtrl::CurrentRow() const {
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Enter is consumed here and never reaches QTreeView; the page connects rowEntered to the same
// action as a double click.
void CDiskListCtrl::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit rowEntered();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Lists every column with a check showing its visibility. Columns with canHide false are disabled
// so they cannot be switched off. Toggling a check hides or shows that column at once. The menu is
// modal and is destroyed when exec returns.
void CDiskListCtrl::ShowHeaderMenu(const QPoint& at) {
    if (!m_adapter) return;
    QMenu menu(this);
    const auto& columns = m_adapter->Columns();
    for (size_t i = 0; i < columns.size(); ++i) {
        QAction* action = menu.addAction(UiText(columns[i].titleId));
        action->setCheckable(true);
        action->setChecked(!isColumnHidden(static_cast<int>(i)));
        action->setEnabled(columns[i].canHide);
        const int column = static_cast<int>(i);
        connect(action, &QAction::toggled, this, [this, column](bool shown) { setColumnHidden(column, !shown); });
    }
    menu.exec(header()->mapToGlobal(at));
}

}  // namespace quarra
