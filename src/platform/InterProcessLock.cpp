/*
 * Takes an exclusive flock on a file called name inside RuntimeDirectory(), waiting at most the
 * given time by polling the non-blocking form of the lock. While the lock is held its descriptor
 * lives in m_fd. Unlock releases and closes it, and Lock calls Unlock first, so one object holds
 * at most one lock.
 */
#include "platform/InterProcessLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "platform/StateDirectory.h"

namespace quarra {

bool CInterProcessLock::Lock(const std::string& name, std::chrono::milliseconds wait) {
    Unlock();
    // Rejecting "/", "." and ".." keeps the lock file inside the runtime folder.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
    const std::string folder = RuntimeDirectory();
    if (folder.empty()) return false;
    const std::string path = folder + "/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;

    // flock has no time-out: poll, starting fast and backing off to a few milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto pause = std::chrono::microseconds(50);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            m_fd = fd;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        // The deadline is checked only after an attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        // Pauses run 50, 100, 200 and so on up to 3200 µs, then stay at 5000 µs.
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
    ::close(fd);
    return false;
}

void CInterProcessLock::Unlock() {
    if (m_fd < 0) return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

}  // namespace quarra
