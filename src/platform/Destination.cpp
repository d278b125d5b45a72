#include "platform/Destination.h"

#include "platform/Sysfs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace quarra {

namespace {

// Nested loop images deeper than this are not followed (and a loop cannot hold itself).
constexpr int MaxLoopDepth = 8;

bool ParseDeviceNumber(const std::string& text, dev_t& device) {
    unsigned maj = 0, min = 0;
    char colon = 0, rest = 0;
    if (std::sscanf(text.c_str(), "%u%c%u%c", &maj, &colon, &min, &rest) != 3 || colon != ':') return false;
    device = makedev(maj, min);
    return true;
}

// The whole disk a block device belongs to (itself when it is a whole disk).
dev_t WholeDiskOf(dev_t device, const std::string& sysfsRoot) {
    const std::string base =
        sysfsRoot + "/dev/block/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
    if (!PathExists(base + "/partition")) return device;
    dev_t whole = device;
    return ParseDeviceNumber(ReadSysfsAttribute(base + "/../dev"), whole) ? whole : device;
}

// The backing files of the loop devices (or their partitions) that carry the file system device.
std::vector<std::string> LoopImagesCarrying(dev_t device, const std::string& sysfsRoot) {
    std::vector<std::string> images;
    const std::string block = sysfsRoot + "/block/";
    for (const std::string& disk : ListDirectory(block)) {
        std::string image = ReadSysfsAttribute(block + disk + "/loop/backing_file");
        if (image.empty()) continue;
        bool carries = false;
        dev_t number = 0;
        if (ParseDeviceNumber(ReadSysfsAttribute(block + disk + "/dev"), number)) carries = number == device;
        for (const std::string& part : ListDirectory(block + disk)) {
            if (carries) break;
            if (part.rfind(disk, 0) == 0 && ParseDeviceNumber(ReadSysfsAttribute(block + disk + "/" + part + "/dev"), number))
                carries = number == device;
        }
        if (carries) images.push_back(std::move(image));
    }
    return images;
}

bool OnSource(const struct stat& where, const struct stat& source, const std::string& sourcePath,
              const std::string& sysfsRoot, int depth) {
    if (S_ISBLK(source.st_mode) &&
        (where.st_dev == source.st_rdev || WholeDiskOf(where.st_dev, sysfsRoot) == WholeDiskOf(source.st_rdev, sysfsRoot)))
        return true;
    if (S_ISREG(source.st_mode) && where.st_dev == source.st_dev && where.st_ino == source.st_ino) return true;
    if (depth >= MaxLoopDepth) return false;
    // Writing into a mounted image changes the image, so the image's own place decides.
    for (std::string image : LoopImagesCarrying(where.st_dev, sysfsRoot)) {
        struct stat backing {};
        if (stat(image.c_str(), &backing) == 0) {
            if (OnSource(backing, source, sourcePath, sysfsRoot, depth + 1)) return true;
            continue;
        }
        // Not reachable from here (deleted, or another mount namespace): only the name is left.
        const std::string deleted = " (deleted)";
        if (image.size() > deleted.size() && image.compare(image.size() - deleted.size(), deleted.size(), deleted) == 0)
            image.resize(image.size() - deleted.size());
        if (!sourcePath.empty() && image == sourcePath) return true;
    }
    return false;
}

}  // namespace

int CreateFolderPath(const std::string& path, std::vector<std::string>* created) {
    if (path.empty()) return ENOENT;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty() || partial == "/") continue;
        if (mkdir(partial.c_str(), 0755) == 0) {
            if (created) created->push_back(partial);
        } else if (errno != EEXIST) {
            return errno;
        }
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

void RemoveCreatedFolders(const std::vector<std::string>& created) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) rmdir(it->c_str());
}

std::string FileInTheWay(const std::string& destination) {
    std::filesystem::path probe = std::filesystem::absolute(destination.empty() ? "." : destination);
    struct stat st {};
    while (stat(probe.c_str(), &st) != 0) {
        // Anything but a missing part is left to the attempt to create the folder to report.
        if (errno != ENOENT && errno != ENOTDIR) return {};
        if (!probe.has_relative_path()) return {};
        probe = probe.parent_path();
    }
    return S_ISDIR(st.st_mode) ? std::string() : probe.string();
}

bool IsDestinationOnSource(const std::string& destination, const std::string& source, const std::string& sysfsRoot) {
    struct stat src {};
    if (stat(source.c_str(), &src) != 0) return false;
    // The destination may not exist yet: its nearest existing ancestor tells where it will be.
    std::filesystem::path probe = std::filesystem::absolute(destination.empty() ? "." : destination);
    struct stat dst {};
    while (stat(probe.c_str(), &dst) != 0) {
        if (!probe.has_relative_path()) return false;
        probe = probe.parent_path();
    }
    return OnSource(dst, src, ResolvePath(source), sysfsRoot, 0);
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

bool NeedsWindowsNames(int folderFd) {
    struct statfs fs {};
    if (::fstatfs(folderFd, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case 0x4d44:      // vfat, msdos
        case 0x2011BAB0:  // exfat
        case 0x5346544e:  // ntfs, ntfs3
        case 0xFF534D42:  // cifs
        case 0xFE534D42:  // smb2
        case 0x517B:      // smb
            return true;
        default: break;
        }
    }
    // A FUSE file system does not say what it is: ask it for a name only Linux allows.
    for (unsigned n = 0; n < 100; ++n) {
        const std::string probe = ".quarra-names-" + std::to_string(::getpid()) + "-" + std::to_string(n) + "-a:b?";
        const int fd = ::openat(folderFd, probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            ::unlinkat(folderFd, probe.c_str(), 0);
            return false;
        }
        if (errno != EEXIST) return errno == EINVAL || errno == ENOENT || errno == EILSEQ || errno == EPERM;
    }
    return false;
}

}  // namespace quarra
