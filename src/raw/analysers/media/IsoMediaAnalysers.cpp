// MP4, 3GP and QuickTime: files made of boxes, each a 32-bit big-endian size (8-byte header included, 1 for a
// 64-bit size behind the type) followed by a four-letter type. The file ends after its last top-level box.
#include <cstring>
#include <optional>

#include "raw/RAWSearchController.h"
#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint64_t BoxHeader = 8;

bool TypeIn(const uint8_t* type, std::initializer_list<const char*> types) {
    for (const char* t : types) {
        if (std::memcmp(type, t, 4) == 0) return true;
    }
    return false;
}

// Brands of the MPEG-4 family proper (ISO base media, iTunes audio, video and books, Flash video, DASH).
bool Mp4Brand(const uint8_t* brand) {
    if (std::memcmp(brand, "iso", 3) == 0 && brand[3] >= '2' && brand[3] <= '9') return true;
    return TypeIn(brand, {"isom", "mp41", "mp42", "mp71", "avc1", "M4A ", "M4B ", "M4P ", "M4V ", "M4VH", "M4VP",
                          "F4V ", "F4A ", "F4B ", "F4P ", "dash", "MSNV", "NDAS", "NDSC", "NDSH", "NDSM", "NDSP",
                          "NDSS", "NDXC", "NDXH", "NDXM", "NDXP", "NDXS", "XAVC", "mmp4", "dby1"});
}

// 3GPP (3gp4 .. 3gp9, 3ge, 3gg, 3gr, 3gs profiles) and 3GPP2 (3g2a .. 3g2c, KDDI).
bool ThreeGpBrand(const uint8_t* brand) {
    return (brand[0] == '3' && brand[1] == 'g' && std::strchr("p2egrs", brand[2]) && brand[2] != 0) ||
           TypeIn(brand, {"kddi"});
}

// Brands of pictures and other files that share the box layout but are no movie of these families.
bool OtherFamilyBrand(const uint8_t* brand) {
    return ThreeGpBrand(brand) || TypeIn(brand, {"qt  ", "heic", "heix", "hevc", "hevx", "heim", "heis", "mif1",
                                                 "msf1", "avif", "avis", "crx ", "jp2 ", "jpx ", "jpm ", "mjp2"});
}

// An "ftyp" box at the start whose size fits the sector; compatible brands from offset 16 on.
uint32_t FtypSize(const uint8_t* s) {
    if (std::memcmp(s + 4, "ftyp", 4) != 0) return 0;
    const uint32_t size = Be32Unchecked(s);
    return size >= 16 && size <= SectorSize && size % 4 == 0 ? size : 0;
}

bool CompatibleWith(const uint8_t* s, bool (*brand)(const uint8_t*)) {
    const uint32_t size = FtypSize(s);
    for (uint32_t at = 16; at + 4 <= size; at += 4)
        if (brand(s + at)) return true;
    return false;
}

bool ClaimsMp4(const uint8_t* s) {
    if (!FtypSize(s)) return false;
    if (Mp4Brand(s + 8)) return true;
    // An unlisted major brand: taken when the compatible brands say MPEG-4 and none says otherwise.
    return !OtherFamilyBrand(s + 8) && CompatibleWith(s, Mp4Brand) && !CompatibleWith(s, OtherFamilyBrand);
}

bool Claims3gp(const uint8_t* s) { return FtypSize(s) && ThreeGpBrand(s + 8); }

// Boxes that stand at the top level of these files.
bool IsTopLevelBox(const uint8_t* type) {
    return TypeIn(type, {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "moof", "mfra", "meta", "uuid",
                         "pdin", "sidx", "ssix", "styp", "emsg", "prft", "PICT", "beam"});
}

// Walks the top-level boxes from the first one; the file ends after the last box that the walk takes.
// Nothing when a box claims the rest of the file (size 0), whose end the file itself does not tell.
std::optional<uint64_t> WalkBoxes(CRawByteReader& reader) {
    const uint64_t end = std::min(reader.BytesToDeviceEnd(), media::MaxFileSize());
    uint64_t pos = 0;
    // Every box taken is at least its header long, so the position grows.
    while (pos < end) {
        const uint8_t* box = reader.At(pos, 16);
        if (!box) box = reader.At(pos, BoxHeader);
        if (!box || !IsTopLevelBox(box + 4)) break;
        uint64_t size = Be32Unchecked(box);
        if (size == 0) return std::nullopt;
        if (size == 1) {
            const uint8_t* extended = reader.At(pos + BoxHeader, 8);
            if (!extended) break;
            size = Be64Unchecked(extended);
            if (size < 16) break;
        }
        if (size < BoxHeader) break;
        if (size >= end - pos) return end;  // reaches the bound or the device end (a 64-bit size may even wrap)
        pos += size;
    }
    return pos;
}

int SizeByBoxes(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    const auto size = WalkBoxes(reader);
    if (!size || *size == 0) return 0;
    info.size = *size;
    return 1;
}

}  // namespace

FileMP4Analyser::FileMP4Analyser() : FileIsoMediaAnalyser(MediaTypeMP4, ClaimsMp4) {}

File3GPAnalyser::File3GPAnalyser() : FileIsoMediaAnalyser(MediaType3GP, Claims3gp) {}

int FileIsoMediaAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!m_claims(s)) return 0;
    info.typeId = m_typeId;
    info.size = 0;
    return 1;
}

int FileIsoMediaAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) { return SizeByBoxes(info, device); }

int FileMOVAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    const bool atom = std::memcmp(s + 4, "moov", 4) == 0 || std::memcmp(s + 4, "mdat", 4) == 0;
    if (!atom && std::memcmp(s + 4, "ftypqt", 6) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileMOVAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) { return SizeByBoxes(info, device); }

}  // namespace quarra
