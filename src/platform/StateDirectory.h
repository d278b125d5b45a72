#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarra {

// The per-user folder for logs: $XDG_STATE_HOME/quarra, by default
// ~/.local/state/quarra. Missing folders are made with mode 0700, and the quarra
// folder, when it is this user's, is left with mode 0700. Empty when no such folder
// can be had.
std::string StateDirectory();

// Names of the regular files of a folder (links and folders left out), unsorted;
// empty when the folder cannot be read.
std::vector<std::string> ListRegularFiles(const std::string& folder);
// False when the file could not be removed.
bool RemoveFile(const std::string& path);
long ProcessId();
// Writes all bytes to an open descriptor (stderr, a pipe); false on an error.
bool WriteAllTo(int fd, const void* data, size_t length);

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
    // Like Create, but only a file that does not exist yet: anything in its place,
    // a link included, gives EEXIST.
    int CreateNew(const std::string& path);
    // All bytes or false; one system call unless the kernel takes fewer bytes.
    bool Write(const void* data, size_t length);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

private:
    int Open(const std::string& path, int flags);

    int m_fd = -1;
};

}  // namespace quarra
