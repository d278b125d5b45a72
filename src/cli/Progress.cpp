#include "cli/Progress.h"

#include <algorithm>
#include <csignal>
#include <unistd.h>

#include "cli/Text.h"
#include "model/StringTable.h"
#include "storage/IStorageDev.h"

namespace quarra::cli {

namespace {

std::atomic<bool> g_cancel{false};

extern "C" void OnInterrupt(int) { g_cancel.store(true); }

}  // namespace

std::atomic<bool>& CancelRequested() { return g_cancel; }

void InstallCancelHandler() {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

CProgressLine::CProgressLine(std::FILE* out) : m_out(out), m_terminal(isatty(fileno(out)) != 0), m_start(Clock::now()) {}

double CProgressLine::Elapsed() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

void CProgressLine::Show(const std::string& label, uint64_t done, uint64_t total, uint64_t bytesDone, bool force) {
    const auto now = Clock::now();
    const auto interval = m_terminal ? std::chrono::milliseconds(200) : std::chrono::seconds(5);
    if (!force && m_drawn && now - m_lastShown < interval) return;
    m_lastShown = now;
    m_drawn = true;
    const double elapsed = Elapsed();
    const double fraction = total ? double(done) / double(total) : 1.0;
    const double speed = elapsed > 0 ? double(bytesDone) / elapsed / 1e6 : 0;
    const double remaining = fraction > 0 ? elapsed / fraction - elapsed : 0;
    char rate[32] = "";
    if (bytesDone > 0) std::snprintf(rate, sizeof rate, "  %7.1f MB/s", speed);
    char line[320];
    if (m_terminal) {
        const int width = 30, filled = int(fraction * width);
        std::string bar(size_t(filled), '#');
        bar.resize(width, ' ');
        std::snprintf(line, sizeof line, "\r%s [%s] %5.1f%%%s  %s elapsed  %s left ", label.c_str(), bar.c_str(),
                      fraction * 100, rate, DurationText(elapsed).c_str(), DurationText(remaining).c_str());
    } else {
        std::snprintf(line, sizeof line, "%s %5.1f%%%s  %s elapsed  %s left\n", label.c_str(), fraction * 100, rate,
                      DurationText(elapsed).c_str(), DurationText(remaining).c_str());
    }
    std::fputs(line, m_out);
    std::fflush(m_out);
}

void CProgressLine::Finish() {
    if (m_terminal && m_drawn) std::fputc('\n', m_out);
    m_drawn = false;
}

CScanProgress::CScanProgress(uint64_t totalSectors, bool quiet) : m_totalSectors(totalSectors), m_quiet(quiet) {}

void CScanProgress::OnStart(uint64_t, uint64_t chunkCount) {
    m_chunkCount = chunkCount;
    m_line.Restart();
}

void CScanProgress::OnChunkDone(uint64_t chunkIndex) {
    if (m_quiet) return;
    const bool last = chunkIndex + 1 >= m_chunkCount;
    const uint64_t sectors = std::min<uint64_t>((chunkIndex + 1) * 1000, m_totalSectors);
    m_line.Show("Scanning", chunkIndex + 1, m_chunkCount, sectors * SectorSize, last);
    if (last) m_line.Finish();
}

int CBuildProgress::BeginStage(const std::u16string& text, int64_t range) {
    if (!m_quiet) m_line.Finish();
    m_stage = Utf8(text);
    m_range = range;
    m_position = 0;
    m_line.Restart();
    Draw(true);
    return Answer();
}

int CBuildProgress::Advance(int64_t delta) {
    m_position += delta;
    Draw(false);
    return Answer();
}

int CBuildProgress::SetPosition(int64_t position) {
    m_position = position;
    Draw(false);
    return Answer();
}

int CBuildProgress::FinishStage() {
    m_position = m_range;
    Draw(true);
    if (!m_quiet) m_line.Finish();
    return Answer();
}

std::u16string CBuildProgress::GetText(int stringId) { return GetString(stringId); }

void CBuildProgress::Draw(bool force) {
    if (m_quiet || m_range <= 0) return;
    m_line.Show(Printable(m_stage), uint64_t(std::max<int64_t>(m_position, 0)), uint64_t(m_range), 0, force);
}

void CRecoverProgress::BeginRecovery(int fileCount, uint64_t totalBytes) {
    m_fileCount = fileCount;
    m_totalBytes = totalBytes;
    m_line.Restart();
}

int CRecoverProgress::FilesDone(int count) {
    m_files += count;
    Draw(m_files == m_fileCount);
    return Answer();
}

int CRecoverProgress::BytesDone(uint64_t bytes) {
    m_bytes += bytes;
    Draw(false);
    return Answer();
}

void CRecoverProgress::BytesUndone(int bytes) { m_bytes -= std::min<uint64_t>(m_bytes, uint64_t(std::max(bytes, 0))); }

int CRecoverProgress::FileStarted(std::string_view) { return Answer(); }

void CRecoverProgress::Draw(bool force) {
    if (m_quiet) return;
    const std::string label = "Saving " + std::to_string(m_files) + "/" + std::to_string(m_fileCount) + " files, " +
                              SizeText(m_bytes) + " of " + SizeText(m_totalBytes);
    m_line.Show(label, m_bytes, m_totalBytes, m_bytes, force);
}

}  // namespace quarra::cli
