// Standard MIDI file: a 14-byte header chunk, then track chunks of a 32-bit big-endian length.
#include <cstring>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {

// Accepts "MThd" with a header length of 6, a format of at most 2 and a nonzero track count;
// sizing does not use the track count.
int FileMIDAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    static constexpr uint8_t header[8] = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    if (std::memcmp(s, header, sizeof header) != 0 || Be16Unchecked(s + 8) > 2 || Be16Unchecked(s + 10) == 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileMIDAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    // The first track chunk follows the 14-byte header: 8 bytes of tag and length, then the 6-byte
    // body.
    uint64_t pos = 14;
    while (pos <= reader.Limit()) {
        const uint8_t* chunk = reader.At(pos, 8);
        if (!chunk || std::memcmp(chunk, "MTrk", 4) != 0) break;
        // A chunk of length 100 at 14 moves pos to 122; the walk stops at the first unreadable
        // chunk or one not tagged "MTrk".
        pos += 8 + uint64_t{Be32Unchecked(chunk + 4)};
    }
    // The last jump may carry pos past the limit or the device end, hence the clamp.
    info.size = std::min(pos, reader.BytesToDeviceEnd());
    return 1;
}

}  // namespace quarra
