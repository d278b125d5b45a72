/*
 * Implements the run lists that describe where a file's data lies. The shared base gives cursor
 * iteration and a saturating total length. FAT chains merge consecutive clusters into one run, RAW
 * lists hold sector runs, and resident NTFS data becomes a single one-sector run. NTFS mapping
 * pairs are decoded into absolute cluster runs. Callers walk a list with First, then Next; First
 * resets the one shared cursor, so a list supports only one walk at a time.
 */
#include <limits>

#include "model/FATDataRunList.h"
#include "model/IDataRunList.h"
#include "model/NTFSDataRunList.h"
#include "model/RAWDataRunList.h"
#include "storage/ByteView.h"
#include "storage/IStorageDev.h"

namespace quarra {

const DataRun* IDataRunList::First() {
    m_cursor = 0;
    // An empty list gives null. Otherwise the cursor is 0, so the next call to Next yields the
    // second run.
    return m_runs.empty() ? nullptr : &m_runs[0];
}

const DataRun* IDataRunList::Next() {
    // The cursor stops at size, so Next past the end keeps returning null. Example: with 2 runs,
    // First gives run 0, Next gives run 1, then Next gives null (cursor 2) and null again.
    if (m_cursor < m_runs.size()) ++m_cursor;
    return m_cursor < m_runs.size() ? &m_runs[m_cursor] : nullptr;
}

uint64_t IDataRunList::GetTotalLength() const {
    uint64_t total = 0;
    for (const DataRun& run : m_runs) {
        // Saturates instead of wrapping, so an overflowing sum reads as the largest possible
        // length rather than a small one.
        if (__builtin_add_overflow(total, run.length, &total)) return std::numeric_limits<uint64_t>::max();
    }
    return total;
}

void CFATDataRunList::AddRun(const DataRun& run) {
    // Runs are merged only when both starts are non-negative and neither the end nor the grown
    // length overflows. Example: last {100, 4} plus {104, 2} becomes {100, 6}, while {105, 2} is
    // appended.
    if (!m_runs.empty() && run.start >= 0) {
        DataRun& last = m_runs.back();
        uint64_t end = 0;
        uint64_t grown = 0;
        if (last.start >= 0 && !__builtin_add_overflow(static_cast<uint64_t>(last.start), last.length, &end) &&
            end == static_cast<uint64_t>(run.start) && !__builtin_add_overflow(last.length, run.length, &grown)) {
            last.length = grown;
            return;
        }
    }
    m_runs.push_back(run);
}

void CRAWDataRunList::AddRun(uint64_t startSector, uint64_t sectorCount) {
    // Sector numbers beyond the signed range cannot be real; keep them out of the hole marker.
    if (startSector > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return;
    m_runs.push_back({static_cast<int64_t>(startSector), sectorCount});
}

uint64_t CRAWDataRunList::SectorsForSize(uint64_t sizeBytes) {
    // Rounds up to whole sectors: 0 bytes give 0 sectors, and one byte past a sector boundary adds
    // a whole sector.
    return sizeBytes / SectorSize + (sizeBytes % SectorSize != 0 ? 1 : 0);
}

void CResidentNTFSDataRunList::SetResident(int64_t recordStart, uint32_t offset) {
    // The data's position is the record's sector plus m_offset. The cursor restarts as for a fresh
    // walk.
    m_runs.assign(1, DataRun{recordStart, 1});
    m_cursor = 0;
    m_offset = offset;
}

namespace {

int64_t SignExtend(uint64_t value, unsigned width) {
    // Widths 0 and 8 and above need no sign extension. Example: width 1 with value 0xFF is shifted
    // left 56 bits and arithmetically back, giving -1, while 0x7F stays 127.
    if (width == 0 || width >= 8) return static_cast<int64_t>(value);
    const unsigned shift = 64 - 8 * width;
    return static_cast<int64_t>(value << shift) >> shift;
}

}  // namespace

// Each pair starts with a header byte. Its low nibble is the byte width of the run length and its
// high nibble the width of a signed offset from the previous run's start. A zero header byte or
// the end of the buffer ends the list. Example: bytes 21 18 34 56 00 give one run {0x5634, 0x18}.
// On false, the runs decoded so far stay in m_runs.
bool CNoneResidentNTFSDataRunList::DecodeMappingPairs(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr) return length == 0;
    size_t pos = 0;
    int64_t previous = 0;
    while (pos < length && bytes[pos] != 0) {
        const unsigned offsetWidth = bytes[pos] >> 4;
        const unsigned lengthWidth = bytes[pos] & 0x0F;
        if (lengthWidth == 0 || lengthWidth > 8 || offsetWidth > 8) return false;
        // pos < length, so this subtraction cannot underflow; both fields must fit after the
        // header byte.
        if (length - pos - 1 < lengthWidth + offsetWidth) return false;
        const uint8_t* field = bytes + pos + 1;
        const uint64_t runLength = LeUnchecked(field, lengthWidth);
        if (runLength == 0) return false;
        int64_t start = SparseRunStart;
        // A zero offset width marks a sparse run. It keeps `previous`, so the next offset is still
        // counted from the last real run.
        if (offsetWidth != 0) {
            const int64_t offset = SignExtend(LeUnchecked(field + lengthWidth, offsetWidth), offsetWidth);
            int64_t end = 0;
            if (__builtin_add_overflow(previous, offset, &start) || start < 0) return false;
            // The run's last cluster must be representable too.
            if (runLength > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
                __builtin_add_overflow(start, static_cast<int64_t>(runLength), &end))
                return false;
            previous = start;
        }
        m_runs.push_back({start, runLength});
        pos += 1 + lengthWidth + offsetWidth;
    }
    return true;
}

}  // namespace quarra
