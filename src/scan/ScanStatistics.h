#pragma once
#include <cstdint>

namespace quarra {

// Counters shared by every controller during one full scan and shown by its progress display.
struct ScanStatistics {
    static constexpr int CounterCount = 16;

    enum Index : int {
        PartitionTables = 0,
        FATBootRecords = 1,
        FATFolders = 2,
        FATFolderParts = 3,
        NTFSBootRecords = 4,
        NTFSFileRecords = 5,
        RawFilesIdentified = 6,
        TotalFilesFound = 7,
        // 8 to 15: the controllers' working counters; 8, 9, 11, 14 and 15 restart at every chunk.
        FirstWorkingCounter = 8,
    };

    int64_t Counters[CounterCount] = {};
    // Sectors the scan could not read and examined as zeros; a medium that is failing shows here.
    uint64_t UnreadableSectors = 0;

    int64_t& operator[](int index) { return Counters[index]; }
    int64_t operator[](int index) const { return Counters[index]; }

    // Zeroes the working counters that only describe the current chunk.
    void ResetChunkCounters() {
        for (int index : {8, 9, 11, 14, 15}) Counters[index] = 0;
    }
};

}  // namespace quarra
