// Formats whose first sector states the size (or that are taken with a fixed size). Recognition only
// checks the header; the size is taken when sizing, where the device is known, so that it never runs
// past the device end.
#include <optional>

#include "raw/analysers/document/DocumentAnalysers.h"
#include "raw/analysers/document/DocumentBytes.h"

namespace quarra {
namespace {

// Shared by LowDocSize's header check, the fixed size of a OneNote match and the PST fallback:
// 1048576 bytes, exactly 1 MiB.
constexpr uint64_t OneMiB = 1048576;

bool LowDocSignature(const uint8_t* s) {
    // Either of these two 4-byte leads is accepted. Nothing else in the sector is checked before
    // the size fields are read.
    static constexpr uint8_t word2[4] = {0xDB, 0xA5, 0x2D, 0x00};
    static constexpr uint8_t word1[4] = {0x94, 0xA6, 0x2E, 0x00};
    return std::memcmp(s, word2, 4) == 0 || std::memcmp(s, word1, 4) == 0;
}

std::optional<uint64_t> LowDocSize(const uint8_t* s) {
    if (!LowDocSignature(s)) return std::nullopt;
    // The end is the 32-bit value at offset 292 plus the 16-bit value at 296. Both are widened to
    // 64 bits first, so the sum cannot wrap.
    const uint64_t end = uint64_t{Le32Unchecked(s + 292)} + Le16Unchecked(s + 296);
    // Rounds the end up to a whole sector. For a SectorSize of 512, an end of 1000 gives (1000 +
    // 511) / 512 * 512 = 1024.
    return (end + SectorSize - 1) / SectorSize * SectorSize;
}

constexpr uint8_t ChmGuid1[16] = {0x10, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                  0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};
constexpr uint8_t ChmGuid2[16] = {0x11, 0xFD, 0x01, 0x7C, 0xAA, 0x7B, 0xD0, 0x11,
                                  0x9E, 0x0C, 0x00, 0xA0, 0xC9, 0x22, 0xE6, 0xEC};

std::optional<uint64_t> ChmSize(const uint8_t* s) {
    // The 32-bit field at offset 8 must equal 96, which is also where the section checked below
    // begins.
    if (!document::StartsWith(s, "ITSF", 4) || Le32Unchecked(s + 8) != 96) return std::nullopt;
    if (std::memcmp(s + 24, ChmGuid1, 16) != 0 || std::memcmp(s + 40, ChmGuid2, 16) != 0) return std::nullopt;
    const uint8_t* section = s + 96;
    // The section needs 510 in its first word and zeros at offsets 4, 16 and 20. Only then is its
    // 64-bit value at offset 8 taken as the size, unrounded.
    if (Le32Unchecked(section) != 510 || Le32Unchecked(section + 4) != 0 || Le32Unchecked(section + 16) != 0 ||
        Le32Unchecked(section + 20) != 0)
        return std::nullopt;
    return Le64Unchecked(section + 8);
}

constexpr uint8_t OneSignature[16] = {0xE4, 0x52, 0x5C, 0x7B, 0x8C, 0xD8, 0xA7, 0x4D,
                                      0xAE, 0xB1, 0x53, 0x78, 0xD0, 0x29, 0x96, 0xD3};

std::optional<uint64_t> OneSize(const uint8_t* s) {
    if (std::memcmp(s, OneSignature, sizeof OneSignature) != 0) return std::nullopt;
    // No header field states a size here, so any match is given 1 MiB.
    return OneMiB;
}

constexpr uint8_t DbxTails[4][12] = {
    {0xC5, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
    {0xC6, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
    {0xC7, 0xFD, 0x74, 0x6F, 0x66, 0xE3, 0xD1, 0x11, 0x9A, 0x4E, 0x00, 0xC0},
    {0x30, 0x9D, 0xFE, 0x26, 0x8F, 0x1A, 0xD2, 0x11, 0xAA, 0xBF, 0x00, 0x60},
};

// A header is known either by the 8-byte "JMF6" lead, or by the 4-byte lead followed at offset 4
// by one of the four 12-byte tails. The size is then the 32-bit value at offset 124.
std::optional<uint64_t> DbxSize(const uint8_t* s) {
    static constexpr uint8_t lead[4] = {0xCF, 0xAD, 0x12, 0xFE};
    static constexpr uint8_t jmf[8] = {'J', 'M', 'F', '6', 0x03, 0x00, 0x10, 0x00};
    bool known = std::memcmp(s, jmf, sizeof jmf) == 0;
    if (!known && std::memcmp(s, lead, sizeof lead) == 0) {
        // Once known is true, the || short-circuit skips the comparisons for the remaining tails.
        for (const auto& tail : DbxTails) known = known || std::memcmp(s + 4, tail, sizeof tail) == 0;
    }
    if (!known) return std::nullopt;
    return Le32Unchecked(s + 124);
}

std::optional<uint64_t> PstSize(const uint8_t* s) {
    if (!document::StartsWith(s, "!BDN", 4)) return std::nullopt;
    // Byte 10 chooses which offset holds the size. Any other value still counts as a match and
    // falls back to 1 MiB rather than rejecting the header.
    switch (s[10]) {
        case 14: return Le32Unchecked(s + 168);  // ANSI layout
        case 23: return Le32Unchecked(s + 184);  // Unicode layout
        default: return OneMiB;
    }
}

}  // namespace

// Recognize only asks whether SizeOf yields a value, then stamps m_typeId. ComputeSize hands the
// same function to SizeFromFirstSector, so one function decides both recognition and size for each
// format.
#define QUARRA_HEADER_SIZED(Class, SizeOf)                                                  \
    int Class::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {     \
        if (!SizeOf(s)) return 0;                                                           \
        info.typeId = m_typeId;                                                             \
        return 1;                                                                           \
    }                                                                                       \
    int Class::ComputeSize(CRawFileInfo& info, IStorageDev& device) {                       \
        return document::SizeFromFirstSector(info.startSector, info.size, device, SizeOf); \
    }

QUARRA_HEADER_SIZED(FileLowDocAnalyser, LowDocSize)
QUARRA_HEADER_SIZED(FileCHMAnalyser, ChmSize)
QUARRA_HEADER_SIZED(FileONEAnalyser, OneSize)
QUARRA_HEADER_SIZED(FileDBXAnalyser, DbxSize)
QUARRA_HEADER_SIZED(FilePSTAnalyser, PstSize)

#undef QUARRA_HEADER_SIZED

int FileMDBAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    // The 20 bytes cover the leading four bytes, the text and its terminating NUL.
    if (!document::StartsWith(s, "\x00\x01\x00\x00Standard Jet DB\x00", 20)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileMDBAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    constexpr uint64_t PageSize = 2048;
    constexpr uint64_t PageWalkBound = 0x6400000;
    CRawByteReader reader(device, info.startSector);
    // Walks 2048-byte pages from the second one. It stops at a failed read, at a first byte above
    // 5 read as signed (bytes 0x80 and up count as negative and pass), or at the 0x6400000 (100
    // MiB) bound. For example, page types 1, 2, 1 and then 0x20 stop the walk at pos 8192, which
    // is four pages.
    uint64_t pos = PageSize;
    while (pos < PageWalkBound && pos <= document::MaxSize()) {
        const auto type = reader.U8(pos);
        if (!type || static_cast<int8_t>(*type) > 5) break;
        pos += PageSize;
    }
    info.size = document::ClampWalk(pos, reader);
    return 1;
}

}  // namespace quarra
