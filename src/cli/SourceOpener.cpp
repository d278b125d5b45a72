#include "cli/SourceOpener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarra::cli {

std::string OpenErrorText(const std::string& path, int error) {
    switch (error) {
        case ENOENT: return "no such file or device: " + path;
        case EACCES: {
            // Root passes every permission bit: what still refuses it is a security policy.
            if (::geteuid() == 0)
                return "permission denied reading " + path +
                       ": a security policy (SELinux or AppArmor) refuses it, to root too";
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                return "permission denied reading " + path +
                       ": its permissions do not let you read it; run as root or ask its owner";
            return "permission denied reading " + path +
                   ": run as root, or join the 'disk' group (sudo usermod -aG disk $USER) and log in again";
        }
        case EPERM:
            // Not a matter of permission bits: being root or in a group does not help.
            return "operation not permitted opening " + path +
                   ": the system refuses it (a security module such as SELinux or AppArmor, or a locked device)";
        case EISDIR: return path + " is a folder: give a disk, a partition or a disk-image file";
        case ENOTBLK: return path + " is neither a block device nor a file";
        default: return "cannot open " + path + ": " + std::strerror(error);
    }
}

}  // namespace quarra::cli
