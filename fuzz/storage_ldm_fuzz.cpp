// Dynamic-disk metadata over hostile bytes: the input is decoded as a private header and as a
// run of database blocks, then laid out as two disks (the input as it stands, and a disk whose
// header points at the input as its database) whose volumes are assembled and read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/DynamicVolumes.h"
#include "storage/LdmDatabase.h"
#include "storage/MemoryStorageDevice.h"

using namespace quarra;

namespace {

constexpr uint64_t kDatabaseStart = 8;

std::vector<uint8_t> DiskAroundDatabase(const uint8_t* data, size_t size) {
    const size_t sectors = (size + SectorSize - 1) / SectorSize;
    std::vector<uint8_t> disk((kDatabaseStart + sectors + 2) * SectorSize, 0);
    uint8_t* h = &disk[6 * SectorSize];
    std::memcpy(h, "PRIVHEAD", 8);
    // The identifier is the input's first bytes, so that disk records can name this disk.
    std::memcpy(h + 0x30, data, std::min<size_t>(size, 36));
    h[0x11B + 7] = 1;  // logical disk start 1
    h[0x12B + 7] = uint8_t(kDatabaseStart);
    std::memcpy(&disk[kDatabaseStart * SectorSize], data, size);
    return disk;
}

void ReadVolume(IDynamicDevice& volume) {
    std::vector<uint8_t> buffer(70 * SectorSize);
    const uint64_t size = volume.GetSectorCount();
    if (size == 0) return;
    volume.ReadSectors(buffer.data(), 0, std::min<uint64_t>(size, 70));
    volume.ReadSectors(buffer.data(), size - 1, 1);
    volume.ReadSectors(buffer.data(), size / 2, std::min<uint64_t>(size - size / 2, 70));
    volume.ReadSectors(buffer.data(), size, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    LdmPrivateHeader header;
    if (size >= SectorSize) ParsePrivateHeader(data, header);
    const LdmDatabase db = BuildLdmDatabase(ParseLdmBlocks(data, size));
    volatile size_t sink = 0;
    for (const LdmVolume& v : db.volumes) sink = sink + IsVolumeComplete(db, v);

    CMemoryStorageDevice asIs(std::vector<uint8_t>(data, data + size));
    CMemoryStorageDevice around(DiskAroundDatabase(data, size));
    sink = sink + IsDynamicDisk(asIs);
    for (auto& record : EnumerateDynamicVolumes({&asIs, &around})) ReadVolume(*record.device);
    return 0;
}
