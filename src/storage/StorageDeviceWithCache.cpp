#include "storage/StorageDeviceWithCache.h"

#include <algorithm>
#include <cstring>

namespace quarra {

CStorageDeviceWithCache::CStorageDeviceWithCache(IStorageDev* device) : m_device(device) {
    SetBlockSize(DefaultBlockSectors);
}

uint64_t CStorageDeviceWithCache::GetSectorCount() {
    return m_device ? m_device->GetSectorCount() : 0;
}

bool CStorageDeviceWithCache::SetBlockSize(uint32_t sectors) {
    m_blockSize = sectors;
    m_block = {};
    m_view = nullptr;
    m_currentBlock = -1;
    m_cachedSectors = 0;
    return true;
}

bool CStorageDeviceWithCache::IsValidBlock(int64_t index) {
    if (m_blockSize == 0 || index < 0) return false;
    const uint64_t blocks = (GetSectorCount() + m_blockSize - 1) / m_blockSize;
    return static_cast<uint64_t>(index) < blocks;
}

uint64_t CStorageDeviceWithCache::SectorsInBlock(int64_t index) {
    const uint64_t start = static_cast<uint64_t>(index) * m_blockSize;
    return std::min<uint64_t>(m_blockSize, GetSectorCount() - start);
}

bool CStorageDeviceWithCache::LoadBlock(int64_t index) {
    if (!m_device || !IsValidBlock(index)) return false;
    const uint64_t count = SectorsInBlock(index);
    m_block.resize(static_cast<size_t>(m_blockSize) * SectorSize);
    // An unreadable block is cached as zeros: the previous block's bytes would show up as phantom
    // structures. The same goes for the part of the last block that lies past the device's end.
    if (!m_device->ReadSectors(m_block.data(), static_cast<uint64_t>(index) * m_blockSize, count))
        std::fill(m_block.begin(), m_block.begin() + count * SectorSize, uint8_t{0});
    std::fill(m_block.begin() + count * SectorSize, m_block.end(), uint8_t{0});
    m_view = m_block.data();
    m_currentBlock = index;
    m_cachedSectors = count;
    return true;
}

bool CStorageDeviceWithCache::AdoptBlock(int64_t index, const uint8_t* data) {
    if (!m_device || !data || !IsValidBlock(index)) return false;
    m_view = data;
    m_currentBlock = index;
    m_cachedSectors = SectorsInBlock(index);
    return true;
}

bool CStorageDeviceWithCache::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!m_device) return false;
    const uint64_t windowStart = m_currentBlock < 0 ? 0 : static_cast<uint64_t>(m_currentBlock) * m_blockSize;
    const uint64_t windowEnd = windowStart + m_cachedSectors;
    // Only a request that starts inside the window is served from memory; whatever runs past its end
    // (including past the device's end) is left to the device, so the cache answers as the device would.
    if (m_currentBlock < 0 || first < windowStart || first >= windowEnd)
        return m_device->ReadSectors(buffer, first, count);
    const uint64_t fromMemory = std::min(count, windowEnd - first);
    std::memcpy(buffer, m_view + (first - windowStart) * SectorSize, fromMemory * SectorSize);
    if (fromMemory == count) return true;
    return m_device->ReadSectors(static_cast<uint8_t*>(buffer) + fromMemory * SectorSize, first + fromMemory,
                                 count - fromMemory);
}

const uint8_t* CStorageDeviceWithCache::PeekSectors(uint64_t first, uint64_t count) {
    if (!m_device || m_currentBlock < 0 || count == 0) return nullptr;
    const uint64_t windowStart = static_cast<uint64_t>(m_currentBlock) * m_blockSize;
    if (first < windowStart || first - windowStart > m_cachedSectors || count > m_cachedSectors - (first - windowStart))
        return nullptr;
    return m_view + (first - windowStart) * SectorSize;
}

}  // namespace quarra
