#include "ui/CrashHandler.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "ui/ProcessRoles.h"

namespace quarra {
namespace {

constexpr int CrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Read by the signal handler: set once, before the handler is installed.
int g_eventFd = -1;
char g_crashEvent = WatchdogEventRestart;
std::atomic<bool> g_told{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Room for the handler when the crash is a stack overflow.
alignas(16) char g_alternateStack[64 * 1024];

// Takes the event pipe and the restart marker from the environment, once. They are
// removed from it, and the pipe is closed on exec, so the worker's own children
// (a browser, a file manager) never see them.
void AttachToWatchdog() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* number = std::getenv(WatchdogFdVariable);
        const char* restarted = std::getenv(WorkerRestartedVariable);
        if (restarted != nullptr && restarted[0] == '1') g_crashEvent = WatchdogEventCrash;
        if (number != nullptr && *number != '\0') {
            char* end = nullptr;
            errno = 0;
            const long fd = std::strtol(number, &end, 10);
            struct stat info{};
            if (errno == 0 && *end == '\0' && fd >= 0 && fd <= 1 << 20 && ::fstat(static_cast<int>(fd), &info) == 0 &&
                S_ISFIFO(info.st_mode)) {
                g_eventFd = static_cast<int>(fd);
                ::fcntl(g_eventFd, F_SETFD, FD_CLOEXEC);
            }
        }
        ::unsetenv(WatchdogFdVariable);
        ::unsetenv(WorkerRestartedVariable);
    });
}

bool WriteEvent(char event) {
    if (g_eventFd < 0) return false;
    ssize_t n;
    do {
        n = ::write(g_eventFd, &event, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

// Only async-signal-safe calls from here on.
extern "C" void OnCrashSignal(int signal) {
    const int savedErrno = errno;
    // A second crash (another thread, or in here) must not send a second event.
    if (!g_told.exchange(true)) WriteEvent(g_crashEvent);
    struct sigaction action{};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    errno = savedErrno;
    // Delivered with the default action once the handler returns (the signal is blocked
    // in here); a fault raised by the hardware faults again on return.
    ::raise(signal);
}

}  // namespace

void InstallCrashHandler() {
    AttachToWatchdog();
    stack_t stack{};
    stack.ss_sp = g_alternateStack;
    stack.ss_size = sizeof g_alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action{};
    action.sa_handler = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (const int signal : CrashSignals) ::sigaction(signal, &action, nullptr);
}

bool RequestElevatedRestart() {
    AttachToWatchdog();
    return WriteEvent(WatchdogEventRestartElevated);
}

bool HasWatchdog() {
    AttachToWatchdog();
    return g_eventFd >= 0;
}

}  // namespace quarra
