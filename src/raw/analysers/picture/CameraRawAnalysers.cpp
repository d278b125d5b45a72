// Camera raw formats with containers of their own: Fujifilm RAF, Sigma X3F, Minolta MRW and Canon CRW. Each
// is sized from its structure; a structure that does not hold together leaves the size unknown.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "model/SearchSettings.h"
#include "raw/RawByteReader.h"
#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

constexpr char RafMagic[] = "FUJIFILMCCD-RAW ";
constexpr size_t RafMagicLength = 16;
// Offset and length pairs in the RAF header: JPEG, metadata, sensor data, and on cameras with a second
// frame, its metadata and sensor data.
constexpr uint64_t RafPairs[] = {0x54, 0x5C, 0x64, 0x78, 0x80};
constexpr uint64_t RafHeaderEnd = 0x88;

// The header's structures end where the bound allows; a size beyond the device is cut there.
uint64_t Finish(uint64_t end, const CRawByteReader& reader) {
    if (end == 0 || end > reader.Limit()) return 0;
    return picture::ClampToDevice(end, reader);
}

// Copies up to length bytes of the file from offset into out; fewer where the readable range ends.
size_t CopyBytes(CRawByteReader& reader, uint64_t offset, size_t length, uint8_t* out) {
    size_t done = 0;
    while (done < length) {
        const std::span<const uint8_t> bytes = reader.Window(offset + done);
        if (bytes.empty()) break;
        const size_t n = std::min(bytes.size(), length - done);
        std::memcpy(out + done, bytes.data(), n);
        done += n;
    }
    return done;
}

// Looks at every offset from `from` on, in blocks copied with `extra` bytes behind them, until test finds the
// end (non-zero) or the readable range runs out. test gets the block, the position in it and its file offset.
template <class Test>
uint64_t SearchForward(CRawByteReader& reader, uint64_t from, size_t extra, Test test) {
    constexpr size_t Block = 256 * 1024;
    std::vector<uint8_t> buffer(Block + extra);
    for (uint64_t start = from; start < reader.Limit(); start += Block) {
        const size_t got = CopyBytes(reader, start, buffer.size(), buffer.data());
        if (got == 0) break;
        const size_t positions = std::min(got, Block);
        const std::span<const uint8_t> block(buffer.data(), got);
        for (size_t i = 0; i < positions; ++i)
            if (const uint64_t end = test(block, i, start + i)) return end;
        if (got < buffer.size()) break;
    }
    return 0;
}

bool IsUpperOrDigit(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

namespace picture {

uint64_t CanonTrailerEnd(CRawByteReader& reader, uint64_t end) {
    // Canon's editing software appends its recipe as a block framed by a header and a footer of this name;
    // the footer ends with a copy of the file's last four bytes, so that readers of the original still work.
    static constexpr char Name[] = "CANON OPTIONAL DATA";  // with its terminator: 20 bytes
    constexpr uint64_t HeaderBytes = 0x1C, FooterBytes = 0x40;
    const uint8_t* header = reader.At(end, HeaderBytes);
    if (!header || std::memcmp(header, Name, sizeof Name) != 0) return end;
    const uint64_t footer = end + HeaderBytes + Be32Unchecked(header + 0x18);
    const uint8_t* tail = reader.At(footer, FooterBytes);
    if (!tail || std::memcmp(tail, Name, sizeof Name) != 0) return end;
    return footer + FooterBytes;
}

}  // namespace picture

int FileRAFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, RafMagic, RafMagicLength) != 0) return 0;
    // The format version: four digits.
    for (int i = 0; i < 4; ++i)
        if (s[16 + i] < '0' || s[16 + i] > '9') return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileRAFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    const uint8_t* header = reader.At(0, RafHeaderEnd);
    if (!header) return 0;
    uint64_t end = 0;
    for (size_t i = 0; i < std::size(RafPairs); ++i) {
        const uint64_t offset = Be32Unchecked(header + RafPairs[i]);
        const uint64_t length = Be32Unchecked(header + RafPairs[i] + 4);
        const bool required = i == 0 || i == 2;  // the JPEG and the sensor data
        if (offset == 0 || length == 0) {
            if (required) return 1;
            continue;
        }
        // Everything lies behind the header; the JPEG is one.
        if (offset < RafHeaderEnd || offset >= reader.Limit() || length > reader.Limit() - offset) {
            if (required) return 1;
            continue;
        }
        if (i == 0 && reader.U8(offset) != 0xFF) return 1;
        end = std::max(end, offset + length);
    }
    info.size = Finish(end, reader);
    return 1;
}

int FileX3FAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, "FOVb", 4) != 0) return 0;
    // Versions 2.x to 4.x of the format.
    const uint32_t version = Le32Unchecked(s + 4);
    if ((version >> 16) < 2 || (version >> 16) > 4) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileX3FAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    constexpr uint32_t MaxSections = 256;
    constexpr size_t Extra = 12;
    // The directory: "SECd", version, count, then {offset, length, type} per section, and behind it the
    // pointer to it that ends the file.
    const uint64_t end = SearchForward(reader, 8, Extra, [&](std::span<const uint8_t> block, size_t i, uint64_t at) {
        if (block[i] != 'S' || block.size() - i < 12 || std::memcmp(block.data() + i, "SECd", 4) != 0) return uint64_t{0};
        const uint32_t count = Le32Unchecked(block.data() + i + 8);
        if (count == 0 || count > MaxSections) return uint64_t{0};
        const uint64_t tail = at + 12 + uint64_t{count} * 12;
        const auto pointer = reader.U32(tail, ByteOrder::Little);
        if (!pointer || *pointer != at) return uint64_t{0};
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t* e = reader.At(at + 12 + uint64_t{k} * 12, 12);
            if (!e) return uint64_t{0};
            const uint64_t offset = Le32Unchecked(e), length = Le32Unchecked(e + 4);
            if (offset < 8 || offset > at || length > at - offset) return uint64_t{0};
            for (int c = 8; c < 12; ++c)
                if (!IsUpperOrDigit(e[c])) return uint64_t{0};
        }
        return tail + 4;
    });
    info.size = Finish(end, reader);
    return 1;
}

int FileMRWAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, "\0MRM", 4) != 0) return 0;
    // The first block of the header is a block too: a zero byte and three letters.
    if (s[8] != 0 || !IsUpperOrDigit(s[9]) || !IsUpperOrDigit(s[10]) || !IsUpperOrDigit(s[11])) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileMRWAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    const auto headerLength = reader.BE32(4);
    if (!headerLength) return 0;
    const uint64_t dataStart = 8 + uint64_t{*headerLength};
    constexpr int MaxBlocks = 64;
    std::optional<uint64_t> dataLength;
    uint64_t p = 8;
    for (int n = 0; n < MaxBlocks && p < dataStart; ++n) {
        const uint8_t* block = reader.At(p, 8);
        if (!block || block[0] != 0) return 1;
        const uint64_t length = Be32Unchecked(block + 4);
        if (std::memcmp(block, "\0PRD", 4) == 0) {
            // Sensor height and width, then the bits stored per pixel: 12 packed, 16 unpacked.
            const uint8_t* prd = reader.At(p + 16, 9);
            if (!prd || length < 17) return 1;
            const uint64_t height = Be16Unchecked(prd), width = Be16Unchecked(prd + 2), bits = prd[8];
            if (height == 0 || width == 0 || (bits != 12 && bits != 16)) return 1;
            dataLength = height * width * bits / 8;
        }
        p += 8 + length;
    }
    // The blocks fill the header exactly.
    if (p != dataStart || !dataLength) return 1;
    info.size = Finish(dataStart + *dataLength, reader);
    return 1;
}

int FileCRWAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    const bool little = s[0] == 'I' && s[1] == 'I', big = s[0] == 'M' && s[1] == 'M';
    if ((!little && !big) || std::memcmp(s + 6, "HEAPCCDR", 8) != 0) return 0;
    const uint32_t headerLength = little ? Le32Unchecked(s + 2) : Be32Unchecked(s + 2);
    if (headerLength < 14 || headerLength > SectorSize) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileCRWAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader = picture::BoundedReader(device, info.startSector);
    const uint8_t* header = reader.At(0, 14);
    if (!header) return 0;
    const ByteOrder order = header[0] == 'I' ? ByteOrder::Little : ByteOrder::Big;
    const uint64_t heapStart = U32Unchecked(header + 2, order);
    if (heapStart < 14 || heapStart > SectorSize) return 1;
    constexpr uint32_t MaxRecords = 1024;
    constexpr size_t Extra = 2 + MaxRecords * 10 + 4;
    // The root heap's table: a count, records of {type, size, offset in the heap}, then the table's own
    // offset in the heap, which ends the heap and the file. Every record's data lies before the table.
    const uint64_t end = SearchForward(reader, heapStart, Extra, [&](std::span<const uint8_t> block, size_t i, uint64_t at) {
        if (block.size() - i < 2) return uint64_t{0};
        const uint32_t count = U16Unchecked(block.data() + i, order);
        if (count == 0 || count > MaxRecords) return uint64_t{0};
        const size_t tail = i + 2 + size_t{count} * 10;
        if (block.size() < tail + 4) return uint64_t{0};
        const uint64_t tableOffset = at - heapStart;
        if (U32Unchecked(block.data() + tail, order) != tableOffset) return uint64_t{0};
        for (uint32_t k = 0; k < count; ++k) {
            const uint8_t* record = block.data() + i + 2 + size_t{k} * 10;
            const uint16_t type = U16Unchecked(record, order);
            const uint64_t size = U32Unchecked(record + 2, order), offset = U32Unchecked(record + 6, order);
            const uint16_t location = type & 0xC000;
            if (location == 0x4000) continue;  // the value is in the record itself
            if (location != 0 || offset > tableOffset || size > tableOffset - offset) return uint64_t{0};
        }
        return at + tail - i + 4;
    });
    info.size = Finish(end == 0 ? 0 : picture::CanonTrailerEnd(reader, end), reader);
    return 1;
}

}  // namespace quarra
