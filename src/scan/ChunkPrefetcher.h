#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/LargeBuffer.h"
#include "storage/IStorageDev.h"

namespace quarra {

// Serialises a device between the read-ahead thread and the controllers' own reads around the
// chunk: devices are built to be used by one thread at a time. The size is taken once, so that asking
// for it never waits for a read in progress.
class CSerializedStorageDevice : public IStorageDev {
public:
    explicit CSerializedStorageDevice(IStorageDev* device)
        : m_device(device), m_sectorCount(device->GetSectorCount()), m_type(device->GetDeviceType()) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    bool ReadSectorsOnce(void* buffer, uint64_t first, uint64_t count) override;
    void SkipUnread(uint64_t first, uint64_t count) override;
    int64_t UnreadableIn(uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    int GetDeviceType() override { return m_type; }

private:
    IStorageDev* m_device;
    uint64_t m_sectorCount;
    int m_type;
    std::mutex m_mutex;
};

// Reads the chunks of a device in order on its own thread, up to `slots` chunks ahead of the scan, into
// a ring of chunk-sized slots, so that reading the next chunks overlaps examining the current one.
// Free slots are filled a few chunks per request. Every sector is read once, except where a request of
// several chunks fails: its chunks are then asked for one by one, and a chunk that still fails is read
// in halves down to single sectors. Sectors that cannot be read arrive zero-filled, as do the sectors of
// the last chunk past the device's end.
// A device that keeps a map of unreadable sectors is read as a rescue tool reads instead: a failed
// request is narrowed by the device itself (each sector asked for once more at most), the reads after
// it are small and asked for once, and each further failure skips ahead by a step that doubles while
// the failures go on; the map's owner comes back to the skipped areas afterwards.
class CChunkPrefetcher {
public:
    CChunkPrefetcher(IStorageDev* device, uint64_t totalSectors, uint32_t chunkSectors, size_t slots);
    ~CChunkPrefetcher();
    CChunkPrefetcher(const CChunkPrefetcher&) = delete;
    CChunkPrefetcher& operator=(const CChunkPrefetcher&) = delete;

    // False if the memory or the thread could not be had; the caller then reads the chunks itself.
    bool Start();
    // Waits for the next chunk in order. Its bytes (chunk sectors x 512) stay valid and unchanged until
    // the next call, which hands the previous chunk's slot back to the reader. Null after the last one
    // and after Stop.
    const uint8_t* NextChunk();
    // Ends reading ahead and waits for the reading thread. The memory stays: the chunk handed out last
    // remains valid until the prefetcher is destroyed.
    void Stop();
    // Sectors that could not be read so far (handed over as zeros); may be asked while reading goes on.
    uint64_t UnreadableSectors() const { return m_unreadable.load(std::memory_order_relaxed); }

private:
    void ReadAhead();
    // Reads `run` chunks from `chunk` on with one request into consecutive slots; false if it failed.
    bool ReadRun(uint64_t chunk, uint64_t run);
    // Reads what can be read of a chunk whose whole read failed into slot, zeros elsewhere.
    void Salvage(uint8_t* slot, uint64_t first, uint64_t count);
    // Reads a chunk in small pieces near a failing area of a mapped device, skipping ahead.
    void ReadCarefully(uint8_t* slot, uint64_t first, uint64_t count);
    // once: a mapped device asks for no piece of a failed read again.
    bool Read(uint8_t* buffer, uint64_t first, uint64_t count, bool once);
    uint8_t* Slot(uint64_t chunk) const;
    size_t FreeSlots() const;  // with the mutex held

    IStorageDev* m_device;
    uint64_t m_totalSectors;
    uint32_t m_chunkSectors;
    uint64_t m_chunkCount;
    size_t m_slots;
    // Waking a sleeping thread can cost as much as reading a chunk from the page cache: a thread
    // that has to wait sleeps until a batch of chunks (or slots) is there, not just the next one.
    uint64_t m_batch;
    CLargeBuffer m_memory;

    std::mutex m_mutex;
    std::condition_variable m_chunkReady;  // the scan waits on it
    std::condition_variable m_slotFreed;   // the reader waits on it
    uint64_t m_produced = 0;     // chunks read
    uint64_t m_taken = 0;        // chunks handed to the scan; the last one is still in use
    uint64_t m_scanWants = 0;    // ready chunks the sleeping scan waits for; 0 while it runs
    uint64_t m_readerWants = 0;  // free slots the sleeping reader waits for; 0 while it runs
    bool m_stop = false;
    bool m_lastSalvageFound = true;  // reader thread only
    // Skipping ahead on a mapped device (reader thread only).
    bool m_mapped = false;
    bool m_careful = false;        // reading small pieces near a failing area
    uint64_t m_cleanSectors = 0;   // read since the last failure
    uint64_t m_skip = 0;           // the next skip after a failure
    uint64_t m_skipTo = 0;         // sectors before it are skipped
    uint64_t m_maxSkip = 0;
    std::atomic<uint64_t> m_unreadable{0};
    std::thread m_thread;
};

}  // namespace quarra
