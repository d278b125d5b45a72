#pragma once
#include <QList>
#include <QString>

class QAbstractButton;

namespace quarra {

// A button text without its mnemonic marker: "&Next >" and "下一步 (&N)" give "Next >" and "下一步".
QString PlainButtonText(const QString& text);

// Gives each button an Alt+letter of its own, in the order given (the first buttons get the first
// letters of their words). The translation tables hold plain texts, so the letters are chosen
// here, for every language alike; a text with no letter that has case (Chinese, Japanese) gets
// " (&A)" appended, as is usual there.
void AssignMnemonics(const QList<QAbstractButton*>& buttons);

}  // namespace quarra
