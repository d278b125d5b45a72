#include "cli/SourceOpener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quarra::cli {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// "PATH:N" or "PATH,PATH:dN": splits off the volume; false when there is no such suffix.
bool SplitVolume(const std::string& argument, std::string& disks, bool& dynamic, size_t& number) {
    const size_t colon = argument.rfind(':');
    if (colon == std::string::npos || colon + 1 >= argument.size()) return false;
    std::string suffix = argument.substr(colon + 1);
    dynamic = suffix[0] == 'd';
    if (dynamic) suffix.erase(0, 1);
    if (suffix.empty() || suffix.size() > 6 || suffix.find_first_not_of("0123456789") != std::string::npos) return false;
    number = std::stoul(suffix);
    disks = argument.substr(0, colon);
    return true;
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        if (comma > pos) out.push_back(list.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return out;
}

bool OpenDisk(const std::string& path, Source& out, std::string& error) {
    AnalyzedDisk disk;
    int openError = 0;
    if (!AnalyzeDisk(path, disk, openError)) {
        error = OpenErrorText(path, openError);
        return false;
    }
    out.paths.push_back(path);
    out.disks.push_back(std::move(disk));
    return true;
}

}  // namespace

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

std::vector<DynamicVolumeRecord> FindDynamicVolumes(std::vector<AnalyzedDisk>& disks) {
    std::vector<IStorageDev*> devices;
    for (auto& d : disks) devices.push_back(d.disk.get());
    DynamicVolumeOptions options;
    options.detector = MakeFileSystemDetector();
    return EnumerateDynamicVolumes(devices, options);
}

bool OpenSource(const std::string& argument, Source& out, std::string& error) {
    std::string diskList;
    bool dynamic = false;
    size_t number = 0;
    if (Exists(argument) || !SplitVolume(argument, diskList, dynamic, number)) {
        if (!OpenDisk(argument, out, error)) return false;
        AnalyzedDisk& disk = out.disks.back();
        out.device = disk.disk.get();
        out.records = ToPartitionRecords(disk.partitions);
    } else if (!dynamic) {
        if (!OpenDisk(diskList, out, error)) return false;
        AnalyzedDisk& disk = out.disks.back();
        if (number == 0 || number > disk.partitions.size()) {
            error = diskList + " has no partition " + std::to_string(number) + " (it has " +
                    std::to_string(disk.partitions.size()) + "; 'quarra devices " + diskList + "' lists them)";
            return false;
        }
        DiskPartition& partition = disk.partitions[number - 1];
        out.device = partition.device.get();
        out.volume = VolumeSelection{partition.fileSystemType};
    } else {
        for (const std::string& path : SplitList(diskList))
            if (!OpenDisk(path, out, error)) return false;
        out.dynamicVolumes = FindDynamicVolumes(out.disks);
        if (number == 0 || number > out.dynamicVolumes.size()) {
            error = "the disks given hold no dynamic volume " + std::to_string(number) + " (they hold " +
                    std::to_string(out.dynamicVolumes.size()) + ")";
            return false;
        }
        DynamicVolumeRecord& volume = out.dynamicVolumes[number - 1];
        out.device = volume.device.get();
        out.volume = VolumeSelection{volume.fileSystemType};
    }
    if (out.device == nullptr || out.device->GetSectorCount() == 0) {
        error = argument + " is empty: there is nothing to scan";
        return false;
    }
    return true;
}

}  // namespace quarra::cli
