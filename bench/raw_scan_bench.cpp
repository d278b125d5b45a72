// The full scan with the RAW search over every carvable type, against the limit set by the medium: one
// image of random bytes sprinkled with real files, raw sequential reads of it, then the scan.
//
//   raw_scan_bench [IMAGE] [SIZE_MIB] [SAMPLE_DIR...]   (QUARRA_BENCH_TYPES=graphics: pictures only)
//
// The image (default /tmp/quarra-raw-bench.img, 1024 MiB) is created if it does not exist: random bytes
// with one sample file in every MiB, at a sector boundary, the samples of the test data taken in turn.
// An existing file is only read. It is read once first so that both measurements see it in the page
// cache.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/RawDevice.h"
#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "raw/RAWSearchController.h"
#include "scan/IntelligentSearchController.h"
#include "model/SearchSettings.h"
#include "storage/DiskDev.h"
#include "BenchSupport.h"

namespace {

using namespace quarra;
using namespace quarra::bench;

constexpr size_t ReadBytes = CIntelligentSearchController::ChunkSectors * SectorSize;
constexpr int Rounds = 3;
constexpr uint64_t Spacing = 1 << 20;  // one sample in every MiB

// Never writes to anything that exists already: the path might name a disk or someone's file.
bool MakeImage(const std::string& path, uint64_t bytes, const std::vector<std::vector<uint8_t>>& samples) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(20261213);
    std::vector<uint64_t> words(Spacing / 8);
    std::vector<uint8_t> block(Spacing);
    for (uint64_t written = 0, n = 0; out && written < bytes; written += Spacing, ++n) {
        for (auto& word : words) word = random();
        std::memcpy(block.data(), words.data(), Spacing);
        if (!samples.empty()) {
            const std::vector<uint8_t>& sample = samples[n % samples.size()];
            const uint64_t sectors = (Spacing - sample.size()) / SectorSize;
            const uint64_t at = random() % sectors * SectorSize;
            std::copy(sample.begin(), sample.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<uint64_t>(Spacing, bytes - written)));
    }
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] == '-') {  // never take an option for the image to create
        std::fprintf(stderr, "%s\n", "usage: raw_scan_bench [IMAGE] [SIZE_MIB] [SAMPLE_DIR...]");
        return 2;
    }
    const std::string path = argc > 1 ? argv[1] : "/tmp/quarra-raw-bench.img";
    const uint64_t mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    std::vector<std::string> folders(argv + std::min(argc, 3), argv + argc);
    if (folders.empty()) {
        for (const char* folder : {"raw", "media", "document"})
            folders.push_back(std::string(QUARRA_SOURCE_DIR) + "/tests/data/" + folder);
    }
    const std::vector<std::vector<uint8_t>> samples = LoadSamples(folders, Spacing / 2);
    if (mib == 0 || !MakeImage(path, mib << 20, samples)) {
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

    SearchSettings& settings = GetSearchSettings();
    settings.RawTypeSelection.clear();
    // QUARRA_BENCH_TYPES=graphics selects the picture analysers alone; every type otherwise.
    const char* types = std::getenv("QUARRA_BENCH_TYPES");
    if (types != nullptr && std::string(types) == "graphics")
        GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, settings.RawTypeSelection);
    else
        GetFileTypeTable().AppendAllTypes(settings.RawTypeSelection);

    std::vector<double> rawTimes, scanTimes;
    std::map<int, uint64_t> byType;
    uint64_t sized = 0;
    for (int round = 0; round < Rounds; ++round) {
        auto start = Clock::now();
        if (ReadSequentially(raw, buffer) != raw.Size()) {
            std::fprintf(stderr, "short read of %s\n", path.c_str());
            return 1;
        }
        rawTimes.push_back(Seconds(start));

        CDiskDev device(path);
        CFoundFileSet found;
        CRAWSearchController controller;
        controller.SetFoundFileSet(&found);
        CIntelligentSearchController scan;
        scan.SetDevice(&device);
        scan.AddController(&controller);
        start = Clock::now();
        if (!scan.Run(nullptr)) {
            std::fprintf(stderr, "scan could not start\n");
            return 1;
        }
        scanTimes.push_back(Seconds(start));
        byType.clear();
        sized = 0;
        for (const auto& [sector, info] : found) {
            ++byType[info->typeId];
            if (info->size) ++sized;
        }
    }
    std::sort(rawTimes.begin(), rawTimes.end());
    std::sort(scanTimes.begin(), scanTimes.end());
    const double mb = static_cast<double>(raw.Size()) / 1e6;
    const double rawBest = mb / rawTimes.front(), rawMedian = mb / rawTimes[Rounds / 2];
    const double scanBest = mb / scanTimes.front(), scanMedian = mb / scanTimes[Rounds / 2];
    uint64_t total = 0;
    for (const auto& [type, count] : byType) total += count;
    std::printf("image            %s, %.0f MB in the page cache, %zu sample files in turn, %d rounds\n", path.c_str(),
                mb, samples.size(), Rounds);
    std::printf("types selected   %zu\n", settings.RawTypeSelection.size());
    std::printf("                 best MB/s   median MB/s\n");
    std::printf("raw pread        %9.1f   %11.1f\n", rawBest, rawMedian);
    std::printf("full scan, RAW   %9.1f   %11.1f\n", scanBest, scanMedian);
    std::printf("scan / raw       %8.1f%%   %10.1f%%\n", 100.0 * scanBest / rawBest, 100.0 * scanMedian / rawMedian);
    std::printf("files found      %llu (%llu sized); by type id:", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(sized));
    for (const auto& [type, count] : byType) std::printf(" %d:%llu", type, static_cast<unsigned long long>(count));
    std::printf("\n");
    return 0;
}
