// ZIP, RAR, tar and gzip are sized by walking their records to the record that closes the archive. Every
// header is checked on the way (checksums where the format has them); a walk stops at the size bound and
// at the device end, and a damaged archive keeps the position its walk reached.
#include <zlib.h>

#include <array>
#include <optional>

#include "raw/analysers/document/DocumentAnalysers.h"
#include "raw/analysers/document/DocumentBytes.h"

namespace quarra {
namespace {

using document::MaxSize;

// How far one deflate stream may expand while it is decoded to find its end: a bomb costs time, not memory.
uint64_t InflateOutputBound() { return 16 * MaxSize() + (uint64_t{64} << 20); }

// Decodes the deflate stream at start (raw for windowBits -15, gzip members for 16 + 15) and returns the
// compressed bytes up to the stream's end, trailer included. With members, further gzip members that follow
// at once are decoded too. Nothing when the stream is damaged or does not end before limit.
std::optional<uint64_t> InflatedLength(CRawByteReader& reader, uint64_t start, int windowBits, uint64_t limit,
                                       bool members = false) {
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
    std::array<uint8_t, 32768> scratch;
    uint64_t pos = start, output = 0;
    std::optional<uint64_t> end;
    for (;;) {
        const std::span<const uint8_t> bytes = reader.Window(pos);
        if (bytes.empty() || pos >= limit) break;
        const size_t span = static_cast<size_t>(std::min<uint64_t>({bytes.size(), limit - pos, 1u << 20}));
        stream.next_in = const_cast<Bytef*>(bytes.data());
        stream.avail_in = static_cast<uInt>(span);
        int result = Z_OK;
        // Output still held back after the input ran out is drained before more input is given.
        while ((stream.avail_in > 0 || stream.avail_out == 0) && result == Z_OK) {
            stream.next_out = scratch.data();
            stream.avail_out = static_cast<uInt>(scratch.size());
            result = inflate(&stream, Z_NO_FLUSH);
            output += scratch.size() - stream.avail_out;
            if (output > InflateOutputBound()) result = Z_MEM_ERROR;
        }
        const uint64_t used = span - stream.avail_in;
        pos += used;
        if (result == Z_STREAM_END) {
            end = pos;
            const uint8_t* next = members ? reader.At(pos, 3) : nullptr;
            if (!next || next[0] != 0x1F || next[1] != 0x8B || next[2] != 0x08 || inflateReset(&stream) != Z_OK) break;
            continue;
        }
        if (result != Z_OK && result != Z_BUF_ERROR) break;
        if (used == 0 && result == Z_BUF_ERROR) break;  // no progress possible
    }
    inflateEnd(&stream);
    return end;
}

// ZIP -----------------------------------------------------------------------------------------------------

constexpr uint32_t ZipLocal = 0x04034B50, ZipCentral = 0x02014B50, ZipEnd = 0x06054B50, ZipDescriptor = 0x08074B50,
                   Zip64End = 0x06064B50, Zip64Locator = 0x07064B50, ZipSignature = 0x05054B50,
                   ZipExtraData = 0x08064B50;

bool IsZipRecord(uint32_t signature) {
    switch (signature) {
        case ZipLocal: case ZipCentral: case ZipEnd: case Zip64End: case Zip64Locator: case ZipSignature:
        case ZipExtraData: case ZipDescriptor:
            return true;
        default:
            return false;
    }
}

bool ZipRecordAt(CRawByteReader& reader, uint64_t pos) {
    const auto signature = reader.U32(pos, ByteOrder::Little);
    return signature && IsZipRecord(*signature) && *signature != ZipDescriptor;
}

// The compressed size from a ZIP64 extended-information field of a local header (which holds both sizes).
std::optional<uint64_t> Zip64CompressedSize(CRawByteReader& reader, uint64_t extra, uint64_t extraLength) {
    for (uint64_t at = 0; at + 4 <= extraLength;) {
        const auto id = reader.U16(extra + at, ByteOrder::Little), length = reader.U16(extra + at + 2, ByteOrder::Little);
        if (!id || !length) return std::nullopt;
        if (*id == 1 && *length >= 16 && at + 4 + 16 <= extraLength) {
            const uint8_t* p = reader.At(extra + at + 4, 16);
            if (!p) return std::nullopt;
            return Le64Unchecked(p + 8);
        }
        at += 4 + *length;
    }
    return std::nullopt;
}

// The end of a data descriptor that follows dataLength bytes of data at data: with or without its signature,
// sizes of 32 or 64 bits; the right form is the one a ZIP record follows.
std::optional<uint64_t> DescriptorEnd(CRawByteReader& reader, uint64_t data, uint64_t dataLength, bool zip64) {
    const uint64_t at = data + dataLength;
    const auto signature = reader.U32(at, ByteOrder::Little);
    if (!signature) return std::nullopt;
    const uint64_t lead = *signature == ZipDescriptor ? 4 : 0;
    for (const bool wide : {zip64, !zip64}) {
        const uint64_t sizes = at + lead + 4;  // behind the CRC
        const uint8_t* p = reader.At(sizes, 16);
        const uint64_t stated = !p ? UINT64_MAX : wide ? Le64Unchecked(p) : Le32Unchecked(p);
        const uint64_t end = sizes + (wide ? 16 : 8);
        if (stated == dataLength && ZipRecordAt(reader, end)) return end;
    }
    return std::nullopt;
}

// The end of the data descriptor of an entry whose sizes the local header does not state: a deflated entry
// is decoded to its end; any other is searched for the descriptor that states its length.
std::optional<uint64_t> EntryEndByDescriptor(CRawByteReader& reader, uint64_t data, uint16_t method, bool zip64) {
    const uint64_t limit = reader.Limit();
    if (method == 8) {
        if (const auto length = InflatedLength(reader, data, -15, limit))
            if (const auto end = DescriptorEnd(reader, data, *length - data, zip64)) return end;
    }
    static constexpr uint8_t pk[2] = {'P', 'K'};
    std::optional<uint64_t> end;
    document::FindForward(reader, data, limit, pk, 2, [&](uint64_t at) {
        // A descriptor with its signature at at, or one without it just before the record at at.
        const auto signature = reader.U32(at, ByteOrder::Little);
        if (!signature) return false;
        if (*signature == ZipDescriptor) end = DescriptorEnd(reader, data, at - data, zip64);
        for (const uint64_t back : {uint64_t{12}, uint64_t{20}}) {
            if (!end && IsZipRecord(*signature) && at >= data + back)
                end = DescriptorEnd(reader, data, at - back - data, zip64);
        }
        return end.has_value();
    });
    return end;
}

// The end of the local entry (header, data, descriptor) at pos, or nothing when none can be read there.
std::optional<uint64_t> LocalEntryEnd(CRawByteReader& reader, uint64_t pos) {
    const uint8_t* h = reader.At(pos, 30);
    if (!h) return std::nullopt;
    const uint16_t flags = Le16Unchecked(h + 6), method = Le16Unchecked(h + 8);
    // Stored, the PKWARE methods, bzip2, LZMA, zstd, xz, JPEG, WavPack, PPMd, AES; not the reserved numbers.
    const bool knownMethod = method <= 10 || method == 12 || method == 14 || (method >= 18 && method <= 20) ||
                             (method >= 93 && method <= 99);
    if (!knownMethod) return std::nullopt;
    const uint64_t extra = pos + 30 + Le16Unchecked(h + 26), extraLength = Le16Unchecked(h + 28);
    const uint64_t data = extra + extraLength;
    uint64_t compressed = Le32Unchecked(h + 18);
    const bool zip64 = compressed == 0xFFFFFFFF || Le32Unchecked(h + 22) == 0xFFFFFFFF;
    if (zip64) {
        const auto wide = Zip64CompressedSize(reader, extra, extraLength);
        if (!wide) return std::nullopt;
        compressed = *wide;
    }
    if (!(flags & 8)) return data + compressed;
    // Sizes in a descriptor: a writer may still have put them in the header too.
    if (compressed != 0)
        if (const auto end = DescriptorEnd(reader, data, compressed, zip64)) return end;
    return EntryEndByDescriptor(reader, data, method, zip64);
}

// The length of the record at pos other than a local entry, or nothing.
std::optional<uint64_t> ZipRecordLength(CRawByteReader& reader, uint64_t pos, uint32_t signature) {
    switch (signature) {
        case ZipCentral: {
            const uint8_t* h = reader.At(pos, 46);
            if (!h) return std::nullopt;
            return uint64_t{46} + Le16Unchecked(h + 28) + Le16Unchecked(h + 30) + Le16Unchecked(h + 32);
        }
        case ZipEnd: {
            const uint8_t* h = reader.At(pos, 22);
            if (!h) return std::nullopt;
            return uint64_t{22} + Le16Unchecked(h + 20);
        }
        case Zip64End: {
            const uint8_t* h = reader.At(pos, 56);
            if (!h || Le64Unchecked(h + 4) < 44 || Le64Unchecked(h + 4) > MaxSize()) return std::nullopt;
            return 12 + Le64Unchecked(h + 4);
        }
        case Zip64Locator:
            return 20;
        case ZipSignature:
        case ZipExtraData: {
            const uint8_t* h = reader.At(pos, 8);
            if (!h) return std::nullopt;
            return signature == ZipSignature ? uint64_t{6} + Le16Unchecked(h + 4) : uint64_t{8} + Le32Unchecked(h + 4);
        }
        default:
            return std::nullopt;
    }
}

// An end record found by searching from a walk that lost its way: it must close a central directory that
// ends right in front of it (or, for ZIP64, of its locator and end record).
std::optional<uint64_t> SearchZipEnd(CRawByteReader& reader, uint64_t from) {
    static constexpr uint8_t end[4] = {'P', 'K', 5, 6};
    std::optional<uint64_t> found;
    document::FindForward(reader, from, reader.Limit(), end, 4, [&](uint64_t at) {
        const uint8_t* h = reader.At(at, 22);
        if (!h) return false;
        const uint64_t directory = Le32Unchecked(h + 16), length = Le32Unchecked(h + 12);
        bool closes = directory + length == at;
        if (!closes && (directory == 0xFFFFFFFF || length == 0xFFFFFFFF) && at >= 76) {
            const uint8_t* locator = reader.At(at - 20, 20);
            const uint8_t* record = reader.At(at - 76, 56);
            closes = locator && record && Le32Unchecked(locator) == Zip64Locator && Le32Unchecked(record) == Zip64End &&
                     Le64Unchecked(locator + 8) == at - 76 && Le64Unchecked(record + 48) + Le64Unchecked(record + 40) == at - 76;
        }
        if (closes) found = at + 22 + Le16Unchecked(h + 20);
        return closes;
    });
    return found;
}

// RAR ------------------------------------------------------------------------------------------------------

constexpr uint8_t Rar4Signature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr uint8_t Rar5Signature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

std::optional<uint32_t> Crc32Of(CRawByteReader& reader, uint64_t from, uint64_t length) {
    uLong crc = crc32(0L, Z_NULL, 0);
    const bool whole = document::ForEachSpan(reader, from, length, [&](std::span<const uint8_t> bytes) {
        crc = crc32(crc, bytes.data(), static_cast<uInt>(bytes.size()));
    });
    if (!whole) return std::nullopt;
    return static_cast<uint32_t>(crc);
}

enum class Walk { Next, End, Stop };

// One RAR 1.5-4.x block at pos: its checked header and the data behind it.
Walk Rar4Block(CRawByteReader& reader, uint64_t& pos) {
    const uint8_t* b = reader.At(pos, 7);
    if (!b) return Walk::Stop;
    const uint8_t type = b[2];
    const uint16_t flags = Le16Unchecked(b + 3), headerSize = Le16Unchecked(b + 5);
    if (type < 0x72 || type > 0x7B || headerSize < 7) return Walk::Stop;
    const auto crc = Crc32Of(reader, pos + 2, headerSize - 2);
    if (!crc || (*crc & 0xFFFF) != Le16Unchecked(b)) return Walk::Stop;
    uint64_t data = 0;
    if (flags & 0x8000) {
        const uint8_t* h = reader.At(pos, 11);
        if (!h || headerSize < 11) return Walk::Stop;
        data = Le32Unchecked(h + 7);
    }
    if ((type == 0x74 || type == 0x7A) && (flags & 0x100)) {  // high 32 bits of the packed size
        const uint8_t* h = reader.At(pos, 36);
        if (!h || headerSize < 36) return Walk::Stop;
        data |= uint64_t{Le32Unchecked(h + 32)} << 32;
    }
    pos += headerSize + data;
    return type == 0x7B ? Walk::End : Walk::Next;
}

// A RAR 5 variable-length integer at pos; at moves past it.
std::optional<uint64_t> Rar5Number(CRawByteReader& reader, uint64_t& at) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const auto byte = reader.U8(at++);
        if (!byte) return std::nullopt;
        value |= uint64_t{*byte & 0x7Fu} << shift;
        if (!(*byte & 0x80)) return value;
    }
    return std::nullopt;
}

// One RAR 5 block at pos: CRC32, header size, type, flags, then the optional extra and data sizes.
Walk Rar5Block(CRawByteReader& reader, uint64_t& pos) {
    const auto crc = reader.U32(pos, ByteOrder::Little);
    uint64_t at = pos + 4;
    const auto headerSize = Rar5Number(reader, at);
    if (!crc || !headerSize || *headerSize == 0 || *headerSize > 0x200000) return Walk::Stop;
    const uint64_t headerEnd = at + *headerSize;
    const auto actual = Crc32Of(reader, pos + 4, headerEnd - pos - 4);
    if (!actual || *actual != *crc) return Walk::Stop;
    const auto type = Rar5Number(reader, at), flags = Rar5Number(reader, at);
    if (!type || !flags || *type < 1 || *type > 5) return Walk::Stop;
    if (*type == 4) return Walk::Stop;  // encrypted headers follow: their sizes cannot be read
    if (*flags & 1 && !Rar5Number(reader, at)) return Walk::Stop;
    uint64_t data = 0;
    if (*flags & 2) {
        const auto stated = Rar5Number(reader, at);
        if (!stated || *stated > MaxSize()) return Walk::Stop;
        data = *stated;
    }
    if (at > headerEnd) return Walk::Stop;
    pos = headerEnd + data;
    if (*type != 5) return Walk::Next;
    // A volume that is not the last is filled up to its set size with zeros behind its end block.
    const auto endFlags = Rar5Number(reader, at);
    if (endFlags && (*endFlags & 1)) {
        for (int fill = 0; fill < 32 && reader.U8(pos) == 0; ++fill) ++pos;
    }
    return Walk::End;
}

// tar ------------------------------------------------------------------------------------------------------

// An octal field (leading spaces, digits, then a space or NUL), or a base-256 one (first byte 0x80).
std::optional<uint64_t> TarNumber(const uint8_t* field, size_t length) {
    if (field[0] == 0x80) {
        uint64_t value = 0;
        for (size_t i = 1; i < length; ++i) {
            if (value >> 55) return std::nullopt;
            value = value << 8 | field[i];
        }
        return value;
    }
    size_t i = 0;
    while (i < length && field[i] == ' ') ++i;
    uint64_t value = 0;
    bool digits = false;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) value = value * 8 + (field[i] - '0'), digits = true;
    if (i < length && field[i] != ' ' && field[i] != 0) return std::nullopt;
    if (!digits) return std::nullopt;
    return value;
}

// A header whose checksum field matches its bytes (summed unsigned or signed, the field taken as spaces).
bool TarHeaderValid(const uint8_t* h) {
    const auto stated = TarNumber(h + 148, 8);
    if (!stated) return false;
    uint64_t sum = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < SectorSize; ++i) {
        const uint8_t c = i >= 148 && i < 156 ? ' ' : h[i];
        sum += c;
        signedSum += static_cast<int8_t>(c);
    }
    return *stated == sum || static_cast<int64_t>(*stated) == signedSum;
}

bool AllZero(const uint8_t* p, size_t length) { return p[0] == 0 && std::memcmp(p, p + 1, length - 1) == 0; }

bool HasUstar(const uint8_t* header) { return document::StartsWith(header + 257, "ustar", 5); }

// Bytes of data behind a header: links (hard links too: some writers state the target's size), devices,
// folders and pipes have none whatever their size field says.
std::optional<uint64_t> TarDataLength(const uint8_t* h) {
    if (h[156] >= '1' && h[156] <= '6') return 0;
    return TarNumber(h + 124, 12);
}

}  // namespace

int FileZIPAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!document::StartsWith(s, "PK\x03\x04", 4)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileZIPAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(MaxSize());
    uint64_t pos = 0;
    bool closed = false;
    // Every record is longer than zero bytes, so the position grows.
    while (!closed) {
        const auto signature = reader.U32(pos, ByteOrder::Little);
        if (!signature) break;
        std::optional<uint64_t> next;
        if (*signature == ZipLocal) {
            next = LocalEntryEnd(reader, pos);
        } else if (const auto length = ZipRecordLength(reader, pos, *signature)) {
            next = pos + *length;
            closed = *signature == ZipEnd;
        }
        if (!next || *next <= pos) break;
        pos = *next;
    }
    if (pos == 0) return 0;
    if (!closed)
        if (const auto end = SearchZipEnd(reader, pos)) pos = *end, closed = true;
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

int FileRARAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, Rar4Signature, sizeof Rar4Signature) != 0 && std::memcmp(s, Rar5Signature, sizeof Rar5Signature) != 0)
        return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileRARAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(MaxSize());
    const uint8_t* head = reader.At(0, 8);
    if (!head) return 0;
    const bool rar5 = std::memcmp(head, Rar5Signature, sizeof Rar5Signature) == 0;
    uint64_t pos = rar5 ? sizeof Rar5Signature : sizeof Rar4Signature;
    // Every block header is checked by its CRC and is at least 7 bytes long, so the position grows.
    Walk step = Walk::Next;
    while (step == Walk::Next && pos < reader.Limit()) step = rar5 ? Rar5Block(reader, pos) : Rar4Block(reader, pos);
    if (pos <= sizeof Rar5Signature) return 0;
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

// A header of the old format without the "ustar" magic: a name, octal mode and size fields and a known
// entry type; the checksum then decides.
bool LooksLikeV7Header(const uint8_t* h) {
    if (h[0] < 0x20 || h[0] > 0x7E || h[257] != 0) return false;
    if (h[156] != 0 && (h[156] < '0' || h[156] > '7')) return false;
    return TarNumber(h + 100, 8) && TarNumber(h + 124, 12) && TarNumber(h + 136, 12);
}

int FileTARAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!(HasUstar(s) || LooksLikeV7Header(s)) || !TarHeaderValid(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileTARAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(MaxSize());
    uint64_t pos = 0;
    for (;;) {
        const uint8_t* header = reader.At(pos, SectorSize);
        if (!header) break;
        if (AllZero(header, SectorSize)) {
            // The end: two zero blocks, then the zeros that fill the last 10 KiB record.
            pos += SectorSize;
            const uint8_t* second = reader.At(pos, SectorSize);
            if (!second || !AllZero(second, SectorSize)) break;
            pos += SectorSize;
            while (pos % 10240 != 0) {
                const uint8_t* fill = reader.At(pos, SectorSize);
                if (!fill || !AllZero(fill, SectorSize)) break;
                pos += SectorSize;
            }
            break;
        }
        if (!TarHeaderValid(header)) break;
        const auto data = TarDataLength(header);
        if (!data) break;
        if (*data >= reader.Limit() - pos - SectorSize) {  // runs to the size bound or the device end
            pos = reader.Limit();
            break;
        }
        // An old GNU sparse entry may continue its map in extension blocks (flagged at 482, then at 504 of each).
        bool extended = header[156] == 'S' && header[482] != 0;
        pos += SectorSize;
        while (extended) {
            const uint8_t* extension = reader.At(pos, SectorSize);
            if (!extension) break;
            extended = extension[504] != 0;
            pos += SectorSize;
        }
        pos += (*data + SectorSize - 1) / SectorSize * SectorSize;
    }
    if (pos == 0) return 0;
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

int FileGZAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    // Method deflate, no reserved flag bits.
    if (s[0] != 0x1F || s[1] != 0x8B || s[2] != 0x08 || (s[3] & 0xE0) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileGZAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    reader.SetLimit(MaxSize());
    const auto end = InflatedLength(reader, 0, 16 + MAX_WBITS, reader.Limit(), true);
    if (!end) return 0;  // damaged or cut: the size stays unknown
    info.size = *end;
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
