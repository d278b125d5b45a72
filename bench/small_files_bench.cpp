// The full scan with the RAW search on a card full of small files: FILES copies of a small real PNG
// (tests/data/raw/small.png, 1020 bytes), one every SPACING bytes (default 1 KiB), in an image of random bytes.
//
//   small_files_bench [IMAGE] [FILES] [SPACING]   (QUARRA_BENCH_TYPES=graphics: pictures only)
//
// The image (default /tmp/quarra-small-files.img, 200,000 files) is created if it does not exist; an
// existing file is only read. It is read once into the page cache, then raw sequential reads and the
// scan alternate. Printed: both throughputs, the files found, and the peak memory of the first scan
// above what was resident before it (VmHWM after resetting it) with the process's peak (getrusage).
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "model/FileTypeTable.h"
#include "model/FoundFileSet.h"
#include "model/SearchSettings.h"
#include "raw/RAWSearchController.h"

namespace {

using namespace quarra;
using namespace quarra::bench;

constexpr int Rounds = 3;

// Processor time of the whole process (all threads) so far: on a busy machine the steadier measure.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool MakeImage(const std::string& path, uint64_t files, uint64_t spacing, const std::vector<uint8_t>& sample) {
    std::error_code error;
    if (std::filesystem::exists(path, error)) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(20261214);
    // 64 KiB of filler before the first file and behind the last.
    const uint64_t lead = 64 << 10;
    std::vector<uint8_t> block(spacing);
    auto fill = [&](std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i += 8) {
            const uint64_t word = random();
            std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, bytes.size() - i));
        }
    };
    std::vector<uint8_t> filler(lead);
    fill(filler);
    out.write(reinterpret_cast<const char*>(filler.data()), static_cast<std::streamsize>(filler.size()));
    for (uint64_t n = 0; out && n < files; ++n) {
        fill(block);
        std::copy(sample.begin(), sample.end(), block.begin());
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    fill(filler);
    out.write(reinterpret_cast<const char*>(filler.data()), static_cast<std::streamsize>(filler.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && argv[1][0] == '-') {
        std::fprintf(stderr, "usage: small_files_bench [IMAGE] [FILES] [SPACING]\n");
        return 2;
    }
    const std::string path = argc > 1 ? argv[1] : "/tmp/quarra-small-files.img";
    const uint64_t files = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000;
    const uint64_t spacing = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024;
    std::ifstream in(std::string(QUARRA_SOURCE_DIR) + "/tests/data/raw/small.png", std::ios::binary);
    const std::vector<uint8_t> sample{std::istreambuf_iterator<char>(in), {}};
    if (sample.empty() || spacing < sample.size() || spacing % SectorSize != 0 || files == 0) {
        std::fprintf(stderr, "need the sample and a spacing of whole sectors at least its size (%zu bytes)\n",
                     sample.size());
        return 1;
    }
    if (!MakeImage(path, files, spacing, sample)) {
        std::fprintf(stderr, "cannot create %s\n", path.c_str());
        return 1;
    }
    CRawDevice raw;
    if (!raw.Open(path)) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> buffer(CIntelligentSearchController::ChunkSectors * SectorSize);
    ReadSequentially(raw, buffer);

    SearchSettings& settings = GetSearchSettings();
    settings.RawTypeSelection.clear();
    const char* types = std::getenv("QUARRA_BENCH_TYPES");
    if (types != nullptr && std::string(types) == "graphics")
        GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, settings.RawTypeSelection);
    else
        GetFileTypeTable().AppendAllTypes(settings.RawTypeSelection);

    std::vector<double> rawTimes, scanTimes, rawCpu, scanCpu;
    size_t found = 0, sized = 0;
    long peakKiB = -1;
    for (int round = 0; round < Rounds; ++round) {
        auto start = Clock::now();
        double cpu = ProcessorSeconds();
        ReadSequentially(raw, buffer);
        rawTimes.push_back(Seconds(start));
        rawCpu.push_back(ProcessorSeconds() - cpu);

        const long before = StartMemoryWindow();
        {
            CDiskDev device(path);
            CFoundFileSet set;
            CRAWSearchController controller;
            controller.SetFoundFileSet(&set);
            CIntelligentSearchController scan;
            scan.SetDevice(&device);
            scan.AddController(&controller);
            start = Clock::now();
            cpu = ProcessorSeconds();
            if (!scan.Run(nullptr)) {
                std::fprintf(stderr, "scan could not start\n");
                return 1;
            }
            scanTimes.push_back(Seconds(start));
            scanCpu.push_back(ProcessorSeconds() - cpu);
            if (round == 0) peakKiB = StatusKiB("VmHWM") - before;
            found = set.Size();
            sized = 0;
            for (const auto& [sector, info] : set) sized += info->size != 0 ? 1 : 0;
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double mb = static_cast<double>(raw.Size()) / 1e6;
    std::printf("image            %s, %.0f MB, %llu files of %zu bytes every %llu bytes, %d rounds\n", path.c_str(),
                mb, static_cast<unsigned long long>(files), sample.size(), static_cast<unsigned long long>(spacing),
                Rounds);
    std::printf("types selected   %zu\n", settings.RawTypeSelection.size());
    std::printf("                 best MB/s   median MB/s\n");
    std::printf("raw pread        %9.1f   %11.1f\n", mb / Best(rawTimes), mb / Median(rawTimes));
    std::printf("full scan, RAW   %9.1f   %11.1f\n", mb / Best(scanTimes), mb / Median(scanTimes));
    std::printf("processor time   raw %.3f s, scan %.3f s (median of a round, all threads)\n", Median(rawCpu),
                Median(scanCpu));
    std::printf("files found      %zu (%zu sized)\n", found, sized);
    std::printf("scan peak        +%.1f MB above the start (%.0f bytes per file found); process peak %.1f MB\n",
                static_cast<double>(peakKiB) / 1024,
                found ? static_cast<double>(peakKiB) * 1024 / static_cast<double>(found) : 0.0,
                static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
