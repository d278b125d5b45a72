/*
 * Recognizes NTFS index buffers ("INDX" records) and works out which directory record number their
 * entries point back to. IsIndexRecord checks only header plausibility on raw bytes.
 * IsUsableIndexRecord then applies fixups in place and walks the entries with
 * IndexEntriesConsistent. It undoes the fixups afterwards, so the caller's buffer comes back
 * unchanged. Every entry walk goes through ReadEntry, which bounds each entry to the used area.
 * IndexRootParent repeats the walk over a resident $INDEX_ROOT value, whose index header sits at
 * 0x10 instead of 0x18.
 */
#include "ntfs/NtfsIndexRecord.h"

#include <algorithm>
#include <cstring>

#include "ntfs/NtfsFileRecord.h"

namespace quarra {

namespace {
constexpr size_t kSector = 512;
constexpr size_t kEntryHeader = 0x10;
constexpr uint16_t kEntrySubNode = 0x01;
constexpr uint16_t kEntryLast = 0x02;

struct IndexEntry {
    uint16_t length = 0;
    uint16_t flags = 0;
    CheckedBytes content;
};

// Entry at `pos` within [0, end) of `b`; false when its header does not fit.
bool ReadEntry(CheckedBytes b, size_t pos, size_t end, IndexEntry& e) {
    // Testing pos > end first keeps end - pos from wrapping around.
    if (pos > end || end - pos < kEntryHeader) return false;
    e.length = b.U16(pos + 8);
    e.flags = b.U16(pos + 0x0C);
    const uint16_t contentLength = b.U16(pos + 0x0A);
    e.content = {};
    // Content stays empty when the entry length or content length overruns the entry or the used
    // area. The header is still reported, so the caller can act on its flags, such as a last entry
    // with no content.
    if (e.length >= kEntryHeader && e.length <= end - pos && contentLength <= e.length - kEntryHeader) {
        e.content = b.Sub(pos + kEntryHeader, contentLength);
    }
    return true;
}

bool ValidFileName(CheckedBytes content, NtfsFileName& fn, CheckedBytes& units) {
    return ParseFileNameFields(content, fn, units) && fn.realSize <= fn.allocatedSize;
}
}  // namespace

bool IsIndexRecord(const uint8_t* buffer, size_t available) {
    if (!buffer || available < 0x28) return false;
    if (std::memcmp(buffer, "INDX", 4) != 0) return false;
    CheckedBytes b(buffer, available);
    const uint16_t usaOffset = b.U16(4);
    const uint16_t count = b.U16(6);
    const uint32_t firstEntry = b.U32(0x18);
    const uint32_t inUse = b.U32(0x1C);
    const uint32_t allocated = b.U32(0x20);
    // Allocated size counts from offset 0x18, so with 4096 bytes available it may be at most 4072.
    if (uint64_t{allocated} + 0x18 > available) return false;
    if (inUse > allocated) return false;
    if (count == 0 || count > 16) return false;
    // The update sequence holds one check word plus one word per protected sector, so count - 1
    // sectors must lie within the buffer.
    if (count - 1u > available / kSector) return false;
    // Example: allocated 4072 plus firstEntry 0x28 gives 4112 / 512 = 8, so count must be 9.
    if (static_cast<uint16_t>((uint64_t{allocated} + firstEntry) / kSector) != count - 1u) return false;
    if (usaOffset < 40 || usaOffset > 256) return false;
    return b.Has(usaOffset, 2u * count);
}

uint64_t IndexRecordVcn(const uint8_t* record, size_t bytes) { return CheckedBytes(record, bytes).U64(0x10); }

bool IndexEntriesConsistent(const uint8_t* record, size_t bytes, uint64_t& parentReference) {
    CheckedBytes b(record, bytes);
    // The end of the used area is capped at the buffer size.
    const uint64_t end = std::min<uint64_t>(bytes, uint64_t{b.U32(0x1C)} + 0x18);
    uint64_t pos = uint64_t{b.U32(0x18)} + 0x18;
    bool haveParent = false;
    while (true) {
        IndexEntry e;
        if (pos >= end || !ReadEntry(b, pos, end, e)) return false;
        // The last entry ends the walk without having its content parsed.
        if (e.flags & kEntryLast) break;
        // Entries whose flags equal exactly kEntrySubNode are stepped over without a name check.
        if (e.flags != kEntrySubNode) {
            NtfsFileName fn;
            CheckedBytes units;
            if (e.length == 0 || !ValidFileName(e.content, fn, units)) return false;
            if (!haveParent) {
                parentReference = fn.parentReference;
                haveParent = true;
            } else if (fn.parentReference != parentReference) {
                return false;
            }
        }
        if (e.length < kEntryHeader) return false;  // cannot advance
        pos += e.length;
    }
    // A record whose first entry is already the last one yields false.
    return haveParent;
}

bool IsUsableIndexRecord(uint8_t* buffer, size_t available, uint64_t& parentReference) {
    if (!IsIndexRecord(buffer, available)) return false;
    const size_t bytes = std::min(available, kIndexRecordBytes);
    if (!ApplyFixups(buffer, bytes)) return false;
    const bool ok = IndexEntriesConsistent(buffer, bytes, parentReference);
    // Fixups are undone whatever the result, so scanning never leaves the buffer altered.
    UndoFixups(buffer, bytes);
    return ok;
}

int64_t IndexRecordParent(const uint8_t* record, size_t bytes) {
    CheckedBytes b(record, bytes);
    const uint64_t end = std::min<uint64_t>(bytes, uint64_t{b.U32(0x1C)} + 0x18);
    IndexEntry e;
    // Only the first entry decides the parent; -1 when it cannot be read or is the last entry.
    if (!ReadEntry(b, uint64_t{b.U32(0x18)} + 0x18, end, e) || (e.flags & kEntryLast)) return -1;
    NtfsFileName fn;
    CheckedBytes units;
    if (!ParseFileNameFields(e.content, fn, units)) return -1;
    return static_cast<int64_t>(fn.ParentNumber());
}

int64_t IndexRootParent(const NtfsAttribute& root) {
    CheckedBytes v = root.ResidentValue();
    if (!v.Has(0, 0x20)) return -1;
    // Offsets in the index header are relative to 0x10 of the attribute value.
    const uint64_t end = std::min<uint64_t>(v.Size(), uint64_t{v.U32(0x14)} + 0x10);
    uint64_t pos = uint64_t{v.U32(0x10)} + 0x10;
    int64_t parent = -1;
    while (pos < end) {
        IndexEntry e;
        if (!ReadEntry(v, pos, end, e) || e.length == 0 || (e.flags & kEntryLast)) break;
        NtfsFileName fn;
        CheckedBytes units;
        // Here a usable name must also be non-empty.
        const bool valid = ValidFileName(e.content, fn, units) && units.Size() != 0;
        // Sub-node entries with unparseable content are passed over, but a bad leaf entry stops
        // the walk and keeps the parent found so far.
        if (!(e.flags & kEntrySubNode) && !valid) break;
        if (valid) {
            const int64_t number = static_cast<int64_t>(fn.ParentNumber());
            if (parent == -1) parent = number;
            else if (parent != number) return -1;
        }
        if (e.length < kEntryHeader) break;
        pos += e.length;
    }
    return parent;
}

}  // namespace quarra
