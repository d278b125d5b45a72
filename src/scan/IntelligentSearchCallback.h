#pragma once
#include <cstdint>

#include "scan/ScanStatistics.h"

namespace quarra {

// Progress sink of the full scan. Every operation is called on the scan's worker thread.
class IIntelligentSearchCallback {
public:
    virtual ~IIntelligentSearchCallback() = default;
    virtual void OnChunkDone(uint64_t chunkIndex) = 0;
    virtual void OnStart(uint64_t firstChunk, uint64_t chunkCount) = 0;
    // Asked before every chunk; true stops the scan there.
    virtual bool IsCancelled() = 0;
    virtual void GetScanStatistics(ScanStatistics& statistics) = 0;
    // Receives a copy of the statistics after every chunk.
    virtual void SetScanStatistics(const ScanStatistics& statistics) = 0;
};

}  // namespace quarra
