/*
 * Opens a log file at a resolved path and passes writes straight to a CPrivateFile. Each open
 * first closes the earlier file and records the errno of a failure.
 */
#include "log/FileLog.h"

#include <cerrno>

#include "log/LogText.h"

namespace quarra {

std::string CFileLog::ResolvePath(std::string_view path) {
    if (path.empty()) return {};
    // Any slash keeps the path as given, so "logs/a.log" stays relative while "a.log" goes into
    // the state folder.
    if (path.find('/') != std::string_view::npos) return std::string(path);
    const std::string folder = StateDirectory();
    return folder.empty() ? std::string() : folder + "/" + std::string(path);
}

bool CFileLog::OpenW(const wchar_t* path) {
    if (path == nullptr) return OpenA(nullptr);
    return OpenA(WideToUtf8(path).c_str());
}

bool CFileLog::OpenA(const char* path) {
    m_file.Close();
    const std::string resolved = path != nullptr ? ResolvePath(path) : std::string();
    // An empty path gives ENOENT without any attempt to create a file.
    m_openError = resolved.empty() ? ENOENT : m_file.Create(resolved);
    return m_openError == 0;
}

bool CFileLog::Write(const void* bytes, size_t length) { return m_file.Write(bytes, length); }

}  // namespace quarra
