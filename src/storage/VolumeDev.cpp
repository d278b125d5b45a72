/*
 * Reads a base device shifted by a fixed start sector, refuses starts whose sum would overflow,
 * and reports the sectors from that start to the base's end.
 */
#include "storage/VolumeDev.h"

namespace quarra {

bool CVolumeDev::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (m_base == nullptr || first > UINT64_MAX - m_startSector) return false;
    return m_base->ReadSectors(buffer, first + m_startSector, count);
}

uint64_t CVolumeDev::GetSectorCount() {
    if (m_base == nullptr) return 0;
    const uint64_t total = m_base->GetSectorCount();
    return total > m_startSector ? total - m_startSector : 0;
}

}  // namespace quarra
