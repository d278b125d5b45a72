/*
 * Routes every message box through one function, so a process-wide handler can answer instead of a
 * person. Without a handler, it opens the matching QMessageBox.
 */
#include "ui/Messages.h"

#include <QMessageBox>

#include "ui/DRConfig.h"

namespace quarra {
namespace {

MessageHandler& Handler() {
    static MessageHandler handler;
    return handler;
}

}  // namespace

void SetMessageHandler(MessageHandler handler) { Handler() = std::move(handler); }

bool ShowMessage(QWidget* parent, MessageKind kind, const QString& text, const QString& caption) {
    // The handler sees only kind and text, and its return is the answer for every kind.
    if (Handler()) return Handler()(kind, text);
    const QString title = caption.isEmpty() ? Config().ProductName() : caption;
    switch (kind) {
        case MessageKind::Information: QMessageBox::information(parent, title, text); return true;
        case MessageKind::Warning: QMessageBox::warning(parent, title, text); return true;
        case MessageKind::Error: QMessageBox::critical(parent, title, text); return true;
        case MessageKind::Question:
            // No is the default button, so Enter declines.
            return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
                   QMessageBox::Yes;
    }
    // Reached only for a value outside the enum.
    return false;
}

}  // namespace quarra
