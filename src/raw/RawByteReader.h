#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "storage/ByteView.h"

namespace quarra {

class IStorageDev;

// Reads a carved file's bytes by offset from its start sector, 512 KiB at a time. Every access is
// checked: nothing past the device end or past the limit (the carving size bound) is ever handed out,
// so a walk that follows hostile offsets stops there instead of reading stale or foreign bytes.
class CRawByteReader {
public:
    static constexpr uint64_t WindowSectors = 1024;
    static constexpr uint64_t WindowBytes = WindowSectors * 512;
    // One sector past the window, so a field that starts near the window's end is still contiguous.
    static constexpr uint64_t LoadSectors = WindowSectors + 1;

    CRawByteReader(IStorageDev& device, uint64_t startSector);

    // Lowers the readable range to the first limit bytes of the file (never raises it past the device end).
    void SetLimit(uint64_t limit);
    // Bytes of the file that may be read: up to the device end and the limit.
    uint64_t Limit() const { return m_limit; }
    // Bytes from the file's start to the device end.
    uint64_t BytesToDeviceEnd() const { return m_deviceBytes; }

    // The byte at offset with at least length (at most 513) readable bytes after it, or null.
    const uint8_t* At(uint64_t offset, size_t length = 1);
    // The contiguous loaded bytes from offset on (empty when offset cannot be read).
    std::span<const uint8_t> Window(uint64_t offset);

    std::optional<uint8_t> U8(uint64_t offset);
    std::optional<uint16_t> U16(uint64_t offset, ByteOrder order);
    std::optional<uint32_t> U32(uint64_t offset, ByteOrder order);
    std::optional<uint16_t> BE16(uint64_t offset) { return U16(offset, ByteOrder::Big); }
    std::optional<uint32_t> BE32(uint64_t offset) { return U32(offset, ByteOrder::Big); }

private:
    bool Load(uint64_t window);

    IStorageDev& m_device;
    uint64_t m_startSector;
    uint64_t m_deviceBytes;
    uint64_t m_limit;
    std::unique_ptr<uint8_t[]> m_buffer;  // allocated on first use; only loaded bytes are handed out
    uint64_t m_window = UINT64_MAX;  // none loaded yet
    size_t m_loaded = 0;             // valid bytes of the loaded window, including the extra sector
};

}  // namespace quarra
