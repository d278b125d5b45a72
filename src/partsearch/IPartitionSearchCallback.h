#pragma once
#include <cstdint>

#include "partsearch/LostPartitionInfo.h"

namespace quarra {

// Progress and results of one lost-partition search. Called on the searching thread; IsCancelled
// may turn true from any other thread.
class IPartitionSearchCallback {
public:
    virtual ~IPartitionSearchCallback() = default;
    virtual void StepOne() = 0;
    virtual bool IsCancelled() = 0;
    virtual void SetStep(int64_t step) = 0;
    // total: the positions the search will consider.
    virtual void Start(uint64_t first, uint64_t total) = 0;
    // The callback keeps its own copy.
    virtual void OnPartitionFound(const LostPartitionInfo& record) = 0;
};

}  // namespace quarra
