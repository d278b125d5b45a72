/*
 * Implements the devices command in two modes. With no positional arguments it enumerates this
 * machine's disks, their partitions, and the floppy or dynamic volumes the enumeration reports.
 * With image paths it analyzes each image, prints its partitions numbered from 1, and then looks
 * for dynamic volumes held together by all the images that opened. Both modes share one row format
 * for partitions and one for dynamic volumes, and every size is a sector count times 512. An image
 * that cannot be opened is reported on stderr and makes the status 1, while the remaining images
 * are still listed.
 */
#include <cstdio>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/SourceOpener.h"
#include "scanflow/ScanSource.h"
#include "cli/Text.h"
#include "cli/TreeReport.h"
#include "storage/DeviceEnumerator.h"
#include "storage/DynamicVolumeList.h"

namespace quarra::cli {

namespace {

const char* const DevicesUsage =
    "usage: quarra devices [IMAGE...]\n"
    "\n"
    "Without arguments: the disks of this machine and their volumes. With disk-image files (or block\n"
    "devices): their partitions, numbered for 'quarra scan IMAGE:N', and the dynamic volumes they hold\n"
    "together, numbered for 'quarra scan IMAGE,IMAGE:dN'.\n";

// number is 1-based so it matches the IMAGE:N form that scan and recover take. Sizes assume
// 512-byte sectors, so 2048 sectors print as SizeText(1048576).
void PrintPartition(size_t number, const DiskPartition& p) {
    // The temporary mount-point string lives until the end of the full expression, so its c_str()
    // stays valid for the whole printf call.
    std::printf("  %-3zu %-6s start %-12llu %10s  %s%s\n", number, FileSystemName(p.fileSystemType),
                (unsigned long long)p.firstSector, SizeText(p.sectorCount * 512).c_str(),
                Printable(Utf8(p.label)).c_str(), p.mountPoint.empty() ? "" : ("  on " + p.mountPoint).c_str());
}

// Numbers the volumes d1, d2, ... in list order, which is the numbering the IMAGE,IMAGE:dN source
// form refers to. The member count is the number of extents.
void PrintDynamic(const std::vector<DynamicVolumeRecord>& volumes) {
    for (size_t i = 0; i < volumes.size(); ++i) {
        const DynamicVolumeRecord& v = volumes[i];
        std::printf("  d%-2zu %-6s %s %s  %zu members  %s\n", i + 1, FileSystemName(v.fileSystemType),
                    SizeText(v.sizeSectors * 512).c_str(), Printable(v.volumeName).c_str(), v.extents.size(),
                    Printable(Utf8(v.label)).c_str());
    }
}

// Volumes are enumerated after the disks, and dynamic volumes are appended last. dynamicOwner
// receives the devices AppendDynamicVolumes creates and is owned by this function until it
// returns.
int ListMachine() {
    DeviceList list;
    EnumerateDisks(list);
    std::vector<std::unique_ptr<IDynamicDevice>> dynamicOwner;
    EnumerateVolumes(list, MakeFileSystemDetector());
    DynamicVolumeOptions options;
    options.detector = MakeFileSystemDetector();
    AppendDynamicVolumes(list, dynamicOwner, options);
    if (list.disks.empty()) std::puts("No disks found.");
    for (const EnumeratedDisk& d : list.disks) {
        // A disk that cannot be opened still has the size the kernel states.
        const bool open = d.disk && d.disk->IsOpen();
        // Opened disk: its own sector count. Unopened disk: the sysfs count. "size ?" appears only
        // when the disk is unopened and sysfs reports 0 sectors; an opened disk with 0 sectors
        // still prints SizeText(0).
        const uint64_t sectors = open ? d.disk->GetSectorCount() : d.sysfsSectorCount;
        const std::string size = open || sectors != 0 ? SizeText(sectors * 512) : "size ?";
        std::printf("/dev/%-12s %10s  %-24s %s%s\n", d.name.c_str(), size.c_str(),
                    Printable(d.displayName).c_str(), BusTypeName(d.identity.busType).c_str(),
                    d.removable ? "  removable" : "");
        // A nonzero openError means the open failed; its explanation goes under the disk's line,
        // and the disk's partitions still follow.
        if (d.openError) std::printf("  %s\n", OpenErrorText("/dev/" + d.name, d.openError).c_str());
        for (size_t i = 0; i < d.partitions.size(); ++i) PrintPartition(i + 1, d.partitions[i]);
    }
    for (const VolumeRecord& v : list.volumes) {
        // Skips every volume that is neither a floppy nor of kind 1; those that remain print as
        // "floppy" when flagged so and as "dynamic" otherwise.
        if (v.kind != 1 && !v.floppy) continue;  // partitions were listed with their disks
        std::printf("%s volume: %-6s %s %s\n", v.floppy ? "floppy" : "dynamic", FileSystemName(v.fileSystemType),
                    Printable(Utf8(v.label)).c_str(), v.mountPoint.c_str());
    }
    return ExitOk;
}

}  // namespace

// --help writes the usage to stdout with status 0. A parse error writes only the usage, not the
// error text, to stderr with status 2.
int DevicesCommand(const std::vector<std::string>& args) {
    ParsedArguments parsed = ParseArguments(args, {"--help"}, {});
    if (parsed.Has("--help") || !parsed.error.empty()) {
        std::fputs(DevicesUsage, parsed.error.empty() ? stdout : stderr);
        return parsed.error.empty() ? ExitOk : ExitUsage;
    }
    if (parsed.positional.empty()) return ListMachine();
    int status = ExitOk;
    std::vector<AnalyzedDisk> disks;
    for (const std::string& path : parsed.positional) {
        AnalyzedDisk disk;
        int openError = 0;
        // A failed image sets status 1 and is skipped, so it is left out of the dynamic-volume
        // search. The other images are still listed.
        if (!AnalyzeDisk(path, disk, openError)) {
            std::fprintf(stderr, "quarra devices: %s\n", OpenErrorText(path, openError).c_str());
            status = ExitFailure;
            continue;
        }
        const uint64_t sectors = disk.disk->GetSectorCount();
        std::printf("%s  %s, %llu sectors\n", Printable(path).c_str(), SizeText(sectors * 512).c_str(),
                    (unsigned long long)sectors);
        for (size_t i = 0; i < disk.partitions.size(); ++i) PrintPartition(i + 1, disk.partitions[i]);
        // Only images that opened are kept, moved in after their partitions are printed.
        disks.push_back(std::move(disk));
    }
    // Searches all opened images together, so volumes spread over several of them are found. The
    // section is printed only when at least one volume turns up.
    const std::vector<DynamicVolumeRecord> dynamic = FindDynamicVolumes(disks);
    if (!dynamic.empty()) {
        std::puts("Dynamic volumes:");
        PrintDynamic(dynamic);
    }
    return status;
}

}  // namespace quarra::cli
