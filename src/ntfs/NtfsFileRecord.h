#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ntfs/NtfsBytes.h"

namespace quarra {

enum NtfsAttributeType : uint32_t {
    AttrStandardInformation = 0x10,
    AttrAttributeList = 0x20,
    AttrFileName = 0x30,
    AttrVolumeName = 0x60,
    AttrData = 0x80,
    AttrIndexRoot = 0x90,
    AttrIndexAllocation = 0xA0,
    AttrLoggedUtilityStream = 0x100,
    AttrEnd = 0xFFFFFFFF,
};

constexpr size_t kFileRecordBytes = 1024;
constexpr uint64_t kRecordNumberMask = 0x0000FFFFFFFFFFFFull;

// "FILE" header plausibility over `available` bytes.
bool IsFileRecord(const uint8_t* buffer, size_t available);

// Update-sequence fixups of a FILE or INDX record of `bytes` bytes. ApplyFixups changes
// nothing unless every protected sector end carries the sequence number.
bool ApplyFixups(uint8_t* record, size_t bytes);
bool UndoFixups(uint8_t* record, size_t bytes);

struct FileRecordHeader {
    uint16_t flags = 0;        // 0x01 in use, 0x02 directory
    uint64_t baseReference = 0;
    bool hasNumber = false;
    uint32_t number = 0;
    uint16_t firstAttribute = 0;
    bool InUse() const { return flags & 0x01; }
    bool IsDirectory() const { return flags & 0x02; }
    bool IsExtension() const { return baseReference != 0; }
};
FileRecordHeader ReadFileRecordHeader(const uint8_t* record, size_t bytes);

// One attribute inside a record; the view covers exactly the attribute's length.
class NtfsAttribute {
public:
    NtfsAttribute() = default;
    explicit NtfsAttribute(CheckedBytes bytes) : m_b(bytes) {}
    explicit operator bool() const { return m_b.Size() != 0; }

    const CheckedBytes& Bytes() const { return m_b; }
    uint32_t Type() const { return m_b.U32(0); }
    bool NonResident() const { return m_b.U8(8) != 0; }
    uint8_t NameLength() const { return m_b.U8(9); }
    uint16_t Flags() const { return m_b.U16(0x0C); }
    bool IsCompressed() const { return Flags() & 0x0001; }
    bool IsEncrypted() const { return Flags() & 0x4000; }

    // Resident value; empty when non-resident or not inside the attribute.
    CheckedBytes ResidentValue() const;
    uint32_t ResidentValueOffset() const { return m_b.U16(0x14); }
    uint32_t ResidentValueLength() const { return m_b.U32(0x10); }

    // Non-resident fields; zero for a resident attribute.
    CheckedBytes Runlist() const;
    uint64_t StartVcn() const { return NonResident() ? m_b.U64(0x10) : 0; }
    int64_t AllocatedSize() const { return NonResident() ? m_b.I64(0x28) : 0; }
    int64_t RealSize() const { return NonResident() ? m_b.I64(0x30) : 0; }
    int64_t InitializedSize() const { return NonResident() ? m_b.I64(0x38) : 0; }

private:
    CheckedBytes m_b;
};

// The k-th (from 0) attribute of `type`, walking at most `recordBytes` bytes.
NtfsAttribute FindAttribute(const uint8_t* record, size_t recordBytes, uint32_t type, int occurrence);

// Calls fn(attribute) for every attribute in order until it returns false.
template <typename Fn>
void ForEachAttribute(const uint8_t* record, size_t recordBytes, Fn&& fn);

// Decoded $FILE_NAME value.
struct NtfsFileName {
    uint64_t parentReference = 0;
    uint64_t creationTime = 0;
    uint64_t writeTime = 0;
    uint64_t accessTime = 0;
    int64_t allocatedSize = 0;
    int64_t realSize = 0;
    uint32_t flags = 0;
    uint8_t nameSpace = 0;
    std::u16string name;
    uint64_t ParentNumber() const { return parentReference & kRecordNumberMask; }
};
bool ParseFileName(CheckedBytes value, NtfsFileName& out);
// The same checks and fields without the name itself (no allocation); `units` gets the name's
// UTF-16LE bytes.
bool ParseFileNameFields(CheckedBytes value, NtfsFileName& out, CheckedBytes& units);
// Whether UTF-16LE `units` spell `name` exactly.
bool NameEquals(CheckedBytes units, std::u16string_view name);

// Hidden system file (both 0x02 and 0x04 set) whose first $FILE_NAME equals `name`.
bool IsSystemFile(const uint8_t* record, size_t recordBytes, const char16_t* name);
bool HasHiddenSystemAttributes(const uint8_t* record, size_t recordBytes);

// Volume name from a raw `$Volume` record (fixups applied on a private copy); empty when none.
std::u16string ReadVolumeName(const uint8_t* record, size_t bytes);

// Reads `units` UTF-16LE code units.
std::u16string ReadUtf16(CheckedBytes b, size_t offset, size_t units);

// ----- implementation of the template -----
NtfsAttribute AttributeAt(const uint8_t* record, size_t recordBytes, size_t offset, size_t& next);

template <typename Fn>
void ForEachAttribute(const uint8_t* record, size_t recordBytes, Fn&& fn) {
    const FileRecordHeader h = ReadFileRecordHeader(record, recordBytes);
    size_t offset = h.firstAttribute;
    while (true) {
        size_t next = 0;
        NtfsAttribute a = AttributeAt(record, recordBytes, offset, next);
        if (!a || !fn(a)) return;
        offset = next;
    }
}

}  // namespace quarra
