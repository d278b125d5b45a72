/*
 * Serves sectors from a byte vector it owns and counts both calls and sectors read, so a wrapper's
 * reads can be checked.
 */
#pragma once
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "storage/IStorageDev.h"

namespace quarra {

// A device over bytes in memory: tests, fuzz targets and built-in samples.
// A trailing partial sector is exposed as a whole sector padded with zeros.
class CMemoryStorageDevice : public IStorageDev {
public:
    explicit CMemoryStorageDevice(std::vector<uint8_t> bytes, int deviceType = DevTypeDisk)
        : m_bytes(std::move(bytes)), m_type(deviceType) {}

    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        // Counted even when the read is refused.
        ++m_readCalls;
        const uint64_t total = GetSectorCount();
        // A read reaching past the last sector fails whole and copies nothing.
        if (first >= total || count > total - first) return false;
        const uint64_t offset = first * SectorSize;
        const uint64_t want = count * SectorSize;
        // Only the last sector can be short: the bytes that exist are copied and the rest of that
        // sector is zeroed.
        const uint64_t have = offset < m_bytes.size() ? std::min<uint64_t>(want, m_bytes.size() - offset) : 0;
        if (have) std::memcpy(buffer, m_bytes.data() + offset, have);
        if (have < want) std::memset(static_cast<uint8_t*>(buffer) + have, 0, want - have);
        m_sectorsRead += count;
        return true;
    }
    // Rounded up, so a trailing partial sector counts; an empty vector has no sectors.
    uint64_t GetSectorCount() override { return (m_bytes.size() + SectorSize - 1) / SectorSize; }
    int GetDeviceType() override { return m_type; }

    std::vector<uint8_t>& Bytes() { return m_bytes; }
    uint64_t ReadCalls() const { return m_readCalls; }
    uint64_t SectorsRead() const { return m_sectorsRead; }

private:
    std::vector<uint8_t> m_bytes;
    int m_type;
    uint64_t m_readCalls = 0;
    uint64_t m_sectorsRead = 0;
};

}  // namespace quarra
