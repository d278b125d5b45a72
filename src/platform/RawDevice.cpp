#include "platform/RawDevice.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarra {
namespace {

bool IsReadableKind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

int KindError(mode_t mode) { return S_ISDIR(mode) ? EISDIR : ENOTBLK; }

}  // namespace

CRawDevice::~CRawDevice() { Close(); }

bool CRawDevice::Open(const std::string& path) {
    Close();
    // Look before opening: opening a FIFO or a terminal for reading could block.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        m_openError = errno;
        return false;
    }
    if (!IsReadableKind(st.st_mode)) {
        m_openError = KindError(st.st_mode);
        return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_openError = errno;
        return false;
    }
    // The path may have been replaced between the two looks.
    if (::fstat(fd, &st) != 0 || !IsReadableKind(st.st_mode)) {
        m_openError = IsReadableKind(st.st_mode) ? errno : KindError(st.st_mode);
        ::close(fd);
        return false;
    }
    uint64_t size = 0;
    if (S_ISBLK(st.st_mode)) {
        if (::ioctl(fd, BLKGETSIZE64, &size) != 0) {
            m_openError = errno;
            ::close(fd);
            return false;
        }
    } else {
        size = static_cast<uint64_t>(st.st_size);
    }
    m_fd = fd;
    m_isBlock = S_ISBLK(st.st_mode);
    m_size = size;
    m_openError = 0;
    return true;
}

void CRawDevice::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_isBlock = false;
    m_size = 0;
}

int64_t CRawDevice::ReadAt(void* buffer, size_t length, uint64_t offset) const {
    if (m_fd < 0) return -1;
    if (length > static_cast<size_t>(INT64_MAX) || offset > static_cast<uint64_t>(INT64_MAX) - length) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;  // end of the medium
        done += static_cast<size_t>(n);
        // Short before the medium's end: the kernel stopped at a sector it could not read. Asking
        // again for the rest would ask a failing device for that sector a second time at once.
        if (done < length && m_size != 0 && offset + done < m_size) return -1;
    }
    return static_cast<int64_t>(done);
}

bool CRawDevice::QueryGeometry(RawGeometry& geometry) const {
    geometry = RawGeometry{};
    if (m_fd < 0) return false;
    uint32_t heads = 255;
    uint32_t sectors = 63;
    bool synthesized = true;
    hd_geometry hd{};
    if (m_isBlock && ::ioctl(m_fd, HDIO_GETGEO, &hd) == 0 && hd.heads != 0 && hd.sectors != 0) {
        heads = hd.heads;
        sectors = hd.sectors;
        synthesized = false;
    }
    // The kernel's cylinder field is 16 bits wide; work it out from the size instead.
    geometry.cylinders = m_size / (uint64_t{heads} * sectors * 512);
    geometry.heads = heads;
    geometry.sectorsPerTrack = sectors;
    geometry.bytesPerSector = 512;
    geometry.synthesized = synthesized;
    return true;
}

}  // namespace quarra
