// MP4, 3GP and QuickTime: files made of boxes, each a 32-bit big-endian size (8-byte header included)
// followed by a four-letter type.
#include <cstring>

#include "raw/RAWSearchController.h"
#include "raw/RawByteReader.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint64_t BoxHeader = 8;

const char* const Mp4Brands[] = {"ftypisom", "ftypmp42", "ftypM4V ", nullptr};
const char* const ThreeGpBrands[] = {"ftyp3g2a", "ftyp3gp4", "ftyp3gp5", nullptr};

bool TypeIn(const uint8_t* type, std::initializer_list<const char*> types) {
    for (const char* t : types) {
        if (std::memcmp(type, t, 4) == 0) return true;
    }
    return false;
}

// Top-level boxes that may follow the first one in the files we size as a stream.
bool IsStreamedBox(const uint8_t* type) { return TypeIn(type, {"mdat", "moov", "free", "moof", "mfra"}); }

// Sectors a feeler needs so that the box header at this offset of the file is whole.
uint32_t FeelerSectors(uint64_t offset) { return offset % SectorSize + BoxHeader <= SectorSize ? 1 : 2; }

bool IsMovAtom(const uint8_t* type) { return TypeIn(type, {"free", "skip", "mdat", "pnot", "moov", "wide", "ftyp"}); }

}  // namespace

FileMP4Analyser::FileMP4Analyser() : FileIsoMediaAnalyser(MediaTypeMP4, Mp4Brands) {}

File3GPAnalyser::File3GPAnalyser() : FileIsoMediaAnalyser(MediaType3GP, ThreeGpBrands) {}

int FileIsoMediaAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    for (const char* const* brand = m_brands; *brand; ++brand) {
        if (std::memcmp(s + 4, *brand, 8) == 0) {
            info.typeId = m_typeId;
            info.size = 0;
            return 1;
        }
    }
    return 0;
}

int FileIsoMediaAnalyser::BeginStream(CRawFileInfo& info, const uint8_t* d, CRAWSearchController* controller) {
    const uint32_t first = Be32Unchecked(d);
    // A box smaller than its header, or one of 2 GiB and more, is no "ftyp" box.
    if (first < BoxHeader || first >= 0x80000000u) return 0;
    if (first <= media::MaxFileSize() && controller)
        controller->AddSectorFeeler(info.startSector + first / SectorSize, FeelerSectors(first), &info, 1);
    info.size = first;
    return 1;
}

void FileIsoMediaAnalyser::OnSectorFeeler(CRawFileInfo& info, const uint8_t* data, uint64_t sector,
                                          uint32_t sectorCount, int step, CRAWSearchController* controller) {
    if (sector < info.startSector) return;
    const uint64_t dataStart = (sector - info.startSector) * SectorSize;
    const uint64_t held = uint64_t{sectorCount} * SectorSize;
    // Boxes whose header lies in the sectors in hand are taken at once: a feeler for the sector being
    // looked at could not be registered again.
    for (;;) {
        if (step >= MaxBoxes || info.size > media::MaxFileSize() || info.size < dataStart) return;
        const uint64_t offset = info.size - dataStart;
        if (offset + BoxHeader > held) {
            if (controller) {
                const uint64_t next = info.startSector + info.size / SectorSize;
                controller->AddSectorFeeler(next, FeelerSectors(info.size), &info, step);
            }
            return;
        }
        const uint8_t* box = data + offset;
        const uint32_t size = Be32Unchecked(box);
        if (size < BoxHeader || size == 0xFFFFFFFF || !IsStreamedBox(box + 4)) return;
        info.size += size;
        ++step;
    }
}

int FileMOVAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    const bool atom = std::memcmp(s + 4, "moov", 4) == 0 || std::memcmp(s + 4, "mdat", 4) == 0;
    if (!atom && std::memcmp(s + 4, "ftypqt", 6) != 0) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileMOVAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) {
    CRawByteReader reader(device, info.startSector);
    const uint64_t end = reader.BytesToDeviceEnd();
    const uint64_t bound = std::min(end, media::MaxFileSize());
    uint64_t pos = 0;
    // The atom that crosses the size bound still counts; no atom is read past it.
    while (pos < bound) {
        const uint8_t* atom = reader.At(pos, BoxHeader);
        if (!atom) break;
        uint64_t size = Be32Unchecked(atom);
        if (!IsMovAtom(atom + 4)) break;
        if (size == 1) {
            const uint8_t* extended = reader.At(pos + BoxHeader, 8);
            if (!extended) break;
            size = Be64Unchecked(extended);
        } else if (size >= 0x80000000u) {
            break;
        }
        if (size < BoxHeader) break;
        if (size >= end - pos) {  // reaches the device end (a 64-bit size may even wrap)
            pos = end;
            break;
        }
        pos += size;
    }
    info.size = pos;
    return 1;
}

}  // namespace quarra
