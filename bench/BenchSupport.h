#pragma once
// What the benchmarks share: timing, the raw read they measure against, an idle controller, memory windows.
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/FileSystemNode.h"
#include "platform/RawDevice.h"
#include "scan/IntelligentSearchController.h"
#include "storage/DiskDev.h"

namespace quarra::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double Best(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// The limit every scan is measured against: the whole image read in order, buffer.size() bytes at a time.
inline uint64_t ReadSequentially(const CRawDevice& raw, std::vector<uint8_t>& buffer) {
    uint64_t total = 0;
    for (uint64_t offset = 0; offset < raw.Size(); offset += buffer.size()) {
        const int64_t got = raw.ReadAt(buffer.data(), buffer.size(), offset);
        if (got <= 0) break;
        total += static_cast<uint64_t>(got);
    }
    return total;
}

// Random bytes, so that no part of the image reads faster than data (a hole would).
inline bool FillImage(const std::filesystem::path& path, uint64_t bytes, uint64_t seed = 7) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(seed);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    for (uint64_t written = 0; out && written < bytes; written += block.size() * 8) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<uint64_t>(block.size() * 8, bytes - written)));
    }
    return static_cast<bool>(out);
}

// The sample files of the test data folders smaller than maxBytes (scripts left out), in name order.
inline std::vector<std::vector<uint8_t>> LoadSamples(const std::vector<std::string>& folders, uint64_t maxBytes) {
    std::vector<std::string> paths;
    for (const std::string& folder : folders) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.is_regular_file() && entry.path().extension() != ".sh" && entry.file_size() < maxBytes)
                paths.push_back(entry.path().string());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::vector<uint8_t>> samples;
    for (const std::string& path : paths) {
        std::ifstream in(path, std::ios::binary);
        samples.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return samples;
}

// A private folder below /tmp, removed with everything in it when the benchmark ends.
struct TempFolder {
    std::filesystem::path path;
    explicit TempFolder(const char* name) {
        std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
        if (::mkdtemp(pattern.data())) path = pattern;
        else std::perror("mkdtemp");
    }
    ~TempFolder() {
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// The loop's own cost: a controller that looks at nothing.
class IdleController : public IFileSystemSearchController {
public:
    void SetStorageDevice(IStorageDev*) override {}
    void SetChunkSectors(int) override {}
    void BeginSearch() override {}
    int SearchSectors(uint64_t, uint64_t, ScanStatistics*) override { return 0; }
    void CollectFoundPartitions(std::vector<std::unique_ptr<CSearchedPartitionInfo>>&) override {}
    void SetFoundFileSet(CFoundFileSet*) override {}
    int GetControllerKind() override { return ControllerKindRAW; }
};

inline bool IdleScan(CDiskDev& device, double& seconds) {
    IdleController idle;
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&idle);
    const auto start = Clock::now();
    if (!scan.Run(nullptr)) return false;
    seconds = Seconds(start);
    return true;
}

// A field of /proc/self/status in KiB.
inline long StatusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    }
    return -1;
}

// Gives freed heap back and restarts the peak (VmHWM), so that the next peak belongs to what follows.
// Returns the resident size to measure from.
inline long StartMemoryWindow() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return StatusKiB("VmRSS");
}

inline uint32_t FileCount(CFileSystemNode* root) {
    root->RecomputeStatistics();
    NodeStatistics statistics;
    root->GetStatistics(statistics);
    return statistics.fileCount;
}

struct TreeFigures {
    std::vector<double> times;
    long peakKiB = -1;  // of the first build
    long keptKiB = -1;  // resident after the first build, tree still held
    uint32_t files = 0;
};

inline void PrintTree(const char* what, const TreeFigures& t) {
    if (t.times.empty()) {
        std::printf("%-26s not built\n", what);
        return;
    }
    std::printf("%-26s best %6.3f s  median %6.3f s  peak +%.1f MB  kept +%.1f MB  %u files\n", what, Best(t.times),
                Median(t.times), static_cast<double>(t.peakKiB) / 1024, static_cast<double>(t.keptKiB) / 1024,
                t.files);
}

}  // namespace quarra::bench
