#pragma once
#include <QString>

#include <cstdint>
#include <span>

namespace quarra {

// One entry of the language menu.
struct LanguageRow {
    const char* menuText;     // UTF-8, in the language itself
    int command;              // primary language number, or the full LANGID for the Chinese rows
    std::uint16_t langId;     // LANGID applied
    const char* localeName;   // the runtime library's name of the locale
    const char* posixLocale;  // the same locale as Linux names it (language_TERRITORY)
    const char* code;         // shown on the language button
    int table;                // translation table number; 0 for the built-in English texts
};

constexpr int kEnglishCommand = 9;
// The menu entry after the separator that ends the language list.
constexpr int kAddYourLanguageCommand = 127;

// The rows in menu order.
std::span<const LanguageRow> LanguageTable();

// The row a menu command or a stored `nSelectLang` stands for: the low 10 bits are the primary
// language; Chinese (4) picks traditional below 2048 and from 3072 on, simplified between; a
// language not in the table gives English.
const LanguageRow& LanguageForCommand(int command);

QString MenuText(const LanguageRow& row);
// "+Add Your Lang." in the current language.
QString AddYourLanguageText();

}  // namespace quarra
