/*
 * Forwards each call to the base device with the window's first sector added, once Inside has
 * checked that the request lies wholly within the window.
 */
#include "storage/PartitionDevice.h"

namespace quarra {

bool CPartitionDevice::Inside(uint64_t first, uint64_t count) const {
    // Refuses a missing base, and refuses a start whose shift by m_firstSector would wrap past
    // UINT64_MAX.
    return m_base != nullptr && first < m_sectorCount && count <= m_sectorCount - first &&
           first <= UINT64_MAX - m_firstSector;
}

bool CPartitionDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!Inside(first, count)) return false;
    return m_base->ReadSectors(buffer, first + m_firstSector, count);
}

bool CPartitionDevice::ReadSectorsOnce(void* buffer, uint64_t first, uint64_t count) {
    if (!Inside(first, count)) return false;
    return m_base->ReadSectorsOnce(buffer, first + m_firstSector, count);
}

void CPartitionDevice::SkipUnread(uint64_t first, uint64_t count) {
    // Outside the window nothing is marked.
    if (Inside(first, count)) m_base->SkipUnread(first + m_firstSector, count);
}

int64_t CPartitionDevice::UnreadableIn(uint64_t first, uint64_t count) {
    if (m_base == nullptr) return -1;
    // A request outside the window gets the base's answer for an empty range; without a base the
    // answer is -1.
    if (!Inside(first, count)) return m_base->UnreadableIn(0, 0);
    return m_base->UnreadableIn(first + m_firstSector, count);
}

}  // namespace quarra
