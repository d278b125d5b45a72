#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include <functional>

#include "scanflow/ScanSession.h"

namespace quarra::cli {

// Ctrl-C (and SIGTERM) presses since the handler was installed.
int InterruptCount();
void InstallCancelHandler();

// One progress line on stderr: redrawn in place on a terminal, a plain line every few seconds otherwise.
class CProgressLine {
public:
    explicit CProgressLine(std::FILE* out = stderr);
    // done and total in any unit; bytesDone gives the speed. Throttled unless force.
    void Show(const std::string& label, uint64_t done, uint64_t total, uint64_t bytesDone, bool force = false);
    void Finish();
    void Restart() { m_start = Clock::now(); }
    double Elapsed() const;

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* m_out;
    bool m_terminal;
    Clock::time_point m_start;
    Clock::time_point m_lastShown{};
    bool m_drawn = false;
};

// Follows the session's current job until it ends: draws its progress on stderr (unless quiet),
// hands every event to onEvent, and passes Ctrl-C on: the first press stops the scan (or the save),
// a second one stops everything. A press no job saw (it came as one ended) goes to the next job.
void WatchSession(ScanSession& session, bool quiet, const std::function<void(const SessionEvent&)>& onEvent);

}  // namespace quarra::cli
