/*
 * Tests the language switch: the table that maps menu commands, LANGIDs and locales to language
 * codes, loading translation tables from XML, and applying a language at run time and at startup.
 * init sets QUARRA_LANG_DIR to the shipped tables and clears user settings, and cleanup switches
 * back to English, so no test sees another's language. initTestCase points QSettings and
 * XDG_STATE_HOME at a temporary folder, keeping the user's real configuration out of reach.
 * Several tests point QUARRA_LANG_DIR at an empty or broken folder to check that a failed switch
 * keeps the previous texts, locale and saved choice.
 */
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <clocale>
#include <map>
#include <string>

#include "ui/LanguageSwitch.h"
#include "ui/LanguageTable.h"
#include "ui/TranslationTable.h"
#include "ui/UiStrings.h"

using namespace quarra;

namespace {

// The shipped tables live here; kFixtureDir holds tables used only by tests, such as the GB2312
// one read in gb2312Table.
const QString kShippedDir = QStringLiteral(QUARRA_SOURCE_DIR "/src/ui/lang");
const QString kFixtureDir = QStringLiteral(QUARRA_SOURCE_DIR "/tests/ui/data/lang");

// The conversion goes through QString::toStdString, so the path is built from UTF-8 bytes.
std::filesystem::path Path(const QString& folder) { return folder.toStdString(); }

QString FromU16(const std::u16string& text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// The printf conversions of a text, in order: a translation must keep them.
QStringList Placeholders(const QString& text) {
    // A flag, width, precision and length modifier are matched as one conversion, so "Copied %ld
    // of %s (100%%)" gives "%ld", "%s", "%%"; a literal percent counts too and must survive
    // translation.
    static const QRegularExpression conversion(QStringLiteral("%[-+ #0]*\\d*(?:\\.\\d+)?(?:ll|l|h|z)?[a-zA-Z%]"));
    QStringList found;
    for (auto it = conversion.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    return found;
}

// The built-in English texts that tables translate.
std::map<int, QString> EnglishTexts() {
    // Clearing the translated strings makes UiText return the built-in English; cleanup later
    // reapplies English through ApplyLanguage.
    SetTranslatedStrings({});
    std::map<int, QString> texts;
    // Only ids with a non-empty text are kept, so gaps inside the ranges below add nothing.
    auto take = [&](int first, int last) {
        for (int id = first; id <= last; ++id) {
            const QString text = UiText(id);
            if (!text.isEmpty()) texts[id] = text;
        }
    };
    take(102, 360);
    take(1501, 1502);
    take(9000, 9999);
    return texts;
}

// Reads and writes the scope that initTestCase redirected into the scratch folder.
QSettings UserSettings() { return QSettings(QStringLiteral("Quarra"), QStringLiteral("QuarraPhoto")); }

}  // namespace

class LanguageTest : public QObject {
    Q_OBJECT

private:
    // The scratch folder lives as long as the test object; m_emptyDir is a folder inside it that
    // holds no tables.
    QTemporaryDir m_scratch;
    QString m_emptyDir;

    // The file is named after the table number, so number 500 gives "500.xml", the name Load finds
    // for table 500 in hostileTables.
    void WriteTable(const QString& folder, int number, const QByteArray& bytes) {
        QFile file(folder + QStringLiteral("/%1.xml").arg(number));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private slots:
    void initTestCase() {
        QVERIFY(m_scratch.isValid());
        // Test mode sends QStandardPaths to test locations instead of the user's own folders.
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_scratch.filePath(QStringLiteral("config")));
        qputenv("XDG_STATE_HOME", m_scratch.filePath(QStringLiteral("state")).toUtf8());
        m_emptyDir = m_scratch.filePath(QStringLiteral("no-tables"));
        QVERIFY(QDir().mkpath(m_emptyDir));
    }

    void init() {
        qputenv("QUARRA_LANG_DIR", kShippedDir.toUtf8());
        // Each test starts without a saved language, so startup follows the system locale unless a
        // test stores one.
        UserSettings().clear();
    }

    void cleanup() {
        qputenv("QUARRA_LANG_DIR", kShippedDir.toUtf8());
        // The second argument false switches without saving, as germanAndBack shows by finding no
        // nSelectLang afterwards.
        ApplyLanguage(kEnglishCommand, false);
        UserSettings().clear();
    }

    void commandLookup_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("code");
        for (const LanguageRow& row : LanguageTable())
            QTest::addRow("row %s", row.code) << row.command << QString::fromLatin1(row.code);
        // Full LANGIDs of other territories reach their language by the primary number.
        QTest::newRow("en-US") << 0x0409 << "EN";
        // The primary language is the low 10 bits of a LANGID: 0x0C07 & 0x3FF is 7, German.
        // Chinese is an exception: 0x0804 gives CN, while 0x0404, 0x0C04 and 0x1004 give ZH.
        QTest::newRow("de-AT") << 0x0C07 << "DE";
        QTest::newRow("es modern") << 0x0C0A << "ES";
        QTest::newRow("pt-PT") << 0x0816 << "PT";
        QTest::newRow("fr-CA") << 0x0C0C << "FR";
        QTest::newRow("ru-RU") << 0x0419 << "RU";
        QTest::newRow("zh bare") << 4 << "ZH";
        QTest::newRow("zh-TW") << 0x0404 << "ZH";
        QTest::newRow("zh-CN") << 0x0804 << "CN";
        QTest::newRow("zh-HK") << 0x0C04 << "ZH";
        QTest::newRow("zh-SG") << 0x1004 << "ZH";
        // 0x0401 has primary number 1, which no row has, so it falls back to English.
        QTest::newRow("arabic") << 0x0401 << "EN";
        QTest::newRow("thai primary") << 30 << "EN";
        QTest::newRow("zero") << 0 << "EN";
        QTest::newRow("negative") << -1 << "EN";
        QTest::newRow("add your lang") << kAddYourLanguageCommand << "EN";
    }

    void commandLookup() {
        QFETCH(int, command);
        QFETCH(QString, code);
        QCOMPARE(QString::fromLatin1(LanguageForCommand(command).code), code);
    }

    void menuOrderAndRows() {
        QStringList codes;
        for (const LanguageRow& row : LanguageTable()) {
            codes << QString::fromLatin1(row.code);
            // A LANGID belongs to the language its row stands for.
            QCOMPARE(row.langId & 0x3FF, row.command & 0x3FF);
            // Only the English row has no table to load.
            QCOMPARE(row.table == 0, row.command == kEnglishCommand);
            QVERIFY(!MenuText(row).isEmpty());
        }
        // The menu order is fixed; the indexes 6, 10, 11 and 13 used below depend on it.
        QCOMPARE(codes.join(QLatin1Char(' ')), QStringLiteral("EN ES PT IT DE FR JP NL TR CN ZH HU PL RU"));
        // Each language named in itself, never by its country or in another script.
        QCOMPARE(MenuText(LanguageTable()[6]), QStringLiteral("日本語"));
        QCOMPARE(MenuText(LanguageTable()[10]), QStringLiteral("繁體中文"));
        QCOMPARE(MenuText(LanguageTable()[11]), QStringLiteral("Magyar"));
        QCOMPARE(MenuText(LanguageTable()[13]), QStringLiteral("Русский"));
        QCOMPARE(AddYourLanguageText(), QStringLiteral("+Add Your Lang."));
    }

    void systemLocaleCommand_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<int>("command");
        QTest::newRow("de") << "de_DE" << 7;
        QTest::newRow("pt-BR") << "pt_BR" << 22;
        QTest::newRow("tr") << "tr_TR" << 31;
        QTest::newRow("zh-CN") << "zh_CN" << 2052;
        QTest::newRow("zh-TW") << "zh_TW" << 1028;
        // Hong Kong Chinese gets the traditional command 1028, like Taiwan; Arabic and the C
        // locale have no row and get 9.
        QTest::newRow("zh-HK") << "zh_HK" << 1028;
        QTest::newRow("ru") << "ru_RU" << 25;
        QTest::newRow("ar (no row)") << "ar_EG" << 9;
        QTest::newRow("C") << "C" << 9;
    }

    void systemLocaleCommand() {
        QFETCH(QString, locale);
        QFETCH(int, command);
        QCOMPARE(LanguageCommandForLocale(QLocale(locale)), command);
    }

    void translationDirectory() {
        qputenv("QUARRA_LANG_DIR", m_emptyDir.toUtf8());
        // The environment variable overrides the folder, and its value is returned as given.
        QCOMPARE(QString::fromStdString(TranslationDirectory().string()), m_emptyDir);
        qunsetenv("QUARRA_LANG_DIR");
        // Without the variable the shipped folder is used; canonical paths make different
        // spellings of the same folder compare equal.
        QCOMPARE(QFileInfo(QString::fromStdString(TranslationDirectory().string())).canonicalFilePath(),
                 QFileInfo(kShippedDir).canonicalFilePath());
    }

    // Every shipped table loads and translates every text, keeping its printf conversions.
    void shippedTables() {
        const std::map<int, QString> english = EnglishTexts();
        // Guards against EnglishTexts collecting nothing, which would let the loop below pass on
        // any table.
        QVERIFY(english.size() > 100);
        for (const LanguageRow& row : LanguageTable()) {
            if (row.table == 0) continue;
            std::string why;
            const auto table = TranslationTable::Load(Path(kShippedDir), row.table, &why);
            QVERIFY2(table, (QString::number(row.table) + QStringLiteral(": ") + QString::fromStdString(why)).toUtf8());
            QVERIFY(!table->Language().empty());
            // The traditional Chinese table keeps the simplified language's header.
            QCOMPARE(table->LangId(), row.table == 150 ? 2052 : int(row.langId));
            // Every text a table translates has its English one (a lookup that misses here means
            // the built-in table lost an entry or its order).
            for (const auto& [id, text] : table->Strings())
                QVERIFY2(!UiText(id).isEmpty(), qPrintable(QStringLiteral("table %1 id %2 has no English text")
                                                               .arg(row.table)
                                                               .arg(id)));
            // Each English text needs a non-blank translation whose printf conversions match in
            // kind and order.
            for (const auto& [id, text] : english) {
                const auto found = table->Strings().find(id);
                const QString where = QStringLiteral("table %1 id %2").arg(row.table).arg(id);
                QVERIFY2(found != table->Strings().end(), qPrintable(where + QStringLiteral(" missing")));
                const QString translated = FromU16(found->second);
                QVERIFY2(!translated.trimmed().isEmpty(), qPrintable(where + QStringLiteral(" empty")));
                QVERIFY2(Placeholders(translated) == Placeholders(text),
                         qPrintable(where + QStringLiteral(": ") + translated));
            }
            // A copy of the English texts is no translation.
            QVERIFY2(FromU16(table->Strings().at(StrNext)) != english.at(StrNext),
                     qPrintable(QString::number(row.table)));
            QVERIFY(FromU16(table->Strings().at(StrSetLocaleFailed)) != english.at(StrSetLocaleFailed));
        }
    }

    void germanAndBack() {
        const QString english = UiText(StrNext);
        QCOMPARE(english, QStringLiteral("Next >"));
        // Switching without saving still changes the texts, the LANGID and Qt's default locale.
        const LanguageSwitchResult german = ApplyLanguage(7, false);
        QVERIFY(german.ok);
        QCOMPARE(german.code, QStringLiteral("DE"));
        QCOMPARE(UiText(StrNext), QStringLiteral("Weiter >"));
        QCOMPARE(UiText(StrGroupGraphics), QStringLiteral("Grafiken"));
        QCOMPARE(CurrentLangId(), 1031);
        QCOMPARE(QLocale().language(), QLocale::German);
        QVERIFY(!UserSettings().contains(QStringLiteral("nSelectLang")));

        const LanguageSwitchResult back = ApplyLanguage(kEnglishCommand, false);
        QVERIFY(back.ok);
        QCOMPARE(UiText(StrNext), english);
        QCOMPARE(CurrentLanguageCode(), QStringLiteral("EN"));
        // Switching back restores the exact built-in text and LANGID 1033.
        QCOMPARE(CurrentLangId(), 1033);
    }

    void missingTable_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<QString>("code");
        QTest::newRow("hungarian") << 14 << "HU";
        QTest::newRow("polish") << 21 << "PL";
        QTest::newRow("russian") << 25 << "RU";
        QTest::newRow("simplified chinese") << 2052 << "CN";
    }

    // A language whose table is gone changes nothing but the code shown, and is not saved.
    void missingTable() {
        QFETCH(int, command);
        QFETCH(QString, code);
        // The first switch is saved, so the failed one below can be checked against a stored 7.
        QVERIFY(ApplyLanguage(7, true).ok);
        const QString german = UiText(StrNext);
        // The C library locale is recorded to prove the failed switch leaves it as it was.
        const std::string cLocale = std::setlocale(LC_ALL, nullptr);

        qputenv("QUARRA_LANG_DIR", m_emptyDir.toUtf8());
        // With no tables in the folder, the switch fails but still reports and records the
        // requested code, while the texts, LANGID, Qt locale, C locale and saved choice remain
        // German.
        const LanguageSwitchResult result = ApplyLanguage(command, true);
        QVERIFY(!result.ok);
        QCOMPARE(result.code, code);
        QCOMPARE(CurrentLanguageCode(), code);
        QCOMPARE(UiText(StrNext), german);
        QCOMPARE(CurrentLangId(), 1031);
        QCOMPARE(QLocale().language(), QLocale::German);
        QCOMPARE(std::string(std::setlocale(LC_ALL, nullptr)), cLocale);
        QCOMPARE(UserSettings().value(QStringLiteral("nSelectLang")).toInt(), 7);
    }

    void savedChoiceIsReadBack_data() {
        QTest::addColumn<int>("command");
        QTest::newRow("french") << 12;
        QTest::newRow("traditional chinese") << 1028;
        QTest::newRow("english") << kEnglishCommand;
    }

    void savedChoiceIsReadBack() {
        QFETCH(int, command);
        // Settings were cleared in init, so before any save the startup command follows the system
        // locale.
        QCOMPARE(StartupLanguageCommand(), LanguageCommandForLocale(QLocale::system()));
        QVERIFY(ApplyLanguage(command, true).ok);
        QCOMPARE(UserSettings().value(QStringLiteral("nSelectLang")).toInt(), command);
        QCOMPARE(StartupLanguageCommand(), command);
    }

    void startupWithStoredLanguage_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("tablesPresent");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("code");
        QTest::newRow("polish, table missing") << 21 << false << false << "PL";
        QTest::newRow("russian, table missing") << 25 << false << false << "RU";
        // 1025 has no row, so startup falls back to English and still reports success.
        QTest::newRow("arabic, no row") << 1025 << true << true << "EN";
        QTest::newRow("dutch") << 19 << true << true << "NL";
    }

    void startupWithStoredLanguage() {
        QFETCH(int, stored);
        QFETCH(bool, tablesPresent);
        QFETCH(bool, ok);
        QFETCH(QString, code);
        UserSettings().setValue(QStringLiteral("nSelectLang"), stored);
        if (!tablesPresent) qputenv("QUARRA_LANG_DIR", m_emptyDir.toUtf8());
        // The switch is not saved, so the stored value must remain exactly as written, even when
        // the switch fails.
        const LanguageSwitchResult result = ApplyLanguage(StartupLanguageCommand(), false);
        QCOMPARE(result.ok, ok);
        QCOMPARE(CurrentLanguageCode(), code);
        // For "polish, table missing", ok is false, so english is true and the texts must still be
        // the built-in "Next >".
        const bool english = !ok || code == QStringLiteral("EN");
        QCOMPARE(UiText(StrNext) == QStringLiteral("Next >"), english);
        QCOMPARE(UserSettings().value(QStringLiteral("nSelectLang")).toInt(), stored);
    }

    void gb2312Table() {
        std::string why;
        // Table 146 declares GB2312; getting the expected Chinese back shows the declared encoding
        // is used to decode it.
        const auto table = TranslationTable::Load(Path(kFixtureDir), 146, &why);
        QVERIFY2(table, why.c_str());
        QCOMPARE(FromU16(table->Language()), QStringLiteral("简体中文"));
        QCOMPARE(FromU16(table->Strings().at(StrNext)), QStringLiteral("下一步 >"));
        QCOMPARE(FromU16(table->Strings().at(StrSetLocaleFailed)), QStringLiteral("无法切换语言。"));

        qputenv("QUARRA_LANG_DIR", kFixtureDir.toUtf8());
        // Applying 2052 from the fixture folder loads that same table, and the LANGID follows.
        QVERIFY(ApplyLanguage(2052, false).ok);
        QCOMPARE(UiText(StrNext), QStringLiteral("下一步 >"));
        QCOMPARE(CurrentLangId(), 2052);
    }

    void dialogsAndMenus() {
        const QByteArray xml = R"(<?xml version="1.0" encoding="utf-8"?>
<resource CompactMode="1" Language="Test" LANGID="1031">
  <string id="9007" value="Sag &quot;nein&quot; &amp; geh"/>
  <dialog id="130" caption="Speichern">
    <control id="1" value="OK"/>
    <control id="-1" value="Ziel:"/>
  </dialog>
  <menu id="4112"><menuitem id="7" value="Deutsch"/><menuitem id="127" value="+Sprache"/></menu>
  <unknown id="zz"/>
</resource>)";
        std::string why;
        // The text holds quoted entities, a negative control id and an unknown element; the table
        // loads and the entities are decoded.
        const auto table = TranslationTable::FromBytes(xml.toStdString(), &why);
        QVERIFY2(table, why.c_str());
        QCOMPARE(table->CompactMode(), 1);
        QCOMPARE(table->LangId(), 1031);
        QCOMPARE(FromU16(table->Strings().at(9007)), QStringLiteral("Sag \"nein\" & geh"));
        QCOMPARE(table->Dialogs().size(), std::size_t(1));
        QCOMPARE(FromU16(table->Dialogs()[0].caption), QStringLiteral("Speichern"));
        QCOMPARE(FromU16(table->Dialogs()[0].controls.at(-1)), QStringLiteral("Ziel:"));
        QCOMPARE(table->Menus().size(), std::size_t(1));
        QCOMPARE(table->Menus()[0].id, 4112);
        QCOMPARE(FromU16(table->Menus()[0].items.at(127)), QStringLiteral("+Sprache"));
    }

    void hostileTables_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("loads");
        // Each row is written as 500.xml and loaded; loads tells whether Load must succeed, and
        // why must be empty exactly when it does.
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<resource LANGID=\"1031\">";
        const QByteArray tail = "</resource>";
        auto entry = [](const QByteArray& id, const QByteArray& value) {
            return "<string id=\"" + id + "\" value=\"" + value + "\"/>";
        };
        // A text of exactly kMaxTextUnits units loads; one unit more is rejected.
        const qsizetype maxText = qsizetype(TranslationTable::kMaxTextUnits);
        QTest::newRow("valid") << head + entry("314", "Weiter") + tail << true;
        QTest::newRow("empty file") << QByteArray() << false;
        QTest::newRow("bad root") << QByteArray("<strings>" + entry("314", "x") + "</strings>") << false;
        QTest::newRow("unclosed") << head + entry("314", "x") << false;
        QTest::newRow("id not a number") << head + entry("abc", "x") + tail << false;
        QTest::newRow("id with junk") << head + entry("314x", "x") + tail << false;
        QTest::newRow("id overflows") << head + entry("99999999999", "x") + tail << false;
        QTest::newRow("id missing") << head + "<string value=\"x\"/>" + tail << false;
        QTest::newRow("value missing") << head + "<string id=\"314\"/>" + tail << false;
        QTest::newRow("control id not a number")
            << head + "<dialog id=\"1\"><control id=\"x\" value=\"a\"/></dialog>" + tail << false;
        QTest::newRow("LANGID not a number") << QByteArray("<resource LANGID=\"de\"/>") << false;
        QTest::newRow("longest text") << head + entry("314", QByteArray(maxText, 'a')) + tail << true;
        QTest::newRow("text too long") << head + entry("314", QByteArray(maxText + 1, 'a')) + tail << false;
        QByteArray many = head;
        // The loop runs from 0 to kMaxEntries inclusive, giving kMaxEntries + 1 entries, one over
        // the limit.
        for (std::size_t i = 0; i <= TranslationTable::kMaxEntries; ++i)
            many += entry(QByteArray::number(qulonglong(i)), "a");
        QTest::newRow("too many entries") << many + tail << false;
        QTest::newRow("file too large")
            << head + "<!--" + QByteArray(qsizetype(TranslationTable::kMaxFileBytes), '-') + "-->" + tail << false;
        // 5000 nested elements must be refused as too deep.
        const QByteArray nested = QByteArray("<a>").repeated(5000) + QByteArray("</a>").repeated(5000);
        QTest::newRow("deep nesting") << head + nested + tail << false;
        QTest::newRow("unknown encoding")
            << QByteArray("<?xml version=\"1.0\" encoding=\"X-NO-SUCH\"?><resource/>") << false;
        // Bytes that are not valid GB2312 must make the load fail rather than be decoded into
        // substitute characters.
        QTest::newRow("bytes not GB2312")
            << QByteArray("<?xml version=\"1.0\" encoding=\"GB2312\"?><resource>" + entry("1", "\xFF\xFF") + tail)
            << false;
    }

    void hostileTables() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, loads);
        const QString folder = m_scratch.filePath(QStringLiteral("hostile"));
        QVERIFY(QDir().mkpath(folder));
        WriteTable(folder, 500, bytes);
        std::string why;
        const auto table = TranslationTable::Load(Path(folder), 500, &why);
        QCOMPARE(table.has_value(), loads);
        QCOMPARE(why.empty(), loads);
        // Every row that loads defines only id 314, which this lookup reads as StrNext.
        if (loads) QVERIFY(!table->Strings().at(StrNext).empty());
    }

    // A broken table for a language leaves the program as it was.
    void hostileTableIsNotApplied() {
        QVERIFY(ApplyLanguage(7, true).ok);
        const QString folder = m_scratch.filePath(QStringLiteral("broken"));
        QVERIFY(QDir().mkpath(folder));
        // Table 149, loaded below for command 12 (French), has an id that is not a number, so it
        // fails to load.
        WriteTable(folder, 149,
                   R"(<?xml version="1.0"?><resource><string id="314" value="Suivant"/>)"
                   R"(<string id="x" value="y"/></resource>)");
        qputenv("QUARRA_LANG_DIR", folder.toUtf8());
        // The broken table is not applied: the texts and saved choice stay German, and only the
        // reported code becomes FR, as in missingTable.
        QVERIFY(!ApplyLanguage(12, true).ok);
        QCOMPARE(UiText(StrNext), QStringLiteral("Weiter >"));
        QCOMPARE(CurrentLanguageCode(), QStringLiteral("FR"));
        QCOMPARE(UserSettings().value(QStringLiteral("nSelectLang")).toInt(), 7);
    }
};

// The tests need no windows, so a GUI-less application object is enough.
QTEST_GUILESS_MAIN(LanguageTest)
#include "LanguageTest.moc"
