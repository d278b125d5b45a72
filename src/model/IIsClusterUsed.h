#pragma once
#include <cstdint>

namespace quarra {

// Tells whether a sector of the device lies in an allocated cluster of a partition; sectors outside the
// partition's cluster area count as allocated. Carving of a partition's free space skips allocated ones.
class IIsClusterUsed {
public:
    virtual ~IIsClusterUsed() = default;
    virtual bool IsClusterUsed(uint64_t sector) = 0;
};

}  // namespace quarra
