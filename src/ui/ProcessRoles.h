#pragma once

namespace quarra {

// The three roles one executable plays, chosen by its first argument.
enum class ProcessRole { Watchdog, Worker, Reporter, Help, Version, Invalid };

// No argument: watchdog; exactly "-run": worker; exactly "-report": reporter; "--help" or "-h",
// and "--version", answer as any program does; anything else is invalid (the comparison is exact, letter case included). Arguments after the
// first do not change the role.
ProcessRole RoleFromArguments(int argc, const char* const* argv);

// The roles that run once per user.
enum class InstanceRole { Watchdog, Worker };

// Takes this user's lock of role without waiting; false when another process holds it.
// Once taken it is kept for the life of the process (a second call is true).
bool AcquireInstanceLock(InstanceRole role);
// Gives the lock up again (tests, and a worker that hands over to another).
void ReleaseInstanceLock(InstanceRole role);
// The lock file's name in the runtime folder.
const char* InstanceLockName(InstanceRole role);

// The bytes a worker writes into the watchdog's event pipe.
enum WatchdogEvent : char {
    WatchdogEventCrash = 'C',             // crashed: the watchdog starts the reporter
    WatchdogEventRestart = 'R',           // crashed: start the worker again
    WatchdogEventRestartElevated = 'E',   // start the worker again through pkexec
};

// Environment of a worker the watchdog started: the number of the inherited write end of
// the event pipe, and a marker on a worker started again after a crash.
inline constexpr const char* WatchdogFdVariable = "QUARRA_WATCHDOG_FD";
inline constexpr const char* WorkerRestartedVariable = "QUARRA_WORKER_RESTARTED";
// Set on the worker started again without the rights it asked for: "missing" (no pkexec) or
// "refused" (the password was not given or not accepted), so that it can say why.
inline constexpr const char* ElevationFailedVariable = "QUARRA_ELEVATION_FAILED";

}  // namespace quarra
