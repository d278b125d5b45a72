/*
 * Gives a list of buttons distinct keyboard mnemonics. Each text is first reduced to plain text,
 * dropping its markers and any appended "(&X)". Then the first free letter that starts a word is
 * marked, or else any free letter. A text with no usable letter, such as one in an uncased script,
 * gets the first free letter from A to Z appended as " (&A)". Letters are compared in upper case
 * across the whole list, so earlier buttons take priority.
 */
#include "ui/Mnemonics.h"

#include <QAbstractButton>
#include <QRegularExpression>
#include <set>

namespace quarra {
namespace {

// Letters that can be typed with Alt on the keyboards of cased scripts.
bool Usable(QChar c) { return c.isLetter() && c.toLower() != c.toUpper(); }

bool StartsWord(const QString& text, qsizetype i) { return i == 0 || !text[i - 1].isLetterOrNumber(); }

// The place of the marker in plain, or -1: word starts first, then any letter.
qsizetype ChooseLetter(const QString& plain, const std::set<QChar>& used) {
    // Pass 0 accepts only word starts, pass 1 any letter. With D already used, "Disk Drive" finds
    // no free word start, so pass 1 picks the i, giving "D&isk Drive".
    for (int pass = 0; pass < 2; ++pass)
        for (qsizetype i = 0; i < plain.size(); ++i)
            if (Usable(plain[i]) && (pass == 1 || StartsWord(plain, i)) && !used.count(plain[i].toUpper())) return i;
    return -1;
}

}  // namespace

QString PlainButtonText(const QString& text) {
    // For example, "Save && &Quit (&S)" loses " (&S)" here, and the loop then turns "Save &&
    // &Quit" into "Save & Quit".
    static const QRegularExpression appended(QStringLiteral(" ?\\(&[A-Z]\\)$"));
    QString stripped = text;
    stripped.remove(appended);
    QString out;
    for (qsizetype i = 0; i < stripped.size(); ++i) {
        if (stripped[i] != QLatin1Char('&')) {
            out += stripped[i];
        } else if (i + 1 < stripped.size() && stripped[i + 1] == QLatin1Char('&')) {
            out += QLatin1Char('&');
            ++i;
        }
    }
    return out;
}

void AssignMnemonics(const QList<QAbstractButton*>& buttons) {
    std::set<QChar> used;
    for (QAbstractButton* button : buttons) {
        const QString plain = PlainButtonText(button->text());
        // Empty texts get no marker and use up no letter.
        if (plain.isEmpty()) continue;
        const qsizetype at = ChooseLetter(plain, used);
        QString text;
        for (qsizetype i = 0; i < plain.size(); ++i) {
            if (i == at) text += QLatin1Char('&');
            // A literal ampersand must not become a marker.
            text += plain[i] == QLatin1Char('&') ? QStringLiteral("&&") : QString(plain[i]);
        }
        if (at >= 0) {
            used.insert(plain[at].toUpper());
        } else {
            // If all 26 letters are already used, the button keeps its text without a mnemonic.
            for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
                if (used.count(QChar(letter))) continue;
                used.insert(QChar(letter));
                text += QStringLiteral(" (&%1)").arg(QChar(letter));
                break;
            }
        }
        button->setText(text);
    }
}

}  // namespace quarra
