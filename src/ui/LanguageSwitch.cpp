/*
 * Switches the program's language and remembers the choice. ApplyLanguage maps a menu command to a
 * language row and loads its translation table, unless the row uses the built-in English texts. It
 * then installs the strings, the C runtime locale and Qt's default locale, and records the code
 * and LANGID in a process-wide record read by CurrentLanguageCode and CurrentLangId. The choice
 * persists as nSelectLang in the user's settings, which StartupLanguageCommand reads back before
 * falling back to the system language.
 */
#include "ui/LanguageSwitch.h"

#include <QSettings>

#include <clocale>
#include <string>

#include "log/Log.h"
#include "model/StringTable.h"
#include "ui/LanguageTable.h"
#include "ui/TranslationTable.h"

namespace quarra {
namespace {

const QString kSelectLangKey = QStringLiteral("nSelectLang");

// Holds English until ApplyLanguage succeeds with another row.
struct CurrentLanguage {
    QString code = QStringLiteral("EN");
    int langId = 1033;
};

CurrentLanguage& Current() {
    static CurrentLanguage current;
    return current;
}

QSettings UserSettings() { return QSettings(QStringLiteral("Quarra"), QStringLiteral("QuarraPhoto")); }

// Systems often have only a few locales; one that is missing leaves the locale as it was.
void SetRuntimeLocale(const LanguageRow& row) {
    // Tries both common spellings of the UTF-8 codeset; the first one setlocale accepts wins.
    for (const char* suffix : {".UTF-8", ".utf8"}) {
        const std::string name = std::string(row.posixLocale) + suffix;
        if (std::setlocale(LC_ALL, name.c_str())) return;
    }
    LogA(3, "No locale %s on this system for %s", row.posixLocale, row.localeName);
}

}  // namespace

LanguageSwitchResult ApplyLanguage(int command, bool save) {
    const LanguageRow& row = LanguageForCommand(command);
    CurrentLanguage& current = Current();
    // Set before the table loads, so a failure still changes the code shown while the strings,
    // locales and langId stay as they were.
    current.code = QString::fromLatin1(row.code);

    std::unordered_map<int, std::u16string> strings;
    // Table 0 leaves the map empty, which clears the translations of an earlier language.
    if (row.table != 0) {
        std::string why;
        std::optional<TranslationTable> table = TranslationTable::Load(TranslationDirectory(), row.table, &why);
        if (!table) {
            LogA(2, "Language table %d not loaded: %s", row.table, why.c_str());
            return {false, current.code};
        }
        strings = table->Strings();
    }
    SetTranslatedStrings(std::move(strings));
    SetRuntimeLocale(row);
    QLocale::setDefault(QLocale(QString::fromLatin1(row.posixLocale)));
    current.langId = row.langId;
    if (save) UserSettings().setValue(kSelectLangKey, command);
    return {true, current.code};
}

int StartupLanguageCommand() {
    const QVariant stored = UserSettings().value(kSelectLangKey);
    bool ok = false;
    const int command = stored.toInt(&ok);
    // A missing key, or a value that does not convert to an integer, falls through to the system
    // language.
    if (stored.isValid() && ok) return command;
    return LanguageCommandForLocale(QLocale::system());
}

int LanguageCommandForLocale(const QLocale& locale) {
    struct Entry {
        QLocale::Language language;
        int command;
    };
    static constexpr Entry kCommands[] = {
        {QLocale::English, 9},  {QLocale::Spanish, 10},   {QLocale::Portuguese, 22}, {QLocale::Italian, 16},
        {QLocale::German, 7},   {QLocale::French, 12},    {QLocale::Japanese, 17},   {QLocale::Dutch, 19},
        {QLocale::Turkish, 31}, {QLocale::Hungarian, 14}, {QLocale::Polish, 21},     {QLocale::Russian, 25},
    };
    if (locale.language() == QLocale::Chinese)
        return locale.script() == QLocale::TraditionalChineseScript ? 1028 : 2052;
    for (const Entry& entry : kCommands) {
        if (entry.language == locale.language()) return entry.command;
    }
    return kEnglishCommand;
}

QString CurrentLanguageCode() { return Current().code; }

int CurrentLangId() { return Current().langId; }

}  // namespace quarra
