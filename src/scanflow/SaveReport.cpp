#include "scanflow/SaveReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

namespace quarra {

namespace {

const char* OutcomeName(FileSaveState outcome) {
    switch (outcome) {
    case FileSaveState::Saved: return "saved";
    case FileSaveState::Partial: return "partial";
    case FileSaveState::Failed: return "failed";
    }
    return "failed";
}

// Names from a medium may hold control characters; the text report stays one line per file.
std::string OneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return out;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Created, never opened over what is there: an earlier run's report stays, and a link is not followed.
int WriteWhole(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    std::unique_ptr<FILE, FileCloser> file(::fdopen(fd, "wb"));
    if (!file) {
        const int err = errno;
        ::close(fd);
        return err;
    }
    if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size()) return errno ? errno : EIO;
    FILE* raw = file.release();
    return std::fclose(raw) == 0 ? 0 : errno;
}

std::string JoinPath(const std::string& folder, const char* name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

nlohmann::json TotalsJson(const SaveOutcome& out) {
    const RecoveryCounts& c = out.counts;
    return {{"saved", c.filesSaved},
            {"partial", c.filesPartial},
            {"failed", c.filesFailed},
            {"bytes_written", c.bytesWritten},
            {"files_with_unreadable_sectors", c.filesWithReadErrors},
            {"unreadable_sectors", c.unreadableSectors},
            {"files_with_runs_outside_the_volume", c.filesWithOutsideRuns},
            {"sectors_outside_the_volume", c.outsideSectors},
            {"cancelled", out.cancelled},
            {"destination_full", out.destinationFull}};
}

std::string TextReport(const SaveOutcome& out) {
    std::string text = "Recovery report\n\n";
    char line[512];
    for (const SavedFile& f : out.files) {
        text += OneLine(f.sourcePath) + "\n";
        std::snprintf(line, sizeof line, "  state: %s%s, size: %llu bytes\n  outcome: %s", SavedFileStateName(f.state),
                      (f.state & FileStateDamaged) ? ", damaged (its pictures or samples do not hold together to its end)" : "",
                      static_cast<unsigned long long>(f.size), OutcomeName(f.outcome));
        text += line;
        if (!f.why.empty()) text += " (" + OneLine(f.why) + ")";
        text += "\n";
        if (!f.savedPath.empty()) text += "  saved as: " + OneLine(f.savedPath) + "\n";
        if (f.unreadableSectors || f.outsideSectors) {
            std::snprintf(line, sizeof line, "  zero-filled sectors: %llu unreadable, %llu outside the volume\n",
                          static_cast<unsigned long long>(f.unreadableSectors),
                          static_cast<unsigned long long>(f.outsideSectors));
            text += line;
        }
        if (!f.sha256.empty()) text += "  sha256: " + f.sha256 + "\n";
    }
    const RecoveryCounts& c = out.counts;
    std::snprintf(line, sizeof line,
                  "\nTotals: %u saved, %u partial, %u failed, %llu bytes written; %llu unreadable sectors in %u "
                  "files; %llu sectors outside the volume in %u files%s%s\n",
                  c.filesSaved, c.filesPartial, c.filesFailed, static_cast<unsigned long long>(c.bytesWritten),
                  static_cast<unsigned long long>(c.unreadableSectors), c.filesWithReadErrors,
                  static_cast<unsigned long long>(c.outsideSectors), c.filesWithOutsideRuns,
                  out.cancelled ? "; the save was cancelled" : "",
                  out.destinationFull ? "; the destination became full" : "");
    text += line;
    return text;
}

std::string JsonReport(const SaveOutcome& out) {
    nlohmann::json files = nlohmann::json::array();
    for (const SavedFile& f : out.files) {
        nlohmann::json entry = {{"source_path", f.sourcePath},
                                {"state", SavedFileStateName(f.state)},
                                {"size", f.size},
                                {"outcome", OutcomeName(f.outcome)},
                                {"bytes_written", f.bytesWritten},
                                {"unreadable_sectors", f.unreadableSectors},
                                {"sectors_outside_the_volume", f.outsideSectors}};
        if (f.state & FileStateDamaged) entry["damaged"] = true;
        if (!f.why.empty()) entry["why"] = f.why;
        if (!f.savedPath.empty()) entry["saved_as"] = f.savedPath;
        if (!f.sha256.empty()) entry["sha256"] = f.sha256;
        files.push_back(std::move(entry));
    }
    // Names from a medium need not be valid UTF-8: replaced, never a throw.
    return nlohmann::json{{"files", std::move(files)}, {"totals", TotalsJson(out)}}.dump(
               2, ' ', false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

}  // namespace

const char* SavedFileStateName(uint16_t state) {
    if (state & (FileStateCarved | FileStateRawAlt)) return "carved";
    if (state & FileStateLostItem) return "lost";
    if (state & FileStateDeleted) return "deleted";
    return "existing";
}

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// "recovery-report.txt", else "recovery-report-2.txt", ...: a second save into the same folder
// keeps the first one's report.
std::string Numbered(const char* name, unsigned number) {
    if (number < 2) return name;
    const std::string text(name);
    const size_t dot = text.rfind('.');
    return text.substr(0, dot) + "-" + std::to_string(number) + text.substr(dot);
}

}  // namespace

int WriteSaveReport(const std::string& destination, const SaveOutcome& outcome) {
    unsigned number = 1;
    while (number < 100000 && (Exists(JoinPath(destination, Numbered(SaveReportText, number).c_str())) ||
                               Exists(JoinPath(destination, Numbered(SaveReportJson, number).c_str()))))
        ++number;
    const int err = WriteWhole(JoinPath(destination, Numbered(SaveReportText, number).c_str()), TextReport(outcome));
    const int jsonErr =
        WriteWhole(JoinPath(destination, Numbered(SaveReportJson, number).c_str()), JsonReport(outcome));
    return err ? err : jsonErr;
}

}  // namespace quarra
