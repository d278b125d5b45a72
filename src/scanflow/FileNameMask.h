#pragma once
#include <boost/regex.hpp>
#include <string>
#include <string_view>

#include "model/IFileProperties.h"

namespace quarra {

// A user's file-name mask ("IMG_*.JPG", "photo", "a?c") compiled to an expression that must match
// the whole name. "*" stands for any run of characters, "?" for exactly one; every other
// character, a regular expression's own included, stands for itself.
class FileNameMask {
public:
    // wholeName off: a mask without "*" matches names that contain it. trailingMode 1 turns a
    // final "?" into "*"; mode 2 does so only in a mask without ".".
    FileNameMask(std::u16string_view mask, bool caseSensitive, bool wholeName, int trailingMode);

    bool Matches(const IFileProperties& properties) const;
    bool MatchesName(std::u16string_view name) const;
    // The expression built from the mask.
    const std::wstring& Pattern() const { return m_pattern; }

private:
    std::wstring m_pattern;
    bool m_caseSensitive;
    bool m_valid = false;
    boost::wregex m_expression;
};

// A type's extension list (".jpg;.jpeg", "*" for any) as a condition on names, in any case.
class FileTypeMask {
public:
    explicit FileTypeMask(std::u16string_view extensions);

    bool Matches(const IFileProperties& properties) const;
    bool MatchesName(std::u16string_view name) const;
    const std::wstring& Pattern() const { return m_pattern; }

private:
    std::wstring m_pattern;
    bool m_valid = false;
    boost::wregex m_expression;
};

// Whether a mask holds none of \ / : " < > | (an empty one counts as "*").
bool IsValidNameMask(std::u16string_view mask);

}  // namespace quarra
