#pragma once
#include <cstdint>
#include <string>

#include "platform/FileOutput.h"
#include "scanflow/ScanSession.h"

namespace quarra {

constexpr const char* SaveReportText = "recovery-report.txt";
constexpr const char* SaveReportJson = "recovery-report.json";
constexpr const char* UnreadableMapName = "unreadable-sectors.map";

// recovery-report.txt and recovery-report.json of one save: every file the save started on (its
// source path, state, damaged or not, size, outcome and why, zero-filled sectors, SHA-256 of the
// bytes kept) and the totals. Their room is taken before the first file is saved, under temporary
// names, so a save that fills the destination still ends with whole reports; a report gets its
// name only once it is written whole, and a second save into the same folder keeps the first one's.
class CSaveReport {
public:
    CSaveReport() = default;
    ~CSaveReport();  // removes what was not written whole
    CSaveReport(const CSaveReport&) = delete;
    CSaveReport& operator=(const CSaveReport&) = delete;

    // Creates the temporary reports in folder (kept open, not owned) with room for a save of
    // files files whose paths below their file systems hold pathBytes bytes in all. Returns 0 or
    // the errno that stopped it (Write then tries in what room there is).
    int Reserve(const CDirHandle& folder, uint64_t files, uint64_t pathBytes);
    // Writes both reports and gives them their names. Returns 0 or the errno of the first failure;
    // a report that could not be written whole is removed, never left under its name.
    int Write(const SaveOutcome& outcome);
    // The name the text report was given ("recovery-report-2.txt"); empty before Write succeeds.
    const std::string& TextName() const { return m_text.name; }

private:
    struct Part {
        CFileOutput output;
        std::string temporary;  // its name until written whole
        std::string name;       // its name after
    };
    int Create(Part& part, const char* name);
    void Discard(Part& part);

    const CDirHandle* m_folder = nullptr;
    Part m_text, m_json;
};

// Bytes to reserve for the reports of a save of files files with pathBytes bytes of paths.
uint64_t SaveReportRoom(uint64_t files, uint64_t pathBytes);

// Writes text as unreadable-sectors.map into folder (numbered when one is there already); name
// receives the name it got. Returns 0 or the errno; nothing is left behind on a failure.
int WriteUnreadableMap(const CDirHandle& folder, const std::string& text, std::string& name);

// "existing", "deleted", "lost" or "carved" for a file's FileStateFlags.
const char* SavedFileStateName(uint16_t state);

}  // namespace quarra
