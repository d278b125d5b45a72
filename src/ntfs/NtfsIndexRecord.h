#pragma once
#include <cstddef>
#include <cstdint>

#include "ntfs/NtfsBytes.h"

namespace quarra {

class NtfsAttribute;

constexpr size_t kIndexRecordBytes = 4096;

// "INDX" header plausibility over `available` bytes.
bool IsIndexRecord(const uint8_t* buffer, size_t available);

// Entry test of a record whose fixups are applied: every entry before the last has a
// usable length, a consistent $FILE_NAME and the parent reference of the first entry.
// On success `parentReference` is that 64-bit reference.
bool IndexEntriesConsistent(const uint8_t* record, size_t bytes, uint64_t& parentReference);

// Full test used by the scan: header, fixups, entries; the buffer is left as it was.
bool IsUsableIndexRecord(uint8_t* buffer, size_t available, uint64_t& parentReference);

// 48-bit record number of the directory the record belongs to, or -1.
int64_t IndexRecordParent(const uint8_t* record, size_t bytes);
uint64_t IndexRecordVcn(const uint8_t* record, size_t bytes);

// The same for the entries of an index root ($INDEX_ROOT attribute), or -1.
int64_t IndexRootParent(const NtfsAttribute& indexRoot);

}  // namespace quarra
