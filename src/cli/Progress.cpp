/*
 * Provides the Ctrl-C counting shared by the commands, and the loop that follows a ScanSession job
 * while drawing its progress. The signal handler only increments an atomic counter.
 * InstallCancelHandler records the count so far as a baseline, so InterruptCount gives the presses
 * since the latest install. WatchSession polls every 100 ms and forwards new presses to the
 * session as stop requests. CProgressLine throttles and formats a single line, redrawing it in
 * place with \r on a terminal and writing whole lines otherwise. Draw picks the label and counters
 * for the session's state and restarts the clock when a new job's state begins.
 */
#include "cli/Progress.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>

#include "cli/Text.h"
#include "storage/IStorageDev.h"

namespace quarra::cli {

namespace {

// Written only by the signal handler and read on the main thread.
std::atomic<int> g_interrupts{0};
// Presses before the current command's handler was installed, and the command's presses a watch
// has passed on to its session. Both belong to the main thread.
int g_before = 0;
int g_passedOn = 0;

// The handler does a single atomic increment and nothing else.
extern "C" void OnInterrupt(int) { g_interrupts.fetch_add(1); }

}  // namespace

// Example: 3 presses before the install set g_before to 3; two more presses make the counter 5, so
// this returns 2.
int InterruptCount() { return g_interrupts.load() - g_before; }

// SIGINT and SIGTERM feed the same count. Each call moves the baseline to the current count and
// resets g_passedOn, so presses from an earlier job neither count now nor hold back the forwarding
// of new ones.
void InstallCancelHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    g_before = g_interrupts.load();
    g_passedOn = 0;
}

CProgressLine::CProgressLine(std::FILE* out) : m_out(out), m_terminal(isatty(fileno(out)) != 0), m_start(Clock::now()) {}

double CProgressLine::Elapsed() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

// Redraws at most every 200 ms on a terminal and every 5 s otherwise; the first draw and force
// skip the throttle. A zero total counts as 100%. Example for the time left: 30 s elapsed at 25%
// gives 30 / 0.25 - 30 = 90 s. The rate field is left out when bytesDone is 0.
void CProgressLine::Show(const std::string& label, uint64_t done, uint64_t total, uint64_t bytesDone, bool force) {
    const auto now = Clock::now();
    const auto interval = m_terminal ? std::chrono::milliseconds(200) : std::chrono::seconds(5);
    if (!force && m_drawn && now - m_lastShown < interval) return;
    m_lastShown = now;
    m_drawn = true;
    const double elapsed = Elapsed();
    const double fraction = total ? double(done) / double(total) : 1.0;
    const double speed = elapsed > 0 ? double(bytesDone) / elapsed / 1e6 : 0;
    const double remaining = fraction > 0 ? elapsed / fraction - elapsed : 0;
    char rate[32] = "";
    if (bytesDone > 0) std::snprintf(rate, sizeof rate, "  %7.1f MB/s", speed);
    char line[320];
    if (m_terminal) {
        // Example: at fraction 0.5 the bar is 15 '#' characters padded with spaces to 30.
        const int width = 30, filled = int(fraction * width);
        std::string bar(size_t(filled), '#');
        bar.resize(width, ' ');
        // Starts with \r and ends without a newline, so the next draw overwrites this one in
        // place.
        std::snprintf(line, sizeof line, "\r%s [%s] %5.1f%%%s  %s elapsed  %s left ", label.c_str(), bar.c_str(),
                      fraction * 100, rate, DurationText(elapsed).c_str(), DurationText(remaining).c_str());
    } else {
        std::snprintf(line, sizeof line, "%s %5.1f%%%s  %s elapsed  %s left\n", label.c_str(), fraction * 100, rate,
                      DurationText(elapsed).c_str(), DurationText(remaining).c_str());
    }
    std::fputs(line, m_out);
    std::fflush(m_out);
}

// A newline is needed only after an in-place line. Clearing m_drawn makes the next Show draw at
// once, without waiting for the throttle.
void CProgressLine::Finish() {
    if (m_terminal && m_drawn) std::fputc('\n', m_out);
    m_drawn = false;
}

namespace {

void Draw(CProgressLine& line, const SessionProgress& p, SessionState& drawn) {
    // A new state ends the old line. The clock restarts except when leaving Idle, so the first
    // job's elapsed time counts from when the watch created the line.
    if (p.state != drawn) {
        line.Finish();
        // The first poll finds the job already running since the watch began.
        if (drawn != SessionState::Idle) line.Restart();
        drawn = p.state;
    }
    switch (p.state) {
    case SessionState::SearchingPartitions:
        // positionsDone is capped at the total so the line never shows more than 100%.
        line.Show("Searching for lost partitions", std::min(p.positionsDone, p.positionsTotal), p.positionsTotal, 0);
        break;
    case SessionState::Scanning:
        // The byte count is sectorsDone * SectorSize and is used only to compute the speed.
        line.Show(p.unreadableSectors == 0
                      ? std::string("Scanning")
                      : "Scanning (" + CountText(p.unreadableSectors, "unreadable sector", "unreadable sectors") +
                            ", " + DurationText(p.failedReadSeconds) + " spent on them)",
                  p.sectorsDone, p.sectorsTotal, p.sectorsDone * SectorSize);
        break;
    case SessionState::BuildingTrees:
        // A stage with no positive range is not drawn. Its position is clamped into [0, range].
        if (p.stageRange > 0)
            line.Show(Printable(Utf8(p.stageText)), uint64_t(std::clamp<int64_t>(p.stagePosition, 0, p.stageRange)),
                      uint64_t(p.stageRange), 0);
        break;
    case SessionState::Saving:
        line.Show("Saving " + std::to_string(p.filesSaved) + "/" + std::to_string(p.filesToSave) + " files, " +
                      SizeText(p.bytesSaved) + " of " + SizeText(p.bytesToSave),
                  p.bytesSaved, p.bytesToSave, p.bytesSaved);
        break;
    default: break;
    }
}

// Hands presses no job has seen yet to the session's current job.
void PassOnInterrupts(ScanSession& session, bool quiet, CProgressLine& line) {
    const int presses = InterruptCount();
    // Only presses that have not yet been forwarded act. A first press during the scan asks for
    // StopScan. A second press, or any press while saving, asks for StopEverything.
    if (presses <= g_passedOn) return;
    g_passedOn = presses;
    const bool saving = session.State() == SessionState::Saving;
    session.RequestStop(presses >= 2 || saving ? ScanSession::StopEverything : ScanSession::StopScan);
    // The line is finished first so the message starts on its own line. Nothing is printed when
    // quiet or when no job is running.
    if (quiet || !session.IsBusy()) return;
    line.Finish();
    std::fputs(saving         ? "\nStopping the save; the files saved so far are kept.\n"
               : presses >= 2 ? "\nStopping everything.\n"
                              : "\nStopping the scan; what was found so far is kept. Press Ctrl-C again "
                                "to stop everything.\n",
               stderr);
}

}  // namespace

void WatchSession(ScanSession& session, bool quiet, const std::function<void(const SessionEvent&)>& onEvent) {
    CProgressLine line;
    SessionState drawn = SessionState::Idle;
    for (bool done = false; !done;) {
        // Before the wait: a press that came while no job ran (the scan ending, the save not yet
        // begun) goes to this job, not lost; one that comes during the last wait is left for the next.
        PassOnInterrupts(session, quiet, line);
        // Waits at most 100 ms; true means the job has ended, which ends the loop after this
        // round's events and drawing.
        done = session.WaitFor(std::chrono::milliseconds(100));
        const std::vector<SessionEvent> events = session.TakeEvents();
        // Ends the in-place line before the callbacks so their output is not mixed into the
        // progress line.
        if (!events.empty() && !quiet) line.Finish();
        for (const SessionEvent& e : events) onEvent(e);
        if (!quiet) Draw(line, session.Progress(), drawn);
    }
    // Leaves the cursor on a fresh line after the last draw.
    if (!quiet) line.Finish();
}

}  // namespace quarra::cli
