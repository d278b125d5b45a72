/*
 * Holds the back end, threshold and debug output behind one mutex. The back end is chosen once, by
 * the first successful Init, InitW or Adopt, or by the first message. Each message is formatted
 * into a 2048-element buffer, converted to UTF-8 and escaped by MakeLogLine. It is then written
 * through the back end outside the lock, or sent to the debug output for narrow levels 0 and 1.
 */
#include "log/Logger.h"

#include <cstdio>
#include <cwchar>
#include <utility>

#include "log/FMappingLog.h"
#include "log/FileLog.h"
#include "log/LogText.h"

namespace quarra {
namespace {

constexpr size_t FormatBuffer = 2048;
constexpr const char* DefaultLogName = "DefaultLog.log";

}  // namespace

CLogger::CLogger(std::string sharedBlockName) : m_sharedBlockName(std::move(sharedBlockName)) {}

CLogger::~CLogger() = default;

// Callers must hold m_mutex. It returns false, leaving the threshold alone, when a back end exists
// or the kind is unknown.
bool CLogger::Choose(int threshold, int kind) {
    if (m_backend) return false;
    if (kind == LogKindFile)
        m_backend = std::make_unique<CFileLog>();
    else if (kind == LogKindSharedMemory)
        m_backend = std::make_unique<CFMappingLog>(CFMappingLog::ModeOpen, m_sharedBlockName);
    else
        return false;
    m_threshold = threshold;
    return true;
}

void CLogger::Init(const char* path, int threshold, int kind) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The open result is ignored; a back end whose open failed still stays chosen.
    if (Choose(threshold, kind)) m_backend->OpenA(path);
}

void CLogger::InitW(const wchar_t* path, int threshold, int kind) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (Choose(threshold, kind)) m_backend->OpenW(path);
}

bool CLogger::Adopt(std::unique_ptr<ILog> backend, int threshold) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // A null backend is refused and does not count as a choice.
    if (m_backend || !backend) return false;
    m_backend = std::move(backend);
    m_threshold = threshold;
    return true;
}

void CLogger::SetDebugOutput(LogDebugOutput output) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_debugOutput = output;
}

ILog* CLogger::Backend() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_backend.get();
}

ILog* CLogger::BackendFor(int level) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // The default is chosen under the lock, so two threads logging first cannot both choose one.
    if (!m_backend && Choose(0, LogKindFile)) m_backend->OpenA(DefaultLogName);
    // For example, with threshold 2 a level 1 message gets null and is dropped.
    if (level < m_threshold) return nullptr;
    // Once chosen the back end is never replaced, so it may be used outside the lock.
    return m_backend.get();
}

void CLogger::WriteV(int level, const wchar_t* format, va_list args) {
    ILog* backend = BackendFor(level);
    // Levels outside 0 to 4 are dropped only after the back end has been chosen.
    if (backend == nullptr || format == nullptr || level < 0 || level > 4) return;
    wchar_t text[FormatBuffer];
    text[0] = L'\0';
    // The last element is preset to a terminator, so wcslen stays inside the buffer after a
    // partial vswprintf.
    text[FormatBuffer - 1] = L'\0';
    // -1 means cut short or an argument that could not be converted; keep what was made.
    if (std::vswprintf(text, FormatBuffer, format, args) < 0 && text[0] == L'\0') {
        std::wcsncpy(text, format, FormatBuffer - 1);
    }
    const std::string line = MakeLogLine(WideToUtf8(std::wstring_view(text, std::wcslen(text))));
    backend->Write(line.data(), line.size());
}

void CLogger::WriteAV(int level, const char* format, va_list args) {
    ILog* backend = BackendFor(level);
    if (backend == nullptr || format == nullptr || level < 0 || level > 4) return;
    char text[FormatBuffer];
    // vsnprintf truncates and still terminates. On an encoding error the format itself is logged
    // as literal text.
    if (std::vsnprintf(text, FormatBuffer, format, args) < 0) std::snprintf(text, FormatBuffer, "%s", format);
    const std::string line = MakeLogLine(text);
    if (level >= 2) {
        backend->Write(line.data(), line.size());
        return;
    }
    LogDebugOutput output;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // The pointer is copied under the lock and called outside it, so a callback that logs
        // again does not block on the non-recursive m_mutex.
        output = m_debugOutput;
    }
    if (output != nullptr) output(line.data(), line.size());
}

}  // namespace quarra
