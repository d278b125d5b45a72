// ZIP, RAR and tar are sized by walking their records: a walk stops at the first record it does not
// understand, at the size bound and at the device end, and keeps the position reached.
#include <array>
#include <optional>

#include "raw/analysers/document/DocumentAnalysers.h"
#include "raw/analysers/document/DocumentBytes.h"

namespace quarra {
namespace {

using document::MaxSize;

// The length of the ZIP record at pos, or nothing when none starts there.
std::optional<uint64_t> ZipRecordLength(CRawByteReader& reader, uint64_t pos) {
    const uint8_t* p = reader.At(pos, 4);
    if (!p || p[0] != 'P' || p[1] != 'K') return std::nullopt;
    if (p[2] == 3 && p[3] == 4) {
        const uint8_t* h = reader.At(pos, 30);
        if (!h || Le16Unchecked(h + 8) > 10 || Le16Unchecked(h + 26) > 1040) return std::nullopt;
        return uint64_t{30} + Le32Unchecked(h + 18) + Le16Unchecked(h + 26) + Le16Unchecked(h + 28);
    }
    if (p[2] == 1 && p[3] == 2) {
        const uint8_t* h = reader.At(pos, 46);
        if (!h) return std::nullopt;
        return uint64_t{46} + Le16Unchecked(h + 28) + Le16Unchecked(h + 30) + Le16Unchecked(h + 32);
    }
    if (p[2] == 5 && p[3] == 6) {
        const uint8_t* h = reader.At(pos, 22);
        if (!h) return std::nullopt;
        return uint64_t{22} + Le16Unchecked(h + 20);
    }
    return std::nullopt;
}

// The length of the RAR block at pos, or nothing when the block is not valid.
std::optional<uint64_t> RarBlockLength(CRawByteReader& reader, uint64_t pos) {
    const uint8_t* b = reader.At(pos, 7);
    if (!b) return std::nullopt;
    const uint8_t type = b[2];
    const uint64_t h = Le16Unchecked(b + 5);
    if (h <= 6) return std::nullopt;
    auto field32 = [&](uint64_t at) { return reader.U32(pos + at, ByteOrder::Little); };
    switch (type) {
        case 0x73:
            if (h < 10) return std::nullopt;
            return h;
        case 0x74: {
            const auto packed = field32(7), unpacked = field32(11);
            const auto host = reader.U8(pos + 15);
            if (!packed || !unpacked || !host || *unpacked < *packed || *host >= 5) return std::nullopt;
            return h + *packed;
        }
        case 0x75: {
            const auto comment = reader.U16(pos + 7, ByteOrder::Little);
            if (!comment) return std::nullopt;
            return h + *comment;
        }
        case 0x76:
            return h;
        case 0x77: {
            const auto extra = field32(7);
            const auto flag = reader.U8(pos + 13);
            if (!extra || !flag || *flag != 0) return std::nullopt;
            return h + *extra;
        }
        case 0x78:
        case 0x7A:
        case 0x7B: {
            const auto extra = field32(7);
            if (h < 10 || !extra) return std::nullopt;
            return h + *extra;
        }
        default:
            return std::nullopt;
    }
}

constexpr uint8_t RarSignature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr uint8_t RarEndBlock[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};

// The octal entry size of a tar header: digits add their value, any other character adds nothing.
uint64_t TarEntrySize(const uint8_t* header) {
    uint32_t value = 0;
    for (int i = 0; i < 11; ++i) {
        const uint8_t c = header[124 + i];
        value = value * 8 + (c >= '0' && c <= '7' ? uint32_t(c - '0') : 0);
    }
    return value;
}

bool HasUstar(const uint8_t* header) { return document::StartsWith(header + 257, "ustar", 5); }

}  // namespace

int FileZIPAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!document::StartsWith(s, "PK\x03\x04", 4)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileZIPAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    const auto first = ZipRecordLength(reader, 0);
    if (!first) return 0;
    uint64_t pos = *first;
    // Every record is at least 22 bytes long, so the position grows.
    while (pos <= MaxSize()) {
        const auto length = ZipRecordLength(reader, pos);
        if (!length) break;
        pos += *length;
    }
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

int FileRARAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, RarSignature, sizeof RarSignature) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileRARAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    if (!reader.At(0)) return 0;
    const auto first = RarBlockLength(reader, 7);
    if (!first) return 0;
    uint64_t pos = 7 + *first;
    if (!reader.At(pos)) return 0;
    // Every valid block is longer than 6 bytes, so the position grows.
    while (const auto length = RarBlockLength(reader, pos)) {
        pos += *length;
        if (pos > MaxSize()) break;
        if (!reader.At(pos)) return 0;
    }
    const uint8_t* end = reader.At(pos, sizeof RarEndBlock);
    if (end && std::memcmp(end, RarEndBlock, sizeof RarEndBlock) == 0) pos += sizeof RarEndBlock;
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

int FileTARAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!HasUstar(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileTARAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    uint64_t pos = 0;
    const uint8_t* header = reader.At(0, SectorSize);
    if (!header) return 0;
    for (;;) {
        if (header[0] >= 33 && header[0] <= 127 && !HasUstar(header)) {
            if (pos == 0) return 0;
            break;
        }
        pos += SectorSize;
        const uint64_t entry = TarEntrySize(header);
        if (entry == 0) break;
        pos += (entry + SectorSize - 1) / SectorSize * SectorSize;
        if (pos > MaxSize()) break;
        header = reader.At(pos, SectorSize);
        if (!header) break;
    }
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

int FileGZAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (s[0] != 0x1F || s[1] != 0x8B || s[2] != 0x08) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileGZAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    info.size = document::ClampToDevice(MaxSize(), device, info.startSector);
    return 1;
}

namespace {

std::optional<uint64_t> CabSize(const uint8_t* s) {
    if (!document::StartsWith(s, "MSCF", 4)) return std::nullopt;
    if (Le32Unchecked(s + 4) != 0 || Le32Unchecked(s + 12) != 0 || Le32Unchecked(s + 20) != 0 ||
        Le16Unchecked(s + 24) != 0x0103)
        return std::nullopt;
    const uint32_t size = Le32Unchecked(s + 8);
    if (size == 0) return std::nullopt;
    return size;
}

}  // namespace

int FileCABAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!CabSize(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileCABAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    return document::SizeFromFirstSector(info.startSector, info.size, device, CabSize);
}

}  // namespace quarra
