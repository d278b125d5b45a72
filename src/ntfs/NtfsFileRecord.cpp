/*
 * Reads NTFS file records: a header plausibility test, update-sequence fixups, a bounded attribute
 * walk and decoding of $FILE_NAME, $STANDARD_INFORMATION and $VOLUME_NAME values. Callers test
 * IsFileRecord and apply fixups on a writable buffer before walking attributes, as ReadVolumeName
 * does on its own copy. AttributeAt steps from the header's first-attribute offset, and
 * ForEachAttribute and FindAttribute are built on it. Every field read goes through CheckedBytes,
 * so a truncated record yields empty views or zero fields rather than reads past the buffer.
 */
#include "ntfs/NtfsFileRecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quarra {

namespace {
constexpr size_t kSector = 512;
constexpr size_t kAttrHeader = 16;
constexpr size_t kNonResidentHeader = 0x40;
constexpr size_t kFileNameFixed = 0x42;

// The array of count words must lie in the record, and the last protected sector end, at (count -
// 1) * 512, must not pass it; count 3 with 1024 bytes gives 1024 <= 1024 and passes.
bool UsaFits(CheckedBytes b, size_t usaOffset, size_t count, size_t bytes) {
    if (count == 0) return false;
    if (!b.Has(usaOffset, 2 * count)) return false;
    return (count - 1) * kSector <= bytes;
}
}  // namespace

bool IsFileRecord(const uint8_t* buffer, size_t available) {
    if (!buffer || available < 0x30) return false;
    if (std::memcmp(buffer, "FILE", 4) != 0) return false;
    CheckedBytes b(buffer, available);
    const uint16_t usaOffset = b.U16(4);
    const uint16_t count = b.U16(6);
    // A count of n protects n - 1 sectors, so n = 3 needs at least 1024 available bytes by the
    // next check.
    if (count == 0 || count > 16) return false;
    if (count - 1u > available / kSector) return false;
    // The array offset must lie within 42..256 bytes from the record's start.
    if (usaOffset < 42 || usaOffset > 256) return false;
    return b.Has(usaOffset, 2u * count);
}

// The first loop checks every sector end against the sequence number before the second loop writes
// anything, so a record with one mismatched sector is left exactly as it was.
bool ApplyFixups(uint8_t* record, size_t bytes) {
    if (!record) return false;
    CheckedBytes b(record, bytes);
    const size_t usaOffset = b.U16(4);
    const size_t count = b.U16(6);
    if (!UsaFits(b, usaOffset, count, bytes)) return false;
    const uint16_t usn = b.U16(usaOffset);
    for (size_t i = 1; i < count; ++i) {
        if (b.U16(i * kSector - 2) != usn) return false;
    }
    for (size_t i = 1; i < count; ++i) {
        StoreU16(record + i * kSector - 2, b.U16(usaOffset + 2 * i));
    }
    return true;
}

// Reverses ApplyFixups: each sector's last word goes back into the array and the sequence number
// is stamped over it; the sector ends are not checked first.
bool UndoFixups(uint8_t* record, size_t bytes) {
    if (!record) return false;
    CheckedBytes b(record, bytes);
    const size_t usaOffset = b.U16(4);
    const size_t count = b.U16(6);
    if (!UsaFits(b, usaOffset, count, bytes)) return false;
    const uint16_t usn = b.U16(usaOffset);
    for (size_t i = 1; i < count; ++i) {
        StoreU16(record + usaOffset + 2 * i, b.U16(i * kSector - 2));
        StoreU16(record + i * kSector - 2, usn);
    }
    return true;
}

FileRecordHeader ReadFileRecordHeader(const uint8_t* record, size_t bytes) {
    CheckedBytes b(record, bytes);
    FileRecordHeader h;
    h.flags = b.U16(0x16);
    h.baseReference = b.U64(0x20);
    h.firstAttribute = b.U16(0x14);
    // The number at 0x2C is taken only when the array offset is at least 48, so the array cannot
    // overlap it, and the word at 0x2A is zero.
    h.hasNumber = b.U16(4) >= 48 && b.U16(0x2A) == 0 && b.Has(0x2C, 4);
    h.number = h.hasNumber ? b.U32(0x2C) : 0;
    return h;
}

CheckedBytes NtfsAttribute::ResidentValue() const {
    if (NonResident()) return {};
    return m_b.Sub(ResidentValueOffset(), ResidentValueLength());
}

CheckedBytes NtfsAttribute::Runlist() const {
    // The runlist offset at 0x20 must lie past the 0x40-byte non-resident header and inside the
    // attribute; the runlist view runs to the attribute's end.
    if (!NonResident() || m_b.Size() < kNonResidentHeader) return {};
    const size_t off = m_b.U16(0x20);
    if (off < kNonResidentHeader || off >= m_b.Size()) return {};
    return m_b.Sub(off, m_b.Size() - off);
}

NtfsAttribute AttributeAt(const uint8_t* record, size_t recordBytes, size_t offset, size_t& next) {
    CheckedBytes b(record, recordBytes);
    // The walk ends at the end marker, at a length that cannot hold a header, and at any
    // attribute that would reach past the record.
    if (offset < 0x18 || offset + 8 > recordBytes) return {};
    const uint32_t type = b.U32(offset);
    if (type == AttrEnd) return {};
    const uint32_t length = b.U32(offset + 4);
    if (length < kAttrHeader || !b.Has(offset, length)) return {};
    NtfsAttribute a(b.Sub(offset, length));
    // A non-resident attribute must be long enough for its 0x40-byte header, so its VCN and size
    // fields lie inside the view.
    if (a.NonResident() && length < kNonResidentHeader) return {};
    // next is written only on success; on any stop the caller's offset stays put and the walk
    // ends.
    next = offset + length;
    return a;
}

NtfsAttribute FindAttribute(const uint8_t* record, size_t recordBytes, uint32_t type, int occurrence) {
    NtfsAttribute found;
    int seen = 0;
    ForEachAttribute(record, recordBytes, [&](const NtfsAttribute& a) {
        if (a.Type() != type) return true;
        // Only attributes of the given type are counted, so occurrence 1 returns the second one of
        // that type.
        if (seen++ == occurrence) {
            found = a;
            return false;
        }
        return true;
    });
    return found;
}

std::u16string ReadUtf16(CheckedBytes b, size_t offset, size_t units) {
    std::u16string s;
    // Returns an empty string rather than a partial one when the units do not all fit.
    if (!b.Has(offset, units * 2)) return s;
    s.resize(units);
    for (size_t i = 0; i < units; ++i) s[i] = static_cast<char16_t>(b.U16(offset + 2 * i));
    return s;
}

bool ParseFileNameFields(CheckedBytes v, NtfsFileName& out, CheckedBytes& units) {
    if (!v.Has(0, kFileNameFixed)) return false;
    // The name length at 0x40 counts UTF-16 units and the name follows the 0x42-byte fixed part,
    // so a length of 5 needs 0x42 + 10 bytes.
    const size_t len = v.U8(0x40);
    if (!v.Has(kFileNameFixed, len * 2)) return false;
    out.parentReference = v.U64(0);
    out.creationTime = v.U64(0x08);
    out.writeTime = v.U64(0x10);
    out.accessTime = v.U64(0x20);
    out.allocatedSize = v.I64(0x28);
    out.realSize = v.I64(0x30);
    out.flags = v.U32(0x38);
    out.nameSpace = v.U8(0x41);
    units = v.Sub(kFileNameFixed, len * 2);
    return true;
}

bool ParseFileName(CheckedBytes v, NtfsFileName& out) {
    CheckedBytes units;
    if (!ParseFileNameFields(v, out, units)) return false;
    out.name = ReadUtf16(units, 0, units.Size() / 2);
    return true;
}

bool NameEquals(CheckedBytes units, std::u16string_view name) {
    // The comparison is exact, unit by unit, with no case folding.
    if (units.Size() != 2 * name.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (units.U16(2 * i) != name[i]) return false;
    }
    return true;
}

bool HasHiddenSystemAttributes(const uint8_t* record, size_t recordBytes) {
    NtfsAttribute si = FindAttribute(record, recordBytes, AttrStandardInformation, 0);
    if (!si) return false;
    CheckedBytes v = si.ResidentValue();
    if (!v.Has(0x20, 4)) return false;
    // Both 0x02 and 0x04 must be set; either one alone gives false.
    return (v.U32(0x20) & 0x06) == 0x06;
}

bool IsSystemFile(const uint8_t* record, size_t recordBytes, const char16_t* name) {
    if (!HasHiddenSystemAttributes(record, recordBytes)) return false;
    NtfsAttribute fn = FindAttribute(record, recordBytes, AttrFileName, 0);
    NtfsFileName parsed;
    CheckedBytes units;
    // Only the first $FILE_NAME is compared, and the name is never copied into a string.
    return fn && ParseFileNameFields(fn.ResidentValue(), parsed, units) && NameEquals(units, name);
}

std::u16string ReadVolumeName(const uint8_t* record, size_t bytes) {
    constexpr size_t kMaxUnits = 99;  // the caller's buffer holds 100 units with the terminator
    if (!IsFileRecord(record, bytes)) return {};
    // Fixups are applied to a copy, so the caller's buffer is left unchanged.
    std::vector<uint8_t> copy(record, record + bytes);
    if (!ApplyFixups(copy.data(), copy.size())) return {};
    NtfsAttribute a = FindAttribute(copy.data(), copy.size(), AttrVolumeName, 0);
    if (!a) return {};
    CheckedBytes v = a.ResidentValue();
    if (v.Size() == 0) return {};
    // An odd trailing byte is dropped and at most 99 units are read.
    return ReadUtf16(v, 0, std::min(v.Size() / 2, kMaxUnits));
}

}  // namespace quarra
