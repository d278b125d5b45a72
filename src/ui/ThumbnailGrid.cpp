/*
 * Draws the thumbnail view. Two helpers paint small overlay marks. The delegate paints each
 * fixed-size cell and handles clicks on its check box. The list view lays the cells out in a
 * wrapping grid and turns keys into moves and signals. The delegate gets pictures from a row
 * callback set by its owner and everything else from model roles. FrameRect and CheckRect serve
 * both painting and hit testing, so a click lands where the box is drawn.
 */
#include "ui/ThumbnailGrid.h"

#include <algorithm>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/FileListModel.h"

namespace quarra {

QPixmap StateOverlayPixmap(int overlay, int size) {
    // Indices outside 0 to 2 yield a null pixmap. The index picks the colour and the mark from the
    // two parallel tables.
    if (overlay < 0 || overlay > 2) return {};
    static const QColor kColours[] = {QColor(0x80, 0x80, 0x80), QColor(0xD0, 0x30, 0x30), QColor(0x30, 0x70, 0xC8)};
    static const char* const kMarks[] = {"?", "x", "R"};
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(kColours[overlay]);
    painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    QFont font = painter.font();
    font.setBold(true);
    // The mark is three quarters of the size, at least 6 pixels: a size of 16 gives 12.
    font.setPixelSize(std::max(6, size * 3 / 4));
    painter.setFont(font);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QLatin1String(kMarks[overlay]));
    return pixmap;
}

QPixmap DamagedOverlayPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    // The apex sits at top centre, and the corners are inset by half a pixel so the outline is not
    // cut at the edges.
    triangle.moveTo(size / 2.0, 0.5);
    triangle.lineTo(size - 0.5, size - 0.5);
    triangle.lineTo(0.5, size - 0.5);
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(0x80, 0x40, 0x00), 1));
    painter.setBrush(QColor(0xF0, 0xA0, 0x20));
    painter.drawPath(triangle);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(std::max(6, size * 2 / 3));
    painter.setFont(font);
    painter.setPen(Qt::black);
    // The text rectangle starts a sixth of the way down, which pushes the mark into the wider
    // lower part of the triangle. For a size of 16 it spans rows 2 to 15.
    painter.drawText(QRect(0, size / 6, size, size - size / 6), Qt::AlignCenter, QStringLiteral("!"));
    return pixmap;
}

QRect ThumbnailCellDelegate::FrameRect(const QRect& cell) {
    // The frame is centred across the cell and sits 3 pixels down: (133 - 103) / 2 = 15 pixels in
    // from the cell's left.
    return QRect(cell.x() + (PitchX - Frame) / 2, cell.y() + 3, Frame, Frame);
}

QRect ThumbnailCellDelegate::CheckRect(const QRect& cell) {
    const QRect frame = FrameRect(cell);
    // A 14-pixel box placed 2 pixels into the frame's top-left corner. editorEvent hit-tests the
    // same rectangle.
    return QRect(frame.x() + 2, frame.y() + 2, 14, 14);
}

QSize ThumbnailCellDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // Matches the grid size set on the view, so every cell has the same pitch.
    return QSize(PitchX, PitchY);
}

void ThumbnailCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    painter->save();
    const QRect frame = FrameRect(option.rect);
    const bool selected = option.state & QStyle::State_Selected;
    const bool hovered = option.state & QStyle::State_MouseOver;
    // Selection wins over hover, for both the border and the fill.
    const QColor border = selected ? QColor(0x3D, 0x7B, 0xD0) : hovered ? QColor(0x7D, 0xA2, 0xCE) : QColor(0xD0, 0xD4, 0xDA);
    const QColor fill = selected ? QColor(0xCC, 0xE0, 0xF8) : hovered ? QColor(0xE8, 0xF0, 0xFB) : Qt::white;
    painter->setPen(border);
    painter->setBrush(fill);
    // Shrunk by one pixel so the pen's right and bottom lines stay inside the frame.
    painter->drawRect(frame.adjusted(0, 0, -1, -1));

    const QRect box(frame.x() + BoxLeft, frame.y() + BoxTop, BoxWidth, BoxHeight);
    const QImage picture = m_source ? m_source(index.row()) : QImage();
    if (!picture.isNull()) {
        // The picture is not scaled. It is centred at its own size, and a picture larger than the
        // box shows only its top-left part. For example, an 80 x 60 picture in the 88 x 64 box
        // sits 4 pixels in and 2 down.
        const QSize size = picture.size().boundedTo(box.size());
        const QRect target(box.x() + (box.width() - size.width()) / 2, box.y() + (box.height() - size.height()) / 2,
                           size.width(), size.height());
        painter->drawImage(target, picture, QRect(QPoint(0, 0), size));
    } else {
        // Without a picture, the model's decoration icon is painted instead, around the centre of
        // the box.
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const QRect iconRect(box.center().x() - 23, box.center().y() - 23, 48, 48);
        icon.paint(painter, iconRect);
    }
    const int overlay = index.data(FileListModel::OverlayRole).toInt();
    // Both overlays are 16 pixels, with their last row on the box's bottom row: the state mark at
    // the left, the damaged mark at the right. A negative overlay role draws no state mark.
    if (overlay >= 0) painter->drawPixmap(box.x(), box.bottom() - 15, StateOverlayPixmap(overlay, 16));
    if (index.data(FileListModel::DamagedRole).toBool())
        painter->drawPixmap(box.right() - 15, box.bottom() - 15, DamagedOverlayPixmap(16));

    QStyleOptionButton check;
    check.rect = CheckRect(option.rect);
    const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    // A partial check is drawn with the style's no-change state.
    check.state = QStyle::State_Enabled |
                  (state == Qt::Checked ? QStyle::State_On
                                        : state == Qt::PartiallyChecked ? QStyle::State_NoChange : QStyle::State_Off);
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, painter, option.widget);

    const QFontMetrics metrics(option.font);
    const int lineHeight = metrics.height();
    // Two caption lines go under the box: first the name, elided at the right, then the size in
    // grey, which is left blank for folders.
    QRect caption(frame.x() + 3, box.bottom() + 3, frame.width() - 6, lineHeight);
    painter->setFont(option.font);
    painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
    painter->drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter,
                      metrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, caption.width()));
    caption.translate(0, lineHeight);
    painter->setPen(QColor(0x70, 0x70, 0x70));
    if (!index.data(FileListModel::FolderRole).toBool())
        painter->drawText(caption, Qt::AlignHCenter | Qt::AlignVCenter,
                          FileSizeText(index.data(FileListModel::SizeRole).toULongLong()));
    painter->restore();
}

bool ThumbnailCellDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
    if (event->type() != QEvent::MouseButtonRelease && event->type() != QEvent::MouseButtonDblClick) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Only a left-button release or double click inside the check box is handled; every other
    // event goes back to the view.
    if (mouse->button() != Qt::LeftButton || !CheckRect(option.rect).contains(mouse->position().toPoint())) return false;
    // A double click on the box is two toggles' worth of clicks: the release already toggled.
    if (event->type() == QEvent::MouseButtonRelease) model->setData(index, {}, Qt::CheckStateRole);
    // Returning true consumes the event, so the double click on the box neither toggles a second
    // time nor is taken further by the view.
    return true;
}

CThumbnailGrid::CThumbnailGrid(QWidget* parent) : QListView(parent), m_delegate(new ThumbnailCellDelegate(this)) {
    setViewMode(QListView::IconMode);
    // Static movement keeps cells from being dragged. Uniform sizes and a grid equal to the
    // delegate's pitch keep the lines regular for Columns.
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setGridSize(QSize(ThumbnailCellDelegate::PitchX, ThumbnailCellDelegate::PitchY));
    setSpacing(0);
    setViewportMargins(3, 3, 3, 0);
    // Mouse tracking lets the delegate see the hover state.
    setMouseTracking(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(m_delegate);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

int CThumbnailGrid::Columns() const {
    // Counted from the laid-out cells, so keys move exactly as the eye sees the rows.
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    if (count == 0) return 1;
    const int top = visualRect(model()->index(0, 0, rootIndex())).top();
    int columns = 1;
    while (columns < count && visualRect(model()->index(columns, 0, rootIndex())).top() == top) ++columns;
    return columns;
}

QModelIndex CThumbnailGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    if (count == 0) return {};
    const int columns = Columns();
    const int row = currentIndex().isValid() ? currentIndex().row() : 0;
    // Screen height in whole cells, at least one: a 400-pixel viewport gives 3.
    const int visibleRows = std::max(1, viewport()->height() / ThumbnailCellDelegate::PitchY);
    int target = row;
    switch (action) {
        // Left and Right stop at the line's ends instead of wrapping. With 5 columns, row 5 stays
        // put on Left and row 9 stays put on Right. Up and Down stay put where no item lies one
        // line away.
        case MoveLeft: target = row % columns == 0 ? row : row - 1; break;
        case MoveRight: target = (row % columns == columns - 1 || row + 1 >= count) ? row : row + 1; break;
        case MoveUp: target = row - columns >= 0 ? row - columns : row; break;
        case MoveDown: target = row + columns < count ? row + columns : row; break;
        // Page moves jump by whole screens of lines and are clamped to the first and last items.
        case MovePageUp: target = std::max(0, row - visibleRows * columns); break;
        case MovePageDown: target = std::min(count - 1, row + visibleRows * columns); break;
        case MoveHome: target = 0; break;
        case MoveEnd: target = count - 1; break;
        // Other actions keep the base view's behaviour.
        default: return QListView::moveCursor(action, modifiers);
    }
    return model()->index(target, 0, rootIndex());
}

void CThumbnailGrid::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    switch (event->key()) {
        // Space and Enter are handled here and not passed on. Space sends the same empty
        // check-role value as a click on the box.
        case Qt::Key_Space:
            if (current.isValid()) model()->setData(current, {}, Qt::CheckStateRole);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (current.isValid()) emit OpenRequested(current.row());
            return;
        case Qt::Key_Backspace: emit UpRequested(); return;
        default: QListView::keyPressEvent(event);
    }
}

}  // namespace quarra
