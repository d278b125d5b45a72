// Full-scan loop against the limit set by the medium: one image, raw sequential reads of it, then the
// scan with one controller that does nothing, so that what remains is the loop's own cost.
//
//   scan_throughput [IMAGE] [SIZE_MIB]
//
// The image (default /tmp/quarra-bench.img, 1024 MiB) is created with random bytes if it does not exist;
// an existing file or device is only read. It is read once first so that both measurements see it in
// the page cache.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/RawDevice.h"
#include "scan/IntelligentSearchController.h"
#include "storage/DiskDev.h"
#include "BenchSupport.h"

namespace {

using namespace quarra;
using namespace quarra::bench;

constexpr size_t ReadBytes = CIntelligentSearchController::ChunkSectors * SectorSize;
constexpr int Rounds = 21;  // the machine may be shared: compare the best and the median rounds

// Looks at nothing, only counts what it was shown.
class CountingController : public IFileSystemSearchController {
public:
    void SetStorageDevice(IStorageDev*) override {}
    void SetChunkSectors(int) override {}
    void BeginSearch() override {}
    int SearchSectors(uint64_t, uint64_t count, ScanStatistics*) override {
        sectors += count;
        return 0;
    }
    void CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>&) override {}
    void SetFoundFileSet(CFoundFileSet*) override {}
    int GetControllerKind() override { return ControllerKindRAW; }
    uint64_t sectors = 0;
};

// Never writes to anything that exists already: the path might name a disk or someone's file.
bool MakeImage(const std::string& path, uint64_t bytes) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) return true;
    return FillImage(path, bytes, 20261213);
}

// Processor time of the whole process (every thread), which a busy machine disturbs less than wall time.
double CpuSeconds(std::clock_t since) { return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC; }

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] == '-') {  // never take an option for the image to create
        std::fprintf(stderr, "%s\n", "usage: scan_throughput [IMAGE] [SIZE_MIB]");
        return 2;
    }
    const std::string path = argc > 1 ? argv[1] : "/tmp/quarra-bench.img";
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const uint64_t bytes = mib << 20;
    if (bytes == 0 || !MakeImage(path, bytes)) {
        std::fprintf(stderr, "cannot create %s with %llu MiB\n", path.c_str(), static_cast<unsigned long long>(mib));
        return 1;
    }
    CRawDevice raw;
    if (!raw.Open(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> buffer(ReadBytes);
    ReadSequentially(raw, buffer);  // warm the page cache

    std::vector<double> rawTimes, scanTimes;
    double rawCpu = 0, scanCpu = 0;
    uint64_t scanned = 0;
    for (int round = 0; round < Rounds; ++round) {
        auto start = Clock::now();
        auto cpuStart = std::clock();
        if (ReadSequentially(raw, buffer) != raw.Size()) {
            std::fprintf(stderr, "short read of %s\n", path.c_str());
            return 1;
        }
        rawTimes.push_back(Seconds(start));
        rawCpu += CpuSeconds(cpuStart);

        CDiskDev device(path);
        CountingController controller;
        CIntelligentSearchController scan;
        scan.SetDevice(&device);
        scan.AddController(&controller);
        start = Clock::now();
        cpuStart = std::clock();
        if (!scan.Run(nullptr)) {
            std::fprintf(stderr, "scan could not start\n");
            return 1;
        }
        scanTimes.push_back(Seconds(start));
        scanCpu += CpuSeconds(cpuStart);
        scanned = controller.sectors * SectorSize;
    }
    std::sort(rawTimes.begin(), rawTimes.end());
    std::sort(scanTimes.begin(), scanTimes.end());
    const double mb = static_cast<double>(raw.Size()) / 1e6;
    const double rawBest = mb / rawTimes.front(), rawMedian = mb / rawTimes[Rounds / 2];
    const double scanBest = mb / scanTimes.front(), scanMedian = mb / scanTimes[Rounds / 2];
    std::printf("image            %s, %.0f MB in the page cache, %d rounds\n", path.c_str(), mb, Rounds);
    std::printf("                 best MB/s   median MB/s\n");
    std::printf("raw pread        %9.1f   %11.1f   (%zu-byte reads)\n", rawBest, rawMedian, ReadBytes);
    std::printf("full scan, idle  %9.1f   %11.1f   (%llu bytes shown to the controller)\n", scanBest, scanMedian,
                static_cast<unsigned long long>(scanned));
    std::printf("scan / raw       %8.1f%%   %10.1f%%\n", 100.0 * scanBest / rawBest, 100.0 * scanMedian / rawMedian);
    std::printf("processor time   raw %.3f s, scan %.3f s per round (scan / raw %.1f%%)\n", rawCpu / Rounds,
                scanCpu / Rounds, 100.0 * scanCpu / rawCpu);
    return 0;
}
