/*
 * Opens or creates a POSIX shared memory block. It checks the block's owner, mode and size through
 * fstat, then maps size bytes of it shared read/write. The descriptor is closed once mapping is
 * done or has failed; the mapping alone keeps the pages reachable until Unmap.
 */
#include "platform/SharedMemory.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarra {
namespace {

bool IsValidName(const std::string& name) {
    // "/x" passes; "/", "x" and "/a/b" fail.
    return name.size() > 1 && name[0] == '/' && name.find('/', 1) == std::string::npos;
}

}  // namespace

int CSharedMemory::Map(const std::string& name, size_t size, Mode mode) {
    // Unmapping first means a failed Map leaves nothing mapped.
    Unmap();
    if (!IsValidName(name) || size == 0) return EINVAL;
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (mode == Mode::Create ? O_CREAT : 0);
    const int fd = ::shm_open(name.c_str(), flags, 0600);
    if (fd < 0) return errno;

    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (st.st_uid != ::geteuid() || (st.st_mode & 0077) != 0) {
        error = EPERM;  // planted by someone else, or open to others
    } else if (static_cast<uint64_t>(st.st_size) < size) {
        if (mode != Mode::Create)
            error = EINVAL;
        else if (::ftruncate(fd, static_cast<off_t>(size)) != 0)
            error = errno;
    }
    if (error == 0) {
        void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (view == MAP_FAILED) {
            error = errno;
        } else {
            m_data = static_cast<uint8_t*>(view);
            m_size = size;
        }
    }
    ::close(fd);  // the mapping keeps the block alive
    return error;
}

void CSharedMemory::Unmap() {
    if (m_data != nullptr) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
}

bool CSharedMemory::Remove(const std::string& name) { return IsValidName(name) && ::shm_unlink(name.c_str()) == 0; }

}  // namespace quarra
