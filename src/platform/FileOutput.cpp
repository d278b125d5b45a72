/*
 * Wraps POSIX file and directory descriptors for a writer. CDirHandle opens one folder by path,
 * then reaches every further name relative to its own descriptor through the *at calls, and
 * CFileOutput creates or truncates files under such a handle. Writes go through WriteAll, which
 * records the errno of the last failure in m_writeError. An optional COutputBudget shared by
 * several outputs caps their bytes and turns the overflow into ENOSPC. Most calls return 0 or an
 * errno value instead of throwing.
 */
#include "platform/FileOutput.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace quarra {

namespace {

// Returns the errno of a failed close. It returns 0 both when close succeeds and when fd is
// already -1, so callers can close unconditionally.
int CloseKeepingErrno(int fd) {
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

}  // namespace

CDirHandle::~CDirHandle() { Close(); }

// Exchange leaves other at -1, so its destructor closes nothing.
CDirHandle::CDirHandle(CDirHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

CDirHandle& CDirHandle::operator=(CDirHandle&& other) noexcept {
    // Without this guard, Close would shut the very descriptor that is about to be kept.
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void CDirHandle::Close() {
    CloseKeepingErrno(m_fd);
    m_fd = -1;
}

int CDirHandle::OpenPath(const std::string& path, bool create) {
    Close();
    if (path.empty()) return ENOENT;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    m_fd = ::open(path.c_str(), flags);
    if (m_fd >= 0) return 0;
    // Only a missing path with create set goes on to make folders; EACCES, ENOTDIR and the like
    // are returned at once.
    if (errno != ENOENT || !create) return errno;
    // Make each missing folder along the path, then open the last one.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        // The search starts at 1, so a leading slash gives no empty prefix. For "/a/b" the
        // prefixes are "/a" and then "/a/b", the last one coming from the npos step. EEXIST is
        // ignored, so parts that already exist pass.
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) return errno;
        if (slash == std::string::npos) break;
    }
    m_fd = ::open(path.c_str(), flags);
    return m_fd >= 0 ? 0 : errno;
}

int CDirHandle::MakeDir(const std::string& name) const {
    return ::mkdirat(m_fd, name.c_str(), 0777) == 0 ? 0 : errno;
}

int CDirHandle::OpenChild(const std::string& name, CDirHandle& out) const {
    out.Close();
    // O_NOFOLLOW makes a link called name fail rather than lead outside this folder.
    const int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno;
    out.m_fd = fd;
    return 0;
}

bool CDirHandle::Unlink(const std::string& name) const {
    return ::unlinkat(m_fd, name.c_str(), 0) == 0;
}

bool CDirHandle::Has(const std::string& name) const {
    return ::faccessat(m_fd, name.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
}

int CDirHandle::RenameNoReplace(const std::string& from, const std::string& to) const {
    // Only EINVAL or ENOSYS, meaning the kernel or file system lacks the flag, fall through;
    // EEXIST and every other error return here.
    if (::renameat2(m_fd, from.c_str(), m_fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // File systems without the flag: a hard link fails when to exists, as the flag would.
    if (::linkat(m_fd, from.c_str(), m_fd, to.c_str(), 0) == 0) {
        ::unlinkat(m_fd, from.c_str(), 0);
        return 0;
    }
    // EPERM or EOPNOTSUPP from linkat means no hard links; any other linkat error, EEXIST
    // included, is returned as it is.
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // No hard links either (FAT): look first; the destination folder is the writer's own.
    if (::faccessat(m_fd, to.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0 ? 0 : errno;
}

std::string CDirHandle::Identity() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return {};
    // A device of 2049 and an inode of 12 give "2049:12". An fstat failure gives an empty string.
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

size_t COutputBudget::Take(size_t length) {
    // With 100 asked and 30 left, it takes 30 and leaves 0. The min is done in 64 bits, and the
    // result never exceeds length, so the cast cannot narrow.
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(length, m_left));
    m_left -= taken;
    return taken;
}

bool IsDestinationFullError(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

CFileOutput::~CFileOutput() { Close(); }

CFileOutput::CFileOutput(CFileOutput&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_written(std::exchange(other.m_written, 0)),
      m_writeError(std::exchange(other.m_writeError, 0)),
      m_budget(std::exchange(other.m_budget, nullptr)) {}

CFileOutput& CFileOutput::operator=(CFileOutput&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = std::exchange(other.m_fd, -1);
        m_written = std::exchange(other.m_written, 0);
        m_writeError = std::exchange(other.m_writeError, 0);
        m_budget = std::exchange(other.m_budget, nullptr);
    }
    return *this;
}

int CFileOutput::CreateNew(const CDirHandle& dir, const std::string& name) {
    Close();
    // The reset makes WriteError describe only this file.
    m_writeError = 0;
    m_fd = ::openat(dir.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return m_fd >= 0 ? 0 : errno;
}

int CFileOutput::OpenTruncate(const CDirHandle& dir, const std::string& name) {
    Close();
    m_writeError = 0;
    m_fd = ::openat(dir.Fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (m_fd < 0) return errno;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return EINVAL;  // a FIFO or device under that name is not written into
    }
    return 0;
}

bool CFileOutput::Write(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (!m_budget) return WriteAll(p, length);
    // What fits is written, as a full disk would take it, then the write fails.
    const size_t allowed = m_budget->Take(length);
    if (!WriteAll(p, allowed)) return false;
    if (allowed == length) return true;
    m_writeError = ENOSPC;
    return false;
}

// The loop is needed because write may accept fewer bytes than asked. m_written counts only
// accepted bytes, so it stays exact after a failure midway.
bool CFileOutput::WriteAll(const uint8_t* p, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(m_fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error is a full device too.
            m_writeError = n < 0 ? errno : ENOSPC;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
        m_written += static_cast<uint64_t>(n);
    }
    return true;
}

int CFileOutput::Reserve(uint64_t bytes) {
    // Zero is not passed on, since posix_fallocate rejects a zero length with EINVAL.
    // posix_fallocate returns its error number directly rather than setting errno.
    if (bytes == 0) return 0;
    // glibc writes zeros itself where the file system cannot allocate ahead.
    return ::posix_fallocate(m_fd, 0, static_cast<off_t>(bytes));
}

int CFileOutput::RewriteWhole(const void* data, size_t length) {
    // Earlier Write calls left the offset at the end. lseek returns the new offset, so anything
    // but 0 is a failure.
    if (::lseek(m_fd, 0, SEEK_SET) != 0) return errno;
    m_writeError = 0;
    if (!WriteAll(static_cast<const uint8_t*>(data), length)) return m_writeError;
    // Truncation drops stale bytes past the new length. For example, reserved room of 4096 bytes
    // rewritten with 100 bytes ends at 100.
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) return errno;
    return ::fsync(m_fd) == 0 ? 0 : errno;
}

int CFileOutput::SetTimes(std::optional<struct timespec> lastAccess, std::optional<struct timespec> lastWrite) {
    struct timespec times[2];
    // UTIME_OMIT in tv_nsec tells futimens to leave that time unchanged.
    times[0] = lastAccess ? *lastAccess : timespec{0, UTIME_OMIT};
    times[1] = lastWrite ? *lastWrite : timespec{0, UTIME_OMIT};
    return ::futimens(m_fd, times) == 0 ? 0 : errno;
}

int CFileOutput::SetReadOnly() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return errno;
    // The mask clears all three write bits and keeps read, execute, setuid, setgid and sticky, so
    // 0644 becomes 0444.
    return ::fchmod(m_fd, st.st_mode & 07555) == 0 ? 0 : errno;
}

int CFileOutput::Close() {
    const int err = CloseKeepingErrno(m_fd);
    // The descriptor is dropped even when close fails, so a second Close or the destructor does
    // nothing.
    m_fd = -1;
    return err;
}

struct timespec FileTimeToTimespec(uint64_t fileTime) {
    // Seconds between 1601-01-01 and 1970-01-01.
    constexpr int64_t epochDeltaSeconds = 11644473600LL;
    constexpr uint64_t ticksPerSecond = 10000000;
    struct timespec ts {};
    // 116444736000000000 ticks give 11644473600 seconds and therefore 0, the POSIX epoch. Adding
    // 15 ticks gives tv_nsec 1500. Division happens unsigned before the subtraction, so times
    // before 1970 get negative seconds.
    ts.tv_sec = static_cast<time_t>(static_cast<int64_t>(fileTime / ticksPerSecond) - epochDeltaSeconds);
    ts.tv_nsec = static_cast<long>((fileTime % ticksPerSecond) * 100);
    return ts;
}

int ReadSmallFile(const std::string& path, size_t maxBytes, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[65536];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        // The check runs before append, so on EFBIG out keeps the chunks read before the one that
        // crossed maxBytes.
        if (out.size() + static_cast<size_t>(n) > maxBytes) {
            err = EFBIG;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // The result of close is not looked at; err is the read error, EFBIG or 0.
    return err;
}

}  // namespace quarra
