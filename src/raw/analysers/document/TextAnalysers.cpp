// PDF, RTF and HTML: text formats whose end is found by looking at the text itself.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "raw/RAWSearchController.h"
#include "raw/analysers/document/DocumentAnalysers.h"
#include "raw/analysers/document/DocumentBytes.h"

namespace quarra {
namespace {

using document::MaxSize;

constexpr uint64_t OneMiB = 1048576;

// Whether text starts at the front of bytes (which may be shorter than text).
bool Matches(std::span<const uint8_t> bytes, const char* text, size_t length) {
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

bool MatchesNoCase(const uint8_t* p, const char* text, size_t length) {
    return strncasecmp(reinterpret_cast<const char*>(p), text, length) == 0;
}

// A byte that may follow an end-of-file mark when another revision comes after it.
bool RevisionTextByte(std::span<const uint8_t> bytes, size_t at) {
    if (at >= bytes.size()) return false;
    const uint8_t c = bytes[at];
    return (c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n';
}

}  // namespace

int FilePDFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!document::StartsWith(s, "%PDF-", 5)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FilePDFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    int typeId = DocumentTypePDF;
    const uint64_t bound = MaxSize();
    uint64_t pos = 4;
    while (pos <= bound) {
        std::span<const uint8_t> bytes = reader.Window(pos);
        if (bytes.empty()) return 0;
        // Only a '%' can start a mark: skip to the next one.
        const size_t span = static_cast<size_t>(std::min<uint64_t>(bytes.size(), bound - pos + 1));
        const void* mark = std::memchr(bytes.data(), '%', span);
        if (!mark) {
            pos += span;
            continue;
        }
        pos += static_cast<uint64_t>(static_cast<const uint8_t*>(mark) - bytes.data());
        bytes = reader.Window(pos);
        if (Matches(bytes, "%!PS-Adobe", 10)) typeId = DocumentTypeAI;
        if (Matches(bytes, "%%EOF", 5)) {
            pos += typeId == DocumentTypeAI ? 7 : 6;
            // Printable text right behind the mark: an incremental update follows.
            if (RevisionTextByte(bytes, 5) && RevisionTextByte(bytes, 6) && RevisionTextByte(bytes, 7)) continue;
            break;
        }
        if (Matches(bytes, "%PDF-", 5)) break;  // the next file starts here
        pos += 1;
    }
    info.typeId = typeId;
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

int FileRTFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!document::StartsWith(s, "{\\rtf", 5)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileRTFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    if (!reader.At(0)) return 0;
    const uint64_t bound = MaxSize();
    uint64_t depth = 1;  // the brace at 0
    uint64_t pos = 5;
    for (bool done = false; !done && pos <= bound;) {
        const std::span<const uint8_t> bytes = reader.Window(pos);
        if (bytes.empty()) break;
        const size_t span = static_cast<size_t>(std::min<uint64_t>(bytes.size(), bound - pos + 1));
        size_t i = 0;
        for (; i < span; ++i) {
            const uint8_t c = bytes[i];
            if (c == 0) {
                done = true;
                break;
            }
            if (c == '{') ++depth;
            if (c == '}' && --depth == 0) {
                ++i;
                done = true;
                break;
            }
        }
        pos += i;
    }
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

namespace {

constexpr size_t HtmlTagScanEnd = 504;  // last offset of the first sector where "<HTML>" is looked for

bool NarrowHtmlHeader(const uint8_t* s) {
    if (MatchesNoCase(s, "<!DOCTYPE HTML", 14) || MatchesNoCase(s, "<HTML>", 6)) return true;
    if (s[0] != '<' || s[1] != '!') return false;
    for (size_t o = 0; o <= HtmlTagScanEnd; ++o)
        if (MatchesNoCase(s + o, "<HTML>", 6)) return true;
    return false;
}

constexpr uint8_t HtmlEndTag[7] = {'<', '/', 'H', 'T', 'M', 'L', '>'};
constexpr uint8_t HtmlEndTagLower[7] = {'<', '/', 'h', 't', 'm', 'l', '>'};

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

int FileHTMAnalyser::BeginStream(CRawFileInfo& info, const uint8_t*, CRAWSearchController* controller) {
    if (!controller) return 0;
    controller->SetEndMarkerSearch(HtmlEndTag, sizeof HtmlEndTag, std::min(OneMiB, MaxSize()), info.startSector, &info,
                                   HtmlEndTagLower);
    return 1;
}

void FileHTMAnalyser::OnEndMarker(CRawFileInfo& info, uint64_t bytePosition, int reason) {
    const uint64_t start = info.startSector * SectorSize;
    if (bytePosition < start) return;
    info.size = bytePosition - start + (reason == EndMarkerFound ? sizeof HtmlEndTag : 0);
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
