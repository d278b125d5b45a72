// AMR speech files (narrow-band "#!AMR\n", wide-band "#!AMR-WB\n"): after the magic, frames of one
// table-of-contents byte each, whose frame type gives the frame's length. The file ends after the last
// frame that follows the stream's pattern.
#include <bitset>
#include <cstring>
#include <string_view>

#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr std::string_view NarrowMagic = "#!AMR\n";
constexpr std::string_view WideMagic = "#!AMR-WB\n";

// Speech bytes behind the ToC byte by frame type; -1 for the types a file never holds. Narrow band:
// eight speech modes, SID, then NO_DATA (15). Wide band: nine speech modes, SID, speech lost (14) and
// NO_DATA (15).
constexpr int NarrowBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, -1, -1, -1, -1, -1, -1, 0};
constexpr int WideBytes[16] = {17, 23, 32, 36, 40, 46, 50, 58, 60, 5, -1, -1, -1, -1, 0, 0};

// A ToC byte not met before in the file must be followed by this many frames of valid ToC bytes:
// recorders keep to one mode or a few, so a new one right at the end is more likely stray bytes.
constexpr int NewTocLookahead = 2;

// The length of the frame whose ToC byte is toc (with the byte), or 0 when toc is not a valid ToC of a
// file: the follow-on bit and the two padding bits are zero.
uint32_t FrameLength(uint8_t toc, const int* table) {
    if (toc & 0x83) return 0;
    const int bytes = table[(toc >> 3) & 0x0F];
    return bytes < 0 ? 0 : uint32_t(bytes) + 1;
}

class AmrWalk {
public:
    AmrWalk(CRawByteReader& reader, const int* table) : m_reader(reader), m_table(table) {}

    // The end of the last frame from pos that keeps to the pattern; frames counts them.
    uint64_t Run(uint64_t pos, int& frames) {
        for (;;) {
            const uint32_t length = ValidAt(pos);
            if (length == 0) return pos;
            const uint8_t toc = *m_reader.At(pos);
            if (!m_seen.test(toc)) {
                // The magic vouches for the first frame.
                uint64_t ahead = pos + length;
                for (int i = 0; i < NewTocLookahead && frames > 0; ++i) {
                    const uint32_t next = ValidAt(ahead);
                    if (next == 0) return pos;
                    ahead += next;
                }
                m_seen.set(toc);
            }
            pos += length;
            ++frames;
        }
    }

private:
    // The length of a valid frame that lies wholly within the readable range at pos, else 0.
    uint32_t ValidAt(uint64_t pos) {
        const uint8_t* p = m_reader.At(pos);
        if (!p) return 0;
        const uint32_t length = FrameLength(*p, m_table);
        return length != 0 && pos + length <= m_reader.Limit() ? length : 0;
    }

    CRawByteReader& m_reader;
    const int* m_table;
    std::bitset<256> m_seen;
};

// The magic's length and frame table of the file starting at s (at least 9 bytes), or 0.
size_t Magic(const uint8_t* s, const int*& table) {
    if (std::memcmp(s, WideMagic.data(), WideMagic.size()) == 0) {
        table = WideBytes;
        return WideMagic.size();
    }
    if (std::memcmp(s, NarrowMagic.data(), NarrowMagic.size()) == 0) {
        table = NarrowBytes;
        return NarrowMagic.size();
    }
    return 0;
}

}  // namespace

int FileAmrAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    const int* table = nullptr;
    const size_t magic = Magic(s, table);
    if (magic == 0 || FrameLength(s[magic], table) == 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileAmrAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(media::MaxFileSize());
    const uint8_t* first = reader.At(0, WideMagic.size());
    const int* table = nullptr;
    const size_t magic = first ? Magic(first, table) : 0;
    if (magic == 0) return 0;
    int frames = 0;
    const uint64_t end = AmrWalk(reader, table).Run(magic, frames);
    if (frames == 0) return 0;
    info.size = std::min(end, reader.BytesToDeviceEnd());
    return 1;
}

}  // namespace quarra
