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

// HEIF still pictures and sequences: HEVC-coded (HEIC) or generic (mif1, msf1).
bool HeicBrand(const uint8_t* brand) { return TypeIn(brand, {"heic", "heix", "heim", "heis", "hevc", "hevx"}); }
bool HeifBrand(const uint8_t* brand) { return HeicBrand(brand) || TypeIn(brand, {"mif1", "msf1"}); }
bool AvifBrand(const uint8_t* brand) { return TypeIn(brand, {"avif", "avis"}); }
bool AudioBrand(const uint8_t* brand) { return TypeIn(brand, {"M4A ", "M4B ", "M4P "}); }
bool VideoBrand(const uint8_t* brand) { return TypeIn(brand, {"M4V ", "M4VH", "M4VP"}); }

int ClassifyMp4(const uint8_t* s) {
    if (!FtypSize(s)) return 0;
    const uint8_t* major = s + 8;
    if (AudioBrand(major)) return MediaTypeM4A;
    if (VideoBrand(major)) return MediaTypeM4V;
    if (Mp4Brand(major)) {
        // A generic major brand: an iTunes brand among the compatible ones is the more precise word.
        if (CompatibleWith(s, AudioBrand)) return MediaTypeM4A;
        if (CompatibleWith(s, VideoBrand)) return MediaTypeM4V;
        return MediaTypeMP4;
    }
    // An unlisted major brand: taken when the compatible brands say MPEG-4 and none says otherwise.
    if (OtherFamilyBrand(major) || !CompatibleWith(s, Mp4Brand) || CompatibleWith(s, OtherFamilyBrand)) return 0;
    return MediaTypeMP4;
}

int Classify3gp(const uint8_t* s) { return FtypSize(s) && ThreeGpBrand(s + 8) ? MediaType3GP : 0; }

// The major brand decides; a generic HEIF major brand (mif1, msf1) is told apart by its compatible brands,
// where AVIF writers list "avif".
int ClassifyHeif(const uint8_t* s) {
    if (!FtypSize(s)) return 0;
    const uint8_t* major = s + 8;
    if (AvifBrand(major)) return MediaTypeAVIF;
    if (HeicBrand(major)) return MediaTypeHEIC;
    if (!HeifBrand(major)) return 0;
    return CompatibleWith(s, AvifBrand) && !CompatibleWith(s, HeicBrand) ? MediaTypeAVIF : MediaTypeHEIC;
}

int ClassifyCr3(const uint8_t* s) { return FtypSize(s) && TypeIn(s + 8, {"crx "}) ? MediaTypeCR3 : 0; }

// Boxes that stand at the top level of these files.
bool IsTopLevelBox(const uint8_t* type) {
    return TypeIn(type, {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "moof", "mfra", "meta", "uuid",
                         "pdin", "sidx", "ssix", "styp", "emsg", "prft", "PICT", "beam"});
}

// Walks the top-level boxes from the first one; the file ends after the last box that the walk takes.
// Nothing when a box claims the rest of the file (size 0), whose end the file itself does not tell. The
// walk checks every box it lands on, so only the device end bounds it; a box that runs past the device
// end is cut there, and the size is a guess (cutOff). movie: set when a "moov" or "moof" box was taken.
std::optional<uint64_t> WalkBoxes(CRawByteReader& reader, bool* cutOff = nullptr, bool* movie = nullptr) {
    const uint64_t end = reader.BytesToDeviceEnd();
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
        if (movie && (std::memcmp(box + 4, "moov", 4) == 0 || std::memcmp(box + 4, "moof", 4) == 0)) *movie = true;
        if (size >= end - pos) {
            // Reaches the device end (a 64-bit size may even wrap).
            if (cutOff) *cutOff = size > end - pos;
            return end;
        }
        pos += size;
    }
    return pos;
}

// Big-endian fields read in order within [pos, end); any field past end fails the rest.
class FieldCursor {
public:
    FieldCursor(CRawByteReader& reader, uint64_t pos, uint64_t end) : m_reader(reader), m_pos(pos), m_end(end) {}
    // A field of 0, 1, 2, 4 or 8 bytes (0 reads as 0).
    std::optional<uint64_t> Take(unsigned width) {
        if (width == 0) return 0;
        if (width > 8 || m_pos > m_end || width > m_end - m_pos) return std::nullopt;
        const uint8_t* p = m_reader.At(m_pos, width);
        if (!p) return std::nullopt;
        m_pos += width;
        return BeUnchecked(p, width);
    }

private:
    CRawByteReader& m_reader;
    uint64_t m_pos;
    uint64_t m_end;
};

struct BoxSpan {
    uint64_t body;  // first byte after the header
    uint64_t end;
};

// The first box of type within [pos, end), walking siblings.
std::optional<BoxSpan> FindBox(CRawByteReader& reader, uint64_t pos, uint64_t end, const char* type) {
    while (pos < end && end - pos >= BoxHeader) {
        const uint8_t* box = reader.At(pos, BoxHeader);
        if (!box) return std::nullopt;
        uint64_t size = Be32Unchecked(box);
        uint64_t header = BoxHeader;
        if (size == 1) {
            const uint8_t* extended = reader.At(pos + BoxHeader, 8);
            if (!extended) return std::nullopt;
            size = Be64Unchecked(extended);
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        if (size < header || size > end - pos) return std::nullopt;
        if (std::memcmp(box + 4, type, 4) == 0) return BoxSpan{pos + header, pos + size};
        pos += size;
    }
    return std::nullopt;
}

// Item extents are at most this many in all: a table of zero-width fields costs no bytes.
constexpr uint64_t MaxItemExtents = 1 << 20;

// The end of the item data that the "iloc" box of the top-level "meta" box places in the file itself
// (construction method 0); 0 when there is none. Nothing when the box is damaged.
std::optional<uint64_t> ItemDataEnd(CRawByteReader& reader, uint64_t fileSize) {
    const auto meta = FindBox(reader, 0, fileSize, "meta");
    if (!meta || meta->end - meta->body < 4) return 0;
    const auto iloc = FindBox(reader, meta->body + 4, meta->end, "iloc");
    if (!iloc) return 0;
    FieldCursor in(reader, iloc->body, iloc->end);
    const auto versionFlags = in.Take(4);
    const auto sizes = in.Take(2);
    if (!versionFlags || !sizes) return std::nullopt;
    const unsigned version = unsigned(*versionFlags >> 24);
    if (version > 2) return std::nullopt;
    const unsigned offsetSize = unsigned(*sizes >> 12) & 15, lengthSize = unsigned(*sizes >> 8) & 15;
    const unsigned baseOffsetSize = unsigned(*sizes >> 4) & 15, indexSize = version ? unsigned(*sizes) & 15 : 0;
    for (unsigned width : {offsetSize, lengthSize, baseOffsetSize, indexSize})
        if (width != 0 && width != 4 && width != 8) return std::nullopt;
    const auto items = in.Take(version < 2 ? 2 : 4);
    if (!items) return std::nullopt;
    uint64_t end = 0, extentsSeen = 0;
    for (uint64_t item = 0; item < *items; ++item) {
        if (!in.Take(version < 2 ? 2 : 4)) return std::nullopt;  // item id
        const auto method = version ? in.Take(2) : std::optional<uint64_t>(0);
        const auto dataReference = in.Take(2);
        const auto base = in.Take(baseOffsetSize);
        const auto extents = in.Take(2);
        if (!method || !dataReference || !base || !extents) return std::nullopt;
        for (uint64_t e = 0; e < *extents; ++e) {
            if (++extentsSeen > MaxItemExtents) return std::nullopt;
            if (!in.Take(indexSize)) return std::nullopt;
            const auto offset = in.Take(offsetSize);
            const auto length = in.Take(lengthSize);
            if (!offset || !length) return std::nullopt;
            // In this file, not in the "idat" box or another item; length 0 means "to the file's end".
            if ((*method & 15) != 0 || *dataReference != 0 || *length == 0) continue;
            if (*base > UINT64_MAX - *offset || *base + *offset > UINT64_MAX - *length) return std::nullopt;
            end = std::max(end, *base + *offset + *length);
        }
    }
    return end;
}

// A clip's boxes: one without its movie box is cut short (a truncated file whose mdat claims bytes that
// are not its own), so the end the walk reached is a guess and hides nothing.
int SizeByBoxes(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    bool cutOff = false, movie = false;
    const auto size = WalkBoxes(reader, &cutOff, &movie);
    if (!size || *size == 0) return 0;
    info.size = *size;
    info.sizeGuessed = cutOff || !movie;
    return 1;
}

}  // namespace

FileMP4Analyser::FileMP4Analyser() : FileIsoMediaAnalyser(MediaTypeMP4, ClassifyMp4) {}

File3GPAnalyser::File3GPAnalyser() : FileIsoMediaAnalyser(MediaType3GP, Classify3gp) {}

FileHEIFAnalyser::FileHEIFAnalyser() : FileIsoMediaAnalyser(MediaTypeHEIC, ClassifyHeif) {}

FileCR3Analyser::FileCR3Analyser() : FileIsoMediaAnalyser(MediaTypeCR3, ClassifyCr3) {}

int FileIsoMediaAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    const int typeId = m_classify(s);
    if (!typeId) return 0;
    info.typeId = typeId;
    info.size = 0;
    return 1;
}

int FileHEIFAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    bool cutOff = false;
    const auto size = WalkBoxes(reader, &cutOff);
    if (!size || *size == 0) return 0;
    // Item data that the walk did not reach: the boxes behind the picture's header are damaged.
    const auto itemsEnd = ItemDataEnd(reader, *size);
    if (!itemsEnd || *itemsEnd > *size) return 0;
    info.size = *size;
    info.sizeGuessed = cutOff;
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
