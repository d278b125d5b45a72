#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

#include "log/Logger.h"

namespace quarra {

// Run logs the state folder keeps, the newest one included.
constexpr size_t KeptRunLogs = 10;

// Where a run log goes and what names it.
struct RunLogPlace {
    std::string folder;
    std::time_t started = 0;
    long pid = 0;
    int echoFd = -1;  // every line is also written here when not negative
};

// "quarra-YYYYMMDD-HHMMSS-PID.log" (local start time), with "-N" before ".log" when a run of
// the same second and process id came first.
bool IsRunLogName(std::string_view name);

// Gives the run a log of its own in place.folder: a new file (never one that exists, never
// through a link; mode 0600) that starts with a heading line, and chooses it as logger's back
// end with threshold 0. Then removes the oldest run logs so that KeptRunLogs are left. When no
// file can be made, the back end only echoes (or drops) the lines, so that nothing falls back to
// a log file shared by all runs. False when logger had a back end already or no file was made;
// path, when given, gets the file's path.
bool StartRunLog(CLogger& logger, const RunLogPlace& place, std::string* path);

// The run log of this process in the per-user state folder; echoToStderr writes every line on
// stderr as well. Call before anything logs.
bool StartRunLog(bool echoToStderr, std::string* path);

}  // namespace quarra
