#pragma once
#include "model/IDataRunList.h"

namespace quarra {

// Runs of a FAT or exFAT cluster chain. A chain added cluster by cluster collapses into
// one run per stretch of consecutive clusters.
class CFATDataRunList : public IDataRunList {
public:
    // Grows the last run when the new one starts exactly where it ends (and the last run
    // is not a hole); otherwise appends a copy.
    void AddRun(const DataRun& run) override;
};

}  // namespace quarra
