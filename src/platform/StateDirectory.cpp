/*
 * Finds and prepares per-user folders: the state folder under XDG_STATE_HOME or the home
 * directory, and the runtime folder under XDG_RUNTIME_DIR or /tmp, each made or checked for
 * owner-only access. It also wraps a few POSIX calls: listing regular files, unlinking, writing
 * every byte despite short writes, and CPrivateFile, whose Create and CreateNew share one Open
 * that adds O_TRUNC or O_EXCL.
 */
#include "platform/StateDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quarra {
namespace {

// Null counts as not absolute, so an unset variable and a relative value both fall through to the
// next source.
bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string HomeDirectory() {
    // HOME is used only when absolute; otherwise the password entry of the real user id; empty
    // when neither gives an absolute path.
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && IsAbsolute(entry->pw_dir))
        return entry->pw_dir;
    return {};
}

// Makes every missing folder along an absolute path, each with mode 0700.
bool MakeFolders(const std::string& path) {
    // The search starts at index 1 so the leading slash yields no empty prefix: for "/a/b" it
    // makes "/a", then, with slash at npos, substr gives the whole "/a/b" and the loop ends.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
    }
    struct stat st {};
    // EEXIST also comes from a file of that name, so the final stat checks that the path is a
    // folder.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Logs name what was recovered: a folder of this user is closed to everyone else.
void ClosePrivateFolder(const std::string& path) {
    struct stat st {};
    // lstat means a link is never changed; a folder of another user or one already closed to
    // others is left alone, and chmod failures are ignored.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) != 0)
        ::chmod(path.c_str(), 0700);
}

bool IsPrivateFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 0077) == 0;
}

}  // namespace

std::string StateDirectory() {
    std::string base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); IsAbsolute(state)) {
        base = state;
    } else {
        const std::string home = HomeDirectory();
        if (home.empty()) return {};
        base = home + "/.local/state";
    }
    const std::string folder = base + "/quarra";
    // ClosePrivateFolder does not affect the result: a folder it cannot close is still returned.
    if (!MakeFolders(folder)) return {};
    ClosePrivateFolder(folder);
    return folder;
}

std::vector<std::string> ListRegularFiles(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        struct stat st {};
        // The descriptor-relative stat does not follow links, so links drop out, and "." and ".."
        // drop out as folders.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

long ProcessId() { return static_cast<long>(::getpid()); }

bool WriteAllTo(int fd, const void* data, size_t length) {
    if (fd < 0) return false;
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // A short write advances the pointer and writes the rest; EINTR retries; a length of 0
        // returns true at once.
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

std::string RuntimeDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); IsAbsolute(runtime)) {
        struct stat st {};
        // The runtime folder must be a folder of this user; its mode is not checked here.
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return runtime;
    }
    // For uid 1000 this is "/tmp/quarra-1000"; an existing one is kept only if IsPrivateFolder
    // accepts it.
    const std::string folder = "/tmp/quarra-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateFolder(folder) ? folder : std::string();
}

std::string PerUserName(std::string_view base) { return std::string(base) + "-" + std::to_string(::getuid()); }

CPrivateFile::~CPrivateFile() { Close(); }

int CPrivateFile::Create(const std::string& path) { return Open(path, O_TRUNC); }

int CPrivateFile::CreateNew(const std::string& path) { return Open(path, O_EXCL); }

int CPrivateFile::Open(const std::string& path, int flags) {
    // Closing first means a failed open leaves the object closed rather than holding the old
    // descriptor.
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | flags, 0600);
    if (fd < 0) return errno;
    // A file that existed keeps its old mode unless told otherwise.
    if (::fchmod(fd, 0600) != 0) {
        // errno is saved before close can overwrite it.
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_fd = fd;
    return 0;
}

bool CPrivateFile::Write(const void* data, size_t length) { return WriteAllTo(m_fd, data, length); }

void CPrivateFile::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace quarra
