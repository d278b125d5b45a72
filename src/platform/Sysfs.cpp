/*
 * Thin wrappers over POSIX calls for reading the kernel's device tree: one bounded attribute read,
 * a sorted folder listing, link resolution and an existence check, each answering empty or false
 * instead of an error.
 */
#include "platform/Sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

namespace quarra {

std::string ReadSysfsAttribute(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    char buffer[4096];
    ssize_t got;
    do {
        // One read, retried only on EINTR, so longer content is cut at 4096 bytes.
        got = read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) return {};
    std::string text(buffer, size_t(got));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

std::vector<std::string> ListDirectory(const std::string& path) {
    std::vector<std::string> names;
    // The deleter closes the folder on every return.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
    if (!dir) return names;
    while (const dirent* e = readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string ResolvePath(const std::string& path) {
    char resolved[PATH_MAX];
    // realpath fails for a missing path, giving an empty string.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

bool PathExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

}  // namespace quarra
