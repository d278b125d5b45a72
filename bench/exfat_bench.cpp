// The exFAT controller of the full scan: the scan with it alone against raw sequential reads of the same
// image (mostly random bytes, the old data of a used card, with the camera card of
// tools/exfat/make-exfat-card.sh at its start), then the tree of its best candidate.
//
//   exfat_bench [SIZE_MIB] [ROUNDS]
//
// Needs what the card recipe needs (mkfs.exfat, exfat-fuse, sfdisk, root and FUSE); without it, it says
// why and exits 0. Works in a private folder /tmp/quarra-exfat-bench-XXXXXX, removed at the end.
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fat/ExFatSearchController.h"
#include "fat/FATSearchController.h"
#include "model/FileSystemNode.h"
#include "model/FoundFileSet.h"
#include "platform/RawDevice.h"
#include "scan/IntelligentSearchController.h"
#include "storage/DiskDev.h"
#include "BenchSupport.h"

namespace {

using namespace quarra;
namespace fs = std::filesystem;
using namespace quarra::bench;

// The raw reads use the same chunk size as the scan controller's reads (ChunkSectors sectors of
// SectorSize bytes), so the raw row and the scan rows read the image in equal pieces.
constexpr size_t ReadBytes = CIntelligentSearchController::ChunkSectors * SectorSize;

// Processor time of the whole process (all threads): the steadier figure on a busy machine.
double CpuSeconds() {
    // Zero-initialised, so a failed clock_gettime yields 0 rather than garbage; a result of tv_sec
    // 2 and tv_nsec 500000000 gives 2.5 seconds.
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Figures of the exFAT scan, overwritten by each round, so the printed ones come from the last
// round.
struct ExFatRound {
    size_t candidates = 0;
    uint64_t entrySets = 0;
    uint64_t heap = 0;
    uint32_t clusterSectors = 0;
};

// The full scan with the exFAT controller alone; the tree of its best candidate when tree is given.
bool ScanExFat(CDiskDev& device, double& seconds, ExFatRound& round, TreeFigures* tree) {
    // Declared before both controllers, so it is destroyed after them.
    CFoundFileSet found;
    CExFatSearchController exfat;
    exfat.SetFoundFileSet(&found);
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&exfat);
    // Only Run is timed, not the setup above; on failure seconds keeps its old value and false is
    // returned.
    const auto start = Clock::now();
    if (!scan.Run(nullptr)) return false;
    seconds = Seconds(start);
    round.entrySets = exfat.GetEntrySetCount();
    std::vector<std::unique_ptr<CSearchedPartitionInfo>> candidates;
    exfat.CollectFoundPartitions(candidates);
    round.candidates = candidates.size();
    CSearchedPartitionInfo* best = nullptr;
    // Candidates are ranked by Score plus 30 per folder match: Score 100 with 2 matches (160)
    // beats Score 150 with none (150). The strict > keeps the earlier candidate on a tie.
    for (auto& c : candidates)
        if (!best || c->Score + 30 * c->FolderMatchCount > best->Score + 30 * best->FolderMatchCount) best = c.get();
    if (!best) return false;
    round.heap = best->DataStartSector;
    round.clusterSectors = static_cast<CExFatSearchedPartitionInfo*>(best)->ClusterSectors;
    if (!tree) return true;
    // Memory and file counts are taken only on the first build, when no time has been recorded
    // yet; later rounds only add a time, and base stays 0 unused.
    const bool first = tree->times.empty();
    const long base = first ? StartMemoryWindow() : 0;
    const auto built = Clock::now();
    CFileSystemNode* root = exfat.BuildDirectoryTree(best, &device, 0, nullptr);
    tree->times.push_back(Seconds(built));
    if (!root) return false;
    if (first) {
        // Peak (VmHWM) and resident (VmRSS) figures, each less the base taken before the build, so
        // they cover the tree build alone.
        tree->peakKiB = StatusKiB("VmHWM") - base;
        tree->keptKiB = StatusKiB("VmRSS") - base;
        tree->files = FileCount(root);
    }
    // The tree is freed each round, so every round builds it again from the same starting heap.
    DeleteSubtree(root);
    return true;
}

// The FAT controller alone over the same image, for comparison: the other controller of the same kind.
bool ScanFat(CDiskDev& device, double& seconds) {
    CFoundFileSet found;
    CFATSearchController fat;
    fat.SetFoundFileSet(&found);
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&fat);
    const auto start = Clock::now();
    if (!scan.Run(nullptr)) return false;
    seconds = Seconds(start);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric size parses as 0 and fails the 64 MiB check below; rounds is at least 1, and 5
    // when not given.
    const uint64_t sizeMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (sizeMiB < 64) {
        std::fprintf(stderr, "usage: exfat_bench [SIZE_MIB >= 64] [ROUNDS]\n");
        return 1;
    }
    TempFolder temp("quarra-exfat-bench");
    if (temp.path.empty()) return 1;
    const fs::path cardDir = temp.path / "card", image = temp.path / "exfat.img";
    std::error_code error;
    fs::create_directories(cardDir, error);

    auto start = Clock::now();
    // Both paths are single-quoted for the shell and all output of the recipe is discarded.
    // std::system returns a wait status, hence WIFEXITED and WEXITSTATUS; exit code 77 means skip.
    const std::string recipe = std::string("'") + QUARRA_SOURCE_DIR + "/tools/exfat/make-exfat-card.sh' '" +
                               cardDir.string() + "' > /dev/null 2>&1";
    const int rc = std::system(recipe.c_str());
    if (rc != 0) {
        if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) {
            std::printf("skipped: the card recipe needs mkfs.exfat, exfat-fuse, sfdisk, root and FUSE\n");
            return 0;
        }
        std::fprintf(stderr, "the exFAT card recipe failed\n");
        return 1;
    }
    const double cardSeconds = Seconds(start);
    std::vector<uint8_t> card;
    {
        std::ifstream in(cardDir / "card.img", std::ios::binary);
        card.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    start = Clock::now();
    // The image gets sizeMiB << 20 bytes of random fill (1024 MiB is 1073741824 bytes). The card
    // is then written over its start through a stream opened for both reading and writing, which
    // does not truncate the file.
    if (card.empty() || !FillImage(image, sizeMiB << 20)) {
        std::fprintf(stderr, "cannot write %s\n", image.c_str());
        return 1;
    }
    {
        std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(card.data()), static_cast<std::streamsize>(card.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write the card into %s\n", image.c_str());
            return 1;
        }
    }
    const double fillSeconds = Seconds(start);

    CRawDevice raw;
    if (!raw.Open(image.string())) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    std::vector<uint8_t> buffer(ReadBytes);
    // This first pass is not timed, so the timed raw round does not include the cost of reading
    // the image from disk.
    ReadSequentially(raw, buffer);  // warm the page cache
    CDiskDev device(image.string());

    std::vector<double> rawTimes, idleTimes, exfatTimes, fatTimes;
    std::vector<double> rawCpu, idleCpu, exfatCpu, fatCpu;
    TreeFigures tree;
    ExFatRound found;
    // Each round runs the same order: raw read, scan with no reader, exFAT scan, FAT scan.
    // Processor time is the difference of CpuSeconds around each step.
    for (int round = 0; round < rounds; ++round) {
        double cpu = CpuSeconds();
        start = Clock::now();
        // A read that returns fewer bytes than the image holds would make the MB/s figures wrong,
        // so the run stops.
        if (ReadSequentially(raw, buffer) != raw.Size()) {
            std::fprintf(stderr, "short read of %s\n", image.c_str());
            return 1;
        }
        rawTimes.push_back(Seconds(start));
        rawCpu.push_back(CpuSeconds() - cpu);
        cpu = CpuSeconds();
        double seconds = 0;
        if (!IdleScan(device, seconds)) {
            std::fprintf(stderr, "scan could not start\n");
            return 1;
        }
        idleTimes.push_back(seconds);
        idleCpu.push_back(CpuSeconds() - cpu);
        cpu = CpuSeconds();
        if (!ScanExFat(device, seconds, found, &tree)) {
            std::fprintf(stderr, "exFAT scan found no volume or its tree failed\n");
            return 1;
        }
        exfatTimes.push_back(seconds);
        exfatCpu.push_back(CpuSeconds() - cpu);  // the tree build included; it takes no measurable time here
        cpu = CpuSeconds();
        if (!ScanFat(device, seconds)) {
            std::fprintf(stderr, "FAT scan failed\n");
            return 1;
        }
        fatTimes.push_back(seconds);
        fatCpu.push_back(CpuSeconds() - cpu);
    }

    // Decimal megabytes (1e6 bytes), the unit of every MB/s column.
    const double mb = static_cast<double>(raw.Size()) / 1e6;
    std::printf("image            %.0f MB of random bytes, the %.1f MB camera card at its start, %d rounds\n", mb,
                static_cast<double>(card.size()) / 1e6, rounds);
    std::printf("image build      card recipe %.1f s, random fill and card %.1f s\n", cardSeconds, fillSeconds);
    std::printf("                 best MB/s   median MB/s   of raw (best, median)   processor s a round (median)\n");
    // Each row divides the image size by the Best and Median of its times. For example, if raw
    // reads 1000 MB in 0.5 s (2000 MB/s) and a scan takes 1.0 s (1000 MB/s), the row shows 50% of
    // raw.
    const double rawBest = mb / Best(rawTimes), rawMedian = mb / Median(rawTimes);
    std::printf("raw pread        %9.1f   %11.1f                      %6.3f\n", rawBest, rawMedian, Median(rawCpu));
    const auto row = [&](const char* what, const std::vector<double>& times, const std::vector<double>& cpu) {
        const double best = mb / Best(times), median = mb / Median(times);
        std::printf("%-16s %9.1f   %11.1f   %6.1f%%  %6.1f%%      %6.3f\n", what, best, median, 100 * best / rawBest,
                    100 * median / rawMedian, Median(cpu));
    };
    row("scan, no reader", idleTimes, idleCpu);
    row("scan, exFAT", exfatTimes, exfatCpu);
    row("scan, FAT", fatTimes, fatCpu);
    // These are the figures of the last round's exFAT scan, since ScanExFat overwrites found every
    // round.
    std::printf("exFAT found      %zu candidates, %llu entry sets; best: heap at sector %llu, %u sectors a cluster\n",
                found.candidates, static_cast<unsigned long long>(found.entrySets),
                static_cast<unsigned long long>(found.heap), found.clusterSectors);
    PrintTree("tree from the full scan", tree);
    return 0;
}
