#pragma once
#include <chrono>
#include <string>

namespace quarra {

// One hold of a lock shared by every thread and process of this user: flock on a
// lock file (mode 0600) in the runtime folder. Each hold opens the file anew, so two
// threads of one process exclude each other as two processes do. Released on
// destruction. Lock files stay in place: removing one that a waiter holds open would
// let two owners in.
class CInterProcessLock {
public:
    CInterProcessLock() = default;
    ~CInterProcessLock() { Unlock(); }
    CInterProcessLock(const CInterProcessLock&) = delete;
    CInterProcessLock& operator=(const CInterProcessLock&) = delete;

    // Waits at most wait for the lock called name (one path component).
    bool Lock(const std::string& name, std::chrono::milliseconds wait);
    void Unlock();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

}  // namespace quarra
