#include "platform/Destination.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace quarra {

namespace {

// The whole disk a block device belongs to (itself when it is a whole disk).
dev_t WholeDiskOf(dev_t device) {
    const std::string base = "/sys/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (access((base + "/partition").c_str(), F_OK) != 0) return device;
    std::ifstream in(base + "/../dev");
    unsigned maj = 0, min = 0;
    char colon = 0;
    if (in >> maj >> colon >> min && colon == ':') return makedev(maj, min);
    return device;
}

}  // namespace

int CreateFolderPath(const std::string& path) {
    if (path.empty()) return ENOENT;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty() || partial == "/") continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

bool IsDestinationOnSource(const std::string& destination, const std::string& source) {
    struct stat src {};
    if (stat(source.c_str(), &src) != 0) return false;
    // The destination may not exist yet: its nearest existing ancestor tells where it will be.
    std::filesystem::path probe = std::filesystem::absolute(destination.empty() ? "." : destination);
    struct stat dst {};
    while (stat(probe.c_str(), &dst) != 0) {
        if (!probe.has_relative_path()) return false;
        probe = probe.parent_path();
    }
    if (S_ISBLK(src.st_mode)) return WholeDiskOf(dst.st_dev) == WholeDiskOf(src.st_rdev) || dst.st_dev == src.st_rdev;
    if (S_ISREG(src.st_mode)) return dst.st_dev == src.st_dev && dst.st_ino == src.st_ino;
    return false;
}

uint64_t FreeBytesAt(const std::string& folder) {
    struct statvfs vfs {};
    if (statvfs(folder.c_str(), &vfs) != 0) return UINT64_MAX;
    return uint64_t(vfs.f_bavail) * uint64_t(vfs.f_frsize);
}

int ProbeWritable(const std::string& folder) {
    std::string name = folder + "/.quarra-probe-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0) return errno;
    int error = 0;
    if (write(fd, "probe", 5) != 5) error = errno ? errno : EIO;
    close(fd);
    unlink(buffer.data());
    return error;
}

}  // namespace quarra
