// The processes the watchdog tests start in place of the real roles.
//   worker <dir> <scenario> <log block> [elevated]: a worker with the real crash handler
//     that logs "worker start N" into the shared log, records the start in <dir>/starts
//     and then acts out the scenario for this start.
//   reporter <dir>: records in <dir>/reports that it ran.
//   hold <watchdog|worker>: takes the instance lock, prints "held" or "refused", keeps
//     the lock until its input closes.
//   reporter-box: the real reporter role; information: ShowInformation with text 311.
//     Both print the caption and text of the box they show ("|" for a line break) and
//     close it.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <unistd.h>

#include "log/FMappingLog.h"
#include "log/Logger.h"
#include "ui/CrashHandler.h"
#include "ui/ProcessRoles.h"
#include "ui/Reporter.h"
#include "ui/UiStrings.h"

using namespace quarra;

namespace {

int CountLines(const std::string& path) {
    std::ifstream in(path);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
}

void AppendLine(const std::string& path, const std::string& line) {
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

void LogLine(CLogger& logger, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logger.WriteAV(2, format, args);
    va_end(args);
}

// Waits until the watchdog has saved the shared log, i.e. has woken up at least once.
void WaitUntilSaved(CLogger& logger) {
    auto* block = dynamic_cast<CFMappingLog*>(logger.Backend());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (block != nullptr && block->UsedLength() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// What a crash signal that reaches the watchdog looks like, sent by hand.
void SendCrashEvent(int fd) {
    const char event = WatchdogEventCrash;
    if (fd < 0 || ::write(fd, &event, 1) != 1) std::_Exit(3);
}

int Worker(int argc, char** argv) {
    const std::string dir = argv[2];
    const std::string scenario = argv[3];
    const bool elevated = argc > 5 && std::strcmp(argv[5], "elevated") == 0;
    // pkexec ends with 126 when the user dismisses its password dialog.
    if (elevated && scenario == "elevate-refused") return 126;
    const char* fdText = std::getenv(WatchdogFdVariable);
    const int eventFd = fdText != nullptr ? std::atoi(fdText) : -1;
    const bool restarted = std::getenv(WorkerRestartedVariable) != nullptr;
    InstallCrashHandler();

    CLogger logger(argv[4]);
    logger.Init(nullptr, 2, LogKindSharedMemory);
    const int start = CountLines(dir + "/starts") + 1;
    LogLine(logger, "worker start %d", start);
    AppendLine(dir + "/starts", std::to_string(start) + (restarted ? " restarted" : "") +
                                    (HasWatchdog() ? " watched" : "") + (elevated ? " elevated" : ""));

    // A watchdog that restarts without end must fail its test, not hang it.
    if (scenario == "exit" || start > 4) return 0;
    if (scenario == "killed") ::raise(SIGKILL);
    if (start == 1) {
        if (scenario.rfind("elevate", 0) == 0) return RequestElevatedRestart() ? 0 : 2;
        if (scenario == "silent") {
            std::signal(SIGSEGV, SIG_DFL);
        }
        ::raise(SIGSEGV);
        return 4;
    }
    if (scenario == "crash-twice") {
        WaitUntilSaved(logger);
        std::abort();
    }
    if (scenario == "crash-early") SendCrashEvent(eventFd);
    if (scenario == "crash-early-twice") {
        SendCrashEvent(eventFd);
        ::raise(SIGBUS);
    }
    return 0;
}

int Hold(const char* roleName) {
    const InstanceRole role = std::strcmp(roleName, "watchdog") == 0 ? InstanceRole::Watchdog : InstanceRole::Worker;
    const bool held = AcquireInstanceLock(role);
    std::cout << (held ? "held" : "refused") << std::endl;
    char c;
    while (std::cin.get(c)) {
    }
    return 0;
}

// Runs when the role makes its QApplication: reads and closes the box it shows.
void CloseTheBox() {
    auto* timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, [timer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        timer->stop();
        QString text = box->text();
        text.replace(QLatin1Char('\n'), QLatin1Char('|'));
        std::cout << box->windowTitle().toStdString() << '\n' << text.toStdString() << std::endl;
        box->done(0);
    });
    timer->start(10);
}
Q_COREAPP_STARTUP_FUNCTION(CloseTheBox)

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && std::strcmp(argv[1], "worker") == 0) return Worker(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "reporter") == 0) {
        AppendLine(std::string(argv[2]) + "/reports", "report");
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return Hold(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "reporter-box") == 0) return RunReporter(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "information") == 0) {
        ShowInformation(UiText(StrAlreadyRunning));
        return 0;
    }
    std::fprintf(stderr, "unknown use\n");
    return 1;
}
