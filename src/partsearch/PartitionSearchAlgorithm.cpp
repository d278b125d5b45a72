/*
 * Counts the whole cylinders of the geometry on the disk; zero heads or zero sectors per track
 * give no steps.
 */
#include "partsearch/PartitionSearchAlgorithm.h"

namespace quarra {

uint64_t CPartitionSearchCylinders::GetStepCount() const {
    if (m_heads == 0 || m_sectorsPerTrack == 0) return 0;
    return m_diskSectors / m_heads / m_sectorsPerTrack;
}

}  // namespace quarra
