/*
 * Switches the program's language and, when that works, replaces the single installed Qt
 * translator with the qtbase catalogue for the row's POSIX locale. The translator lives in a
 * function-local static, so it outlives the switch and can be removed on the next one.
 */
#include "ui/QtTranslations.h"

#include <memory>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "ui/LanguageTable.h"

namespace quarra {
namespace {

std::unique_ptr<QTranslator>& Installed() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

void UseQtTranslation(const LanguageRow& row) {
    // With no application object nothing changes, not even the old translator.
    if (!QCoreApplication::instance()) return;
    if (Installed()) {
        QCoreApplication::removeTranslator(Installed().get());
        Installed().reset();
    }
    if (row.table == 0) return;  // English is built in
    auto translator = std::make_unique<QTranslator>();
    // If the catalogue is missing or installation fails, the new translator is dropped and no Qt
    // translator is left installed.
    if (translator->load(QLocale(QString::fromLatin1(row.posixLocale)), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator.get()))
        Installed() = std::move(translator);
}

}  // namespace

LanguageSwitchResult SwitchLanguage(int command, bool save) {
    const LanguageSwitchResult result = ApplyLanguage(command, save);
    if (result.ok) UseQtTranslation(LanguageForCommand(command));
    return result;
}

}  // namespace quarra
