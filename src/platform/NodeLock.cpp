/*
 * Picks a per-user lock folder and takes a blocking exclusive flock on a file inside it. Each
 * Acquire looks the folder up anew. The descriptor in m_fd holds the lock until Release unlocks
 * and closes it.
 */
#include "platform/NodeLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarra {

namespace {

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    // lstat makes a link at this path fail. The owner must be this user, and group and others may
    // have no permission bits.
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0077) == 0;
}

}  // namespace

std::string LockFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        struct stat st {};
        // Here stat follows links, and only the owner is checked, not the mode.
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return runtime;
    }
    const std::string folder = "/tmp/quarra-" + std::to_string(::getuid());
    // EEXIST is accepted because the folder may already exist from an earlier run or from anyone
    // else; IsPrivateFolder then decides whether it is used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

CNodeLock::~CNodeLock() { Release(); }

bool CNodeLock::Acquire(const std::string& name) {
    Release();
    const std::string folder = LockFolder();
    if (folder.empty() || name.empty() || name.find('/') != std::string::npos) return false;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // flock blocks until the lock is free; only EINTR is retried.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
    m_fd = fd;
    return true;
}

void CNodeLock::Release() {
    if (m_fd < 0) return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace quarra
