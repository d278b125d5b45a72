/*
 * Hands out a carved file's bytes by offset from its start sector, one window of the device at a
 * time. Window maps an offset to its window through Enter, which points either at the device's own
 * memory or at a buffer allocated on first need. It loads missing sectors through Fill and tracks
 * them per sector in a bit mask. At and the U8/U16/U32 readers sit on top of Window and return
 * nothing unless every byte asked for is readable. Loads double while reads go on from the
 * previous load and drop back to eight sectors on a jump.
 */
#include "raw/RawByteReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "storage/IStorageDev.h"

namespace quarra {

CRawByteReader::CRawByteReader(IStorageDev& device, uint64_t startSector)
    : m_device(device), m_startSector(startSector) {
    const uint64_t sectors = device.GetSectorCount();
    // A start sector at or past the device end leaves nothing to read, so every access fails.
    m_deviceBytes = startSector < sectors ? (sectors - startSector) * SectorSize : 0;
    m_limit = m_deviceBytes;
}

void CRawByteReader::SetLimit(uint64_t limit) { m_limit = std::min(limit, m_deviceBytes); }

bool CRawByteReader::Enter(uint64_t window) {
    // Staying in the same window keeps its loaded sectors; a window that proved empty stays empty.
    if (window == m_window) return m_sectors != 0;
    m_window = window;
    m_valid.fill(0);
    m_sectors = 0;
    m_data = nullptr;
    m_inPlace = false;
    m_nextLoad = FirstLoadSectors;
    m_lastLoadEnd = UINT64_MAX;
    const uint64_t deviceSectors = m_deviceBytes / SectorSize;
    // The division test comes first so that window * WindowSectors cannot overflow for huge
    // offsets.
    if (window >= deviceSectors / WindowSectors + 1 || window * WindowSectors >= deviceSectors) return false;
    // Up to 1025 sectors: the window's own 1024 plus the first of the next, fewer near the device
    // end.
    m_sectors = std::min<uint64_t>(LoadSectors, deviceSectors - window * WindowSectors);
    // Sectors the device holds in memory cost nothing to take whole.
    if (const uint8_t* inPlace = m_device.PeekSectors(m_startSector + window * WindowSectors, m_sectors)) {
        m_data = inPlace;
        m_inPlace = true;
        // In-place data counts as fully loaded, so Fill, which writes only into m_buffer, is never
        // reached for it.
        m_valid.fill(~uint64_t{0});
        return true;
    }
    if (!m_buffer) m_buffer = std::make_unique_for_overwrite<uint8_t[]>(LoadSectors * SectorSize);
    m_data = m_buffer.get();
    return true;
}

void CRawByteReader::Fill(uint64_t first, uint64_t count) {
    // Loading past the limit would only cost time.
    const uint64_t windowStart = m_window * WindowBytes;
    const uint64_t limitSectors =
        m_limit > windowStart ? (m_limit - windowStart + SectorSize - 1) / SectorSize : 0;
    const uint64_t end = std::min({first + count, m_sectors, limitSectors});
    const uint64_t base = m_startSector + m_window * WindowSectors;
    for (uint64_t s = first; s < end;) {
        if (Valid(s)) {
            ++s;
            continue;
        }
        // Each run of missing sectors is read with one device call.
        uint64_t run = s;
        while (run < end && !Valid(run)) ++run;
        uint8_t* target = m_buffer.get() + s * SectorSize;
        if (m_device.ReadSectors(target, base + s, run - s)) {
            for (uint64_t v = s; v < run; ++v) m_valid[v / 64] |= uint64_t{1} << (v % 64);
        } else {
            // A read that touches a bad sector fails whole: the sectors before it may still come.
            for (uint64_t v = s; v < run && m_device.ReadSectors(target + (v - s) * SectorSize, base + v, 1); ++v)
                m_valid[v / 64] |= uint64_t{1} << (v % 64);
            // After a failed run nothing further is loaded in this call; callers see the gap
            // through Valid.
            break;
        }
        s = run;
    }
}

uint64_t CRawByteReader::ValidRunEnd(uint64_t sector) const {
    if (m_inPlace) return m_sectors;
    // The first sector after it that is not loaded, a word of the mask at a time.
    for (uint64_t s = sector; s < m_sectors;) {
        // Set bits mark missing sectors from s on; zeros shift in from the top, so zero here means
        // the rest of this word is loaded and the scan moves to the next word.
        const uint64_t missing = ~m_valid[s / 64] >> (s % 64);
        if (missing != 0) return std::min(m_sectors, s + uint64_t(std::countr_zero(missing)));
        s = (s / 64 + 1) * 64;
    }
    return m_sectors;
}

std::span<const uint8_t> CRawByteReader::Window(uint64_t offset) {
    if (offset >= m_limit || !Enter(offset / WindowBytes)) return {};
    const uint64_t inWindow = offset % WindowBytes;
    const uint64_t sector = inWindow / SectorSize;
    // A field may run into the next sector: both must be there.
    if (!Valid(sector) || (sector + 1 < m_sectors && !Valid(sector + 1))) {
        // A load that goes on from the last one takes twice as much; a jump starts small again.
        m_nextLoad = sector <= m_lastLoadEnd && sector + FirstLoadSectors > m_lastLoadEnd
                         ? std::min(m_nextLoad * 2, LoadSectors)
                         : FirstLoadSectors;
        // Example: the first load takes sectors 0..7 and sets the end to 8; a read in sector 7
        // continues it and asks for 16 from sector 7, skipping those already loaded; a read at
        // sector 300 starts again at 8.
        Fill(sector, m_nextLoad);
        m_lastLoadEnd = sector + m_nextLoad;
        if (!Valid(sector)) return {};
    }
    const uint64_t end = ValidRunEnd(sector);
    // The span may run into the extra sector past the window's end; offset is below m_limit here,
    // so the subtraction cannot wrap.
    const uint64_t available = std::min(end * SectorSize - inWindow, m_limit - offset);
    return {m_data + inWindow, static_cast<size_t>(available)};
}

const uint8_t* CRawByteReader::At(uint64_t offset, size_t length) {
    // 513 is the most Window guarantees: from a sector's last byte, that byte plus the whole next
    // sector.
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
