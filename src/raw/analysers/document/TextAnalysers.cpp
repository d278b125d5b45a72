// PDF, RTF and HTML: text formats whose end is found by looking at the text itself.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "raw/RAWSearchController.h"
#include "raw/analysers/document/DocumentAnalysers.h"
#include "raw/analysers/document/DocumentBytes.h"

namespace quarra {
namespace {

using document::MaxSize;

constexpr uint64_t OneMiB = 1048576;
// How far a page is searched for its closing tag.
constexpr uint64_t HtmlSearchDistance = 8 * OneMiB;

// Whether text starts at the front of bytes (which may be shorter than text).
bool Matches(std::span<const uint8_t> bytes, const char* text, size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

bool MatchesNoCase(const uint8_t* p, const char* text, size_t length) {
    return strncasecmp(reinterpret_cast<const char*>(p), text, length) == 0;
}

}  // namespace

int FilePDFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!document::StartsWith(s, "%PDF-", 5)) return 0;
    info.typeId = m_typeId;
    return 1;
}

namespace {

bool IsPdfSpace(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == '\f' || c == 0; }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Where the "startxref" in front of the end mark at mark points, when it points at a cross-reference
// section ("xref") or stream ("N G obj") at or after from. A mark that fails this closes no revision.
bool StartXrefPointsBack(CRawByteReader& reader, uint64_t mark, uint64_t from) {
    constexpr uint64_t Reach = 48;  // "startxref", an offset of up to 20 digits, line ends
    const uint64_t back = std::min(mark, Reach);
    const uint8_t* tail = reader.At(mark - back, static_cast<size_t>(back));
    if (!tail || back < 11) return false;
    // The offset: digits just before the mark (line ends between), "startxref" before them.
    size_t i = static_cast<size_t>(back);
    while (i > 0 && IsPdfSpace(tail[i - 1])) --i;
    const size_t digitsEnd = i;
    while (i > 0 && IsDigit(tail[i - 1])) --i;
    if (i == digitsEnd || digitsEnd - i > 19) return false;
    uint64_t offset = 0;
    for (size_t d = i; d < digitsEnd; ++d) offset = offset * 10 + (tail[d] - '0');
    while (i > 0 && IsPdfSpace(tail[i - 1])) --i;
    if (i < 9 || std::memcmp(tail + i - 9, "startxref", 9) != 0) return false;
    if (offset < from || offset >= mark - back + i - 9) return false;
    const uint8_t* target = reader.At(offset, 32);
    if (!target) return false;
    size_t t = 0;
    while (t < 4 && IsPdfSpace(target[t])) ++t;  // some writers point at the line end before it
    if (std::memcmp(target + t, "xref", 4) == 0) return true;
    // "N G obj"
    size_t digits = 0;
    while (t < 24 && IsDigit(target[t])) ++t, ++digits;
    if (digits == 0 || target[t] != ' ') return false;
    ++t;
    digits = 0;
    while (t < 28 && IsDigit(target[t])) ++t, ++digits;
    return digits > 0 && t + 4 <= 32 && std::memcmp(target + t, " obj", 4) == 0;
}

// A line end after an end mark: CR LF, CR or LF.
uint64_t SkipLineEnd(CRawByteReader& reader, uint64_t pos) {
    const auto c = reader.U8(pos);
    if (c == '\r') return reader.U8(pos + 1) == '\n' ? pos + 2 : pos + 1;
    return c == '\n' ? pos + 1 : pos;
}

// Whether what follows a revision's end looks like another revision: an object, a cross-reference
// section or a comment, after at most a few blank bytes.
bool RevisionFollows(CRawByteReader& reader, uint64_t pos) {
    const uint8_t* p = reader.At(pos, 8);
    if (!p) return false;
    size_t i = 0;
    while (i < 4 && IsPdfSpace(p[i]) && p[i] != 0) ++i;
    return IsDigit(p[i]) || p[i] == '%' || std::memcmp(p + i, "xref", 4) == 0;
}

}  // namespace

// The file ends after the end mark of its last revision: each revision's "%%EOF" must follow a
// "startxref" that points back into that revision, and a further revision must follow at once.
int FilePDFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(MaxSize());
    if (!reader.At(0, 5)) return 0;
    int typeId = DocumentTypePDF;
    std::optional<uint64_t> end;
    uint64_t pos = 5;
    while (pos < reader.Limit()) {
        std::span<const uint8_t> bytes = reader.Window(pos);
        if (bytes.empty()) break;
        const void* mark = std::memchr(bytes.data(), '%', bytes.size());
        if (!mark) {
            pos += bytes.size();
            continue;
        }
        pos += static_cast<uint64_t>(static_cast<const uint8_t*>(mark) - bytes.data());
        bytes = reader.Window(pos);
        if (Matches(bytes, "%!PS-Adobe", 10)) typeId = DocumentTypeAI;
        if (Matches(bytes, "%%EOF", 5) && StartXrefPointsBack(reader, pos, end.value_or(0))) {
            end = SkipLineEnd(reader, pos + 5);
            if (!RevisionFollows(reader, *end)) break;
            pos = *end;
            continue;
        }
        if (Matches(bytes, "%PDF-", 5)) {  // the next file starts here
            if (!end) end = pos;
            break;
        }
        pos += 1;
    }
    info.typeId = typeId;
    if (!end) return 0;  // no revision closes: the size stays unknown
    info.size = document::ClampWalk(*end, reader);
    return 1;
}

int FileRTFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!document::StartsWith(s, "{\\rtf", 5)) return 0;
    info.typeId = m_typeId;
    return 1;
}

namespace {

// The bytes that "\binN" at p (the backslash) hides from the brace count, and the length of the control
// word with its delimiting space; nothing when p holds no "\bin" control word.
std::optional<std::pair<uint64_t, uint64_t>> RtfBinary(const uint8_t* p, size_t available) {
    if (available < 5 || std::memcmp(p, "\\bin", 4) != 0 || !IsDigit(p[4])) return std::nullopt;
    uint64_t count = 0;
    size_t i = 4;
    for (; i < available && IsDigit(p[i]); ++i) {
        if (i > 14) return std::nullopt;
        count = count * 10 + (p[i] - '0');
    }
    if (i < available && p[i] == ' ') ++i;
    return std::make_pair(uint64_t{i}, count);
}

}  // namespace

// The file ends at the brace that closes the outermost group and the line end after it; escaped braces
// and backslashes, and the raw bytes of "\binN", are not counted.
int FileRTFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(MaxSize());
    if (!reader.At(0)) return 0;
    uint64_t depth = 1;  // the brace at 0
    uint64_t pos = 5;
    bool closed = false;
    while (!closed && pos < reader.Limit()) {
        const std::span<const uint8_t> bytes = reader.Window(pos);
        if (bytes.empty()) break;
        size_t i = 0;
        bool stop = false;
        for (; i < bytes.size(); ++i) {
            const uint8_t c = bytes[i];
            if (c == '\\') {
                // A control symbol or word: read it whole (it may cross the loaded window).
                const uint64_t at = pos + i;
                const std::span<const uint8_t> word = reader.Window(at);
                const size_t available = std::min<size_t>(word.size(), 24);
                if (available < 2) {
                    stop = true;
                    break;
                }
                if (const auto binary = RtfBinary(word.data(), available)) {
                    pos = at + binary->first + binary->second;
                    i = 0;
                    break;
                }
                pos = at + 2;  // the backslash and the escaped or first word character
                i = 0;
                break;
            }
            if (c == 0) {
                stop = true;
                break;
            }
            if (c == '{') ++depth;
            if (c == '}' && --depth == 0) {
                closed = true;
                ++i;
                break;
            }
        }
        if (i > 0 || closed) pos += i;
        if (stop) break;
    }
    if (closed) pos = SkipLineEnd(reader, pos);
    if (pos >= reader.Limit()) pos = reader.Limit();
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

namespace {

constexpr size_t HtmlTagScanEnd = 504;  // last offset of the first sector where "<HTML" is looked for

// "<html" as a whole tag name: "<html>", or followed by its attributes.
bool HtmlTagAt(const uint8_t* p) {
    return MatchesNoCase(p, "<HTML", 5) && (p[5] == '>' || p[5] == ' ' || p[5] == '\t' || p[5] == '\r' || p[5] == '\n');
}

bool NarrowHtmlHeader(const uint8_t* sector) {
    const size_t lead = sector[0] == 0xEF && sector[1] == 0xBB && sector[2] == 0xBF ? 3 : 0;  // UTF-8 byte-order mark
    const uint8_t* s = sector + lead;
    if (MatchesNoCase(s, "<!DOCTYPE HTML", 14) || HtmlTagAt(s)) return true;
    // A comment, an XML declaration or another doctype first: the tag must follow in the sector.
    if (s[0] != '<' || (s[1] != '!' && s[1] != '?')) return false;
    for (size_t o = lead; o <= HtmlTagScanEnd; ++o)
        if (HtmlTagAt(sector + o)) return true;
    return false;
}

bool IsHtmlSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// UTF-16 little-endian text at p equals ASCII text, ignoring case.
bool WideMatchesNoCase(const uint8_t* p, const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint16_t c = Le16Unchecked(p + 2 * i);
        const auto lower = [](uint16_t x) { return x >= 'A' && x <= 'Z' ? uint16_t(x + 32) : x; };
        if (lower(c) != lower(static_cast<uint8_t>(text[i]))) return false;
    }
    return true;
}

}  // namespace

int FileHTMAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!NarrowHtmlHeader(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

// The file ends after "</html>" (any case, blanks allowed before the ">") and the blank text behind it.
int FileHTMAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(std::min(HtmlSearchDistance, MaxSize()));
    static constexpr uint8_t open[2] = {'<', '/'};
    std::optional<uint64_t> tagEnd;
    document::FindForward(reader, 0, reader.Limit(), open, 2, [&](uint64_t at) {
        const uint8_t* p = reader.At(at, 16);
        if (!p || !MatchesNoCase(p + 2, "HTML", 4)) return false;
        size_t i = 6;
        while (i < 15 && IsHtmlSpace(p[i])) ++i;
        if (p[i] != '>') return false;
        tagEnd = at + i + 1;
        return true;
    });
    if (!tagEnd) return 0;  // no closing tag: the size stays unknown
    uint64_t pos = *tagEnd;
    while (pos < reader.Limit()) {
        const auto c = reader.U8(pos);
        if (!c || !IsHtmlSpace(*c)) break;
        ++pos;
    }
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

int FileUnicodeHTMAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    static constexpr uint8_t lead[4] = {0xFF, 0xFE, 0x3C, 0x00};
    if (std::memcmp(s, lead, sizeof lead) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileUnicodeHTMAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    const uint8_t* head = reader.At(0, SectorSize);
    if (!head) return 0;
    if (!WideMatchesNoCase(head + 2, "<HTML>", 6) && Le16Unchecked(head + 4) != '!') return 0;
    bool tag = false;
    for (size_t o = 2; o <= 498 && !tag; o += 2) tag = WideMatchesNoCase(head + o, "<HTML>", 6);
    if (!tag) return 0;

    const uint64_t bound = std::min(OneMiB, MaxSize());
    uint64_t pos = 14;
    while (pos <= bound) {
        const uint8_t* p = reader.At(pos, 14);
        if (!p) {
            // Near the device end only a single character may remain.
            p = reader.At(pos, 2);
            if (!p) return 0;
        } else if (WideMatchesNoCase(p, "</HTML>", 7)) {
            pos += 16;  // the tag and one further character
            break;
        }
        const uint16_t c = Le16Unchecked(p);
        if (c == 0xFFFF || c == 0xFEFF || c == 0) break;
        pos += 2;
    }
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

}  // namespace quarra
