#pragma once
#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QTreeView>

#include "ui/ListModel.h"

namespace quarra {

// One column of a list control.
struct ListColumn {
    int titleId;         // string number of the title
    int width;           // pixels
    int alignment = 0;   // 0 left, 1 right
    int type = 0;        // 0 text, 1 size, 3 custom, 5 date, 6 option list
    bool canHide = true;
};

// Shows an IListModel to Qt views: text, sizes, icons, group rows in bold.
class ListModelAdapter : public QAbstractTableModel {
    Q_OBJECT
public:
    using IconSource = std::function<QIcon(int icon)>;
    ListModelAdapter(std::unique_ptr<IListModel> model, std::vector<ListColumn> columns, IconSource icons,
                     QObject* parent = nullptr);
    ~ListModelAdapter() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    const IListModel& Model() const { return *m_model; }
    const std::vector<ListColumn>& Columns() const { return m_columns; }

private:
    std::unique_ptr<IListModel> m_model;
    std::vector<ListColumn> m_columns;
    IconSource m_icons;
};

// The list control: a flat view whose header's context menu shows and hides columns.
class CDiskListCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CDiskListCtrl(QWidget* parent);
    // Takes the adapter (the old one goes) and sizes the columns.
    void SetModel(ListModelAdapter* adapter);
    ListModelAdapter* Adapter() const { return m_adapter; }
    int CurrentRow() const;

signals:
    // Enter on the list: what a double click does.
    void rowEntered();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ShowHeaderMenu(const QPoint& at);
    ListModelAdapter* m_adapter = nullptr;
};

}  // namespace quarra
