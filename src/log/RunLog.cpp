#include "log/RunLog.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "log/Log.h"
#include "log/LogText.h"
#include "platform/StateDirectory.h"

namespace quarra {
namespace {

constexpr std::string_view Prefix = "quarra-";
constexpr std::string_view Suffix = ".log";
constexpr int StandardErrorFd = 2;
// Runs of one second and one process id: only a reused id or a planted file gets past the first.
constexpr int MaxNameTries = 100;

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "%Y%m%d-%H%M%S" of the local time, or the given format's text.
std::string LocalTime(std::time_t when, const char* format) {
    std::tm local{};
    char text[40];
    if (::localtime_r(&when, &local) == nullptr || std::strftime(text, sizeof text, format, &local) == 0) return "?";
    return text;
}

std::string RunLogName(const RunLogPlace& place, int attempt) {
    std::string name = std::string(Prefix) + LocalTime(place.started, "%Y%m%d-%H%M%S") + "-" + std::to_string(place.pid);
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name + std::string(Suffix);
}

// Each line goes to the file and, when asked, to a second descriptor: both get the same
// escaped line, so a name from a medium cannot drive the terminal either.
class CRunLog : public ILog {
public:
    explicit CRunLog(int echoFd) : m_echoFd(echoFd) {}
    bool OpenW(const wchar_t*) override { return m_file.IsOpen(); }
    bool OpenA(const char*) override { return m_file.IsOpen(); }
    bool Write(const void* bytes, size_t length) override {
        const bool kept = m_file.Write(bytes, length);
        if (m_echoFd >= 0) WriteAllTo(m_echoFd, bytes, length);
        return kept;
    }
    CPrivateFile& File() { return m_file; }

private:
    CPrivateFile m_file;
    int m_echoFd;
};

// The name of the new log; empty when none could be made.
std::string CreateRunLogFile(CPrivateFile& file, const RunLogPlace& place) {
    if (place.folder.empty()) return {};
    for (int attempt = 1; attempt <= MaxNameTries; ++attempt) {
        const std::string name = RunLogName(place, attempt);
        const int error = file.CreateNew(place.folder + "/" + name);
        if (error == 0) return name;
        if (error != EEXIST) break;
    }
    return {};
}

// Names start with the start time, so the oldest sort first. Only run logs are touched, never
// the one just made.
void RemoveOldRunLogs(const std::string& folder, const std::string& own) {
    std::vector<std::string> logs;
    for (std::string& name : ListRegularFiles(folder)) {
        if (name != own && IsRunLogName(name)) logs.push_back(std::move(name));
    }
    if (logs.size() < KeptRunLogs) return;
    std::sort(logs.begin(), logs.end());
    const size_t surplus = logs.size() - (KeptRunLogs - 1);
    for (size_t i = 0; i < surplus; ++i) RemoveFile(folder + "/" + logs[i]);
}

}  // namespace

bool IsRunLogName(std::string_view name) {
    if (name.size() < Prefix.size() + Suffix.size() || name.substr(0, Prefix.size()) != Prefix ||
        name.substr(name.size() - Suffix.size()) != Suffix)
        return false;
    // YYYYMMDD-HHMMSS-PID, then maybe -N
    std::string_view rest = name.substr(Prefix.size(), name.size() - Prefix.size() - Suffix.size());
    if (rest.size() < 17 || rest[8] != '-' || rest[15] != '-' || !AllDigits(rest.substr(0, 8)) ||
        !AllDigits(rest.substr(9, 6)))
        return false;
    rest = rest.substr(16);
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return AllDigits(rest);
    return AllDigits(rest.substr(0, dash)) && AllDigits(rest.substr(dash + 1));
}

bool StartRunLog(CLogger& logger, const RunLogPlace& place, std::string* path) {
    auto log = std::make_unique<CRunLog>(place.echoFd);
    CRunLog* run = log.get();
    const std::string name = CreateRunLogFile(run->File(), place);
    if (!logger.Adopt(std::move(log), 0)) {
        if (!name.empty()) RemoveFile(place.folder + "/" + name);
        return false;
    }
    if (name.empty()) return false;
    const std::string heading = MakeLogLine("quarra run log: process " + std::to_string(place.pid) + ", started " +
                                            LocalTime(place.started, "%Y-%m-%d %H:%M:%S"));
    run->Write(heading.data(), heading.size());
    RemoveOldRunLogs(place.folder, name);
    if (path != nullptr) *path = place.folder + "/" + name;
    return true;
}

bool StartRunLog(bool echoToStderr, std::string* path) {
    const RunLogPlace place{StateDirectory(), std::time(nullptr), ProcessId(), echoToStderr ? StandardErrorFd : -1};
    return StartRunLog(ProcessLogger(), place, path);
}

}  // namespace quarra
