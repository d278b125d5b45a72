#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "storage/ByteView.h"

namespace quarra {

class IStorageDev;

// Reads a carved file's bytes by offset from its start sector, in windows of 512 KiB (and one sector
// more, so that a field starting near a window's end is still contiguous). Every access is checked:
// nothing past the device end or past the limit (the carving size bound) is ever handed out, so a walk
// that follows hostile offsets stops there instead of reading stale or foreign bytes.
//
// A window is filled only where it is read: a few sectors from the one asked for, more with each load
// that goes on from the last, so sizing a small file costs a few sectors while a long walk still reads
// in large pieces. Where the device holds a whole window in memory (the scan's ring), the window is
// looked at in place. Bytes handed out stay valid and unchanged until a read in another window.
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
    // Contiguous readable bytes from offset on, at least 513 of them unless fewer can be read (empty when
    // offset cannot be read).
    std::span<const uint8_t> Window(uint64_t offset);

    std::optional<uint8_t> U8(uint64_t offset);
    std::optional<uint16_t> U16(uint64_t offset, ByteOrder order);
    std::optional<uint32_t> U32(uint64_t offset, ByteOrder order);
    std::optional<uint16_t> BE16(uint64_t offset) { return U16(offset, ByteOrder::Big); }
    std::optional<uint32_t> BE32(uint64_t offset) { return U32(offset, ByteOrder::Big); }

private:
    static constexpr uint64_t FirstLoadSectors = 8;
    static constexpr size_t MaskWords = (LoadSectors + 63) / 64;

    // Makes window the current one; false when it starts past the device end.
    bool Enter(uint64_t window);
    // Loads what is missing of the window's sectors [first, first + count) (clamped to what exists).
    void Fill(uint64_t first, uint64_t count);
    bool Valid(uint64_t sector) const { return (m_valid[sector / 64] >> (sector % 64)) & 1; }
    // The end of the run of loaded sectors that sector starts.
    uint64_t ValidRunEnd(uint64_t sector) const;

    IStorageDev& m_device;
    uint64_t m_startSector;
    uint64_t m_deviceBytes;
    uint64_t m_limit;
    std::unique_ptr<uint8_t[]> m_buffer;  // allocated on the first load that is not in place
    const uint8_t* m_data = nullptr;      // the current window: in m_buffer or in the device's memory
    bool m_inPlace = false;               // in the device's memory, all of it
    uint64_t m_window = UINT64_MAX;       // none yet
    uint64_t m_sectors = 0;               // sectors of the current window that exist on the device
    std::array<uint64_t, MaskWords> m_valid{};  // which of them are loaded
    uint64_t m_nextLoad = FirstLoadSectors;
    uint64_t m_lastLoadEnd = UINT64_MAX;  // window sector after the last load, if any
};

}  // namespace quarra
