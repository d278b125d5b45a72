// ASF: objects of a 16-byte GUID and a 64-bit little-endian size (24-byte object header included).
// A file is its header object, its data object and the one object after that (the index).
#include <cstring>

#include "raw/RAWSearchController.h"
#include "raw/analysers/media/MediaAnalysers.h"
#include "raw/analysers/media/MediaBytes.h"

namespace quarra {
namespace {

constexpr uint8_t HeaderObject[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                      0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint8_t DataObject[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                    0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr uint64_t ObjectHeader = 24;
constexpr uint64_t LargestObject = 0x40000000;  // 1 GiB

// Sectors a feeler needs so that the object header at this offset of the file is whole.
uint32_t FeelerSectors(uint64_t offset) { return offset % SectorSize + ObjectHeader <= SectorSize ? 1 : 2; }

// The step of a chain: 1 expects the data object, 2 takes whatever object follows it.
constexpr int DataStep = 1;
constexpr int LastStep = 2;

}  // namespace

int FileASFAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (std::memcmp(s, HeaderObject, sizeof HeaderObject) != 0) return 0;
    info.typeId = m_typeId;
    info.size = 0;
    return 1;
}

int FileASFAnalyser::BeginStream(CRawFileInfo& info, const uint8_t* d, CRAWSearchController* controller) {
    if (std::memcmp(d, HeaderObject, sizeof HeaderObject) != 0) return 0;
    const uint64_t header = std::min(Le64Unchecked(d + 16), LargestObject);
    if (header < media::MaxFileSize() && controller)
        controller->AddSectorFeeler(info.startSector + header / SectorSize, FeelerSectors(header), &info, DataStep);
    info.size = header;
    return 1;
}

void FileASFAnalyser::OnSectorFeeler(CRawFileInfo& info, const uint8_t* data, uint64_t sector, uint32_t sectorCount,
                                     int step, CRAWSearchController* controller) {
    if (sector < info.startSector) return;
    const uint64_t dataStart = (sector - info.startSector) * SectorSize;
    const uint64_t held = uint64_t{sectorCount} * SectorSize;
    // Objects whose header lies in the sectors in hand are taken at once (see the ISO media chain).
    for (;;) {
        if (step < DataStep || step > LastStep || info.size < dataStart) return;
        const uint64_t offset = info.size - dataStart;
        if (offset + ObjectHeader > held) {
            if (controller) {
                const uint64_t next = info.startSector + info.size / SectorSize;
                controller->AddSectorFeeler(next, FeelerSectors(info.size), &info, step);
            }
            return;
        }
        const uint8_t* object = data + offset;
        if (step == DataStep && std::memcmp(object, DataObject, sizeof DataObject) != 0) return;
        const uint64_t size = Le64Unchecked(object + 16);
        if (size > LargestObject || size < ObjectHeader) return;
        info.size += size;
        if (info.size >= media::MaxFileSize()) return;
        ++step;
    }
}

}  // namespace quarra
