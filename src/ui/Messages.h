#pragma once
#include <functional>

#include <QString>

class QWidget;

namespace quarra {

enum class MessageKind { Information, Warning, Error, Question };

// Shows a message box with the product name as caption (unless one is given). A question answers
// true for Yes. Every page and dialog goes through here, so tests can answer instead of a person.
bool ShowMessage(QWidget* parent, MessageKind kind, const QString& text, const QString& caption = {});

// While set, ShowMessage calls the handler instead of opening a box (tests).
using MessageHandler = std::function<bool(MessageKind kind, const QString& text)>;
void SetMessageHandler(MessageHandler handler);

}  // namespace quarra
