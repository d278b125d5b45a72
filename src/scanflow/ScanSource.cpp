/*
 * Turns a source argument into an opened ScanSource. A plain path, or any path that exists as
 * given, is opened as a whole disk together with its partition records. "PATH:N" opens one disk
 * and picks its Nth partition as the volume. "PATH,PATH:dN" opens every listed disk and picks the
 * Nth dynamic volume found across them. Failures to open fill SourceError's errno and path;
 * numbers out of range and empty sources fill its text.
 */
#include "scanflow/ScanSource.h"

#include <sys/stat.h>

#include <algorithm>

namespace quarra {

namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// "PATH:N" or "PATH,PATH:dN": splits off the volume; false when there is no such suffix.
bool SplitVolume(const std::string& argument, std::string& disks, bool& dynamic, size_t& number) {
    // The last colon splits, so "img:a:3" gives disks "img:a" and number 3.
    const size_t colon = argument.rfind(':');
    if (colon == std::string::npos || colon + 1 >= argument.size()) return false;
    std::string suffix = argument.substr(colon + 1);
    // A leading 'd' marks a dynamic volume: "d2" gives dynamic true and number 2.
    dynamic = suffix[0] == 'd';
    if (dynamic) suffix.erase(0, 1);
    // Up to 18 digits fit in 64 bits; a number past the table is told as such, not as a missing file.
    if (suffix.empty() || suffix.size() > 18 || suffix.find_first_not_of("0123456789") != std::string::npos) return false;
    number = std::stoull(suffix);
    disks = argument.substr(0, colon);
    return true;
}

// Empty pieces are dropped, so "a,,b," gives "a" and "b". The loop runs while pos is at most size,
// so the last piece is taken too.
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

// Path and disk are appended together, so paths[i] names disks[i].
bool OpenDisk(const std::string& path, ScanSource& out, SourceError& error) {
    AnalyzedDisk disk;
    int openError = 0;
    if (!AnalyzeDisk(path, disk, openError)) {
        error.openError = openError;
        error.path = path;
        return false;
    }
    out.paths.push_back(path);
    out.disks.push_back(std::move(disk));
    return true;
}

}  // namespace

// A chosen volume is a single entry at sector 0 of its own device. Otherwise it lists each
// partition of each disk with its first sector.
std::vector<SourceVolume> ScanSource::Volumes() const {
    std::vector<SourceVolume> out;
    if (volume) {
        out.push_back({device, volume->fileSystemType, 0});
        return out;
    }
    for (const AnalyzedDisk& disk : disks)
        for (const DiskPartition& p : disk.partitions) out.push_back({p.device.get(), p.fileSystemType, p.firstSector});
    return out;
}

// Each disk's mapped device is handed to the enumerator together with a file-system detector.
std::vector<DynamicVolumeRecord> FindDynamicVolumes(std::vector<AnalyzedDisk>& disks) {
    std::vector<IStorageDev*> devices;
    for (auto& d : disks) devices.push_back(d.mapped.get());
    DynamicVolumeOptions options;
    options.detector = MakeFileSystemDetector();
    return EnumerateDynamicVolumes(devices, options);
}

bool OpenScanSource(const std::string& argument, ScanSource& out, SourceError& error) {
    std::string diskList;
    bool dynamic = false;
    size_t number = 0;
    // Existence is checked first, so a real file whose name ends in ":N" is opened whole instead
    // of being split.
    if (Exists(argument) || !SplitVolume(argument, diskList, dynamic, number)) {
        if (!OpenDisk(argument, out, error)) return false;
        AnalyzedDisk& disk = out.disks.back();
        out.device = disk.mapped.get();
        out.records = ToPartitionRecords(disk.partitions);
    } else if (!dynamic) {
        if (!OpenDisk(diskList, out, error)) return false;
        AnalyzedDisk& disk = out.disks.back();
        // Partition numbers count from 1; 0 or a number past the count fails with text giving how
        // many there are.
        if (number == 0 || number > disk.partitions.size()) {
            error.text = diskList + " has no partition " + std::to_string(number) + " (it has " +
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
            error.text = "the disks given hold no dynamic volume " + std::to_string(number) + " (they hold " +
                         std::to_string(out.dynamicVolumes.size()) + ")";
            return false;
        }
        DynamicVolumeRecord& volume = out.dynamicVolumes[number - 1];
        out.device = volume.device.get();
        out.volume = VolumeSelection{volume.fileSystemType};
    }
    // This check applies on all three paths, after the device has been chosen.
    if (out.device == nullptr || out.device->GetSectorCount() == 0) {
        error.text = argument + " is empty: there is nothing to scan";
        return false;
    }
    return true;
}

}  // namespace quarra
