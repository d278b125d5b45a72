#include "scan/ChunkPrefetcher.h"

#include <algorithm>
#include <system_error>

namespace quarra {

bool CSerializedStorageDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    std::lock_guard lock(m_mutex);
    return m_device->ReadSectors(buffer, first, count);
}

CChunkPrefetcher::CChunkPrefetcher(IStorageDev* device, uint64_t totalSectors, uint32_t chunkSectors,
                                   size_t buffers)
    : m_device(device),
      m_totalSectors(totalSectors),
      m_chunkSectors(chunkSectors),
      m_chunkCount(chunkSectors ? (totalSectors + chunkSectors - 1) / chunkSectors : 0) {
    for (size_t i = 0; i < std::max<size_t>(buffers, 1); ++i)
        m_free.emplace_back(static_cast<size_t>(chunkSectors) * SectorSize);
}

CChunkPrefetcher::~CChunkPrefetcher() { Stop(); }

bool CChunkPrefetcher::Start() {
    try {
        m_thread = std::thread([this] { ReadAhead(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CChunkPrefetcher::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_bufferFreed.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

bool CChunkPrefetcher::TakeNextChunk(std::vector<uint8_t>& buffer) {
    if (m_taken >= m_chunkCount) return false;
    std::unique_lock lock(m_mutex);
    m_chunkReady.wait(lock, [this] { return !m_ready.empty(); });
    buffer = std::move(m_ready.front());
    m_ready.pop_front();
    ++m_taken;
    return true;
}

void CChunkPrefetcher::GiveBack(std::vector<uint8_t>&& buffer) {
    if (buffer.size() != static_cast<size_t>(m_chunkSectors) * SectorSize) return;
    {
        std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(buffer));
    }
    m_bufferFreed.notify_one();
}

void CChunkPrefetcher::ReadAhead() {
    for (uint64_t chunk = 0; chunk < m_chunkCount; ++chunk) {
        std::vector<uint8_t> buffer;
        {
            std::unique_lock lock(m_mutex);
            m_bufferFreed.wait(lock, [this] { return m_stop || !m_free.empty(); });
            if (m_stop) return;
            // The buffer freed last is the one most likely still in the processor's cache.
            buffer = std::move(m_free.back());
            m_free.pop_back();
        }
        const uint64_t first = chunk * m_chunkSectors;
        const uint64_t count = std::min<uint64_t>(m_chunkSectors, m_totalSectors - first);
        const auto readEnd = buffer.begin() + static_cast<std::ptrdiff_t>(count * SectorSize);
        bool ok = false;
        try {
            ok = m_device->ReadSectors(buffer.data(), first, count);
        } catch (...) {
            ok = false;
        }
        // Never let an unread chunk keep an older chunk's bytes: they would be found twice.
        if (!ok) std::fill(buffer.begin(), readEnd, uint8_t{0});
        std::fill(readEnd, buffer.end(), uint8_t{0});
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(buffer));
        }
        m_chunkReady.notify_one();
    }
}

}  // namespace quarra
