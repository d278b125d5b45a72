#include "raw/RawByteReader.h"

#include <algorithm>
#include <cstring>

#include "storage/IStorageDev.h"

namespace quarra {

CRawByteReader::CRawByteReader(IStorageDev& device, uint64_t startSector)
    : m_device(device), m_startSector(startSector) {
    const uint64_t sectors = device.GetSectorCount();
    m_deviceBytes = startSector < sectors ? (sectors - startSector) * SectorSize : 0;
    m_limit = m_deviceBytes;
}

void CRawByteReader::SetLimit(uint64_t limit) { m_limit = std::min(limit, m_deviceBytes); }

bool CRawByteReader::Load(uint64_t window) {
    if (window == m_window) return true;
    const uint64_t first = m_startSector + window * WindowSectors;
    const uint64_t deviceSectors = m_deviceBytes / SectorSize + m_startSector;
    if (first >= deviceSectors) return false;
    if (!m_buffer) m_buffer = std::make_unique_for_overwrite<uint8_t[]>(LoadSectors * SectorSize);
    // Near the device end the full load fails: take what remains of the device instead.
    uint64_t count = LoadSectors;
    if (!m_device.ReadSectors(m_buffer.get(), first, count)) {
        count = std::min<uint64_t>(WindowSectors, deviceSectors - first);
        if (!m_device.ReadSectors(m_buffer.get(), first, count)) {
            m_window = UINT64_MAX;  // the buffer may hold a partial read now
            m_loaded = 0;
            return false;
        }
    }
    // A device may claim sectors past its end; never hand those out.
    count = std::min(count, deviceSectors - first);
    m_window = window;
    m_loaded = static_cast<size_t>(count * SectorSize);
    return true;
}

std::span<const uint8_t> CRawByteReader::Window(uint64_t offset) {
    if (offset >= m_limit || !Load(offset / WindowBytes)) return {};
    const uint64_t inWindow = offset % WindowBytes;
    if (inWindow >= m_loaded) return {};
    // The limit is counted from the file's start; the window's bytes from the window's start.
    const uint64_t available = std::min<uint64_t>(m_loaded - inWindow, m_limit - offset);
    return {m_buffer.get() + inWindow, static_cast<size_t>(available)};
}

const uint8_t* CRawByteReader::At(uint64_t offset, size_t length) {
    if (length == 0 || length > SectorSize + 1) return nullptr;
    const std::span<const uint8_t> bytes = Window(offset);
    return bytes.size() >= length ? bytes.data() : nullptr;
}

std::optional<uint8_t> CRawByteReader::U8(uint64_t offset) {
    const uint8_t* p = At(offset, 1);
    if (!p) return std::nullopt;
    return p[0];
}

std::optional<uint16_t> CRawByteReader::U16(uint64_t offset, ByteOrder order) {
    const uint8_t* p = At(offset, 2);
    if (!p) return std::nullopt;
    return U16Unchecked(p, order);
}

std::optional<uint32_t> CRawByteReader::U32(uint64_t offset, ByteOrder order) {
    const uint8_t* p = At(offset, 4);
    if (!p) return std::nullopt;
    return U32Unchecked(p, order);
}

}  // namespace quarra
