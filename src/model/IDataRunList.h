#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarra {

// Start value of a run that has no stored data; such a run reads as zeros.
constexpr int64_t SparseRunStart = -1;

// One extent: clusters (FAT, exFAT, NTFS) or sectors (RAW), counted from the owning
// file system's first sector.
struct DataRun {
    int64_t start = 0;    // SparseRunStart for a hole
    uint64_t length = 0;  // clusters, or sectors for RAW
};

// The extents of one file, in file order. A properties object owns its run list.
// First/Next walk the runs with an internal cursor; the pointers they return stay valid
// until the next AddRun.
class IDataRunList {
public:
    IDataRunList() = default;
    IDataRunList(const IDataRunList&) = delete;
    IDataRunList& operator=(const IDataRunList&) = delete;
    virtual ~IDataRunList() = default;

    virtual bool IsResident() const { return false; }
    // Byte offset of resident data inside its record; 0 for lists that are not resident.
    virtual uint32_t GetResidentOffset() const { return 0; }
    // Appends a copy of the run. Lists that merge adjacent runs override this.
    virtual void AddRun(const DataRun& run) { m_runs.push_back(run); }

    // First run (and moves the cursor there), or null when the list is empty.
    const DataRun* First();
    // Run after the cursor, or null past the end.
    const DataRun* Next();

    size_t GetRunCount() const { return m_runs.size(); }
    const std::vector<DataRun>& GetRuns() const { return m_runs; }
    // Sum of all run lengths, holes included; saturates instead of wrapping.
    uint64_t GetTotalLength() const;

protected:
    std::vector<DataRun> m_runs;
    size_t m_cursor = 0;
};

}  // namespace quarra
