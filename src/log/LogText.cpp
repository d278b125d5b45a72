/*
 * Turns text into log lines. Wide text is converted to UTF-8, and each code point is clamped to a
 * valid one. MakeLogLine walks the bytes through NextPiece, which returns either an escape for a
 * control character or an untouched run of bytes. MakeLogLine appends pieces until the next one
 * would pass MaxLogLineText, then adds CR LF.
 */
#include "log/LogText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace quarra {

void AppendUtf8(std::string& out, char32_t c) {
    // After these two checks every input encodes to valid UTF-8.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For example, U+00E9 becomes 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

namespace {

bool IsContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Continuation bytes and invalid lead bytes count as length 1.
size_t SequenceLength(uint8_t lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// The next unit of text as it goes into the line, and the input bytes it takes.
std::string_view NextPiece(std::string_view text, size_t i, char (&scratch)[8], size_t& taken) {
    const auto c = static_cast<uint8_t>(text[i]);
    taken = 1;
    if (c < 0x20 || c == 0x7F) {
        switch (c) {
            case '\r': return "\\r";
            case '\n': return "\\n";
            case '\t': return "\\t";
            // For example, ESC (0x1B) becomes the four characters "\x1B"; with its terminator that
            // fits the 8-byte scratch.
            default: std::snprintf(scratch, sizeof scratch, "\\x%02X", c); return scratch;
        }
    }
    if (c == 0xC2 && i + 1 < text.size()) {
        const auto next = static_cast<uint8_t>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9F) {  // C1 control characters
            taken = 2;
            std::snprintf(scratch, sizeof scratch, "\\u%04X", next);
            return scratch;
        }
    }
    const size_t length = SequenceLength(c);
    // Only a complete sequence is taken as one piece, so the length cut cannot split it. Otherwise
    // the lone byte is copied as it is.
    if (length > 1 && i + length <= text.size()) {
        bool complete = true;
        for (size_t k = 1; k < length; ++k) complete = complete && IsContinuation(static_cast<uint8_t>(text[i + k]));
        if (complete) taken = length;
    }
    return text.substr(i, taken);
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // Each wchar_t is taken as one code point.
    for (wchar_t c : text) AppendUtf8(out, static_cast<uint32_t>(c));
    return out;
}

std::string MakeLogLine(std::string_view text) {
    std::string line;
    line.reserve(std::min(text.size(), MaxLogLineText) + 2);
    char scratch[8];
    for (size_t i = 0, taken = 0; i < text.size(); i += taken) {
        const std::string_view piece = NextPiece(text, i, scratch, taken);
        // Stops at the first piece that does not fit, so no escape is cut. For example, at 2044
        // bytes a 4-byte "\x1B" would reach 2048, so the line ends at 2044.
        if (line.size() + piece.size() > MaxLogLineText) break;
        line += piece;
    }
    // CR LF is added after the cap, so a whole line is at most 2048 bytes.
    line += "\r\n";
    return line;
}

}  // namespace quarra
