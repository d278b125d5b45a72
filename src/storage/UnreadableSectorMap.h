#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarra {

// What is known of a recorded range; the characters are those of GNU ddrescue's mapfiles, so a
// map can be handed to it and one it made can be read.
enum class SectorStatus : char {
    NonTried = '?',    // skipped past a failing area, not yet asked for
    NonTrimmed = '*',  // inside a read that failed; its edges not yet tried sector by sector
    NonScraped = '/',  // given up inside a failing area: never asked for again
    Bad = '-',         // asked for alone and failed
};

struct SectorRange {
    uint64_t first = 0;
    uint64_t count = 0;
    SectorStatus status = SectorStatus::Bad;
};

// The sectors of one device that could not be read (or were not asked for near a failing area).
// Everything not recorded is readable as far as anyone knows. Safe to use from several threads.
class CUnreadableSectorMap {
public:
    // Records [first, first + count) with status, replacing what was recorded there.
    void Mark(uint64_t first, uint64_t count, SectorStatus status);
    // Forgets [first, first + count): it has been read.
    void MarkReadable(uint64_t first, uint64_t count);
    // Recorded sectors in [first, first + count).
    uint64_t Count(uint64_t first, uint64_t count) const;
    // The pieces of [first, first + count) that are not recorded, in order.
    std::vector<std::pair<uint64_t, uint64_t>> Unrecorded(uint64_t first, uint64_t count) const;
    // Every recorded range, in order; neighbours of the same status are one range.
    std::vector<SectorRange> Ranges() const;
    uint64_t Total() const;
    bool Empty() const;

private:
    void EraseLocked(uint64_t first, uint64_t end);

    mutable std::mutex m_mutex;
    std::map<uint64_t, std::pair<uint64_t, SectorStatus>> m_ranges;  // first -> (end, status)
};

// The map of a device of deviceSectors sectors as a GNU ddrescue mapfile (byte positions, every
// byte of the device in one line). Sectors from unreadFrom on are written as not tried: a scan that
// was stopped never asked for them.
std::string FormatDdrescueMap(const std::vector<SectorRange>& ranges, uint64_t deviceSectors,
                              uint64_t unreadFrom = UINT64_MAX);

// Reads a GNU ddrescue mapfile: every range not marked finished ('+') is unreadable (a range
// that covers part of a sector makes the whole sector unreadable). False, with a reason in error,
// for text that is not a mapfile.
bool ParseDdrescueMap(std::string_view text, std::vector<SectorRange>& out, std::string& error);

}  // namespace quarra
