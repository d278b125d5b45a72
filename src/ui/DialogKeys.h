#pragma once
#include <QKeyEvent>

namespace quarra {

// Enter would close a progress dialog with its work still running (or press a focused Cancel by
// accident): it is taken here. Escape goes on to the dialog's reject, which asks first.
inline bool SwallowEnterKeys(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            event->accept();
            return true;
        default:
            return false;
    }
}

}  // namespace quarra
