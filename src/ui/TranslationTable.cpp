/*
 * Loads a translation table from a numbered XML file. Load reads at most one byte past the size
 * cap, FromBytes rejects oversized input, XmlAsUtf8 converts a declared non-UTF-8 encoding through
 * iconv, tinyxml2 parses the result and TranslationReader walks it into a TranslationTable. Every
 * failure returns an empty optional and, when the caller passes a why string, a sentence saying
 * what went wrong. TranslationDirectory picks the folder to load from.
 */
#include "ui/TranslationTable.h"

#include <iconv.h>
#include <tinyxml2.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>

#include "ui/Watchdog.h"

#ifndef QUARRA_LANG_SOURCE_DIR
// Used when the build names no folder; a relative path is resolved against the working directory.
#define QUARRA_LANG_SOURCE_DIR "lang"
#endif

namespace quarra {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
// The encoding declaration is looked for only in the first 256 bytes. A declaration that ends
// later is treated as absent, so the bytes are taken as UTF-8.
constexpr std::size_t kMaxDeclarationBytes = 256;
// GB2312 and the like take at most 2 bytes for a character that UTF-8 writes in 3; 4 is ample.
constexpr std::size_t kUtf8GrowthLimit = 4;

void SetWhy(std::string* why, std::string text) {
    // why may be null, in which case failures carry no reason.
    if (why) *why = std::move(text);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Only ASCII letters are folded, which is enough for encoding names.
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The encoding named in `<?xml ... encoding="..."?>`, empty when there is none.
std::string DeclaredEncoding(std::string_view bytes) {
    // A leading byte-order mark is skipped before looking for the declaration.
    if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) bytes.remove_prefix(kUtf8Bom.size());
    if (bytes.substr(0, 5) != "<?xml") return {};
    const std::string_view head = bytes.substr(0, kMaxDeclarationBytes);
    const std::size_t end = head.find("?>");
    if (end == std::string_view::npos) return {};
    const std::string_view declaration = head.substr(0, end);
    std::size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return {};
    at += std::strlen("encoding");
    // Spaces, tabs and equals signs between the word and its quote are skipped in any mix, so
    // encoding = 'GB2312' yields GB2312.
    while (at < declaration.size() && (declaration[at] == ' ' || declaration[at] == '=' || declaration[at] == '\t'))
        ++at;
    // Either quote may open the value, and the same one must close it; otherwise no encoding is
    // reported.
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    const char quote = declaration[at++];
    const std::size_t close = declaration.find(quote, at);
    if (close == std::string_view::npos) return {};
    return std::string(declaration.substr(at, close - at));
}

// Deleter for the unique_ptr below, so the converter is closed on every return path once it has
// been opened.
struct IconvCloser {
    void operator()(void* handle) const { iconv_close(static_cast<iconv_t>(handle)); }
};

std::optional<std::string> ConvertToUtf8(std::string_view bytes, const std::string& encoding, std::string* why) {
    iconv_t opened = iconv_open("UTF-8", encoding.c_str());
    if (opened == reinterpret_cast<iconv_t>(-1)) {
        SetWhy(why, "no converter from encoding " + encoding);
        return std::nullopt;
    }
    std::unique_ptr<void, IconvCloser> handle(opened);
    // iconv takes non-const input pointers, so the bytes are copied first.
    std::string input(bytes);
    // Room for four output bytes per input byte, plus 16: 1000 input bytes get a 4016-byte buffer.
    std::string output(input.size() * kUtf8GrowthLimit + 16, '\0');
    char* in = input.data();
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    if (iconv(opened, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1) ||
        iconv(opened, nullptr, nullptr, &out, &outLeft) == static_cast<std::size_t>(-1)) {
        SetWhy(why, std::string("bytes do not fit encoding ") + encoding + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // The output is cut down to the bytes actually written.
    output.resize(output.size() - outLeft);
    return output;
}

std::optional<int> ParseNumber(const char* text) {
    // Null and empty text are not numbers.
    if (!text || !*text) return std::nullopt;
    const char* end = text + std::strlen(text);
    int value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole text must be digits. from_chars takes no leading spaces or plus sign, so " 7",
    // "+7" and "7a" all fail, as does a value outside the range of int.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

}  // namespace

// Walks a parsed document into a table, stopping at the first malformed entry.
class TranslationReader {
public:
    explicit TranslationReader(std::string* why) : m_why(why) {}

    std::optional<TranslationTable> Read(const tinyxml2::XMLElement* root) {
        // Any failure below aborts the whole table; nothing partial is returned.
        if (!root || std::strcmp(root->Name(), "resource") != 0) return Fail("root element is not resource");
        TranslationTable table;
        // Language, LANGID and CompactMode are optional; absent ones keep the table's defaults.
        if (const char* language = root->Attribute("Language")) {
            std::optional<std::u16string> text = Text(language);
            if (!text) return std::nullopt;
            table.m_language = std::move(*text);
        }
        if (!OptionalNumber(root, "LANGID", table.m_langId) ||
            !OptionalNumber(root, "CompactMode", table.m_compactMode))
            return std::nullopt;
        for (const auto* child = root->FirstChildElement(); child; child = child->NextSiblingElement()) {
            const std::string_view name = child->Name();
            bool ok = true;
            if (name == "string")
                ok = ReadEntry(child, table.m_strings);
            else if (name == "dialog")
                ok = ReadDialog(child, table);
            else if (name == "menu")
                ok = ReadMenu(child, table);
            // Elements with other names leave ok true and are skipped. The first false ends the
            // read.
            if (!ok) return std::nullopt;
        }
        return table;
    }

private:
    // Returns nullopt_t, which converts to an empty optional of any type, so callers can return it
    // directly.
    std::nullopt_t Fail(std::string text) {
        SetWhy(m_why, std::move(text));
        return std::nullopt;
    }

    std::optional<std::u16string> Text(const char* utf8) {
        // A missing attribute returns empty without a reason, so callers can tell it apart from
        // text that is too long.
        if (!utf8) return std::nullopt;
        std::u16string text = QString::fromUtf8(utf8).toStdU16String();
        // The limit counts UTF-16 units after conversion, not UTF-8 bytes.
        if (text.size() > TranslationTable::kMaxTextUnits) {
            Fail("text longer than " + std::to_string(TranslationTable::kMaxTextUnits) + " characters");
            return std::nullopt;
        }
        return text;
    }

    bool OptionalNumber(const tinyxml2::XMLElement* element, const char* name, int& value) {
        const char* text = element->Attribute(name);
        // An absent attribute is accepted and leaves value as it was.
        if (!text) return true;
        const std::optional<int> number = ParseNumber(text);
        if (!number) {
            Fail(std::string("attribute ") + name + " is not a number: " + text);
            return false;
        }
        value = *number;
        return true;
    }

    std::optional<int> Id(const tinyxml2::XMLElement* element) {
        const std::optional<int> id = ParseNumber(element->Attribute("id"));
        if (!id) Fail(std::string("element ") + element->Name() + " without a numeric id");
        return id;
    }

    bool Count() {
        // One count is shared by strings, dialogs, menus and every control and menu item inside
        // them, so nested entries use up the same limit. The first entry past kMaxEntries fails.
        if (++m_entries <= TranslationTable::kMaxEntries) return true;
        Fail("more than " + std::to_string(TranslationTable::kMaxEntries) + " entries");
        return false;
    }

    template <typename Map>
    bool ReadEntry(const tinyxml2::XMLElement* element, Map& into) {
        const std::optional<int> id = Id(element);
        if (!id || !Count()) return false;
        std::optional<std::u16string> value = Text(element->Attribute("value"));
        if (!value) {
            if (element->Attribute("value")) return false;  // too long
            Fail("element " + std::string(element->Name()) + " " + std::to_string(*id) + " without a value");
            return false;
        }
        // A repeated id replaces the earlier value.
        into[*id] = std::move(*value);
        return true;
    }

    bool ReadDialog(const tinyxml2::XMLElement* element, TranslationTable& table) {
        const std::optional<int> id = Id(element);
        if (!id || !Count()) return false;
        TranslatedDialog dialog;
        dialog.id = *id;
        if (element->Attribute("caption")) {
            std::optional<std::u16string> caption = Text(element->Attribute("caption"));
            if (!caption) return false;
            dialog.caption = std::move(*caption);
        }
        // Only control children are read; other child elements are ignored.
        for (const auto* control = element->FirstChildElement("control"); control;
             control = control->NextSiblingElement("control")) {
            if (!ReadEntry(control, dialog.controls)) return false;
        }
        // Dialogs, like menus, are appended, so repeated ids are kept side by side.
        table.m_dialogs.push_back(std::move(dialog));
        return true;
    }

    bool ReadMenu(const tinyxml2::XMLElement* element, TranslationTable& table) {
        const std::optional<int> id = Id(element);
        if (!id || !Count()) return false;
        TranslatedMenu menu;
        menu.id = *id;
        for (const auto* item = element->FirstChildElement("menuitem"); item;
             item = item->NextSiblingElement("menuitem")) {
            if (!ReadEntry(item, menu.items)) return false;
        }
        table.m_menus.push_back(std::move(menu));
        return true;
    }

    std::string* m_why;
    std::size_t m_entries = 0;
};

std::optional<std::string> XmlAsUtf8(std::string_view bytes, std::string* why) {
    const std::string encoding = DeclaredEncoding(bytes);
    // With no declaration, or a UTF-8 one in any letter case, the bytes pass through unchanged.
    if (encoding.empty() || EqualsNoCase(encoding, "UTF-8") || EqualsNoCase(encoding, "UTF8"))
        return std::string(bytes);
    return ConvertToUtf8(bytes, encoding, why);
}

std::optional<TranslationTable> TranslationTable::FromBytes(std::string_view bytes, std::string* why) {
    // Checked before any conversion, so the cap applies to the file's own bytes.
    if (bytes.size() > kMaxFileBytes) {
        SetWhy(why, "table larger than " + std::to_string(kMaxFileBytes) + " bytes");
        return std::nullopt;
    }
    const std::optional<std::string> utf8 = XmlAsUtf8(bytes, why);
    if (!utf8) return std::nullopt;
    tinyxml2::XMLDocument document;
    if (document.Parse(utf8->data(), utf8->size()) != tinyxml2::XML_SUCCESS) {
        SetWhy(why, std::string("malformed XML: ") + document.ErrorStr());
        return std::nullopt;
    }
    return TranslationReader(why).Read(document.RootElement());
}

std::optional<TranslationTable> TranslationTable::Load(const std::filesystem::path& folder, int number,
                                                       std::string* why) {
    // For example, table 7 is read from "7.xml" in the folder.
    const std::filesystem::path file = folder / (std::to_string(number) + ".xml");
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        SetWhy(why, "no table " + file.string());
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    // One byte more than the cap is read, so an oversized file is reported as too large by
    // FromBytes instead of being cut short.
    std::string bytes(kMaxFileBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets eof and fail together. Only a bad stream, or a failure
    // without eof, counts as a read error.
    if (in.bad() || (!in && !in.eof())) {
        SetWhy(why, "cannot read " + file.string());
        return std::nullopt;
    }
    // Trimmed to the bytes actually read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return FromBytes(bytes, why);
}

std::filesystem::path TranslationDirectory() {
    const QString fromEnvironment = qEnvironmentVariable("QUARRA_LANG_DIR");
    // A non-empty QUARRA_LANG_DIR wins without being checked.
    if (!fromEnvironment.isEmpty()) return fromEnvironment.toStdString();
    // From the executable itself: the watchdog role reads texts before any QApplication exists.
    const std::filesystem::path program = OwnExecutablePath();
    if (!program.empty()) {
        const std::filesystem::path installed =
            (program.parent_path() / ".." / "share" / "quarra-photo" / "lang").lexically_normal();
        std::error_code error;
        if (std::filesystem::is_directory(installed, error)) return installed;
    }
    // Otherwise the build-time folder is used.
    return QUARRA_LANG_SOURCE_DIR;
}

}  // namespace quarra
