#pragma once
#include <string>

#include "scanflow/ScanSession.h"

namespace quarra {

constexpr const char* SaveReportText = "recovery-report.txt";
constexpr const char* SaveReportJson = "recovery-report.json";

// Writes recovery-report.txt and recovery-report.json into destination: every file the save
// started on (its source path, state, damaged or not, size, outcome and why, zero-filled sectors, SHA-256 of the
// bytes kept) and the totals. Returns 0 or the errno of the first report that could not be written.
int WriteSaveReport(const std::string& destination, const SaveOutcome& outcome);

// "existing", "deleted", "lost" or "carved" for a file's FileStateFlags.
const char* SavedFileStateName(uint16_t state);

}  // namespace quarra
