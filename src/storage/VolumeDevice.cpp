/*
 * Opens a floppy drive by letter as a raw device, mapping A and B to /dev/fd0 and /dev/fd1; the
 * two-argument constructor gives a letter any path. Open records EINVAL, ENODEV or the raw
 * device's own error in m_openError. Reads succeed only when every requested byte arrives.
 */
#include "storage/VolumeDevice.h"

#include "storage/DiskDev.h"

#include <cerrno>
#include <cstdint>
#include <utility>

namespace quarra {
namespace {

// Lower-case letters are folded so 'a' and 'A' match.
char UpperLetter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsLetter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string CVolumeDevice::FloppyPath(char letter) {
    switch (UpperLetter(letter)) {
        case 'A': return "/dev/fd0";
        case 'B': return "/dev/fd1";
        default: return {};
    }
}

CVolumeDevice::CVolumeDevice(char letter) : CVolumeDevice(letter, FloppyPath(letter)) {}

CVolumeDevice::CVolumeDevice(char letter, std::string path) : m_letter(letter), m_path(std::move(path)) { Open(); }

bool CVolumeDevice::Open() {
    // Drops any earlier handle, so Open can be called again.
    m_raw.Close();
    if (!IsLetter(UpperLetter(m_letter))) {
        m_openError = EINVAL;
        return false;
    }
    if (m_path.empty()) {
        m_openError = ENODEV;
        return false;
    }
    const bool opened = m_raw.Open(m_path);
    m_openError = m_raw.OpenError();
    return opened;
}

bool CVolumeDevice::Close() {
    m_raw.Close();
    return true;
}

bool CVolumeDevice::ReadSectors(void* buffer, uint64_t first, uint64_t count) {
    if (!m_raw.IsOpen()) return false;
    // Keeps the byte offset and length from overflowing.
    if (first > UINT64_MAX / SectorSize || count > UINT64_MAX / SectorSize) return false;
    const uint64_t wanted = count * SectorSize;
    return m_raw.ReadAt(buffer, wanted, first * SectorSize) == static_cast<int64_t>(wanted);
}

uint64_t CVolumeDevice::GetSectorCount() {
    RawGeometry geometry;
    if (!m_raw.IsOpen() || !m_raw.QueryGeometry(geometry)) return 0;
    // A floppy's geometry is its medium, whose size is known exactly.
    return m_raw.Size() / SectorSize;
}

// Any open device whose geometry query succeeds is reported as a floppy.
int CVolumeDevice::GetMediaType() const {
    RawGeometry geometry;
    if (!m_raw.IsOpen() || !m_raw.QueryGeometry(geometry)) return MediaTypeUnknown;
    return MediaTypeFloppy;
}

}  // namespace quarra
