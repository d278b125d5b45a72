#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quarra::cli {

// UTF-8 of a name as found on the medium; what is no character becomes U+FFFD.
std::string Utf8(std::u16string_view text);
// UTF-16 of text typed on the command line; a byte that starts no character becomes U+FFFD.
std::u16string Utf16(std::string_view utf8);
// "1.5 MB": repeated division by 1024 with B, KB, MB, GB, TB.
std::string SizeText(uint64_t bytes);
// "1 file", "2 files".
std::string CountText(uint64_t n, const char* singular, const char* plural);
// "%02d:%02d:%02d"
std::string DurationText(double seconds);
// FILETIME as "2024-05-01T12:30:00" (no time zone: the medium's clock), empty for 0.
std::string FileTimeText(uint64_t fileTime);
// A JSON string literal with every control character escaped.
std::string JsonString(std::string_view utf8);
// Escapes control characters for a terminal line.
std::string Printable(std::string_view utf8);

}  // namespace quarra::cli
