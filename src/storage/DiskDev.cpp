/*
 * Reads a whole disk or disk-image file in 512-byte sectors through a read-only raw device. The
 * size is fixed when the constructor opens the path, and reads are clipped to it, with a partial
 * last sector padded with zeros. QueryGeometry passes on the raw device's geometry and marks the
 * disk as fixed media.
 */
#include "storage/DiskDev.h"

#include <algorithm>
#include <cstring>

namespace quarra {

CDiskDev::CDiskDev(const std::string& path, int diskNumber) : m_diskNumber(diskNumber), m_path(path) {
    // Rounds up: a 1000-byte image is 2 sectors. When the open fails the count stays 0.
    if (m_raw.Open(path)) m_sectorCount = (m_raw.Size() + SectorSize - 1) / SectorSize;
}

uint64_t CDiskDev::GetSectorCount() { return m_raw.IsOpen() ? m_sectorCount : 0; }

bool CDiskDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (first >= m_sectorCount) return false;
    count = std::min(count, m_sectorCount - first);
    if (!m_raw.IsOpen()) return false;

    const uint64_t offset = first * SectorSize;
    const uint64_t wanted = count * SectorSize;
    // Only an image's last sector can reach past the end of the medium.
    const uint64_t present = std::min(wanted, m_raw.Size() - offset);
    if (m_raw.ReadAt(buffer, present, offset) != static_cast<int64_t>(present)) return false;
    std::memset(static_cast<uint8_t*>(buffer) + present, 0, wanted - present);
    return true;
}

bool CDiskDev::QueryGeometry(DiskGeometry& geometry) const {
    geometry = DiskGeometry{};
    RawGeometry raw;
    if (!m_raw.QueryGeometry(raw)) return false;
    geometry.Cylinders = raw.cylinders;
    // The media type is set to fixed whatever the raw geometry reports, and heads become tracks
    // per cylinder.
    geometry.MediaType = MediaTypeFixed;
    geometry.TracksPerCylinder = raw.heads;
    geometry.SectorsPerTrack = raw.sectorsPerTrack;
    geometry.BytesPerSector = raw.bytesPerSector;
    return true;
}

}  // namespace quarra
