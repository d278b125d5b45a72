#pragma once

namespace quarra {

// Called early by the worker. On SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT tells the
// watchdog (restart on a first crash, crash when this worker is itself a restart) and
// then dies of the same signal. Without a watchdog it only dies of the signal. The
// event pipe is kept from the worker's own children.
void InstallCrashHandler();

// Asks the watchdog to start the worker again through pkexec; the caller then quits
// normally. False when no watchdog started this worker.
bool RequestElevatedRestart();

// Whether a watchdog started this worker (its event pipe was inherited).
bool HasWatchdog();

}  // namespace quarra
