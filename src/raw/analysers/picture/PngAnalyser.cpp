#include <cstring>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"

namespace quarra {
namespace {

constexpr uint8_t PngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Chunk positions and lengths beyond this are taken as damage.
constexpr uint64_t PngChunkBound = 0x1400001;

}  // namespace

int FilePNGAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, PngSignature, sizeof PngSignature) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FilePNGAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    const uint8_t* head = reader.At(0, 24);
    if (!head || std::memcmp(head + 12, "IHDR", 4) != 0) return 0;
    const auto firstLength = reader.BE32(8);
    const auto width = reader.BE32(16);
    const auto height = reader.BE32(20);
    if (!firstLength || !width || !height) return 0;
    if (static_cast<int32_t>(*width) <= 0 || static_cast<int32_t>(*height) <= 0) return 0;

    uint64_t pos = 8 + 8 + uint64_t{*firstLength} + 4;
    bool seenData = false;
    for (;;) {
        if (pos >= PngChunkBound) return 0;
        const uint8_t* chunk = reader.At(pos, 8);  // null past the device end and the size bound
        if (!chunk) return 0;
        const uint32_t length = Be32Unchecked(chunk);
        if (length >= PngChunkBound) {
            // An impossible length after image data: the file ends where that chunk would start.
            if (seenData) break;
            return 0;
        }
        const bool end = std::memcmp(chunk + 4, "IEND", 4) == 0;
        seenData = seenData || std::memcmp(chunk + 4, "IDAT", 4) == 0;
        pos += uint64_t{length} + 12;
        if (end) break;
    }
    info.size = picture::ClampToDevice(pos, reader);
    return 1;
}

}  // namespace quarra
