/*
 * Keeps unreadable ranges as a map from first sector to (end, status), with half-open ranges that
 * never overlap, and turns range lists into GNU ddrescue mapfile text and back. Mark and
 * MarkReadable first cut the affected span out through EraseLocked, which splits any range
 * sticking out on either side. Mark then joins the new range to touching neighbours of the same
 * status. Every map access happens under the single mutex, and EraseLocked is called only with it
 * already held. The mapfile functions work in byte positions, scaling sector numbers by
 * SectorSize.
 */
#include "storage/UnreadableSectorMap.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "storage/IStorageDev.h"

namespace quarra {

void CUnreadableSectorMap::EraseLocked(uint64_t first, uint64_t end) {
    // Starts from the last range that begins at or before first, because that range may reach into
    // the span.
    auto it = m_ranges.upper_bound(first);
    if (it != m_ranges.begin()) --it;
    while (it != m_ranges.end() && it->first < end) {
        const uint64_t start = it->first;
        const auto [stop, status] = it->second;
        if (stop <= first) {
            ++it;
            continue;
        }
        // Example: with [10,30) recorded, erasing [15,20) removes it and re-adds [10,15) and
        // [20,30); it then points at [20,30), whose start equals end, so the loop stops.
        it = m_ranges.erase(it);
        if (start < first) m_ranges.emplace(start, std::make_pair(first, status));
        if (stop > end) it = m_ranges.emplace(end, std::make_pair(stop, status)).first;
    }
}

void CUnreadableSectorMap::Mark(uint64_t first, uint64_t count, SectorStatus status) {
    // Empty spans and spans whose end would overflow uint64_t are ignored.
    if (count == 0 || first > UINT64_MAX - count) return;
    uint64_t end = first + count;
    std::lock_guard lock(m_mutex);
    EraseLocked(first, end);
    // Neighbours of the same status grow into one range.
    auto next = m_ranges.find(end);
    if (next != m_ranges.end() && next->second.second == status) {
        end = next->second.first;
        m_ranges.erase(next);
    }
    auto it = m_ranges.lower_bound(first);
    if (it != m_ranges.begin()) {
        auto before = std::prev(it);
        // A range before first can now end at first at most; if it ends exactly there with the
        // same status it is stretched to end, so no new entry is needed.
        if (before->second.first == first && before->second.second == status) {
            before->second.first = end;
            return;
        }
    }
    m_ranges.emplace(first, std::make_pair(end, status));
}

void CUnreadableSectorMap::MarkReadable(uint64_t first, uint64_t count) {
    if (count == 0 || first > UINT64_MAX - count) return;
    std::lock_guard lock(m_mutex);
    EraseLocked(first, first + count);
}

uint64_t CUnreadableSectorMap::Count(uint64_t first, uint64_t count) const {
    // The end is clamped to UINT64_MAX instead of wrapping when first + count overflows.
    const uint64_t end = first > UINT64_MAX - count ? UINT64_MAX : first + count;
    std::lock_guard lock(m_mutex);
    uint64_t n = 0;
    auto it = m_ranges.upper_bound(first);
    if (it != m_ranges.begin()) --it;
    for (; it != m_ranges.end() && it->first < end; ++it) {
        // Each range is clipped to the query before its sectors are counted.
        const uint64_t from = std::max(it->first, first), to = std::min(it->second.first, end);
        if (to > from) n += to - from;
    }
    return n;
}

std::vector<std::pair<uint64_t, uint64_t>> CUnreadableSectorMap::Unrecorded(uint64_t first, uint64_t count) const {
    const uint64_t end = first > UINT64_MAX - count ? UINT64_MAX : first + count;
    std::vector<std::pair<uint64_t, uint64_t>> out;
    std::lock_guard lock(m_mutex);
    // at is the first sector not yet accounted for; ranges ending at or before it are skipped.
    // Example: querying [0,100) with [10,20) and [50,60) recorded yields (0,10), (20,30), (60,40).
    uint64_t at = first;
    auto it = m_ranges.upper_bound(first);
    if (it != m_ranges.begin()) --it;
    for (; it != m_ranges.end() && it->first < end && at < end; ++it) {
        if (it->second.first <= at) continue;
        if (it->first > at) out.emplace_back(at, it->first - at);
        at = it->second.first;
    }
    if (at < end) out.emplace_back(at, end - at);
    return out;
}

std::vector<SectorRange> CUnreadableSectorMap::Ranges() const {
    std::lock_guard lock(m_mutex);
    std::vector<SectorRange> out;
    out.reserve(m_ranges.size());
    for (const auto& [first, rest] : m_ranges) out.push_back({first, rest.first - first, rest.second});
    return out;
}

uint64_t CUnreadableSectorMap::Total() const {
    std::lock_guard lock(m_mutex);
    uint64_t n = 0;
    for (const auto& [first, rest] : m_ranges) n += rest.first - first;
    return n;
}

bool CUnreadableSectorMap::Empty() const {
    std::lock_guard lock(m_mutex);
    return m_ranges.empty();
}

namespace {

void AppendLine(std::string& out, uint64_t first, uint64_t count, char status) {
    char line[80];
    // Positions and sizes are written in bytes as hex, padded to at least eight digits.
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", first * SectorSize, count * SectorSize,
                  status);
    out += line;
}

bool ParseNumber(const std::string& word, uint64_t& value) {
    // strtoull would accept a leading sign, so a sign is rejected here. Base 0 takes 0x hex,
    // leading-0 octal and decimal, and the whole word must be consumed.
    if (word.empty() || word[0] == '-' || word[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(word.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// Splits on spaces, tabs and carriage returns, so lines ending in CRLF parse the same.
std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        const size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t' && line[at] != '\r') ++at;
        if (at > start) words.emplace_back(line.substr(start, at - start));
    }
    return words;
}

bool IsBlockStatus(const std::string& word) {
    return word.size() == 1 && std::string_view("?*/-+").find(word[0]) != std::string_view::npos;
}

}  // namespace

std::string FormatDdrescueMap(const std::vector<SectorRange>& ranges, uint64_t deviceSectors, uint64_t unreadFrom) {
    std::string out =
        "# Mapfile of the unreadable sectors found by quarra (GNU ddrescue's format)\n"
        "# current_pos  current_status  current_pass\n";
    char line[80];
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "     +               1\n", uint64_t{0});
    out += line;
    out += "#      pos        size  status\n";
    // A device of zero sectors gets only the header and status line.
    if (deviceSectors == 0) return out;
    unreadFrom = std::min(unreadFrom, deviceSectors);
    uint64_t at = 0;
    // One line per stretch; a recorded range past unreadFrom is still written as what it is.
    auto good = [&](uint64_t to) {
        // Example: 100 sectors, unreadFrom 60 and no ranges give 0..60 as '+' and 60..100 as '?'.
        while (at < to) {
            const uint64_t stop = at < unreadFrom ? std::min(to, unreadFrom) : to;
            AppendLine(out, at, stop - at, at < unreadFrom ? '+' : '?');
            at = stop;
        }
    };
    for (const SectorRange& r : ranges) {
        // Ranges past the device's end, empty ones, and ones starting before the stretch already
        // written are skipped.
        if (r.first >= deviceSectors || r.count == 0 || r.first < at) continue;
        good(r.first);
        const uint64_t count = std::min(r.count, deviceSectors - r.first);
        AppendLine(out, r.first, count, static_cast<char>(r.status));
        at = r.first + count;
    }
    good(deviceSectors);
    return out;
}

bool ParseDdrescueMap(std::string_view text, std::vector<SectorRange>& out, std::string& error) {
    out.clear();
    bool statusLineSeen = false;
    uint64_t expected = 0;  // blocks follow one another from position 0
    size_t lineNumber = 0;
    size_t at = 0;
    while (at < text.size()) {
        const size_t newline = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, newline - at);
        at = newline + 1;
        ++lineNumber;
        const std::vector<std::string> words = Words(line);
        // Blank lines and lines whose first word starts with '#' are comments.
        if (words.empty() || words[0][0] == '#') continue;
        const std::string where = "line " + std::to_string(lineNumber);
        uint64_t pos = 0, size = 0;
        if (!statusLineSeen) {
            // current_pos current_status [current_pass]
            if (words.size() < 2 || words.size() > 3 || !ParseNumber(words[0], pos) || words[1].size() != 1) {
                error = where + ": not the current position and status of a mapfile";
                return false;
            }
            statusLineSeen = true;
            continue;
        }
        if (words.size() != 3 || !ParseNumber(words[0], pos) || !ParseNumber(words[1], size) ||
            !IsBlockStatus(words[2])) {
            error = where + ": not a block of a mapfile (position, size, one of ?*/-+)";
            return false;
        }
        // Blocks must be nonzero and follow one another with no gap or overlap, starting at byte
        // 0.
        if (pos != expected || size == 0 || pos > UINT64_MAX - size) {
            error = where + ": the block does not follow the one before it";
            return false;
        }
        expected = pos + size;
        // Finished blocks record nothing but still advance expected.
        if (words[2][0] == '+') continue;
        const uint64_t first = pos / SectorSize;
        // Byte ranges are widened to whole sectors. Example: bytes [1000,1100) cover sectors 1 and
        // 2, so first is 1 and end is 3.
        const uint64_t end = expected / SectorSize + (expected % SectorSize != 0);
        const auto status = static_cast<SectorStatus>(words[2][0]);
        if (!out.empty() && out.back().first + out.back().count > first) {
            // A sector shared with the block before: it stays in that block.
            const uint64_t shared = out.back().first + out.back().count - first;
            // If the whole block lies inside the shared sector, nothing is added.
            if (end - first > shared) out.push_back({first + shared, end - first - shared, status});
        } else {
            out.push_back({first, end - first, status});
        }
    }
    // Text made only of comments or blank lines has no status line and is refused.
    if (!statusLineSeen) {
        error = "no mapfile: the current position line is missing";
        return false;
    }
    return true;
}

}  // namespace quarra
