#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace quarra {

// Cylinder/head/sector view of a device. Linux answers HDIO_GETGEO only for some
// devices; for the rest (and for image files) a 255 x 63 geometry is synthesized.
struct RawGeometry {
    uint64_t cylinders = 0;
    uint32_t heads = 0;
    uint32_t sectorsPerTrack = 0;
    uint32_t bytesPerSector = 0;
    bool synthesized = false;
};

// A block device or an image file opened read-only. The only code that opens,
// reads or queries a source medium: nothing here can ever write to it.
class CRawDevice {
public:
    CRawDevice() = default;
    ~CRawDevice();
    CRawDevice(const CRawDevice&) = delete;
    CRawDevice& operator=(const CRawDevice&) = delete;

    // Opens a regular file or a block device. Anything else (a directory, a FIFO, a
    // terminal) is refused without blocking: EISDIR or ENOTBLK.
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // errno of the last failed Open (ENOENT, EACCES, ...); 0 while open.
    int OpenError() const { return m_openError; }
    bool IsBlockDevice() const { return m_isBlock; }
    // Size in bytes found at open time.
    uint64_t Size() const { return m_size; }

    // Reads up to length bytes at offset, going on after short reads and EINTR
    // until the length is done or the medium ends. Returns the bytes read, or -1 on
    // an I/O error.
    int64_t ReadAt(void* buffer, size_t length, uint64_t offset) const;

    bool QueryGeometry(RawGeometry& geometry) const;

private:
    int m_fd = -1;
    int m_openError = 0;
    bool m_isBlock = false;
    uint64_t m_size = 0;
};

}  // namespace quarra
