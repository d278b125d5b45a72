#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "recovery/IFileRecoverCallback.h"
#include "model/DIRBuildCallback.h"
#include "scan/IntelligentSearchCallback.h"

namespace quarra::cli {

// Set by SIGINT; every progress sink answers "cancel" once it is set.
std::atomic<bool>& CancelRequested();
void InstallCancelHandler();

// One progress line on stderr: redrawn in place on a terminal, a plain line every few seconds otherwise.
class CProgressLine {
public:
    explicit CProgressLine(std::FILE* out = stderr);
    // done and total in any unit; bytesDone gives the speed. Throttled unless force.
    void Show(const std::string& label, uint64_t done, uint64_t total, uint64_t bytesDone, bool force = false);
    void Finish();
    void Restart() { m_start = Clock::now(); }
    double Elapsed() const;

private:
    using Clock = std::chrono::steady_clock;
    std::FILE* m_out;
    bool m_terminal;
    Clock::time_point m_start;
    Clock::time_point m_lastShown{};
    bool m_drawn = false;
};

// The full scan's progress: percentage, speed, elapsed and remaining time.
class CScanProgress : public IIntelligentSearchCallback {
public:
    explicit CScanProgress(uint64_t totalSectors, bool quiet);
    void OnChunkDone(uint64_t chunkIndex) override;
    void OnStart(uint64_t firstChunk, uint64_t chunkCount) override;
    bool IsCancelled() override { return CancelRequested().load(); }
    void PumpMessages() override {}
    void GetScanStatistics(ScanStatistics& statistics) override { statistics = m_statistics; }
    void SetScanStatistics(const ScanStatistics& statistics) override { m_statistics = statistics; }
    double Elapsed() const { return m_line.Elapsed(); }

private:
    CProgressLine m_line;
    uint64_t m_totalSectors;
    uint64_t m_chunkCount = 0;
    bool m_quiet;
    ScanStatistics m_statistics;
};

// Directory builds and the RAW tree: the stage text and its progress.
class CBuildProgress : public IDIRBuildCallback {
public:
    explicit CBuildProgress(bool quiet) : m_quiet(quiet) {}
    int BeginStage(const std::u16string& text, int64_t range) override;
    int Advance(int64_t delta) override;
    int SetPosition(int64_t position) override;
    int FinishStage() override;
    int Poll() override { return Answer(); }
    bool IsCancelled() override { return CancelRequested().load(); }
    std::u16string GetText(int stringId) override;

private:
    int Answer() const { return CancelRequested().load() ? -1 : 0; }
    void Draw(bool force);
    CProgressLine m_line;
    std::string m_stage;
    int64_t m_range = 0;
    int64_t m_position = 0;
    bool m_quiet;
};

// Saving: bytes, files, speed and remaining time.
class CRecoverProgress : public IFileRecoverCallback {
public:
    explicit CRecoverProgress(bool quiet) : m_quiet(quiet) {}
    void BeginRecovery(int fileCount, uint64_t totalBytes) override;
    int FilesDone(int count) override;
    int BytesDone(uint64_t bytes) override;
    void BytesUndone(int bytes) override;
    int FileStarted(std::string_view name) override;
    int Poll() override { return Answer(); }
    void Finish() { if (!m_quiet) m_line.Finish(); }

private:
    int Answer() const { return CancelRequested().load() ? RecoverCancel : 0; }
    void Draw(bool force);
    CProgressLine m_line;
    int m_files = 0;
    int m_fileCount = 0;
    uint64_t m_bytes = 0;
    uint64_t m_totalBytes = 0;
    bool m_quiet;
};

}  // namespace quarra::cli
