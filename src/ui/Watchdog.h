#pragma once
#include <chrono>
#include <string>
#include <vector>

namespace quarra {

// How the watchdog starts the other roles and where it keeps the worker's log. Each
// command is a program and its arguments; a program without '/' is looked up in PATH.
struct WatchdogOptions {
    std::vector<std::string> workerCommand;
    std::vector<std::string> reporterCommand;
    // Used once a worker asked for administrator rights, for that start and every later one.
    std::vector<std::string> elevatedCommand;
    // Where the worker's shared log is saved; created anew (mode 0600) at every save.
    std::string logFilePath;
    // The shared log block the watchdog creates for the worker.
    std::string logBlockName;
    // Longest wait between two looks at the shared log.
    std::chrono::milliseconds wait{5000};

    // Our own executable with "-run", "-report", pkexec with its absolute path and "-run",
    // vexalog.log in the per-user state folder, the user's log block, 5000 ms.
    static WatchdogOptions Defaults();
};

enum class WatchdogOutcome {
    WorkerEnded,       // the worker ended without a crash the watchdog acts on
    ReporterStarted,   // the worker crashed again after a restart
    StartFailed,       // the worker (or the reporter) could not be started
};

// The absolute path of the running executable; empty when it cannot be read.
std::string OwnExecutablePath();

// Creates the shared log, starts the worker and watches it: restarts it when it asks
// (after its first crash, or for administrator rights), starts the reporter when it
// crashes again, and returns when it ends. The caller holds the watchdog's instance lock.
WatchdogOutcome RunWatchdog(const WatchdogOptions& options);

}  // namespace quarra
