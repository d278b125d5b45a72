#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "storage/IStorageDev.h"
#include "storage/UnreadableSectorMap.h"

namespace quarra {

// Limits of the pass that comes back to the edges of failing areas after a scan.
struct TrimLimits {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    uint64_t maxReads = UINT64_MAX;
    std::function<bool()> stopping;  // may be empty
};

// Every read of a session goes through this device. A range that failed once is recorded in the
// map and never asked for again: it reads as zeros at once, and a read that straddles it asks only
// for the parts outside it. Failing devices spend long on every failed read, and every read may
// worsen them. Does not own the device below.
class CMappedStorageDevice : public IStorageDev {
public:
    // Sectors a read that failed is given up after when they fail one after another.
    static constexpr uint64_t MaxFailuresInARow = 8;
    // Pieces in which skipped areas are tried from their far end after the scan.
    static constexpr uint64_t BackwardBlockSectors = 128;

    explicit CMappedStorageDevice(IStorageDev* device);

    // A piece that fails is then asked for sector by sector from both ends until a sector fails, and
    // between them until a few fail in a row; what is left between is given up.
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override;
    bool ReadSectorsOnce(void* buffer, uint64_t first, uint64_t count) override;
    void SkipUnread(uint64_t first, uint64_t count) override;
    int64_t UnreadableIn(uint64_t first, uint64_t count) override;
    const uint8_t* PeekSectors(uint64_t first, uint64_t count) override;
    uint64_t GetSectorCount() override { return m_sectorCount; }
    int GetDeviceType() override { return m_device->GetDeviceType(); }

    // Comes back to the areas a scan skipped or could not read: a skipped area is tried from its far
    // end backwards until a read fails, then the first and last failed read of each area are tried
    // sector by sector from their outer edges until a sector fails, and what lies between them
    // sector by sector until a few fail in a row. Every sector is asked for at most once here; what
    // stays untried is given up. Returns the reads made.
    uint64_t TrimFailingAreas(const TrimLimits& limits);

    CUnreadableSectorMap& Map() { return m_map; }
    const CUnreadableSectorMap& Map() const { return m_map; }
    uint64_t FailedReads() const { return m_failedReads.load(std::memory_order_relaxed); }
    // Time spent in reads that failed.
    double FailedReadSeconds() const { return m_failedNanoseconds.load(std::memory_order_relaxed) / 1e9; }

private:
    bool Read(void* buffer, uint64_t first, uint64_t count, bool localise);
    bool ReadPiece(uint8_t* buffer, uint64_t first, uint64_t count, bool localise);
    bool AskDevice(uint8_t* buffer, uint64_t first, uint64_t count);
    void TrimArea(uint64_t first, uint64_t end, const TrimLimits& limits, uint64_t& reads);
    // Reads what stays untrimmed inside an area sector by sector, until it fails on and on.
    void Scrape(uint64_t first, uint64_t end, const TrimLimits& limits, uint64_t& reads);
    bool WithinLimits(const TrimLimits& limits, uint64_t reads) const;

    IStorageDev* m_device;
    uint64_t m_sectorCount;
    CUnreadableSectorMap m_map;
    std::atomic<uint64_t> m_failedReads{0};
    std::atomic<uint64_t> m_failedNanoseconds{0};
};

}  // namespace quarra
