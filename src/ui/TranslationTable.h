#pragma once
#include <QString>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quarra {

struct TranslatedDialog {
    int id = 0;
    std::u16string caption;
    std::map<int, std::u16string> controls;  // control id -> text
};

struct TranslatedMenu {
    int id = 0;
    std::map<int, std::u16string> items;  // command id -> text
};

// One language table `<number>.xml`: a `resource` root (CompactMode, Language, LANGID) holding
// `string` (id, value), `dialog` (id, caption) with `control` (id, value), and `menu` (id) with
// `menuitem` (id, value). Tables are read whole and bounded, since anyone can drop a file there.
class TranslationTable {
public:
    static constexpr std::size_t kMaxFileBytes = 1 << 20;
    static constexpr std::size_t kMaxEntries = 20000;
    static constexpr std::size_t kMaxTextUnits = 4096;

    // Fails (with the reason in `why`) on a missing, unreadable or malformed file.
    static std::optional<TranslationTable> Load(const std::filesystem::path& folder, int number,
                                                std::string* why = nullptr);
    static std::optional<TranslationTable> FromBytes(std::string_view bytes, std::string* why = nullptr);

    const std::u16string& Language() const { return m_language; }
    int LangId() const { return m_langId; }
    int CompactMode() const { return m_compactMode; }
    const std::unordered_map<int, std::u16string>& Strings() const { return m_strings; }
    const std::vector<TranslatedDialog>& Dialogs() const { return m_dialogs; }
    const std::vector<TranslatedMenu>& Menus() const { return m_menus; }

private:
    friend class TranslationReader;
    std::u16string m_language;
    int m_langId = 0;
    int m_compactMode = 0;
    std::unordered_map<int, std::u16string> m_strings;
    std::vector<TranslatedDialog> m_dialogs;
    std::vector<TranslatedMenu> m_menus;
};

// The folder of the tables: $QUARRA_LANG_DIR, else the installed share/quarra-photo/lang beside
// the program, else the source folder (running from the build tree).
std::filesystem::path TranslationDirectory();

// The bytes of an XML document as UTF-8: converted with iconv when the declaration names another
// encoding. Empty optional when the encoding is unknown or the bytes do not fit it.
std::optional<std::string> XmlAsUtf8(std::string_view bytes, std::string* why = nullptr);

}  // namespace quarra
