#pragma once
#include <QKeyEvent>

namespace quarra {

// Enter and Escape would close a progress dialog with its work still running: they are taken here.
inline bool SwallowClosingKeys(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            event->accept();
            return true;
        default:
            return false;
    }
}

}  // namespace quarra
