#pragma once
#include <cstdint>
#include <vector>

namespace quarra {

// Scan options of the process: created with these defaults on first use, never saved.
struct SearchSettings {
    int SearchBootRecords = 1;      // boot sectors found by the full scan are evaluated
    int Reserved1 = 0;
    int Reserved2 = 0;
    int CheckEntryDates = 1;        // FAT entries with impossible dates are rejected
    int CheckEntryTimes = 1;        // FAT entries with impossible times are rejected
    int ReservedFlag = 1;
    int UseFirstFAT = 1;            // a FAT copy found at its expected place may be read
    int UseSecondFAT = 1;
    int ReadNTFSBitmap = 1;         // $Bitmap records give an NTFS volume's cluster count during the scan
    int UseMFTDefault = 1;          // default of a candidate's use-MFT option
    int MFTOnlyDefault = 0;         // default of a candidate's MFT-only option
    int SearchRawFiles = 1;         // the full scan runs the RAW controller
    int RawFilesOnly = 0;           // when set, no FAT and NTFS controllers
    uint64_t MaxRawFileSize = 50'000'000;  // bytes: the size bound of the carved-file analysers
    std::vector<int> RawTypeSelection;     // type ids to carve, in order; filled by the recovery mode
};

// The settings in force: on a thread running a scan, that scan's own snapshot (so a front end may
// edit the process-wide settings meanwhile); elsewhere the one instance of the process.
SearchSettings& GetSearchSettings();

// Makes snapshot the settings of the calling thread for the scope's lifetime.
class ScopedSearchSettings {
public:
    explicit ScopedSearchSettings(SearchSettings& snapshot);
    ~ScopedSearchSettings();
    ScopedSearchSettings(const ScopedSearchSettings&) = delete;
    ScopedSearchSettings& operator=(const ScopedSearchSettings&) = delete;

private:
    SearchSettings* m_previous;
};

}  // namespace quarra
