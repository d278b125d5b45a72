// BMP, EMF and binary EPS state their own size in the header. Recognition only checks the header: the
// size is taken in ComputeSize, where the file's start and the device are known, so that a size from a
// header never reaches past the device end.
#include <array>
#include <cstring>
#include <optional>

#include "raw/analysers/picture/PictureAnalysers.h"
#include "raw/analysers/picture/PictureBytes.h"
#include "storage/IStorageDev.h"

namespace quarra {
namespace {

bool BmpSignature(const uint8_t* s) {
    return s[0] == 'B' && s[1] == 'M' && Le16Unchecked(s + 6) == 0 && Le16Unchecked(s + 8) == 0;
}

std::optional<uint64_t> BmpSize(const uint8_t* s) {
    if (!BmpSignature(s)) return std::nullopt;
    const uint32_t headerSize = Le32Unchecked(s + 14);
    if (headerSize != 40 && headerSize != 124) return std::nullopt;
    return Le32Unchecked(s + 2);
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

int FileEPSAnalyser::Recognize(const uint8_t* s, CRawFileInfo& info, CRAWSearchController*) {
    if (!EpsSize(s)) return 0;
    info.typeId = m_typeId;
    return 1;
}

int FileEPSAnalyser::ComputeSize(CRawFileInfo& info, IStorageDev& device) { return SizeFromHeader(info, device, EpsSize); }

}  // namespace quarra
