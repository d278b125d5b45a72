// WebP: a RIFF file of form "WEBP" whose chunks (four-letter id, 32-bit little-endian size, data padded to an
// even length) fill the RIFF size exactly. The first chunk is the picture (VP8, VP8L) or the extended header
// (VP8X) that announces alpha, animation and metadata chunks.
#include <cstring>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint64_t RiffHeader = 12;
constexpr uint64_t ChunkHeader = 8;

bool FirstChunk(const uint8_t* id) {
    return std::memcmp(id, "VP8 ", 4) == 0 || std::memcmp(id, "VP8L", 4) == 0 || std::memcmp(id, "VP8X", 4) == 0;
}

bool KnownChunk(const uint8_t* id) {
    for (const char* known : {"VP8 ", "VP8L", "VP8X", "ALPH", "ANIM", "ANMF", "ICCP", "EXIF", "XMP "})
        if (std::memcmp(id, known, 4) == 0) return true;
    return false;
}

// Chunks of other writers are stepped over when their id is printable text.
bool PlausibleChunk(const uint8_t* id) {
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

}  // namespace

int FileWEBPAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, "RIFF", 4) != 0 || std::memcmp(s + 8, "WEBP", 4) != 0 || !FirstChunk(s + 12)) return 0;
    if (Le32Unchecked(s + 4) < RiffHeader - 8 + ChunkHeader) return 0;
    info.typeId = m_typeId;
    info.size = 0;
    return 1;
}

// The RIFF size when the chunks fill it exactly; otherwise the end of the last whole chunk of a known kind
// (a damaged or cut file keeps what can be trusted).
int FileWEBPAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    const uint8_t* header = reader.At(0, RiffHeader + ChunkHeader);
    if (!header) return 0;
    const uint64_t riffEnd = uint64_t{Le32Unchecked(header + 4)} + 8;
    uint64_t pos = RiffHeader, trusted = 0;
    while (pos < riffEnd) {
        const uint8_t* chunk = reader.At(pos, ChunkHeader);
        if (!chunk || !PlausibleChunk(chunk)) break;
        const uint64_t size = uint64_t{Le32Unchecked(chunk + 4)};
        const uint64_t next = pos + ChunkHeader + size + (size & 1);
        // A chunk past the readable range is cut: where it ends cannot be shown.
        if (next > riffEnd + (size & 1) || next > reader.Limit()) break;
        if (KnownChunk(chunk)) trusted = next;
        pos = next;  // grows by at least the header
    }
    // Some writers leave out the pad byte of an odd last chunk.
    if (pos >= riffEnd && pos <= riffEnd + 1) {
        info.size = riffEnd;
        return 1;
    }
    if (trusted == 0) return 0;
    info.size = trusted;
    return 1;
}

}  // namespace quarra
