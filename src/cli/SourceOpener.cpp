#include "cli/SourceOpener.h"

#include <cerrno>
#include <cstring>

namespace quarra::cli {

bool OpenSource(const std::string& argument, Source& out, std::string& error) {
    out.path = argument;
    out.disk = std::make_unique<CDiskDev>(argument);
    if (!out.disk->IsOpen()) {
        const int e = out.disk->GetOpenError();
        switch (e) {
            case ENOENT: error = "no such file or device: " + argument; break;
            case EACCES:
            case EPERM:
                error = "permission denied reading " + argument +
                        ": run as root, or join the 'disk' group (sudo usermod -aG disk $USER) and log in again";
                break;
            case EISDIR: error = argument + " is a folder: give a disk, a partition or a disk-image file"; break;
            case ENOTBLK: error = argument + " is neither a block device nor a file"; break;
            default: error = "cannot open " + argument + ": " + std::strerror(e); break;
        }
        return false;
    }
    if (out.disk->GetSectorCount() == 0) {
        error = argument + " is empty: there is nothing to scan";
        return false;
    }
    out.device = out.disk.get();
    return true;
}

}  // namespace quarra::cli
