/*
 * Compiles user name masks and extension lists into boost wide-regex expressions that must match a
 * whole name. UTF-16 input is widened with surrogate pairs joined, and wildcards become runs of
 * the characters allowed in names. ASCII characters other than letters and digits are written as
 * hex escapes. A pattern that fails to compile leaves the mask invalid, and an invalid mask
 * matches nothing.
 */
#include "scanflow/FileNameMask.h"

#include <cstdio>

namespace quarra {

namespace {

// Any run of characters that can stand in a file name, and exactly one of them.
const wchar_t* const AnyRun = LR"([^/\x2A\x3F:"<>|]*)";
const wchar_t* const AnyOne = LR"([^/\x2A\x3F:"<>|]{1})";

// A valid surrogate pair becomes one code point: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) +
// 0x200 = 0x1F600. A lone surrogate is copied unchanged.
std::wstring Wide(std::u16string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00)));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    }
    return out;
}

// Wildcards become their runs; every other character but a letter or digit is written as its
// code, so that brackets, dots, backslashes and the like in a name are only themselves.
std::wstring Expression(const std::wstring& text) {
    std::wstring out;
    for (const wchar_t c : text) {
        if (c == L'*') {
            out += AnyRun;
        } else if (c == L'?') {
            out += AnyOne;
        } else if (c < 0x80 && !std::iswalnum(static_cast<wint_t>(c))) {
            wchar_t code[8];
            std::swprintf(code, 8, L"\\x%02X", static_cast<unsigned>(c));
            out += code;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool Compile(const std::wstring& pattern, bool caseSensitive, boost::wregex& expression) {
    try {
        // Perl syntax, and case is ignored unless caseSensitive; a compile error is caught and
        // reported as false.
        expression.assign(pattern, caseSensitive ? boost::regex::perl : boost::regex::perl | boost::regex::icase);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool FullMatch(bool valid, const boost::wregex& expression, std::u16string_view name) {
    if (!valid) return false;
    try {
        // regex_match requires the whole name to match, not a part of it.
        return boost::regex_match(Wide(name), expression);
    } catch (const std::exception&) {
        return false;  // an expression too complex for the name counts as no match
    }
}

std::u16string_view NameOf(const IFileProperties& p) {
    // A null name is matched as the empty string.
    return p.GetName() ? std::u16string_view(p.GetName(), p.GetNameLength()) : std::u16string_view();
}

}  // namespace

FileNameMask::FileNameMask(std::u16string_view mask, bool caseSensitive, bool wholeName, int trailingMode)
    : m_caseSensitive(caseSensitive) {
    std::wstring text = Wide(mask);
    // "photo" becomes "*photo*". A mask starting with "?" gets no leading "*", so "?abc" becomes
    // "?abc*". An empty mask becomes "**", which the next step collapses to "*".
    if (text.find(L'*') == std::wstring::npos && !wholeName) {
        if (text.empty() || text.front() != L'?') text.insert(text.begin(), L'*');
        text.push_back(L'*');
    }
    static const boost::wregex runs(LR"((\*+\?+)|(\?+\*+)|(\*+))");
    // Mixed or repeated wildcard runs collapse to one "*": "a*?b" and "a**b" both become "a*b".
    text = boost::regex_replace(text, runs, L"*");
    // Any mode other than 1 applies the no-dot rule: in mode 2, "a?c?" becomes "a?c*" while "x.t?"
    // stays.
    if (!text.empty() && text.back() == L'?' && (trailingMode == 1 || text.find(L'.') == std::wstring::npos))
        text.back() = L'*';
    m_pattern = Expression(text);
    m_valid = Compile(m_pattern, m_caseSensitive, m_expression);
}

bool FileNameMask::MatchesName(std::u16string_view name) const { return FullMatch(m_valid, m_expression, name); }

bool FileNameMask::Matches(const IFileProperties& properties) const {
    return (properties.GetValidMask() & ValidName) && MatchesName(NameOf(properties));
}

FileTypeMask::FileTypeMask(std::u16string_view extensions) {
    std::wstring list = Wide(extensions);
    // An empty list matches any name.
    if (list.empty()) list = L"*";
    // Each extension must end the name: (*.jpg$)|(*.jpeg$).
    size_t start = 0;
    // The <= also yields the piece after a trailing ";", so ".jpg;" adds an alternative "*"
    // followed by $, which matches any name.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(L';', start), list.size());
        if (!m_pattern.empty()) m_pattern += L"|";
        // ".jpg" becomes "(" plus the expression for "*.jpg" plus "$)". The "$" is added after
        // escaping, so it stays an anchor.
        m_pattern += L"(" + Expression(L"*" + list.substr(start, end - start)) + L"$)";
        start = end + 1;
    }
    // Extension matching always ignores case.
    m_valid = Compile(m_pattern, false, m_expression);
}

bool FileTypeMask::MatchesName(std::u16string_view name) const { return FullMatch(m_valid, m_expression, name); }

bool FileTypeMask::Matches(const IFileProperties& properties) const {
    return (properties.GetValidMask() & ValidName) && MatchesName(NameOf(properties));
}

// Only these seven characters are refused; "*", "?" and the empty mask pass.
bool IsValidNameMask(std::u16string_view mask) {
    for (const char16_t c : mask) {
        if (c == u'\\' || c == u'/' || c == u':' || c == u'"' || c == u'<' || c == u'>' || c == u'|') return false;
    }
    return true;
}

}  // namespace quarra
