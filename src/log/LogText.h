#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quarra {

// Longest text of one log line; with CR LF a line takes at most 2048 bytes.
constexpr size_t MaxLogLineText = 2046;

// Appends one character as UTF-8; a surrogate or a value past U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// UTF-8 of a wide text; what is no character becomes U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// One log line: control characters escaped ("\r", "\n", "\t", "\xNN", "\u0085"), so
// that a name from a medium can neither break the line nor forge one; cut to
// MaxLogLineText bytes without splitting an escape or a UTF-8 character; CR LF appended.
std::string MakeLogLine(std::string_view text);

}  // namespace quarra
