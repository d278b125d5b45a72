#include "ui/Watchdog.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "log/FMappingLog.h"
#include "log/FileLog.h"
#include "log/Log.h"
#include "ui/ProcessRoles.h"

extern char** environ;

namespace quarra {
namespace {

// The number the event pipe's write end gets in a worker.
constexpr int WorkerEventFd = 3;

// A descriptor closed on destruction.
class CFd {
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    ~CFd() { Reset(); }
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

bool IsOurVariable(const char* entry) {
    for (const char* name : {WatchdogFdVariable, WorkerRestartedVariable, ElevationFailedVariable}) {
        const size_t length = std::strlen(name);
        if (std::strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
    }
    return false;
}

// Starts command with our environment; a worker (eventFd >= 0) also gets the event pipe
// and, when it is a restart after a crash, the marker. -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& command, int eventFd, bool restarted,
            const char* elevationFailed = nullptr) {
    if (command.empty() || command.front().empty()) return -1;
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> added;
    std::vector<char*> envp;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (!IsOurVariable(*entry)) envp.push_back(*entry);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (eventFd >= 0) {
        // A distinct number, so that dup2 clears close-on-exec in the child.
        const int target = eventFd == WorkerEventFd ? WorkerEventFd + 1 : WorkerEventFd;
        posix_spawn_file_actions_adddup2(&actions, eventFd, target);
        added.push_back(std::string(WatchdogFdVariable) + "=" + std::to_string(target));
        if (restarted) added.push_back(std::string(WorkerRestartedVariable) + "=1");
        if (elevationFailed) added.push_back(std::string(ElevationFailedVariable) + "=" + elevationFailed);
    }
    for (std::string& entry : added) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        LogA(3, "cannot start %s: %s", argv[0], std::strerror(error));
        return -1;
    }
    return pid;
}

bool IsCrashSignal(int signal) {
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGABRT;
}

// One started worker: its process, a descriptor that becomes readable when it ends, and
// what the watchdog learnt about it.
class CWorker {
public:
    CWorker(pid_t pid, bool restarted) : m_pid(pid), m_restarted(restarted) {
        m_ended.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    ~CWorker() { WaitForEnd(); }
    CWorker(const CWorker&) = delete;
    CWorker& operator=(const CWorker&) = delete;

    enum class Wake { Timeout, Event, Ended };

    // Waits for an event byte or the worker's end, at most wait. Events come first, so that
    // what a dying worker wrote is not lost behind its end.
    Wake WaitOnce(int eventFd, std::chrono::milliseconds wait) {
        if (m_ended.Get() < 0) return WaitBySlices(eventFd, wait);
        pollfd fds[2] = {{eventFd, POLLIN, 0}, {m_ended.Get(), POLLIN, 0}};
        const int timeout = static_cast<int>(std::min<long long>(wait.count(), INT_MAX));
        if (::poll(fds, 2, timeout) <= 0) return Wake::Timeout;
        if (fds[0].revents & POLLIN) return Wake::Event;
        if (fds[1].revents != 0) {
            WaitForEnd();
            return Wake::Ended;
        }
        return Wake::Timeout;
    }

    // Blocks until the worker has ended and collects its status.
    void WaitForEnd() {
        if (m_reaped) return;
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(m_pid, &status, 0);
        } while (result < 0 && errno == EINTR);
        m_reaped = true;
        m_status = result == m_pid ? status : 0;
    }

    bool Restarted() const { return m_restarted; }
    void NoteEvent() { m_wroteEvent = true; }
    // Died of a crash signal before its handler could tell us.
    bool CrashedSilently() const {
        return m_reaped && !m_wroteEvent && WIFSIGNALED(m_status) && IsCrashSignal(WTERMSIG(m_status));
    }
    // pkexec's answer when the user dismissed the password dialog or was not allowed.
    bool ElevationRefused() const {
        return m_reaped && !m_wroteEvent && WIFEXITED(m_status) &&
               (WEXITSTATUS(m_status) == 126 || WEXITSTATUS(m_status) == 127);
    }

private:
    // Without pidfd (kernels before 5.3): look for the end between short polls of the pipe.
    Wake WaitBySlices(int eventFd, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            pollfd fd = {eventFd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int slice = static_cast<int>(std::clamp<long long>(left.count(), 0, 50));
            if (::poll(&fd, 1, slice) > 0 && (fd.revents & POLLIN)) return Wake::Event;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                m_status = status;
                return Wake::Ended;
            }
            if (std::chrono::steady_clock::now() >= deadline) return Wake::Timeout;
        }
    }

    pid_t m_pid;
    bool m_restarted;
    CFd m_ended;
    bool m_reaped = false;
    int m_status = 0;
    bool m_wroteEvent = false;
};

// Saves what the worker logged, if anything, into a file made anew.
void SaveSharedLog(CFMappingLog& block, const std::string& path) {
    if (path.empty() || !block.IsMapped() || block.UsedLength() == 0) return;
    CFileLog file;
    if (file.OpenA(path.c_str())) block.SaveAsFile(file);
}

int ReadEvent(int eventFd) {
    char event = 0;
    ssize_t n;
    do {
        n = ::read(eventFd, &event, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? static_cast<unsigned char>(event) : -1;
}

// Events a worker left behind belong to it, not to the next one.
void DrainEvents(int eventFd) {
    if (eventFd < 0) return;
    char buffer[256];
    while (::read(eventFd, buffer, sizeof buffer) > 0) {
    }
}

enum class Next { Exit, Restart, Report };

}  // namespace

std::string OwnExecutablePath() {
    char path[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

WatchdogOptions WatchdogOptions::Defaults() {
    WatchdogOptions options;
    const std::string self = OwnExecutablePath();
    options.workerCommand = {self, "-run"};
    options.reporterCommand = {self, "-report"};
    // pkexec wants the absolute path; the polkit policy names it and keeps the display.
    options.elevatedCommand = {"pkexec", self, "-run"};
    options.logFilePath = CFileLog::ResolvePath("vexalog.log");
    options.logBlockName = CFMappingLog::DefaultName();
    return options;
}

WatchdogOutcome RunWatchdog(const WatchdogOptions& options) {
    CFMappingLog sharedLog(CFMappingLog::ModeCreate, options.logBlockName);

    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) LogA(3, "watchdog: no event pipe: %s", std::strerror(errno));
    // The write end stays open here too, so the read end never reports a hang-up.
    const CFd eventRead(ends[0]);
    const CFd eventWrite(ends[1]);

    bool elevated = false;
    bool elevationAsked = false;
    bool justRestarted = false;
    bool restartedWorker = false;
    const char* elevationFailed = nullptr;
    for (;;) {
        const auto& command = elevated ? options.elevatedCommand : options.workerCommand;
        pid_t pid = Spawn(command, eventWrite.Get(), restartedWorker, elevationFailed);
        elevationFailed = nullptr;
        if (pid < 0 && elevated) {
            // No pkexec: the window comes back without the rights and says why.
            elevated = elevationAsked = false;
            pid = Spawn(options.workerCommand, eventWrite.Get(), false, "missing");
        }
        if (pid < 0) return WatchdogOutcome::StartFailed;
        CWorker worker(pid, restartedWorker);
        // Only the start right after the request can be the password being refused.
        const bool firstElevated = elevationAsked;
        elevationAsked = false;

        Next next = Next::Exit;
        bool decided = false;
        for (int wakeUps = 0; !decided;) {
            // Without a pipe (-1) poll only looks for the worker's end.
            const CWorker::Wake wake = worker.WaitOnce(eventRead.Get(), options.wait);
            SaveSharedLog(sharedLog, options.logFilePath);
            ++wakeUps;
            if (wake == CWorker::Wake::Timeout) continue;
            if (wake == CWorker::Wake::Ended) {
                // A handler killed before it wrote: act as it would have.
                if (worker.CrashedSilently()) next = worker.Restarted() ? Next::Report : Next::Restart;
                // The user said no to the password: go on without the rights rather than vanish.
                if (firstElevated && worker.ElevationRefused()) {
                    elevated = false;
                    elevationFailed = "refused";
                    next = Next::Restart;
                    decided = true;
                    continue;
                }
                justRestarted = justRestarted || next == Next::Restart;
                restartedWorker = next == Next::Restart;
                decided = true;
                continue;
            }
            const int event = ReadEvent(eventRead.Get());
            if (event < 0) continue;
            worker.NoteEvent();
            switch (event) {
                case WatchdogEventCrash:
                    // One crash right after a restart is let pass.
                    if (justRestarted && wakeUps <= 1) {
                        justRestarted = false;
                        break;
                    }
                    next = Next::Report;
                    decided = true;
                    break;
                case WatchdogEventRestart:
                    justRestarted = true;
                    restartedWorker = true;
                    next = Next::Restart;
                    decided = true;
                    break;
                case WatchdogEventRestartElevated:
                    elevationAsked = !elevated;
                    elevated = true;
                    next = Next::Restart;
                    decided = true;
                    break;
                default:
                    break;
            }
        }

        // The old worker is on its way out (its handler re-raises, or it quits for the
        // elevated one); the next must not meet its instance lock.
        worker.WaitForEnd();
        SaveSharedLog(sharedLog, options.logFilePath);
        DrainEvents(eventRead.Get());
        if (next == Next::Restart) continue;
        if (next == Next::Report) {
            return Spawn(options.reporterCommand, -1, false) < 0 ? WatchdogOutcome::StartFailed
                                                                 : WatchdogOutcome::ReporterStarted;
        }
        return WatchdogOutcome::WorkerEnded;
    }
}

}  // namespace quarra
