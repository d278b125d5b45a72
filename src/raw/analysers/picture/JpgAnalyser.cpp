#include <cstring>
#include <strings.h>

#include "raw/analysers/picture/JpegWalk.h"
#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

using picture::BoundedReader;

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
    if (!jpeg::LooksLikeJpegStart(s, SectorSize)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileJPGAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = BoundedReader(device, info.startSector);
    const uint8_t* head = reader.At(0, 10);
    if (!head) return 0;
    // A JFIF label in the wrong case is not what a JFIF writer makes.
    if (head[3] == 0xE0 && strncasecmp(reinterpret_cast<const char*>(head + 6), "JFIF", 4) == 0 &&
        std::memcmp(head + 6, "JFIF", 4) != 0)
        return 0;
    const jpeg::WalkResult walk = jpeg::WalkJpeg(reader);
    if (walk.status == jpeg::WalkEnd::Complete) {
        info.size = walk.end;
        return 1;
    }
    if (walk.status == jpeg::WalkEnd::Broken) return 0;
    // The scan's end is unknown: the first FF D9, no further than the raw pixels could fill.
    const uint64_t limit = reader.Limit();
    const uint64_t stop = std::min(walk.width * walk.height * 3, limit >= 2 ? limit - 2 : 0);
    const uint64_t end = FindEndOfImage(reader, walk.scanData, stop);
    info.size = std::min(end + 2, limit);
    info.sizeGuessed = true;
    return 1;
}

}  // namespace quarra
