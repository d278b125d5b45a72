#pragma once
#include <cstdint>
#include <string>

#include "platform/RawDevice.h"
#include "storage/IStorageDev.h"

namespace quarra {

// Media type codes of a drive geometry, as the enumeration tells disks from floppies.
enum MediaTypeCode : int {
    MediaTypeUnknown = 0,
    MediaTypeFloppy = 2,  // 3.5" 1.44 MB; stands for every floppy format
    MediaTypeRemovable = 11,
    MediaTypeFixed = 12,
};

struct DiskGeometry {
    uint64_t Cylinders = 0;
    int MediaType = MediaTypeUnknown;
    uint32_t TracksPerCylinder = 0;
    uint32_t SectorsPerTrack = 0;
    uint32_t BytesPerSector = 0;
};

// A whole disk: a block device (/dev/sdb, /dev/nvme0n1) or a disk-image file,
// always opened read-only. The size is taken when the source is opened; sector
// counts are 64-bit with no upper limit.
//
// An image whose byte size is not a multiple of 512 is exposed as ceil(size / 512)
// sectors: the missing tail of its last sector reads as zeros.
class CDiskDev : public IStorageDev {
public:
    // diskNumber is the disk's index in the enumeration (0 for a disk opened alone).
    explicit CDiskDev(const std::string& path, int diskNumber = 0);
    ~CDiskDev() override = default;

    // Reads that start at or past the end fail; reads that run past the end are cut
    // to the sectors that remain. A short read from the medium is a failure.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override;
    int GetDeviceType() override { return DevTypeDisk; }
    int GetBusType() const { return m_busType; }

    bool QueryGeometry(DiskGeometry& geometry) const;

    bool IsOpen() const { return m_raw.IsOpen(); }
    // Why the source could not be opened: an errno value (ENOENT, EACCES, EISDIR,
    // ENOTBLK for something that is neither a block device nor a file); 0 when open.
    int GetOpenError() const { return m_raw.OpenError(); }
    int GetDiskNumber() const { return m_diskNumber; }
    const std::string& GetPath() const { return m_path; }

private:
    CRawDevice m_raw;
    int m_busType = 0;
    int m_diskNumber;
    uint64_t m_sectorCount = 0;
    std::string m_path;
};

}  // namespace quarra
