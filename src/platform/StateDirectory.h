#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quarra {

// The per-user folder for logs: $XDG_STATE_HOME/quarra, by default
// ~/.local/state/quarra. Missing folders are made with mode 0700. Empty when no
// such folder can be had.
std::string StateDirectory();

// The per-user folder for lock files: $XDG_RUNTIME_DIR, else /tmp/quarra-<uid>
// (mode 0700; refused unless it is a real folder of this user that nobody else
// can enter). Empty when no such folder can be had.
std::string RuntimeDirectory();

// base with this user's id appended, for names that all users share (shared memory).
std::string PerUserName(std::string_view base);

// A file only its owner may read, written by appending. Creating truncates an
// existing file, but never follows a link in the last component (ELOOP).
class CPrivateFile {
public:
    CPrivateFile() = default;
    ~CPrivateFile();
    CPrivateFile(const CPrivateFile&) = delete;
    CPrivateFile& operator=(const CPrivateFile&) = delete;

    // 0 or an errno value.
    int Create(const std::string& path);
    // All bytes or false; one system call unless the kernel takes fewer bytes.
    bool Write(const void* data, size_t length);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace quarra
