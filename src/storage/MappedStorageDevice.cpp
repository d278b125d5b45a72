/*
 * Puts a record of failed ranges between every reader and a device. Read splits a request around
 * what the map already holds, asks the device only for the rest, and records each failure with a
 * status. ReadPiece narrows a failed piece to single Bad sectors from both ends and gives up the
 * middle as NonScraped after a run of failures; the Once variant records the whole piece with no
 * retries. SkipUnread marks gaps as NonTried, and TrimFailingAreas later revisits NonTried and
 * NonTrimmed ranges through TrimArea and Scrape, within a budget of reads, time and a stop
 * callback. Every device read goes through AskDevice, which zeros the buffer on failure and adds
 * to the failed-read counters.
 */
#include "storage/MappedStorageDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarra {

// The sector count is taken once here and is used for every bounds check; the device must not be
// null, since it is dereferenced at once.
CMappedStorageDevice::CMappedStorageDevice(IStorageDev* device)
    : m_device(device), m_sectorCount(device->GetSectorCount()) {}

bool CMappedStorageDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    return Read(buffer, first, count, true);
}

// Without localising, a failed piece is recorded whole, as NonTrimmed or, for a single sector,
// Bad, and none of its sectors is asked for again.
bool CMappedStorageDevice::ReadSectorsOnce(void* buffer, uint64_t first, uint64_t count) {
    return Read(buffer, first, count, false);
}

void CMappedStorageDevice::SkipUnread(uint64_t first, uint64_t count) {
    // A start past the end does nothing and the count is cut at the end: 10 sectors from sector 95
    // of a 100-sector device cover only 95..99. Only gaps in the map become NonTried, so a range
    // already Bad or NonTrimmed keeps its status.
    if (first >= m_sectorCount) return;
    count = std::min(count, m_sectorCount - first);
    // What is known already stays as it is.
    for (const auto& [from, n] : m_map.Unrecorded(first, count)) m_map.Mark(from, n, SectorStatus::NonTried);
}

int64_t CMappedStorageDevice::UnreadableIn(uint64_t first, uint64_t count) {
    return static_cast<int64_t>(m_map.Count(first, count));
}

const uint8_t* CMappedStorageDevice::PeekSectors(uint64_t first, uint64_t count) {
    // A direct view is handed out only when the map records nothing in the range; otherwise the
    // caller gets null and must read, and recorded sectors then come back as zeros.
    return m_map.Count(first, count) == 0 ? m_device->PeekSectors(first, count) : nullptr;
}

bool CMappedStorageDevice::AskDevice(uint8_t* buffer, uint64_t first, uint64_t count) {
    const auto start = std::chrono::steady_clock::now();
    // A device that throws (gone, out of memory) is no bad sector: that goes to the caller.
    const bool ok = m_device->ReadSectors(buffer, first, count);
    // Only failed reads are timed and counted. The relaxed atomics give correct totals but no
    // ordering with other data.
    if (!ok) {
        const auto spent = std::chrono::steady_clock::now() - start;
        m_failedReads.fetch_add(1, std::memory_order_relaxed);
        m_failedNanoseconds.fetch_add(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
            std::memory_order_relaxed);
        // A failed read leaves zeros in the buffer, not stale bytes.
        std::memset(buffer, 0, count * SectorSize);
    }
    return ok;
}

bool CMappedStorageDevice::Read(void* buffer, uint64_t first, uint64_t count, bool localise) {
    // Past the end is no medium error: the device below answers as it always does.
    if (first >= m_sectorCount || count > m_sectorCount - first) return m_device->ReadSectors(buffer, first, count);
    auto* bytes = static_cast<uint8_t*>(buffer);
    // Example: 100 sectors from 100, with 150..159 recorded, give the pieces 100..149 and
    // 160..199.
    const auto pieces = m_map.Unrecorded(first, count);
    // When nothing is recorded, the request is one piece and its result is returned as it is.
    if (pieces.size() == 1 && pieces[0].second == count) return ReadPiece(bytes, first, count, localise);
    // The buffer is zeroed first so recorded sectors read as zeros. The result is false even when
    // every piece reads, because part of the request is known to be unreadable; it is also false
    // when the map covers all of it.
    std::memset(bytes, 0, count * SectorSize);
    for (const auto& [from, n] : pieces) ReadPiece(bytes + (from - first) * SectorSize, from, n, localise);
    return false;
}

bool CMappedStorageDevice::ReadPiece(uint8_t* buffer, uint64_t first, uint64_t count, bool localise) {
    // Sectors that read during the retries below are not recorded: the map holds only failures.
    if (AskDevice(buffer, first, count)) return true;
    if (!localise || count == 1) {
        m_map.Mark(first, count, count == 1 ? SectorStatus::Bad : SectorStatus::NonTrimmed);
        return false;
    }
    // Sector by sector from both ends until one fails, then what lies between until a few fail in a
    // row: every sector is asked for once more at most.
    auto ask = [&](uint64_t s) {
        if (AskDevice(buffer + (s - first) * SectorSize, s, 1)) return true;
        m_map.Mark(s, 1, SectorStatus::Bad);
        return false;
    };
    uint64_t low = first, high = first + count;
    while (low < high && ask(low)) ++low;
    if (low == high) return true;  // the device failed and then read it all
    // Trace: 10 sectors from 100, with 103 and 106 failing. 100..102 read, 103 is marked Bad, and
    // low moves past it to 104. From the top, 109..107 read and 106 fails, so high ends at 106
    // after the decrement. Only 104 and 105 are then asked for in the middle.
    ++low;
    while (high > low && ask(high - 1)) --high;
    if (high > low) --high;
    uint64_t inARow = 0;
    for (uint64_t s = low; s < high; ++s) {
        // A success resets inARow. After MaxFailuresInARow failures in a row, everything from s up
        // to high is given up as NonScraped.
        if (inARow >= MaxFailuresInARow) {
            m_map.Mark(s, high - s, SectorStatus::NonScraped);
            break;
        }
        inARow = ask(s) ? 0 : inARow + 1;
    }
    // The result is false even when only single sectors failed, because the piece as a whole
    // failed once.
    return false;
}

bool CMappedStorageDevice::WithinLimits(const TrimLimits& limits, uint64_t reads) const {
    // Checked in order: the read budget, then the stop callback if one is set, then the deadline.
    // The default limits never stop.
    if (reads >= limits.maxReads) return false;
    if (limits.stopping && limits.stopping()) return false;
    return std::chrono::steady_clock::now() < limits.deadline;
}

uint64_t CMappedStorageDevice::TrimFailingAreas(const TrimLimits& limits) {
    // An area: recorded ranges that touch one another.
    std::vector<std::pair<uint64_t, uint64_t>> areas;
    bool open = false;
    // Example: Bad 10..14, NonTried 15..19 and Bad 30..31 give the area 10..19, kept because it
    // holds a NonTried range, and 30..31, dropped because it holds only Bad.
    for (const SectorRange& r : m_map.Ranges()) {
        const bool pending = r.status == SectorStatus::NonTried || r.status == SectorStatus::NonTrimmed;
        if (!areas.empty() && areas.back().second == r.first) {
            areas.back().second = r.first + r.count;
            open |= pending;
            continue;
        }
        // The previous area closes here and is dropped when nothing in it is NonTried or
        // NonTrimmed; the last area is judged after the loop.
        if (!areas.empty() && !open) areas.pop_back();
        areas.emplace_back(r.first, r.first + r.count);
        open = pending;
    }
    if (!areas.empty() && !open) areas.pop_back();
    uint64_t reads = 0;
    for (const auto& [first, end] : areas) {
        // reads runs across all areas, so they share one budget, and the total is what the method
        // returns.
        if (!WithinLimits(limits, reads)) break;
        TrimArea(first, end, limits, reads);
    }
    return reads;
}

void CMappedStorageDevice::TrimArea(uint64_t first, uint64_t end, const TrimLimits& limits, uint64_t& reads) {
    // This is taken afresh after each pass, because marking changes the ranges of the map.
    auto rangesOfArea = [&] {
        std::vector<SectorRange> in;
        for (const SectorRange& r : m_map.Ranges())
            if (r.first >= first && r.first < end) in.push_back(r);
        return in;
    };
    std::vector<uint8_t> buffer(BackwardBlockSectors * SectorSize);
    // A skipped tail is tried from its far end: the failing area is met from the other side.
    std::vector<SectorRange> ranges = rangesOfArea();
    // Only the NonTried ranges at the end of the area are walked, last first. The walk moves to an
    // earlier range only when the later one read all the way down to its start.
    for (auto r = ranges.rbegin(); r != ranges.rend() && r->status == SectorStatus::NonTried; ++r) {
        uint64_t at = r->first + r->count;
        bool failed = false;
        while (at > r->first && WithinLimits(limits, reads)) {
            // Example: a NonTried range of 300 sectors from 1000 is read as 1172..1299, then
            // 1044..1171, then 1000..1043. A block that fails is marked NonTrimmed whole and ends
            // the backward pass for the area.
            const uint64_t n = std::min(BackwardBlockSectors, at - r->first);
            ++reads;
            if (!AskDevice(buffer.data(), at - n, n)) {
                m_map.Mark(at - n, n, SectorStatus::NonTrimmed);
                failed = true;
                break;
            }
            m_map.MarkReadable(at - n, n);
            at -= n;
        }
        if (failed || at > r->first) break;
    }
    // The outer edges of the failed reads, sector by sector, until a sector fails.
    ranges = rangesOfArea();
    if (ranges.empty()) return;
    uint64_t low = 0;
    const SectorRange head = ranges.front();
    if (head.status == SectorStatus::NonTrimmed) {
        // low is where the forward pass stopped: one past the failing sector, or the end of the
        // head when every sector read or the limits ran out.
        low = head.first + head.count;
        for (uint64_t s = head.first; s < head.first + head.count && WithinLimits(limits, reads); ++s) {
            ++reads;
            if (AskDevice(buffer.data(), s, 1)) {
                m_map.MarkReadable(s, 1);
                continue;
            }
            m_map.Mark(s, 1, SectorStatus::Bad);
            low = s + 1;
            break;
        }
    }
    const SectorRange tail = ranges.back();
    if (tail.status != SectorStatus::NonTrimmed) return;
    // Never a sector the forward pass asked for.
    const uint64_t from = tail.first == head.first ? low : tail.first;
    // Walks down from the tail's end and stops at the first sector that fails.
    for (uint64_t s = tail.first + tail.count; s > from && WithinLimits(limits, reads);) {
        --s;
        ++reads;
        if (AskDevice(buffer.data(), s, 1)) {
            m_map.MarkReadable(s, 1);
            continue;
        }
        m_map.Mark(s, 1, SectorStatus::Bad);
        break;
    }
    // Scrape runs only when the area ends in a NonTrimmed range; the returns above skip it
    // otherwise.
    Scrape(first, end, limits, reads);
}

void CMappedStorageDevice::Scrape(uint64_t first, uint64_t end, const TrimLimits& limits, uint64_t& reads) {
    std::vector<uint8_t> sector(SectorSize);
    uint64_t inARow = 0;
    for (const SectorRange& r : m_map.Ranges()) {
        // inARow carries across the ranges of the area, so failures at the end of one range count
        // together with those at the start of the next.
        if (r.first < first || r.first >= end || r.status != SectorStatus::NonTrimmed) continue;
        for (uint64_t s = r.first; s < r.first + r.count; ++s) {
            // A stretch that fails on and on is dead: the rest of the area is given up.
            if (inARow >= MaxFailuresInARow) {
                // Every NonTrimmed range from s to the end of the area is given up, then the rest
                // of the current range, which began before s.
                for (const SectorRange& left : m_map.Ranges())
                    if (left.first >= s && left.first < end && left.status == SectorStatus::NonTrimmed)
                        m_map.Mark(left.first, left.count, SectorStatus::NonScraped);
                m_map.Mark(s, r.first + r.count - s, SectorStatus::NonScraped);
                return;
            }
            // The limits are checked before each single-sector read, so the budget can end a
            // scrape partway through a range.
            if (!WithinLimits(limits, reads)) return;
            ++reads;
            if (AskDevice(sector.data(), s, 1)) {
                m_map.MarkReadable(s, 1);
                inARow = 0;
            } else {
                m_map.Mark(s, 1, SectorStatus::Bad);
                ++inARow;
            }
        }
    }
}

}  // namespace quarra
