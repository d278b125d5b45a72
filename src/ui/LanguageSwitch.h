#pragma once
#include <QLocale>
#include <QString>

namespace quarra {

struct LanguageSwitchResult {
    bool ok = false;
    QString code;  // the code the language button shows now (the chosen row's, also on failure)
};

// Makes the language of a menu command (or a stored `nSelectLang`) current: its texts, the
// locales and the LANGID. When its table cannot be loaded nothing changes but the code shown,
// and nothing is saved; the caller then shows "Set locale failed.". On success with `save`, the
// command is stored as `nSelectLang`.
LanguageSwitchResult ApplyLanguage(int command, bool save);

// The command to start with: the stored `nSelectLang`, else the system's language.
int StartupLanguageCommand();

// The command of a locale's language (English for one without a menu entry).
int LanguageCommandForLocale(const QLocale& locale);

QString CurrentLanguageCode();
int CurrentLangId();

}  // namespace quarra
