#pragma once
#include <cstdint>
#include <vector>

#include "storage/IStorageDev.h"

namespace quarra {

// The most recent chunks of a running scan, kept in a ring in memory, so that
// look-back reads of the carver do not go to the medium again. Whatever the ring
// does not hold is read from the fallback device (not owned; may be null).
//
// The oldest sector held sits at ring position (write position - held) mod capacity.
// Until the ring is full that is position 0 and the window start stays put; after
// that each append overwrites the oldest chunk and moves the window start by one chunk.
class CBufferStorageDevice : public IStorageDev {
public:
    // The ring may hold at most this many sectors (1 GiB).
    static constexpr uint64_t MaxCapacitySectors = uint64_t{1} << 21;

    CBufferStorageDevice() = default;
    ~CBufferStorageDevice() override = default;

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    // Sectors held in the ring, not the size of the fallback device.
    uint64_t GetSectorCount() override { return m_held; }
    int GetDeviceType() override { return DevTypeBuffer; }
    bool Open() { return true; }
    // Frees the ring; the device must be initialised again before use.
    bool Close();

    // Allocates a zeroed ring of chunkSectors x chunkCount sectors. The first chunk
    // appended is taken as sector windowStart. False for an empty or oversized ring.
    bool Init(uint64_t windowStart, IStorageDev* fallback, uint64_t chunkSectors, uint64_t chunkCount);
    // Copies one chunk (chunkSectors x 512 bytes); it must follow the last one held.
    void AppendChunk(const void* chunk);
    bool IsFull() const { return m_initialised && m_held == m_capacity; }
    uint64_t GetWindowStart() const { return m_windowStart; }

private:
    uint64_t OldestPosition() const { return (m_writePosition + m_capacity - m_held) % m_capacity; }

    std::vector<uint8_t> m_ring;
    uint64_t m_windowStart = 0;
    uint64_t m_held = 0;
    uint64_t m_writePosition = 0;
    uint64_t m_chunkSectors = 0;
    uint64_t m_chunkCount = 0;
    uint64_t m_capacity = 0;
    bool m_initialised = false;
    IStorageDev* m_fallback = nullptr;
};

}  // namespace quarra
