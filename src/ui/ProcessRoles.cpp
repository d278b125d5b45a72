/*
 * Maps the first command-line argument to a process role and keeps one inter-process lock per
 * instance role in function-local statics, so a lock once taken stays with the process.
 * AcquireInstanceLock tries once without waiting and answers true again while held;
 * ReleaseInstanceLock gives it up so that this process or another can take it.
 */
#include "ui/ProcessRoles.h"

#include <cstring>
#include <memory>

#include "platform/InterProcessLock.h"

namespace quarra {
namespace {

// Named after the two single-instance objects of the design, so they are recognisable
// in the runtime folder.
constexpr const char* WatchdogLockName = "quarra-{84DC3A5A-676F-4b70-ad08-285586E8E973}.lock";
constexpr const char* WorkerLockName = "quarra-{6EF455F8-A300-4081-8CB5-90A8388FB6C3}.lock";

// Both locks are built on first use and destroyed at process exit; any role other than Watchdog
// gets the worker lock.
CInterProcessLock& HeldLock(InstanceRole role) {
    static CInterProcessLock watchdog;
    static CInterProcessLock worker;
    return role == InstanceRole::Watchdog ? watchdog : worker;
}

}  // namespace

ProcessRole RoleFromArguments(int argc, const char* const* argv) {
    // A null argv counts as no argument and starts the watchdog, while a null first argument is
    // invalid.
    if (argc <= 1 || argv == nullptr) return ProcessRole::Watchdog;
    const char* first = argv[1];
    if (first == nullptr) return ProcessRole::Invalid;
    if (std::strcmp(first, "-run") == 0) return ProcessRole::Worker;
    if (std::strcmp(first, "-report") == 0) return ProcessRole::Reporter;
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) return ProcessRole::Help;
    if (std::strcmp(first, "--version") == 0) return ProcessRole::Version;
    return ProcessRole::Invalid;
}

const char* InstanceLockName(InstanceRole role) {
    return role == InstanceRole::Watchdog ? WatchdogLockName : WorkerLockName;
}

bool AcquireInstanceLock(InstanceRole role) {
    CInterProcessLock& lock = HeldLock(role);
    if (lock.IsHeld()) return true;
    return lock.Lock(InstanceLockName(role), std::chrono::milliseconds(0));
}

void ReleaseInstanceLock(InstanceRole role) { HeldLock(role).Unlock(); }

}  // namespace quarra
