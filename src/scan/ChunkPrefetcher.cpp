#include "scan/ChunkPrefetcher.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <system_error>
#include <utility>

namespace quarra {

namespace {
// Chunks read with one request when that many slots are free. From the page cache a chunk is copied in
// tens of microseconds, so the system call of each request is a visible part of the loop's cost.
constexpr uint64_t ChunksPerRead = 4;

bool TryRead(IStorageDev* device, uint8_t* buffer, uint64_t first, uint64_t count) {
    try {
        return device->ReadSectors(buffer, first, count);
    } catch (...) {
        return false;
    }
}
}  // namespace

bool CSerializedStorageDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    std::lock_guard lock(m_mutex);
    return m_device->ReadSectors(buffer, first, count);
}

CChunkPrefetcher::CChunkPrefetcher(IStorageDev* device, uint64_t totalSectors, uint32_t chunkSectors,
                                   size_t slots)
    : m_device(device),
      m_totalSectors(totalSectors),
      m_chunkSectors(chunkSectors),
      m_chunkCount(chunkSectors ? (totalSectors + chunkSectors - 1) / chunkSectors : 0),
      m_slots(std::max<size_t>(slots, 2)),
      m_batch(m_slots / 2) {}

CChunkPrefetcher::~CChunkPrefetcher() { Stop(); }

bool CChunkPrefetcher::Start() {
    if (m_chunkSectors == 0) return false;
    m_memory = CLargeBuffer(m_slots * m_chunkSectors * SectorSize);
    if (!m_memory.Data()) return false;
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
    m_slotFreed.notify_one();
    if (m_thread.joinable()) m_thread.join();
}

uint8_t* CChunkPrefetcher::Slot(uint64_t chunk) const {
    return m_memory.Data() + (chunk % m_slots) * m_chunkSectors * SectorSize;
}

size_t CChunkPrefetcher::FreeSlots() const {
    const uint64_t finished = m_taken > 0 ? m_taken - 1 : 0;
    return m_slots - static_cast<size_t>(m_produced - finished);
}

const uint8_t* CChunkPrefetcher::NextChunk() {
    if (m_taken >= m_chunkCount || !m_thread.joinable()) return nullptr;
    std::unique_lock lock(m_mutex);
    if (m_produced <= m_taken) {
        m_scanWants = std::min(m_batch, m_chunkCount - m_taken);
        m_chunkReady.wait(lock, [this] { return m_produced - m_taken >= m_scanWants; });
        m_scanWants = 0;
    }
    const uint8_t* chunk = Slot(m_taken++);
    const bool wakeReader = m_readerWants != 0 && FreeSlots() >= m_readerWants;
    lock.unlock();
    if (wakeReader) m_slotFreed.notify_one();
    return chunk;
}

bool CChunkPrefetcher::ReadRun(uint64_t chunk, uint64_t run) {
    const size_t chunkBytes = static_cast<size_t>(m_chunkSectors) * SectorSize;
    uint8_t* slot = Slot(chunk);
    const uint64_t first = chunk * m_chunkSectors;
    const uint64_t count = std::min<uint64_t>(run * m_chunkSectors, m_totalSectors - first);
    const bool ok = TryRead(m_device, slot, first, count);
    if (ok) m_lastSalvageFound = true;
    // Never let an unread chunk keep an older chunk's bytes: they would be found twice.
    if (!ok) {
        if (run == 1) Salvage(slot, first, count);
        else std::memset(slot, 0, count * SectorSize);
    }
    std::memset(slot + count * SectorSize, 0, run * chunkBytes - count * SectorSize);
    return ok;
}

void CChunkPrefetcher::Salvage(uint8_t* slot, uint64_t first, uint64_t count) {
    // Failing ranges are halved level by level: one bad sector costs about twenty reads and only
    // itself; a large bad area costs a fixed number of reads and the good sectors around it, in pieces
    // of a thirty-second of the chunk. Every failing read of a real disk may take seconds, so inside a
    // dead area (the last salvage found nothing) only the two halves are tried.
    const int maxReads = m_lastSalvageFound ? 64 : 2;
    uint64_t found = 0;
    std::memset(slot, 0, count * SectorSize);
    std::deque<std::pair<uint64_t, uint64_t>> pending;  // offset in the chunk, sectors
    auto split = [&](uint64_t offset, uint64_t n) {
        if (n < 2) return;
        pending.emplace_back(offset, n / 2);
        pending.emplace_back(offset + n / 2, n - n / 2);
    };
    split(0, count);
    for (int reads = 0; !pending.empty() && reads < maxReads; ++reads) {
        const auto [offset, n] = pending.front();
        pending.pop_front();
        uint8_t* at = slot + offset * SectorSize;
        if (TryRead(m_device, at, first + offset, n)) {
            found += n;
            continue;
        }
        std::memset(at, 0, n * SectorSize);
        split(offset, n);
    }
    m_lastSalvageFound = found > 0;
    m_unreadable.fetch_add(count - found, std::memory_order_relaxed);
}

void CChunkPrefetcher::ReadAhead() {
    // After the first failed request the rest is read one chunk at a time, so that a damaged area is
    // salvaged chunk by chunk and the readable chunks around it are asked for only twice.
    uint64_t maxRun = ChunksPerRead;
    for (uint64_t chunk = 0; chunk < m_chunkCount;) {
        size_t free = 0;
        {
            std::unique_lock lock(m_mutex);
            if (FreeSlots() == 0) {
                m_readerWants = m_batch;
                m_slotFreed.wait(lock, [this] { return m_stop || FreeSlots() >= m_readerWants; });
                m_readerWants = 0;
            }
            if (m_stop) return;
            free = FreeSlots();
        }
        const uint64_t run = std::min<uint64_t>({maxRun, free, m_slots - chunk % m_slots, m_chunkCount - chunk});
        if (!ReadRun(chunk, run) && run > 1) {
            maxRun = 1;
            for (uint64_t i = 0; i < run; ++i) ReadRun(chunk + i, 1);
        }
        chunk += run;
        bool wakeScan = false;
        {
            std::lock_guard lock(m_mutex);
            m_produced += run;
            wakeScan = m_scanWants != 0 && m_produced - m_taken >= m_scanWants;
        }
        if (wakeScan) m_chunkReady.notify_one();
    }
}

}  // namespace quarra
