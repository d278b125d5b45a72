// The FAT reader on a FAT32 volume full of small files: the full scan with the FAT controller alone and
// with FAT + RAW against raw sequential reads of the same image, then the time and memory of building
// the volume's tree, from its boot sector (an intact volume) and from what the full scan remembered.
//
//   fat_bench [FILES] [ROUNDS]
//
// Makes a private folder /tmp/quarra-fat-bench-XXXXXX holding a folder tree of FILES small files
// (default 100,000, in folders of 500; every fourth file a copy of a picture or media sample of the test
// data, the others random bytes of up to 20 KiB), and an image of random bytes formatted by mkfs.fat -F 32
// and filled with one `mcopy -s` of that tree (mtools, no mount). The image is read once so that it sits
// in the page cache.
// Everything is removed at the end.
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>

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

#include "fat/FATDirectoryBuilder.h"
#include "fat/FATSearchController.h"
#include "model/FileSystemNode.h"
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
namespace fs = std::filesystem;
using namespace quarra::bench;

constexpr size_t ReadBytes = CIntelligentSearchController::ChunkSectors * SectorSize;
constexpr uint32_t FilesPerFolder = 500;
constexpr uint64_t ClusterBytes = 4096;  // what mkfs.fat picks for FAT32 between 260 MiB and 8 GiB

// Writes the folder tree; returns the bytes the files take in clusters of ClusterBytes, 0 on failure.
uint64_t MakeTree(const fs::path& root, uint32_t files, const std::vector<std::vector<uint8_t>>& samples) {
    std::mt19937_64 random(20261213);
    std::vector<uint64_t> words(20 * 1024 / 8);
    uint64_t clustered = 0;
    fs::path folder;
    for (uint32_t i = 0; i < files; ++i) {
        if (i % FilesPerFolder == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "DCIM%03u", i / FilesPerFolder);
            folder = root / name;
            std::error_code error;
            if (!fs::create_directories(folder, error)) return 0;
        }
        // Camera names in 8.3 and phone-style long names; the long ones differ in their first six
        // characters, or mcopy's search for a free short name takes minutes.
        char name[48];
        if (i % 2 == 0)
            std::snprintf(name, sizeof name, "DSC%05u.JPG", i % 100000);
        else
            std::snprintf(name, sizeof name, "%06u_IMG_20261213_holiday.jpg", i);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        size_t size;
        if (i % 4 == 0 && !samples.empty()) {
            const std::vector<uint8_t>& sample = samples[(i / 4) % samples.size()];
            size = sample.size();
            out.write(reinterpret_cast<const char*>(sample.data()), static_cast<std::streamsize>(size));
        } else {
            for (auto& word : words) word = random();
            size = 1 + random() % (words.size() * 8);
            out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
        }
        if (!out) return 0;
        clustered += (std::max<uint64_t>(size, 1) + ClusterBytes - 1) / ClusterBytes * ClusterBytes;
    }
    return clustered;
}

// Scans the whole device with the FAT controller and, if withRaw, the RAW controller after it. When
// tree is given, builds the tree of the FAT32 candidate at sector 0 from what the scan remembered.
bool Scan(CDiskDev& device, bool withRaw, double& seconds, TreeFigures* tree, size_t& carved) {
    CFoundFileSet found;
    CFATSearchController fat;
    CRAWSearchController raw;
    fat.SetFoundFileSet(&found);
    raw.SetFoundFileSet(&found);
    CIntelligentSearchController scan;
    scan.SetDevice(&device);
    scan.AddController(&fat);
    if (withRaw) scan.AddController(&raw);
    const auto start = Clock::now();
    if (!scan.Run(nullptr)) return false;
    seconds = Seconds(start);
    carved = found.Size();
    if (!tree) return true;

    std::vector<std::unique_ptr<CSearchedPartitionInfo>> candidates;
    fat.CollectFoundPartitions(candidates);
    CSearchedPartitionInfo* best = nullptr;
    for (auto& c : candidates) {
        if (c->PartitionStartSector == 0 && c->FileSystemType == 2 && (!best || c->Score > best->Score)) best = c.get();
    }
    if (!best) return false;
    const bool first = tree->times.empty();
    const long base = first ? StartMemoryWindow() : 0;
    const auto built = Clock::now();
    CFileSystemNode* root = fat.BuildDirectoryTree(best, &device, 0, nullptr);
    tree->times.push_back(Seconds(built));
    if (!root) return false;
    if (first) {
        tree->peakKiB = StatusKiB("VmHWM") - base;
        tree->keptKiB = StatusKiB("VmRSS") - base;
        tree->files = FileCount(root);
    }
    DeleteSubtree(root);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t files = argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 100000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    if (files == 0) {
        std::fprintf(stderr, "usage: fat_bench [FILES] [ROUNDS]\n");
        return 1;
    }
    TempFolder temp("quarra-fat-bench");
    if (temp.path.empty()) return 1;
    const fs::path tree = temp.path / "files", image = temp.path / "fat32.img";

    std::vector<std::string> folders;
    for (const char* folder : {"raw", "media"}) folders.push_back(std::string(QUARRA_SOURCE_DIR) + "/tests/data/" + folder);
    const std::vector<std::vector<uint8_t>> samples = LoadSamples(folders, 64 * 1024);

    auto start = Clock::now();
    const uint64_t clustered = MakeTree(tree, files, samples);
    if (clustered == 0) {
        std::fprintf(stderr, "cannot write the files below %s\n", tree.c_str());
        return 1;
    }
    const double treeSeconds = Seconds(start);
    // Room for the tables, the directories and a tenth more; at least 1 GiB.
    const uint64_t imageKiB = std::max<uint64_t>(1 << 20, (clustered + clustered / 10) / 1024 + 64 * 1024);
    start = Clock::now();
    // Old random bytes in the free clusters, as on a used card, and no holes that read faster than data.
    if (!FillImage(image, imageKiB * 1024)) {
        std::fprintf(stderr, "cannot write %s\n", image.c_str());
        return 1;
    }
    const double fillSeconds = Seconds(start);
    start = Clock::now();
    const std::string format = "mkfs.fat -F 32 -n QUARRABENCH '" + image.string() + "' > /dev/null";
    if (std::system(format.c_str()) != 0) {
        std::fprintf(stderr, "mkfs.fat failed\n");
        return 1;
    }
    const double formatSeconds = Seconds(start);
    start = Clock::now();
    const std::string copy = "cd '" + tree.string() + "' && MTOOLS_SKIP_CHECK=1 mcopy -s -Q -i '" + image.string() +
                             "' * ::";
    if (std::system(copy.c_str()) != 0) {
        std::fprintf(stderr, "mcopy failed\n");
        return 1;
    }
    const double copySeconds = Seconds(start);
    start = Clock::now();
    std::error_code error;
    fs::remove_all(tree, error);
    const double removeSeconds = Seconds(start);

    CRawDevice raw;
    if (!raw.Open(image.string())) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return 1;
    }
    std::vector<uint8_t> buffer(ReadBytes);
    ReadSequentially(raw, buffer);  // warm the page cache
    CDiskDev device(image.string());

    // The intact volume first, on a heap the scans have not grown yet.
    TreeFigures intact;
    for (int round = 0; round < rounds; ++round) {
        CFATSearchedPartitionInfo candidate;
        if (!MakeOpenedVolumeCandidate(&device, 0, candidate)) {
            std::fprintf(stderr, "no FAT boot sector at sector 0\n");
            return 1;
        }
        const bool first = intact.times.empty();
        const long base = first ? StartMemoryWindow() : 0;
        start = Clock::now();
        CFATDirectoryBuilder builder(nullptr, &device);
        CFileSystemNode* root = builder.BuildFromBootSector(candidate, true);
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

    SearchSettings& settings = GetSearchSettings();
    settings.RawTypeSelection.clear();
    GetFileTypeTable().AppendGroupTypes(FileGroupGraphics, settings.RawTypeSelection);
    GetFileTypeTable().AppendGroupTypes(FileGroupMultimedia, settings.RawTypeSelection);

    std::vector<double> rawTimes, idleTimes, fatTimes, bothTimes;
    TreeFigures scanned;
    size_t carved = 0, unused = 0;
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
        if (!Scan(device, false, seconds, &scanned, unused)) {
            std::fprintf(stderr, "FAT scan or its tree failed\n");
            return 1;
        }
        fatTimes.push_back(seconds);
        if (!Scan(device, true, seconds, nullptr, carved)) {
            std::fprintf(stderr, "FAT + RAW scan failed\n");
            return 1;
        }
        bothTimes.push_back(seconds);
    }

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double mb = static_cast<double>(raw.Size()) / 1e6;
    std::printf("image            %.0f MB FAT32, %u files in folders of %u (%zu samples in turn), %d rounds\n", mb,
                files, FilesPerFolder, samples.size(), rounds);
    std::printf("image build      files %.1f s, random fill %.1f s, mkfs.fat %.1f s, mcopy -s %.1f s, removing the files %.1f s\n",
                treeSeconds, fillSeconds, formatSeconds, copySeconds, removeSeconds);
    std::printf("types selected   %zu (pictures and multimedia)\n", settings.RawTypeSelection.size());
    std::printf("                 best MB/s   median MB/s   of raw (best, median)\n");
    const double rawBest = mb / Best(rawTimes), rawMedian = mb / Median(rawTimes);
    std::printf("raw pread        %9.1f   %11.1f\n", rawBest, rawMedian);
    const auto row = [&](const char* what, const std::vector<double>& times) {
        const double best = mb / Best(times), median = mb / Median(times);
        std::printf("%-16s %9.1f   %11.1f   %6.1f%%  %6.1f%%\n", what, best, median, 100 * best / rawBest,
                    100 * median / rawMedian);
    };
    row("scan, no reader", idleTimes);
    row("scan, FAT", fatTimes);
    row("scan, FAT + RAW", bothTimes);
    std::printf("carved files     %zu\n", carved);
    PrintTree("tree from boot sector", intact);
    PrintTree("tree from the full scan", scanned);
    std::printf("max resident     %.1f MB over the whole run\n", static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
}
