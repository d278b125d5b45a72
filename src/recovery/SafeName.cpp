/*
 * Turns names from the medium, given in UTF-16, into UTF-8 names that can be created on the
 * destination. MakeSafeName replaces control characters and '/', and with Windows names also
 * reserved characters, trailing dots and spaces, and device names. It then shortens the result to
 * a byte limit while keeping the extension. NumberedName and PartialName derive variants of an
 * already safe name within a limit, and every cut goes through CharBoundary so it never splits a
 * UTF-8 sequence.
 */
#include "recovery/SafeName.h"

#include "log/LogText.h"

#include <cstdio>

namespace quarra {

namespace {

// NUL, '/', C0 controls, DEL and C1 controls (0x80 to 0x9F) count as unsafe and become '_'.
bool IsUnsafe(char32_t c) {
    return c == 0 || c == '/' || c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
}

// Largest length <= limit that does not end inside a UTF-8 sequence of text.
size_t CharBoundary(std::string_view text, size_t limit) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so backing over them lands on a lead byte:
    // "é" as C3 A9 with limit 1 gives 0.
    if (limit >= text.size()) return text.size();
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80) --limit;
    return limit;
}

// Splits at the last '.' that is not the first character: ".profile" has no extension.
size_t ExtensionStart(std::string_view name) {
    // "a.tar.gz" gives 5, so its extension is ".gz"; a name with no dot gives its own size.
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

}  // namespace

// A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 + (0x3D
// << 10) + 0x200 = 0x1F600. A lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

// With maxBytes 10, "longname.txt" keeps ".txt" and cuts its base to 6 bytes, giving "longna.txt".
std::string ShortenKeepingExtension(std::string_view name, size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    const size_t extStart = ExtensionStart(name);
    std::string_view ext = name.substr(extStart);
    // An extension that would leave no room for the name is cut with the rest.
    if (ext.size() * 2 > maxBytes) ext = {};
    const std::string_view base = name.substr(0, ext.empty() ? name.size() : extStart);
    std::string out(base.substr(0, CharBoundary(base, maxBytes - ext.size())));
    out += ext;
    return out;
}

namespace {

bool IsWindowsReserved(char16_t c) {
    return c == u'\\' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|';
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, alone or before an extension, in any case.
bool IsDeviceName(std::u16string_view name) {
    // The part before the first dot is compared after dropping trailing spaces and upper-casing
    // ASCII letters, so "con.txt" and "Lpt3 .log" both match.
    std::u16string base(name.substr(0, std::min(name.find(u'.'), name.size())));
    while (!base.empty() && base.back() == u' ') base.pop_back();
    for (char16_t& c : base) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL") return true;
    return base.size() == 4 && (base.compare(0, 3, u"COM") == 0 || base.compare(0, 3, u"LPT") == 0) &&
           base[3] >= u'1' && base[3] <= u'9';
}

void MakeWindowsSafe(std::u16string& name) {
    for (char16_t& c : name) {
        if (IsWindowsReserved(c)) c = u'_';
    }
    // Trailing dots and spaces are replaced one by one from the end: "a. ." becomes "a___".
    for (size_t i = name.size(); i > 0 && (name[i - 1] == u'.' || name[i - 1] == u' '); --i) name[i - 1] = u'_';
    // "con.txt" becomes "_con.txt".
    if (IsDeviceName(name)) name.insert(name.begin(), u'_');
}

}  // namespace

std::string MakeSafeName(std::u16string_view name, size_t maxBytes, bool windowsNames) {
    std::u16string cleaned(name);
    for (char16_t& c : cleaned) {
        if (IsUnsafe(c)) c = u'_';
    }
    if (windowsNames) MakeWindowsSafe(cleaned);
    std::string utf8 = Utf16ToUtf8(cleaned);
    // Names that would be empty, or would mean the folder itself or its parent, are replaced.
    if (utf8.empty()) return "_";
    if (utf8 == ".") return "_";
    if (utf8 == "..") return "__";
    utf8 = ShortenKeepingExtension(utf8, maxBytes);
    // Cutting may leave only dots of a long ".....x" name.
    if (utf8.find_first_not_of('.') == std::string::npos) utf8.assign(utf8.size(), '_');
    return utf8;
}

std::string NumberedName(std::string_view name, unsigned number, bool keepExtension, size_t maxBytes) {
    char suffix[16];
    // "_%03u" pads to at least three digits: 7 gives "_007", 1234 gives "_1234".
    const int n = std::snprintf(suffix, sizeof suffix, "_%03u", number);
    const size_t suffixLength = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t extStart = keepExtension ? ExtensionStart(name) : name.size();
    std::string_view base = name.substr(0, extStart);
    std::string_view ext = name.substr(extStart);
    const size_t room = maxBytes > suffixLength ? maxBytes - suffixLength : 0;
    // An extension longer than half the room is not kept apart; the number then goes after the
    // whole name, cut to fit.
    if (ext.size() > room / 2) {
        base = name;
        ext = {};
    }
    base = base.substr(0, CharBoundary(base, room - ext.size()));
    std::string out(base);
    out.append(suffix, suffixLength);
    out += ext;
    return out;
}

std::string PartialName(std::string_view name, size_t maxBytes) {
    constexpr std::string_view Mark = ".partial";
    // The name is first fitted to leave room for ".partial", which then goes before the extension:
    // "a.jpg" gives "a.partial.jpg".
    const std::string fitted = ShortenKeepingExtension(name, maxBytes > Mark.size() ? maxBytes - Mark.size() : 0);
    const size_t extStart = ExtensionStart(fitted);
    return fitted.substr(0, extStart) + std::string(Mark) + fitted.substr(extStart);
}

}  // namespace quarra
