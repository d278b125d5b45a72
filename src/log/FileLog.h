#pragma once
#include <string>
#include <string_view>

#include "log/ILog.h"
#include "platform/StateDirectory.h"

namespace quarra {

// A log in a plain file, always started empty. A bare file name goes into the
// per-user state folder; a path with a folder in it is taken as it is. The file is
// private to its owner and a link in its place is refused.
class CFileLog : public ILog {
public:
    CFileLog() = default;
    ~CFileLog() override = default;

    bool OpenW(const wchar_t* path) override;
    bool OpenA(const char* path) override;
    // One line is one system call, so lines of several threads do not mix.
    bool Write(const void* bytes, size_t length) override;

    bool IsOpen() const { return m_file.IsOpen(); }
    // errno of the last failed open, 0 when none.
    int OpenError() const { return m_openError; }

    // Where a log named path goes; empty when the state folder cannot be had.
    static std::string ResolvePath(std::string_view path);

private:
    CPrivateFile m_file;
    int m_openError = 0;
};

}  // namespace quarra
