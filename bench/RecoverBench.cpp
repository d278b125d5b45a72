// Recovery write throughput against plain `cp -r` of the same files, in one run on one machine.
//
//   recover_bench [SMALL_FILES] [LARGE_MIB]
//
// Two cases: many small files (default 20,000 of 4-64 KiB, in folders of 300 as carved files are
// kept) and a few large ones (4 files of LARGE_MIB, default 256). For each, the bench builds an
// image in a private folder under /tmp holding the files' bytes back to back, a tree of carved-file
// nodes with one sector run each over a CDiskDev on that image, and the same files extracted into
// a folder. Both sit in the page cache. Then it alternates rounds of the writer saving the tree and
// `cp -r` copying the extracted folder, each into a fresh folder that is deleted after the round.
// Everything it made is removed at the end.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/FileSystemType.h"
#include "model/MyFileProperties.h"
#include "model/RAWDataRunList.h"
#include "recovery/RecoveryJobs.h"
#include "storage/DiskDev.h"
#include "BenchSupport.h"

namespace {

using namespace quarra;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int Rounds = 5;
constexpr size_t FilesPerFolder = 300;

struct BenchFile {
    std::string folder;
    std::string name;
    uint64_t startSector = 0;
    uint64_t size = 0;
};

struct NodeDeleter {
    void operator()(CFileNode* n) const { DeleteSubtree(n); }
};

std::unique_ptr<CMyFileProperties> Properties(const std::string& name, uint64_t size, uint16_t attributes) {
    auto props = std::make_unique<CMyFileProperties>();
    props->SetName(std::u16string(name.begin(), name.end()));
    props->SetSize(size);
    props->SetAttributes(attributes);
    props->SetValidMask(ValidMaskCarved);
    props->SetCheckState(CheckStateChecked);
    return props;
}

// Lays the files out back to back from sector 0, each starting on a sector.
std::vector<BenchFile> Layout(const std::vector<uint64_t>& sizes) {
    std::vector<BenchFile> files;
    uint64_t sector = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        char folder[32], name[32];
        std::snprintf(folder, sizeof folder, "FILE%03zu", i / FilesPerFolder);
        std::snprintf(name, sizeof name, "f%06zu.bin", i);
        files.push_back({folder, name, sector, sizes[i]});
        sector += CRAWDataRunList::SectorsForSize(sizes[i]);
    }
    return files;
}

// Writes the image and the extracted copy of every file from one stream of random bytes.
bool WriteImageAndFiles(const std::string& image, const std::string& extracted, const std::vector<BenchFile>& files) {
    std::ofstream out(image, std::ios::binary | std::ios::trunc);
    std::mt19937_64 random(20261213);
    std::vector<uint64_t> words;
    for (const BenchFile& f : files) {
        const uint64_t padded = CRAWDataRunList::SectorsForSize(f.size) * SectorSize;
        words.resize(padded / 8);
        for (auto& w : words) w = random();
        const char* bytes = reinterpret_cast<const char*>(words.data());
        out.write(bytes, static_cast<std::streamsize>(padded));
        std::error_code error;
        fs::create_directories(extracted + "/" + f.folder, error);
        std::ofstream copy(extracted + "/" + f.folder + "/" + f.name, std::ios::binary | std::ios::trunc);
        copy.write(bytes, static_cast<std::streamsize>(f.size));
        if (!copy || !out) return false;
    }
    return static_cast<bool>(out);
}

std::unique_ptr<CFileNode, NodeDeleter> BuildTree(const std::vector<BenchFile>& files) {
    auto* root = new CFileSystemNode;
    std::unique_ptr<CFileNode, NodeDeleter> owner(root);
    root->SetPartitionLocation(0, 1);
    root->SetFileSystemType(FsTypeRaw);
    root->SetFileProperties(Properties("Raw", 0, FileAttrDirectory));
    CFileNode* folder = nullptr;
    std::string folderName;
    for (const BenchFile& f : files) {
        if (!folder || f.folder != folderName) {
            folder = new CFileNode;
            folder->SetFileProperties(Properties(f.folder, 0, FileAttrDirectory));
            root->AppendChild(folder);
            folderName = f.folder;
        }
        auto props = Properties(f.name, f.size, FileAttrArchive);
        auto runs = std::make_unique<CRAWDataRunList>();
        runs->AddRun(f.startSector, CRAWDataRunList::SectorsForSize(f.size));
        props->SetDataRunList(std::move(runs));
        auto* node = new CFileNode;
        node->SetFileProperties(std::move(props));
        folder->AppendChild(node);
    }
    return owner;
}

// Reads a file or every file below a folder, so that the round starts from the page cache.
void Warm(const fs::path& path) {
    std::vector<char> buffer(1 << 20);
    auto readAll = [&](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
        }
    };
    if (fs::is_regular_file(path)) return readAll(path);
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) readAll(entry.path());
    }
}

void RemoveAndSync(const std::string& path) {
    std::error_code error;
    fs::remove_all(path, error);
    ::sync();  // the next round should not pay for this round's writeback
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Returns false when a round failed.
bool RunCase(const char* title, const std::string& base, const std::vector<uint64_t>& sizes) {
    const std::string image = base + "/image.bin";
    const std::string extracted = base + "/Raw";
    const std::vector<BenchFile> files = Layout(sizes);
    uint64_t total = 0;
    for (uint64_t s : sizes) total += s;
    if (!WriteImageAndFiles(image, extracted, files)) {
        std::fprintf(stderr, "cannot write the image or the extracted files below %s\n", base.c_str());
        return false;
    }
    ::sync();
    Warm(image);
    Warm(extracted);
    auto tree = BuildTree(files);
    CDiskDev device(image);
    if (!device.IsOpen()) {
        std::fprintf(stderr, "cannot open %s\n", image.c_str());
        return false;
    }

    std::vector<double> writerTimes, cpTimes;
    for (int round = 0; round < Rounds; ++round) {
        const std::string out = base + "/out";
        auto start = Clock::now();
        TreeJobResult result;
        RecoverTree(nullptr, &device, tree.get(), out, &result);
        writerTimes.push_back(Seconds(start));
        if (result.counts.filesSaved != files.size() || result.counts.bytesWritten != total) {
            std::fprintf(stderr, "writer saved %u of %zu files, %llu of %llu bytes\n", result.counts.filesSaved,
                         files.size(), static_cast<unsigned long long>(result.counts.bytesWritten),
                         static_cast<unsigned long long>(total));
            return false;
        }
        RemoveAndSync(out);

        const std::string command = "cp -r '" + extracted + "' '" + base + "/copy'";
        start = Clock::now();
        const int status = std::system(command.c_str());
        cpTimes.push_back(Seconds(start));
        if (status != 0) {
            std::fprintf(stderr, "%s failed\n", command.c_str());
            return false;
        }
        RemoveAndSync(base + "/copy");
    }

    const double mib = static_cast<double>(total) / (1 << 20);
    const double writerBest = *std::min_element(writerTimes.begin(), writerTimes.end());
    const double cpBest = *std::min_element(cpTimes.begin(), cpTimes.end());
    const double writerMedian = Median(writerTimes), cpMedian = Median(cpTimes);
    std::printf("%s: %zu files, %.0f MiB, %d rounds\n", title, files.size(), mib, Rounds);
    std::printf("  %-8s best %8.1f MiB/s  median %8.1f MiB/s  (%.0f files/s)\n", "writer", mib / writerBest,
                mib / writerMedian, static_cast<double>(files.size()) / writerMedian);
    std::printf("  %-8s best %8.1f MiB/s  median %8.1f MiB/s  (%.0f files/s)\n", "cp -r", mib / cpBest, mib / cpMedian,
                static_cast<double>(files.size()) / cpMedian);
    std::printf("  writer / cp: best %.0f%%  median %.0f%%  (target at least 80%%)\n", 100 * cpBest / writerBest,
                100 * cpMedian / writerMedian);
    std::fflush(stdout);
    std::error_code error;
    fs::remove_all(extracted, error);
    fs::remove(image, error);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t smallFiles = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 20000;
    const uint64_t largeMib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 256;
    quarra::bench::TempFolder temp("quarra-recover-bench");
    if (temp.path.empty()) return 1;
    const std::string base = temp.path.string();

    std::mt19937_64 random(7);
    std::uniform_int_distribution<uint64_t> smallSize(4 << 10, 64 << 10);
    std::vector<uint64_t> small(smallFiles);
    for (auto& s : small) s = smallSize(random);
    const std::vector<uint64_t> large(4, largeMib << 20);

    bool ok = smallFiles == 0 || RunCase("small files", base, small);
    ok = ok && (largeMib == 0 || RunCase("large files", base, large));
    return ok ? 0 : 1;
}
