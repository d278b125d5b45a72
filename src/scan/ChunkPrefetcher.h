#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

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
    uint64_t GetSectorCount() override { return m_sectorCount; }
    int GetDeviceType() override { return m_type; }

private:
    IStorageDev* m_device;
    uint64_t m_sectorCount;
    int m_type;
    std::mutex m_mutex;
};

// Reads the chunks of a device in order on its own thread, a few chunks ahead of the scan, so that
// reading the next chunk overlaps examining the current one. Every sector is read once. A chunk that
// cannot be read arrives zero-filled, as do the sectors of the last chunk past the device's end.
class CChunkPrefetcher {
public:
    CChunkPrefetcher(IStorageDev* device, uint64_t totalSectors, uint32_t chunkSectors, size_t buffers);
    ~CChunkPrefetcher();
    CChunkPrefetcher(const CChunkPrefetcher&) = delete;
    CChunkPrefetcher& operator=(const CChunkPrefetcher&) = delete;

    // False if the thread could not be started; the caller then reads the chunks itself.
    bool Start();
    // Waits for the next chunk in order and moves it into buffer (chunk sectors x 512 bytes).
    // False when all chunks have been taken.
    bool TakeNextChunk(std::vector<uint8_t>& buffer);
    // Hands a chunk-sized buffer to the reader; return each one as soon as it is no longer needed,
    // so that the reader keeps writing into buffers that are still in the processor's cache.
    void GiveBack(std::vector<uint8_t>&& buffer);

private:
    void ReadAhead();
    void Stop();

    IStorageDev* m_device;
    uint64_t m_totalSectors;
    uint32_t m_chunkSectors;
    uint64_t m_chunkCount;
    uint64_t m_taken = 0;

    std::mutex m_mutex;
    std::condition_variable m_chunkReady;   // the scan waits on it
    std::condition_variable m_bufferFreed;  // the reader waits on it
    std::deque<std::vector<uint8_t>> m_free;
    std::deque<std::vector<uint8_t>> m_ready;
    bool m_stop = false;
    std::thread m_thread;
};

}  // namespace quarra
