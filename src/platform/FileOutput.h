#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace quarra {

// A folder held open as a descriptor. Everything the writer creates is created relative to
// one of these, one path component at a time, so a name can never reach outside it and a
// symbolic link planted below it is never followed.
class CDirHandle {
public:
    CDirHandle() = default;
    ~CDirHandle();
    CDirHandle(const CDirHandle&) = delete;
    CDirHandle& operator=(const CDirHandle&) = delete;
    CDirHandle(CDirHandle&& other) noexcept;
    CDirHandle& operator=(CDirHandle&& other) noexcept;

    // Opens a folder the user named (links in that path are the user's choice and are
    // followed). With create, missing folders along the path are made (mode 0777 & umask).
    // Returns 0 or an errno value.
    int OpenPath(const std::string& path, bool create);
    // Creates the folder name (one component) below this one: 0, or an errno value
    // (EEXIST when the name is taken by anything, a link included).
    int MakeDir(const std::string& name) const;
    // Opens the folder name below this one without following a link: 0 or an errno value.
    int OpenChild(const std::string& name, CDirHandle& out) const;
    // Whether anything (a link included) is called name below this one.
    bool Has(const std::string& name) const;
    // Removes the file name below this one (a link is removed, not its target).
    bool Unlink(const std::string& name) const;
    // Renames from to to (both below this folder) unless to exists in any form: 0 or an errno
    // value (EEXIST when it does).
    int RenameNoReplace(const std::string& from, const std::string& to) const;

    // Device and inode of the folder as text: equal for two handles of one folder.
    std::string Identity() const;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    void Close();

private:
    int m_fd = -1;
};

// A cap on the bytes written through the outputs that share it: past it writes fail with
// ENOSPC as on a full disk, so a full destination can be exercised without filling one.
class COutputBudget {
public:
    explicit COutputBudget(uint64_t bytes) : m_left(bytes) {}
    // How many of length bytes may still be written; takes them from the budget.
    size_t Take(size_t length);
    uint64_t Left() const { return m_left; }

private:
    uint64_t m_left;
};

// True for the errors of a destination that takes no more data (no space, quota, file size
// limit): every further file would fail the same way.
bool IsDestinationFullError(int err);

// Reads a small text file whole (a map handed in by the user); EFBIG past maxBytes. 0 or the errno.
int ReadSmallFile(const std::string& path, size_t maxBytes, std::string& out);

// A file written by the recovery writer. Every write must write all of its bytes.
class CFileOutput {
public:
    CFileOutput() = default;
    ~CFileOutput();
    CFileOutput(const CFileOutput&) = delete;
    CFileOutput& operator=(const CFileOutput&) = delete;
    CFileOutput(CFileOutput&& other) noexcept;
    CFileOutput& operator=(CFileOutput&& other) noexcept;

    // Creates name below dir, failing when it exists in any form (a link included).
    // Returns 0 or an errno value (EEXIST, ENAMETOOLONG, ...).
    int CreateNew(const CDirHandle& dir, const std::string& name);
    // Opens name below dir for writing and truncates it, creating it when missing; a link in
    // the last component is refused (ELOOP). Returns 0 or an errno value.
    int OpenTruncate(const CDirHandle& dir, const std::string& name);

    bool Write(const void* data, size_t length);
    // Takes room for bytes on the device now, so that a later rewrite of up to that size cannot
    // find the device full. Returns 0 or an errno value.
    int Reserve(uint64_t bytes);
    // Replaces the whole content with data (into the room reserved, as far as it goes) and
    // flushes it to the device. Returns 0 or an errno value.
    int RewriteWhole(const void* data, size_t length);
    // errno of the last write that failed, 0 when none has.
    int WriteError() const { return m_writeError; }
    // Writes through this output are taken from budget (not owned; null: no cap).
    void SetBudget(COutputBudget* budget) { m_budget = budget; }
    // Last access and last write time as seconds and nanoseconds since 1970; an absent value
    // is left as it is. Returns 0 or an errno value.
    int SetTimes(std::optional<struct timespec> lastAccess, std::optional<struct timespec> lastWrite);
    // Removes every write permission (the read-only attribute). Returns 0 or an errno value.
    int SetReadOnly();
    // Flushes nothing by itself; 0 or the errno of close.
    int Close();
    bool IsOpen() const { return m_fd >= 0; }
    uint64_t BytesWritten() const { return m_written; }

private:
    bool WriteAll(const uint8_t* data, size_t length);

    int m_fd = -1;
    uint64_t m_written = 0;
    int m_writeError = 0;
    COutputBudget* m_budget = nullptr;
};

// FILETIME (100 ns since 1601-01-01 UTC) as a POSIX time.
struct timespec FileTimeToTimespec(uint64_t fileTime);

}  // namespace quarra
