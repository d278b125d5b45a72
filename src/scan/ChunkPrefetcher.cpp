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
// Read size near a failing area of a mapped device, and the first skip after a failure.
constexpr uint64_t CarefulSectors = 128;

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

bool CSerializedStorageDevice::ReadSectorsOnce(void* buffer, uint64_t first, uint64_t count) {
    std::lock_guard lock(m_mutex);
    return m_device->ReadSectorsOnce(buffer, first, count);
}

void CSerializedStorageDevice::SkipUnread(uint64_t first, uint64_t count) {
    std::lock_guard lock(m_mutex);
    m_device->SkipUnread(first, count);
}

int64_t CSerializedStorageDevice::UnreadableIn(uint64_t first, uint64_t count) {
    std::lock_guard lock(m_mutex);
    return m_device->UnreadableIn(first, count);
}

CChunkPrefetcher::CChunkPrefetcher(IStorageDev* device, uint64_t totalSectors, uint32_t chunkSectors,
                                   size_t slots)
    : m_device(device),
      m_totalSectors(totalSectors),
      m_chunkSectors(chunkSectors),
      m_chunkCount(chunkSectors ? (totalSectors + chunkSectors - 1) / chunkSectors : 0),
      m_slots(std::max<size_t>(slots, 2)),
      m_batch(m_slots / 2),
      m_skip(CarefulSectors),
      // A rescue tool's bound: a skip never passes a hundredth of the device.
      m_maxSkip(std::max<uint64_t>(CarefulSectors, totalSectors / 100)) {}

CChunkPrefetcher::~CChunkPrefetcher() { Stop(); }

bool CChunkPrefetcher::Start() {
    if (m_chunkSectors == 0) return false;
    m_mapped = m_device->UnreadableIn(0, 0) >= 0;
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
    if (m_careful) {
        for (uint64_t i = 0; i < run; ++i) {
            const uint64_t at = first + i * m_chunkSectors;
            if (at < m_totalSectors)
                ReadCarefully(slot + i * chunkBytes, at, std::min<uint64_t>(m_chunkSectors, m_totalSectors - at));
        }
        std::memset(slot + count * SectorSize, 0, run * chunkBytes - count * SectorSize);
        return true;
    }
    const int64_t known = m_mapped ? m_device->UnreadableIn(first, count) : 0;
    const bool ok = Read(slot, first, count, false);
    if (ok) m_lastSalvageFound = true;
    if (!ok && m_mapped) {
        // The device read what it could of the request and holds the rest in its map; the reads
        // after it skip ahead, unless only sectors known before failed.
        const int64_t lost = m_device->UnreadableIn(first, count);
        m_unreadable.fetch_add(lost > 0 ? uint64_t(lost) : count, std::memory_order_relaxed);
        if (lost == known && known > 0) return true;
        m_careful = true;
        m_cleanSectors = 0;
        m_skipTo = first + count + m_skip;
        m_skip = std::min(m_skip * 2, m_maxSkip);
        return true;
    }
    // Never let an unread chunk keep an older chunk's bytes: they would be found twice.
    if (!ok) {
        if (run == 1) Salvage(slot, first, count);
        else std::memset(slot, 0, count * SectorSize);
    }
    std::memset(slot + count * SectorSize, 0, run * chunkBytes - count * SectorSize);
    return ok;
}

bool CChunkPrefetcher::Read(uint8_t* buffer, uint64_t first, uint64_t count, bool once) {
    if (!once) return TryRead(m_device, buffer, first, count);
    try {
        return m_device->ReadSectorsOnce(buffer, first, count);
    } catch (...) {
        return false;
    }
}

void CChunkPrefetcher::ReadCarefully(uint8_t* slot, uint64_t first, uint64_t count) {
    std::memset(slot, 0, count * SectorSize);
    for (uint64_t at = 0; at < count;) {
        const uint64_t sector = first + at;
        if (sector < m_skipTo) {
            const uint64_t n = std::min(count - at, m_skipTo - sector);
            m_device->SkipUnread(sector, n);
            m_unreadable.fetch_add(n, std::memory_order_relaxed);
            at += n;
            continue;
        }
        const uint64_t n = std::min(CarefulSectors, count - at);
        if (Read(slot + at * SectorSize, sector, n, true)) {
            m_skip = CarefulSectors;
            m_cleanSectors += n;
            // A whole chunk read cleanly: the failing area lies behind.
            if (m_cleanSectors >= m_chunkSectors) m_careful = false;
        } else {
            std::memset(slot + at * SectorSize, 0, n * SectorSize);
            m_unreadable.fetch_add(n, std::memory_order_relaxed);
            m_cleanSectors = 0;
            m_skipTo = sector + n + m_skip;
            m_skip = std::min(m_skip * 2, m_maxSkip);
        }
        at += n;
    }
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
        // A failed request of a mapped device costs the scan its sectors: one chunk at a time.
        const uint64_t run =
            std::min<uint64_t>({m_mapped ? 1 : maxRun, free, m_slots - chunk % m_slots, m_chunkCount - chunk});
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
