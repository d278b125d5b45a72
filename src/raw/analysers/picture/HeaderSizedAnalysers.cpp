// BMP, EMF and binary EPS state their own size in the header; a text EPS ends at its "%%EOF" line. Recognition only checks the header: the
// size is taken in ComputeSize, where the file's start and the device are known, so that a size from a
// header never reaches past the device end.
#include <array>
#include <cstring>
#include <optional>

#include <span>

#include "model/SearchSettings.h"
#include "raw/RawByteReader.h"
#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

bool BmpSignature(const uint8_t* s) {
    return s[0] == 'B' && s[1] == 'M' && Le16Unchecked(s + 6) == 0 && Le16Unchecked(s + 8) == 0;
}

// Every header version: OS/2 1.x (12), OS/2 2.x (16 to 64), Windows 3 (40), its bit-field forms (52, 56), 4 and 5.
bool BmpHeaderSize(uint32_t size) {
    switch (size) {
        case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124:
            return true;
        default:
            return false;
    }
}

// The stated file size, checked against the header; an uncompressed bitmap whose stated size is missing or
// too small is sized from its pixel array.
std::optional<uint64_t> BmpSize(const uint8_t* s) {
    if (!BmpSignature(s)) return std::nullopt;
    const uint32_t headerSize = Le32Unchecked(s + 14);
    if (!BmpHeaderSize(headerSize)) return std::nullopt;
    const bool core = headerSize == 12;
    const uint64_t width = core ? Le16Unchecked(s + 18) : Le32Unchecked(s + 18);
    const int64_t height = core ? int16_t(Le16Unchecked(s + 20)) : int32_t(Le32Unchecked(s + 22));
    const uint16_t planes = Le16Unchecked(s + (core ? 22 : 26)), bits = Le16Unchecked(s + (core ? 24 : 28));
    // The short OS/2 headers end before the compression and image size fields.
    const uint32_t compression = headerSize >= 20 ? Le32Unchecked(s + 30) : 0;
    const uint64_t pixels = Le32Unchecked(s + 10);
    if (planes != 1 || width == 0 || width > 0x7FFFFFFF || height == 0) return std::nullopt;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32 && bits != 64)
        return std::nullopt;
    if (pixels < 14 + headerSize || pixels > 0x7FFFFFFF) return std::nullopt;
    const uint64_t stated = Le32Unchecked(s + 2);
    const uint64_t rows = static_cast<uint64_t>(height < 0 ? -height : height);
    const uint64_t array = (width * bits + 31) / 32 * 4 * rows;
    const bool plain = compression == 0 || compression == 3 || compression == 6;
    if (stated > pixels && (!plain || stated >= pixels + array)) return stated;
    if (plain) return pixels + array;
    const uint64_t imageSize = headerSize >= 24 ? Le32Unchecked(s + 34) : 0;  // the compressed pixel data
    if (imageSize == 0) return std::nullopt;
    return pixels + imageSize;
}

std::optional<uint64_t> EmfSize(const uint8_t* s) {
    if (std::memcmp(s + 40, " EMF", 4) != 0 || Le16Unchecked(s + 58) != 0 || Le32Unchecked(s + 48) == 0)
        return std::nullopt;
    return Le32Unchecked(s + 48);
}

std::optional<uint64_t> EpsSize(const uint8_t* s) {
    static constexpr uint8_t magic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    if (std::memcmp(s, magic, 4) != 0) return std::nullopt;
    const uint8_t* tail = s + 28;  // the checksum and what follows the 30-byte header
    if (tail[0] != 0xFF || tail[1] != 0xFF) return std::nullopt;
    if ((tail[2] == '%' && tail[3] == '!') || (tail[2] == 0 && tail[3] == 0)) {
        return uint64_t{Le32Unchecked(s + 12)} + Le32Unchecked(s + 16) + Le32Unchecked(s + 20) + Le32Unchecked(s + 24);
    }
    if (tail[2] == 'I' && tail[3] == 'I') return uint64_t{Le32Unchecked(s + 4)} + Le32Unchecked(s + 8);
    return std::nullopt;
}

// Takes the size from the first sector again, clamped to the device end.
int SizeFromHeader(CRawFileInfo& info, IStorageDev& device, std::optional<uint64_t> (*sizeOf)(const uint8_t*)) {
    std::array<uint8_t, SectorSize> first{};
    if (!device.ReadSectors(first.data(), info.startSector, 1)) return 0;
    const std::optional<uint64_t> size = sizeOf(first.data());
    if (!size) return 0;
    const uint64_t sectors = device.GetSectorCount();
    const uint64_t available = info.startSector < sectors ? (sectors - info.startSector) * SectorSize : 0;
    info.size = std::min(*size, available);
    return 1;
}

}  // namespace

int FileBMPAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!BmpSignature(s)) return 0;
    // A "BM" start with zero reserved fields is noted as a bitmap even when its header is not one of ours.
    info.typeId = m_typeId;
    info.size = 0;
    return BmpSize(s) ? 1 : 0;
}

int FileBMPAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) { return SizeFromHeader(info, device, BmpSize); }

int FileEMFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!EmfSize(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileEMFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) { return SizeFromHeader(info, device, EmfSize); }

namespace {

// Text EPS: "%!PS-Adobe-x.y EPSF-x.y" on the first line.
bool TextEpsHeader(const uint8_t* s) {
    if (std::memcmp(s, "%!PS-Adobe-", 11) != 0) return false;
    for (size_t i = 11; i + 5 <= 80 && s[i] != '\r' && s[i] != '\n'; ++i)
        if (std::memcmp(s + i, " EPSF-", 6) == 0) return true;
    return false;
}

// The first place at or after from where text starts, before the reader's limit.
std::optional<uint64_t> FindText(CRawByteReader& reader, uint64_t from, const uint8_t* text, size_t length) {
    while (from < reader.Limit()) {
        const std::span<const uint8_t> bytes = reader.Window(from);
        if (bytes.empty()) return std::nullopt;
        const void* hit = std::memchr(bytes.data(), text[0], bytes.size());
        if (!hit) {
            from += bytes.size();
            continue;
        }
        from += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes.data());
        const uint8_t* p = reader.At(from, length);
        if (p && std::memcmp(p, text, length) == 0) return from;
        ++from;
    }
    return std::nullopt;
}

bool LineStart(CRawByteReader& reader, uint64_t at) {
    const auto before = at == 0 ? std::optional<uint8_t>('\n') : reader.U8(at - 1);
    return before == '\n' || before == '\r';
}

// A decimal count behind a DSC keyword ("%%BeginBinary: 1234").
uint64_t DscCount(const uint8_t* p, size_t from, size_t length) {
    size_t i = from;
    while (i < length && p[i] == ' ') ++i;
    uint64_t value = 0;
    for (; i < length && p[i] >= '0' && p[i] <= '9' && value < (uint64_t{1} << 40); ++i) value = value * 10 + (p[i] - '0');
    return value;
}

// The end of a text EPS: the line "%%EOF" outside any embedded document, with its line end. Binary sections
// announced by their byte count are stepped over, so their bytes cannot end the file.
std::optional<uint64_t> TextEpsEnd(CRawByteReader& reader) {
    const uint64_t limit = reader.Limit();
    uint64_t depth = 0, pos = 0;
    while (pos < limit) {
        // The next "%%" at a line start; its line (up to 32 bytes) copied out.
        std::optional<uint64_t> found;
        std::array<uint8_t, 32> p{};
        size_t length = 0;
        for (uint64_t from = pos; !found && from < limit;) {
            const std::span<const uint8_t> bytes = reader.Window(from);
            if (bytes.empty()) return std::nullopt;
            const size_t span = static_cast<size_t>(std::min<uint64_t>(bytes.size(), limit - from));
            const void* hit = std::memchr(bytes.data(), '%', span);
            if (!hit) {
                from += span;
                continue;
            }
            from += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - bytes.data());
            if (LineStart(reader, from)) {
                const std::span<const uint8_t> line = reader.Window(from);
                length = std::min<size_t>(line.size(), p.size());
                std::memcpy(p.data(), line.data(), length);
                if (length >= 2 && p[1] == '%') found = from;
            }
            ++from;
        }
        if (!found) return std::nullopt;
        auto is = [&](const char* word) {
            const size_t n = std::strlen(word);
            return length >= n && std::memcmp(p.data(), word, n) == 0;
        };
        pos = *found + 2;
        if (is("%%BeginDocument")) {
            ++depth;
        } else if (is("%%EndDocument")) {
            if (depth > 0) --depth;
        } else if (is("%%BeginBinary:") || (is("%%BeginData:") && !std::memchr(p.data(), 'L', length))) {
            // The count is of the bytes that start on the next line.
            const uint64_t count = DscCount(p.data(), is("%%BeginBinary:") ? 14 : 12, length);
            uint64_t next = pos;
            while (next < limit && next < pos + 256) {
                const auto c = reader.U8(next++);
                if (!c || *c == '\n') break;
            }
            pos = next + count;
        } else if (is("%%EOF") && depth == 0) {
            uint64_t end = *found + 5;
            const auto c = reader.U8(end);
            if (c == '\r') end += reader.U8(end + 1) == '\n' ? 2 : 1;
            else if (c == '\n') end += 1;
            // Illustrator keeps its own data behind the end line, up to the line that closes it.
            static constexpr uint8_t privateLead[] = "%AI9_", privateEnd[] = "%AI9_PrivateDataEnd";
            const uint8_t* next = reader.At(end, sizeof privateLead - 1);
            if (next && std::memcmp(next, privateLead, sizeof privateLead - 1) == 0) {
                auto close = FindText(reader, end, privateEnd, sizeof privateEnd - 1);
                while (close && !LineStart(reader, *close)) close = FindText(reader, *close + 1, privateEnd, sizeof privateEnd - 1);
                if (!close) return std::nullopt;
                end = *close + sizeof privateEnd - 1;
                const auto e = reader.U8(end);
                if (e == '\r') end += reader.U8(end + 1) == '\n' ? 2 : 1;
                else if (e == '\n') end += 1;
            }
            return end;
        }
    }
    return std::nullopt;
}

}  // namespace

int FileEPSAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!EpsSize(s) && !TextEpsHeader(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileEPSAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    std::array<uint8_t, SectorSize> first{};
    if (!device.ReadSectors(first.data(), info.startSector, 1)) return 0;
    if (EpsSize(first.data())) return SizeFromHeader(info, device, EpsSize);
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(GetSearchSettings().MaxRawFileSize);
    const auto end = TextEpsEnd(reader);
    if (!end) return 0;  // no end line: the size stays unknown
    info.size = *end;
    return 1;
}

}  // namespace quarra
