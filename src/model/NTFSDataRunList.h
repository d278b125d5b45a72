#pragma once
#include <cstddef>
#include <cstdint>

#include "model/IDataRunList.h"

namespace quarra {

// Data kept inside an MFT record: one run {record start, 1}; the bytes begin at
// GetResidentOffset inside that record. The NTFS reader supplies them on request.
class CResidentNTFSDataRunList : public IDataRunList {
public:
    bool IsResident() const override { return true; }
    uint32_t GetResidentOffset() const override { return m_offset; }
    // Replaces any previous location.
    void SetResident(int64_t recordStart, uint32_t offset);

private:
    uint32_t m_offset = 0;
};

// Runs decoded from an NTFS mapping-pairs array.
class CNoneResidentNTFSDataRunList : public IDataRunList {
public:
    // Appends the runs of one mapping-pairs array (relative offsets restart at cluster 0
    // for every call, as each attribute's array does). Returns true when the array ended
    // at a 0 header byte or exactly at its end; false when it stopped at a damaged pair
    // (a field wider than 8 bytes or past the buffer, a zero length, a start that is
    // negative or does not fit in 64 bits). Runs before the damage are kept.
    bool DecodeMappingPairs(const uint8_t* bytes, size_t length);
};

}  // namespace quarra
