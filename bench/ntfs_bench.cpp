// The NTFS reader on a volume of many small files: the full scan with the NTFS controller alone against
// raw sequential reads of the same image, then the time and memory of building the volume's tree, from
// its boot sector (an intact volume) and from what the full scan remembered.
//
//   ntfs_bench [FILES] [ROUNDS]
//
// Makes a private folder /tmp/quarra-ntfs-bench-XXXXXX holding an image of random bytes of at least
// 1 GiB, formatted by `mkntfs -F -Q -T`, mounted with ntfs-3g (FUSE) and filled with FILES files
// (default 200,000) in folders of 500: most of a few hundred bytes, resident in their file records,
// every 25th one of 8 to 64 KiB in clusters. Creation stops after six minutes, whatever FILES asks.
// The image is unmounted, then read once so that it sits in the page cache. Everything is removed at
// the end. Without mkntfs, ntfs-3g, fusermount or /dev/fuse it says so and does nothing.
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "model/FileSystemNode.h"
#include "model/FileSystemType.h"
#include "ntfs/NTFSDirectoryTree.h"
#include "ntfs/NTFSSearchController.h"
#include "platform/RawDevice.h"
#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "scan/IntelligentSearchController.h"
#include "scanflow/ScanFlow.h"
#include "storage/DiskDev.h"
#include "BenchSupport.h"

namespace {

using namespace quarra;
namespace fs = std::filesystem;
using namespace quarra::bench;

constexpr size_t ReadBytes = CIntelligentSearchController::ChunkSectors * SectorSize;
constexpr uint32_t FilesPerFolder = 500;
constexpr uint32_t BigEvery = 25;
constexpr double CreateBudgetSeconds = 360;

// User and system CPU seconds of the whole process (all its threads) so far.
void CpuSeconds(double& user, double& system) {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    user = static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6;
    system = static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

bool HaveTool(const char* name) {
    const std::string probe = std::string("command -v ") + name + " > /dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// ntfs-3g in the foreground as our child, so that its exit after the unmount says the image is complete.
struct Mount {
    fs::path point;
    pid_t pid = -1;

    bool Start(const fs::path& image, const fs::path& where) {
        point = where;
        pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            ::execlp("ntfs-3g", "ntfs-3g", "-o", "no_detach", image.c_str(), where.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        struct stat parent {}, self {};
        if (::stat(where.parent_path().c_str(), &parent) != 0) return false;
        for (int i = 0; i < 200; ++i) {  // up to 10 s for the mount to appear
            if (::stat(where.c_str(), &self) == 0 && self.st_dev != parent.st_dev) return true;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool Stop() {
        if (pid < 0) return true;
        const std::string command = "fusermount -u '" + point.string() + "'";
        const bool unmounted = std::system(command.c_str()) == 0;
        if (!unmounted) ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return unmounted && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    ~Mount() { Stop(); }
};

// Writes up to `files` files below root within the time budget; returns how many, and the bytes in `bytes`.
uint32_t MakeFiles(const fs::path& root, uint32_t files, uint64_t& bytes) {
    std::mt19937_64 random(20261213);
    std::vector<uint64_t> words(64 * 1024 / 8);
    const auto start = Clock::now();
    std::string folder;
    bytes = 0;
    uint32_t made = 0;
    for (; made < files; ++made) {
        if (made % FilesPerFolder == 0) {
            if (Seconds(start) > CreateBudgetSeconds) break;
            char name[32];
            std::snprintf(name, sizeof name, "/DCIM%03u", made / FilesPerFolder);
            folder = root.string() + name;
            if (::mkdir(folder.c_str(), 0755) != 0) return 0;
        }
        char name[64];
        if (made % 2 == 0)
            std::snprintf(name, sizeof name, "/DSC%05u.JPG", made % 100000);
        else
            std::snprintf(name, sizeof name, "/%06u_IMG_20261213_holiday.jpg", made);
        const size_t size = made % BigEvery == 0 ? 8 * 1024 + random() % (56 * 1024) : 100 + random() % 500;
        for (size_t i = 0; i < (size + 7) / 8; ++i) words[i] = random();
        const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return 0;
        const bool written = ::write(fd, words.data(), size) == static_cast<ssize_t>(size);
        if (::close(fd) != 0 || !written) return 0;
        bytes += size;
    }
    return made;
}

// Scans the whole device with the NTFS controller, then builds the tree of its best candidate at sector 0
// from what the scan remembered. The first round measures the memory of both.
// cpuUser and cpuSystem gather the CPU time of the scan (reading ahead and the controller).
bool Scan(CDiskDev& device, double& seconds, TreeFigures& tree, size_t& candidates, double& cpuUser,
          double& cpuSystem) {
    const bool first = tree.times.empty();
    const long base = first ? StartMemoryWindow() : 0;
    CFoundFileSet found;
    CNTFSSearchController ntfs;
    ntfs.SetFoundFileSet(&found);
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&ntfs);
    double user0 = 0, system0 = 0, user1 = 0, system1 = 0;
    CpuSeconds(user0, system0);
    const auto start = Clock::now();
    if (!scan.Run(nullptr)) return false;
    seconds = Seconds(start);
    CpuSeconds(user1, system1);
    cpuUser += user1 - user0;
    cpuSystem += system1 - system0;

    std::vector<std::unique_ptr<CSearchedPartitionInfo>> partitions;
    ntfs.CollectFoundPartitions(partitions);
    candidates = partitions.size();
    CSearchedPartitionInfo* best = nullptr;
    for (auto& c : partitions) {
        if (c->PartitionStartSector == 0 && c->FileSystemType == FsTypeNtfs && (!best || c->Score > best->Score))
            best = c.get();
    }
    if (!best) return false;
    const auto built = Clock::now();
    CFileSystemNode* root = ntfs.BuildDirectoryTree(best, &device, 0, nullptr);
    tree.times.push_back(Seconds(built));
    if (!root) return false;
    if (first) {
        tree.peakKiB = StatusKiB("VmHWM") - base;
        tree.keptKiB = StatusKiB("VmRSS") - base;
        tree.files = FileCount(root);
    }
    DeleteSubtree(root);
    return true;
}

// The full scan as the program runs it by default: FAT, NTFS and RAW controllers, the RAW one carving
// pictures and multimedia (the photo mode), then the ranking of what they found.
bool ScanAll(CDiskDev& device, double& seconds) {
    SearchSettings& settings = GetSearchSettings();
    settings.RawTypeSelection.clear();
    GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, settings.RawTypeSelection);
    GetFileTypeTable().AppendGroupTypes(FileGroupMultimedia, settings.RawTypeSelection);
    ControllerList controllers;
    BuildControllerList(controllers, GetSearchSettings());
    CFoundFileSet found;
    for (auto& c : controllers) c->SetFoundFileSet(&found);
    FoundPartitionList partitions;
    const auto start = Clock::now();
    RunFullScan(controllers, &device, partitions, nullptr);
    seconds = Seconds(start);
    return !partitions.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t files = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 200000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (files == 0) {
        std::fprintf(stderr, "usage: ntfs_bench [FILES] [ROUNDS]\n");
        return 1;
    }
    for (const char* tool : {"mkntfs", "ntfs-3g", "fusermount"}) {
        if (!HaveTool(tool)) {
            std::printf("ntfs_bench skipped: %s not found (needs mkntfs, ntfs-3g and FUSE)\n", tool);
            return 0;
        }
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        std::printf("ntfs_bench skipped: /dev/fuse is not usable here\n");
        return 0;
    }
    TempFolder temp("quarra-ntfs-bench");
    if (temp.path.empty()) return 1;
    fs::path image = temp.path / "ntfs.img";
    const fs::path point = temp.path / "mnt";
    // Building the volume takes minutes; a kept image makes repeated measurements cheap.
    const char* kept = std::getenv("QUARRA_NTFS_BENCH_IMAGE");
    const bool reuse = kept && *kept && fs::exists(kept);
    if (kept && *kept) image = kept;

    // A file record each, the bigger files in clusters, and room to spare; at least 1 GiB.
    const uint64_t bigBytes = uint64_t{files / BigEvery + 1} * 40 * 1024;
    const uint64_t imageBytes =
        std::max<uint64_t>(uint64_t{1} << 30, (uint64_t{files} * 1024 + bigBytes) * 13 / 10 + (uint64_t{64} << 20));
    auto start = Clock::now();
    uint32_t made = 0;
    uint64_t dataBytes = 0;
    double fillSeconds = 0, formatSeconds = 0, createSeconds = 0, unmountSeconds = 0;
    if (!reuse) {
        // Old random bytes in the free clusters, as on a used disk, and no holes that read faster than data.
        if (!FillImage(image, imageBytes / SectorSize * SectorSize)) {
            std::fprintf(stderr, "cannot write %s\n", image.c_str());
            return 1;
        }
        fillSeconds = Seconds(start);
        start = Clock::now();
        const std::string format = "mkntfs -F -Q -T -q -L QUARRABENCH '" + image.string() + "' > /dev/null 2>&1";
        if (std::system(format.c_str()) != 0) {
            std::fprintf(stderr, "mkntfs failed\n");
            return 1;
        }
        formatSeconds = Seconds(start);
        {
            std::error_code error;
            fs::create_directory(point, error);
            Mount mount;
            if (!mount.Start(image, point)) {
                std::printf("ntfs_bench skipped: ntfs-3g could not mount the image over FUSE\n");
                return 0;
            }
            start = Clock::now();
            made = MakeFiles(point, files, dataBytes);
            createSeconds = Seconds(start);
            start = Clock::now();
            const bool stopped = mount.Stop();
            unmountSeconds = Seconds(start);
            if (made == 0 || !stopped) {
                std::fprintf(stderr, "filling the volume through ntfs-3g failed\n");
                return 1;
            }
        }
    }

    CRawDevice raw;
    if (!raw.Open(image.string())) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    std::vector<uint8_t> buffer(ReadBytes);
    ReadSequentially(raw, buffer);  // warm the page cache
    CDiskDev device(image.string());
    const uint64_t lastSector = device.GetSectorCount() - 1;

    // The intact volume first, on a heap the scans have not grown yet.
    TreeFigures intact;
    for (int round = 0; round < rounds; ++round) {
        const bool first = intact.times.empty();
        const long base = first ? StartMemoryWindow() : 0;
        start = Clock::now();
        CFileSystemNode* root = BuildExistingVolumeTree(0, lastSector, &device, nullptr);
        intact.times.push_back(Seconds(start));
        if (!root) {
            std::fprintf(stderr, "the intact volume's tree was not built\n");
            return 1;
        }
        if (first) {
            intact.peakKiB = StatusKiB("VmHWM") - base;
            intact.keptKiB = StatusKiB("VmRSS") - base;
            intact.files = FileCount(root);
        }
        DeleteSubtree(root);
    }

    std::vector<double> rawTimes, idleTimes, ntfsTimes, allTimes;
    TreeFigures scanned;
    size_t candidates = 0;
    double cpuUser = 0, cpuSystem = 0;
    for (int round = 0; round < rounds; ++round) {
        start = Clock::now();
        if (ReadSequentially(raw, buffer) != raw.Size()) {
            std::fprintf(stderr, "short read of %s\n", image.c_str());
            return 1;
        }
        rawTimes.push_back(Seconds(start));
        double seconds = 0;
        if (!IdleScan(device, seconds)) {
            std::fprintf(stderr, "scan could not start\n");
            return 1;
        }
        idleTimes.push_back(seconds);
        if (!Scan(device, seconds, scanned, candidates, cpuUser, cpuSystem)) {
            std::fprintf(stderr, "NTFS scan or its tree failed\n");
            return 1;
        }
        ntfsTimes.push_back(seconds);
        if (!ScanAll(device, seconds)) {
            std::fprintf(stderr, "the full scan with every controller found nothing\n");
            return 1;
        }
        allTimes.push_back(seconds);
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double mb = static_cast<double>(raw.Size()) / 1e6;
    if (!reuse) std::printf("image            %.0f MB NTFS, %u of %u files in folders of %u (every %uth 8-64 KiB, %.0f MB of data), %d rounds\n",
                mb, made, files, FilesPerFolder, BigEvery, static_cast<double>(dataBytes) / 1e6, rounds);
    if (reuse) std::printf("image            %s, kept from an earlier run\n", image.c_str());
    else std::printf("image build      random fill %.1f s, mkntfs %.1f s, files through ntfs-3g %.1f s (%.0f files/s), unmount %.1f s\n",
                fillSeconds, formatSeconds, createSeconds, made / createSeconds, unmountSeconds);
    std::printf("                 best MB/s   median MB/s   of raw (best, median)\n");
    const double rawBest = mb / Best(rawTimes), rawMedian = mb / Median(rawTimes);
    std::printf("raw pread        %9.1f   %11.1f\n", rawBest, rawMedian);
    const auto row = [&](const char* what, const std::vector<double>& times) {
        const double best = mb / Best(times), median = mb / Median(times);
        std::printf("%-16s %9.1f   %11.1f   %6.1f%%  %6.1f%%\n", what, best, median, 100 * best / rawBest,
                    100 * median / rawMedian);
    };
    row("scan, no reader", idleTimes);
    row("scan, NTFS", ntfsTimes);
    row("scan, all", allTimes);
    std::printf("NTFS scan CPU    user %.3f s  system %.3f s  wall %.3f s (means per scan, all threads)\n",
                cpuUser / rounds, cpuSystem / rounds, [&] {
                    double sum = 0;
                    for (double t : ntfsTimes) sum += t;
                    return sum / rounds;
                }());
    std::printf("candidates       %zu\n", candidates);
    PrintTree("tree from boot sector", intact);
    PrintTree("tree from the full scan", scanned);
    std::printf("                 (peak of the full-scan row: scan and tree build together)\n");
    std::printf("max resident     %.1f MB over the whole run\n", static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
