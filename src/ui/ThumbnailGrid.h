#pragma once
#include <functional>

#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

namespace quarra {

// The little pictures laid over a row's icon: 0 lost, 1 deleted, 2 raw, and the damaged mark.
QPixmap StateOverlayPixmap(int overlay, int size);
QPixmap DamagedOverlayPixmap(int size);

// Paints one cell of the thumbnail grid: frame, picture box, check box, overlays, caption and size.
class ThumbnailCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int PitchX = 133;
    static constexpr int PitchY = 128;
    static constexpr int Frame = 103;
    static constexpr int BoxLeft = 6;
    static constexpr int BoxTop = 6;
    static constexpr int BoxWidth = 88;
    static constexpr int BoxHeight = 64;

    using ThumbnailSource = std::function<QImage(int row)>;
    explicit ThumbnailCellDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void SetThumbnailSource(ThumbnailSource source) { m_source = std::move(source); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // Where a cell's parts lie, for a cell at rect.
    static QRect FrameRect(const QRect& cell);
    static QRect CheckRect(const QRect& cell);

private:
    ThumbnailSource m_source;
};

// The grid of a folder's contents. Arrows move within the grid's rows and columns without wrapping,
// Page Up/Down by a screen, Space toggles the focused cell's check, Enter opens it, Backspace goes up.
class CThumbnailGrid : public QListView {
    Q_OBJECT
public:
    explicit CThumbnailGrid(QWidget* parent = nullptr);
    ThumbnailCellDelegate* Delegate() const { return m_delegate; }
    // Cells per row as laid out now.
    int Columns() const;

signals:
    void OpenRequested(int row);
    void UpRequested();

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ThumbnailCellDelegate* m_delegate;
};

}  // namespace quarra
