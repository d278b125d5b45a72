#pragma once
#include <string>

namespace quarra {

// An exclusive lock shared by every thread and process of this user: flock on a lock file
// in the user's runtime folder ($XDG_RUNTIME_DIR, else /tmp/quarra-<uid>, mode 0700).
// Lock files are left in place: removing one while another waiter holds it would let two
// owners in.
class CNodeLock {
public:
    CNodeLock() = default;
    ~CNodeLock();
    CNodeLock(const CNodeLock&) = delete;
    CNodeLock& operator=(const CNodeLock&) = delete;

    // Waits without time-out until the lock named name (one path component) is ours.
    // Returns false when the lock file cannot be made.
    bool Acquire(const std::string& name);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// The folder holding the lock files, created when missing; empty when no safe folder can
// be had (a folder not owned by this user, or not a folder).
std::string LockFolder();

}  // namespace quarra
