/*
 * Formats values as text for terminal and JSON output and converts between UTF-16 names and UTF-8;
 * each function stands alone and keeps no state.
 */
#include "cli/Text.h"

#include <cstdio>
#include <ctime>

#include "recovery/SafeName.h"

namespace quarra::cli {

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// Divides by 1024 until under 1024 or at TB: 1536 gives 1.5 KB, 512 gives 512 B with no decimal,
// and 5 PB stays as 5120.0 TB.
std::string SizeText(uint64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) value /= 1024, ++unit;
    char out[32];
    std::snprintf(out, sizeof out, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return out;
}

std::string DurationText(double seconds) {
    // Negative or larger values clamp to 359999 s, printed as 99:59:59, so the hours stay two
    // digits.
    if (seconds < 0 || seconds > 359999) seconds = 359999;
    const long s = long(seconds);
    char out[48];
    std::snprintf(out, sizeof out, "%02ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return out;
}

std::string FileTimeText(uint64_t fileTime) {
    constexpr uint64_t EpochDifference = 116444736000000000ULL;  // 1601 to 1970 in 100 ns
    // Any stamp before 1970, zero included, yields empty text; the division below then drops
    // sub-second ticks.
    if (fileTime < EpochDifference) return {};
    const std::time_t t = std::time_t((fileTime - EpochDifference) / 10000000ULL);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return {};
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%S", &tm);
    return out;
}

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

std::string Printable(std::string_view utf8) {
    std::string out;
    for (unsigned char c : utf8) {
        // Control bytes and DEL become \xNN, e.g. 0x1B prints as \x1B, so a name cannot drive the
        // terminal.
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string CountText(uint64_t n, const char* singular, const char* plural) {
    return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::u16string Utf16(std::string_view utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte gives the length: 0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, anything
        // else 0 and invalid.
        const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        char32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= utf8.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        // Only the lead byte is replaced and skipped, so the next byte is tried as a fresh start.
        if (!valid || c > 0x10FFFF) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // Above the BMP a surrogate pair is written: U+1F600 gives D83D then DE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += length;
    }
    return out;
}

}  // namespace quarra::cli
