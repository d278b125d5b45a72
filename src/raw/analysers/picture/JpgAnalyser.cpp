#include <cstring>
#include <strings.h>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"

namespace quarra {
namespace {

using picture::BoundedReader;

// The three walks differ only in how strictly they check the frame and the scan.
enum class JpegWalk { Jfif, Exif, Plain };

bool LabelIs(const uint8_t* p, const char* label) { return strncasecmp(reinterpret_cast<const char*>(p), label, 4) == 0; }

struct FrameInfo {
    bool seen = false;
    uint64_t width = 0;
    uint64_t height = 0;
};

// Walks the markers from offset 2 to the end of the start-of-scan segment; its offset, or 0 on failure.
uint64_t WalkToScanData(CRawByteReader& reader, JpegWalk walk, FrameInfo& frame) {
    uint64_t pos = 2;
    const auto first = reader.U8(pos);
    auto marker = reader.U8(pos + 1);
    if (!first || *first != 0xFF || !marker) return 0;
    for (;;) {
        const uint8_t m = *marker;
        uint64_t length = 0;
        if (m != 0xFF) {
            const auto l = reader.BE16(pos + 2);
            if (!l) return 0;
            length = *l;
        }
        if (m == 0xC0) {
            const uint8_t* h = reader.At(pos + 4, 6);
            if (!h) return 0;
            const uint8_t precision = h[0], components = h[5];
            if (walk != JpegWalk::Jfif && precision != 8) return 0;
            if (walk == JpegWalk::Plain && components != 3) return 0;
            frame = {true, Be16Unchecked(h + 3), Be16Unchecked(h + 1)};
        } else if (m == 0xDA) {
            if (!frame.seen) return 0;
            const auto components = reader.U8(pos + 4);
            if (!components || (walk == JpegWalk::Plain && *components != 3)) return 0;
        }
        pos += 2 + length;  // always grows, and the reader refuses offsets past the size bound
        if (!reader.U8(pos)) return 0;
        if (m == 0xDA) return pos;
        marker = reader.U8(pos + 1);
        if (!marker) return 0;
    }
}

// First offset from p on where FF D9 starts, stopping at `stop` or where the data ends.
uint64_t FindEndOfImage(CRawByteReader& reader, uint64_t p, uint64_t stop) {
    while (p < stop) {
        const std::span<const uint8_t> bytes = reader.Window(p);
        if (bytes.size() < 2) return p;
        const uint64_t candidates = std::min<uint64_t>(bytes.size() - 1, stop - p);
        const uint8_t* const base = bytes.data();
        const uint8_t* q = base;
        const uint8_t* const end = base + candidates;
        while ((q = static_cast<const uint8_t*>(std::memchr(q, 0xFF, static_cast<size_t>(end - q)))) != nullptr) {
            if (q[1] == 0xD9) return p + static_cast<uint64_t>(q - base);
            if (++q >= end) break;
        }
        p += candidates;
    }
    return p;
}

}  // namespace

int FileJPGAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (s[0] != 0xFF || s[1] != 0xD8 || s[2] != 0xFF) return 0;
    const bool quantTable = s[3] == 0xDB;
    if (s[3] != 0xE0 && s[3] != 0xE1 && !quantTable) return 0;
    if (!quantTable && !LabelIs(s + 6, "JFIF") && !LabelIs(s + 6, "Exif")) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileJPGAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = BoundedReader(device, info.startSector);
    const uint8_t* head = reader.At(0, 10);
    if (!head) return 0;
    JpegWalk walk = JpegWalk::Plain;
    if (LabelIs(head + 6, "JFIF")) {
        walk = JpegWalk::Jfif;
        // A lower-case jfif passes recognition but not the walk.
        if (std::memcmp(head + 6, "JFIF", 4) != 0) return 0;
    } else if (LabelIs(head + 6, "Exif")) {
        walk = JpegWalk::Exif;
    }
    FrameInfo frame;
    const uint64_t scanData = WalkToScanData(reader, walk, frame);
    if (scanData == 0) return 0;
    // The image cannot be longer than its raw pixels; nor may it pass the size bound.
    const uint64_t limit = reader.Limit();
    const uint64_t stop = std::min(frame.width * frame.height * 3, limit >= 2 ? limit - 2 : 0);
    const uint64_t end = FindEndOfImage(reader, scanData, stop);
    info.size = std::min(end + 2, limit);
    return 1;
}

}  // namespace quarra
