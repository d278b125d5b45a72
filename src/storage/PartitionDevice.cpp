#include "storage/PartitionDevice.h"

namespace quarra {

bool CPartitionDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (m_base == nullptr) return false;
    if (first >= m_sectorCount || count > m_sectorCount - first) return false;
    if (first > UINT64_MAX - m_firstSector) return false;
    return m_base->ReadSectors(buffer, first + m_firstSector, count);
}

}  // namespace quarra
