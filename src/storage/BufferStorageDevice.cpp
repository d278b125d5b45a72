/*
 * Keeps the latest chunks of a running scan in a fixed ring and answers sector reads from it,
 * handing any read not wholly inside the ring to the fallback device. Init sizes the ring and sets
 * the starting sector, AppendChunk feeds chunks in sector order, and ReadSectors maps a device
 * sector to a ring position through the window start and the number of sectors held.
 */
#include "storage/BufferStorageDevice.h"

#include <cstring>

namespace quarra {

bool CBufferStorageDevice::Close() {
    m_ring.clear();
    m_ring.shrink_to_fit();
    m_initialised = false;
    m_held = 0;
    m_writePosition = 0;
    return true;
}

bool CBufferStorageDevice::Init(uint64_t windowStart, IStorageDev* fallback, uint64_t chunkSectors,
                                uint64_t chunkCount) {
    Close();
    // Dividing rather than multiplying keeps chunkSectors x chunkCount from overflowing while
    // capping it at MaxCapacitySectors.
    if (chunkSectors == 0 || chunkCount == 0 || chunkSectors > MaxCapacitySectors / chunkCount) return false;
    m_windowStart = windowStart;
    m_fallback = fallback;
    m_chunkSectors = chunkSectors;
    m_chunkCount = chunkCount;
    m_capacity = chunkSectors * chunkCount;
    m_ring.assign(m_capacity * SectorSize, 0);
    m_initialised = true;
    return true;
}

void CBufferStorageDevice::AppendChunk(const void* chunk) {
    if (!m_initialised) return;
    std::memcpy(m_ring.data() + m_writePosition * SectorSize, chunk, m_chunkSectors * SectorSize);
    // Capacity is a whole number of chunks, so a chunk never straddles the ring's end and one
    // memcpy per append is enough.
    m_writePosition = (m_writePosition + m_chunkSectors) % m_capacity;
    if (m_held < m_capacity)
        m_held += m_chunkSectors;
    else
        m_windowStart += m_chunkSectors;
}

bool CBufferStorageDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!m_initialised) return false;
    // Written without "window start + held - 1" so that an empty ring holds nothing.
    const bool inRing = first >= m_windowStart && first - m_windowStart < m_held &&
                        count <= m_held - (first - m_windowStart);
    if (!inRing) return m_fallback != nullptr && m_fallback->ReadSectors(buffer, first, count);

    auto* out = static_cast<uint8_t*>(buffer);
    // Example: 4-sector chunks, 2 chunks; after three appends the write position is 4 and 8
    // sectors are held, so the window start sits at position 4, and an 8-sector read from it
    // copies positions 4 to 7, then 0 to 3.
    const uint64_t position = (OldestPosition() + (first - m_windowStart)) % m_capacity;
    const uint64_t untilEnd = m_capacity - position;
    if (count <= untilEnd) {
        std::memcpy(out, m_ring.data() + position * SectorSize, count * SectorSize);
    } else {
        std::memcpy(out, m_ring.data() + position * SectorSize, untilEnd * SectorSize);
        std::memcpy(out + untilEnd * SectorSize, m_ring.data(), (count - untilEnd) * SectorSize);
    }
    return true;
}

}  // namespace quarra
