#pragma once
#include <cstdint>
#include <vector>

#include "storage/IStorageDev.h"

namespace quarra {

// Holds one block of a device's sectors in memory so that the full scan reads each chunk from the
// medium once and every search controller then reads it from memory. Never owns the device below.
// The window only moves through LoadBlock or AdoptBlock; reads elsewhere go to the device.
class CStorageDeviceWithCache : public IStorageDev {
public:
    static constexpr uint32_t DefaultBlockSectors = 1000;

    explicit CStorageDeviceWithCache(IStorageDev* device);
    CStorageDeviceWithCache(const CStorageDeviceWithCache&) = delete;
    CStorageDeviceWithCache& operator=(const CStorageDeviceWithCache&) = delete;

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    // Sectors of the current window, in place (the adopted chunk or the loaded block).
    const uint8_t* PeekSectors(uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override;
    int GetDeviceType() override { return DevTypeCache; }
    bool ReadSectorsOnce(void* buffer, uint64_t first, uint64_t count) override {
        return m_device ? m_device->ReadSectorsOnce(buffer, first, count) : false;
    }
    void SkipUnread(uint64_t first, uint64_t count) override {
        if (m_device) m_device->SkipUnread(first, count);
    }
    int64_t UnreadableIn(uint64_t first, uint64_t count) override {
        return m_device ? m_device->UnreadableIn(first, count) : -1;
    }
    ~CStorageDeviceWithCache() override = default;
    bool Open() { return m_device != nullptr; }
    bool Close() { return m_device != nullptr; }

    // Sets the block size in sectors and drops the cached block.
    bool SetBlockSize(uint32_t sectors);
    uint32_t GetBlockSize() const { return m_blockSize; }

    // Reads the block into memory and makes it the cached one. A block that cannot be read is
    // cached as zeros (never as the previous block's bytes); false only for an invalid index.
    bool LoadBlock(int64_t index);
    // Makes a block read elsewhere the cached one without touching the device. data holds the block's
    // sectors (block size x 512 bytes, zeros where unread); it is not copied and not owned, so it must
    // stay alive and unchanged for as long as it is the window: until the window moves or the cache
    // is destroyed, whichever comes first.
    bool AdoptBlock(int64_t index, const uint8_t* data);
    bool IsValidBlock(int64_t index);
    int64_t GetCurrentBlock() const { return m_currentBlock; }

private:
    // Sectors of the block that lie on the device.
    uint64_t SectorsInBlock(int64_t index);

    IStorageDev* m_device;
    std::vector<uint8_t> m_block;  // allocated by the first LoadBlock: a scan that adopts never needs it
    const uint8_t* m_view = nullptr;  // bytes of the current block: m_block's or adopted ones
    uint32_t m_blockSize = 0;
    int64_t m_currentBlock = -1;
    uint64_t m_cachedSectors = 0;  // sectors of the current block that lie on the device
};

}  // namespace quarra
