/*
 * Lists the fourteen languages of the language menu in menu order and resolves a menu command or
 * stored setting to one of them. Commands are matched on their low ten bits. The exception is
 * Chinese, whose rows carry full LANGIDs. Anything unmatched resolves to the first row, English.
 */
#include "ui/LanguageTable.h"

#include <array>

#include "ui/UiStrings.h"

namespace quarra {
namespace {

constexpr int kPrimaryMask = 0x3FF;
constexpr int kPrimaryChinese = 4;
constexpr int kTraditionalChinese = 1028;
constexpr int kSimplifiedChinese = 2052;

// Each language is named in itself, as people look for it in a menu.
constexpr std::array<LanguageRow, 14> kRows{{
    {"English", 9, 1033, "english", "en_US", "EN", 0},
    {"Español", 10, 1034, "spanish", "es_ES", "ES", 148},
    {"Português", 22, 1046, "portuguese", "pt_BR", "PT", 154},
    {"Italiano", 16, 1040, "italian", "it_IT", "IT", 151},
    {"Deutsch", 7, 1031, "german", "de_DE", "DE", 147},
    {"Français", 12, 1036, "french", "fr_FR", "FR", 149},
    {"日本語", 17, 1041, "japanese", "ja_JP", "JP", 152},
    {"Nederlands", 19, 1043, "dutch", "nl_NL", "NL", 153},
    {"Türkçe", 31, 1055, "turkey", "tr_TR", "TR", 155},
    {"简体中文", 2052, 2052, "chs", "zh_CN", "CN", 146},
    {"繁體中文", 1028, 1028, "cht", "zh_TW", "ZH", 150},
    {"Magyar", 14, 1038, "hungary", "hu_HU", "HU", 162},
    {"Polski", 21, 1045, "polish", "pl_PL", "PL", 164},
    {"Русский", 25, 1049, "russian", "ru_RU", "RU", 163},
}};

const LanguageRow& RowByCommand(int command) {
    for (const LanguageRow& row : kRows) {
        if (row.command == command) return row;
    }
    // An unknown command resolves to the first row, English.
    return kRows.front();
}

}  // namespace

std::span<const LanguageRow> LanguageTable() { return kRows; }

const LanguageRow& LanguageForCommand(int command) {
    const int primary = command & kPrimaryMask;
    if (primary == kPrimaryChinese) {
        // Worked example: 1028 & 0x3FF is 4 and 1028 is below 2048, so it gives traditional. 2052
        // also masks to 4 but lies in 2048..3071, so it gives simplified. 1033 masks to 9, which
        // is English.
        const bool traditional = command < 2048 || command >= 3072;
        return RowByCommand(traditional ? kTraditionalChinese : kSimplifiedChinese);
    }
    return RowByCommand(primary);
}

QString MenuText(const LanguageRow& row) { return QString::fromUtf8(row.menuText); }

QString AddYourLanguageText() { return UiText(StrAddYourLanguage); }

}  // namespace quarra
