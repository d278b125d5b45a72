// The lost-partition search on a 64 GiB sparse disk image whose table is gone: the volumes of
// tools/lost/make-lost-images.sh are copied to starts far into the disk (a track after cylinder 0, a
// cylinder of 255 and of 240 heads, 1 MiB boundaries at 20, 40 and 60 GiB). Prints the time to the
// first found volume and to the end, the sectors read, and what was found; then the same on the disk
// with every volume removed (nothing to find).
//
//   lost_partition_bench
//
// Needs what the recipe needs (sfdisk, mkfs.fat, mtools, mkntfs, mkfs.exfat); without it, it says why and
// exits 0. Works in a private folder /tmp/quarra-lost-bench-XXXXXX, removed at the end.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "partsearch/LostPartitionSearcher.h"
#include "storage/DiskDev.h"

namespace {

using namespace quarra;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Move {
    uint64_t from, count, to;
};

class Timing : public IPartitionSearchCallback {
public:
    void StepOne() override { ++steps; }
    bool IsCancelled() override { return false; }
    void SetStep(int64_t) override {}
    void Start(uint64_t, uint64_t t) override {
        total = t;
        start = Clock::now();
    }
    void OnPartitionFound(const LostPartitionInfo&) override {
        if (first < 0) first = Seconds();
    }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
    Clock::time_point start = Clock::now();
    double first = -1;
    uint64_t steps = 0, total = 0;
};

// Counts what the search reads.
class Counting : public IStorageDev {
public:
    explicit Counting(IStorageDev& base) : m_base(base) {}
    bool ReadSectors(void* buffer, uint64_t first, uint64_t count) override {
        sectors += count;
        return m_base.ReadSectors(buffer, first, count);
    }
    uint64_t GetSectorCount() override { return m_base.GetSectorCount(); }
    int GetDeviceType() override { return DevTypeDisk; }
    uint64_t sectors = 0;

private:
    IStorageDev& m_base;
};

bool Copy(int in, int out, const Move& m) {
    std::vector<char> buffer(1 << 20);
    for (uint64_t done = 0; done < m.count * 512;) {
        const size_t n = size_t(std::min<uint64_t>(buffer.size(), m.count * 512 - done));
        if (pread(in, buffer.data(), n, off_t(m.from * 512 + done)) != ssize_t(n)) return false;
        if (pwrite(out, buffer.data(), n, off_t(m.to * 512 + done)) != ssize_t(n)) return false;
        done += n;
    }
    return true;
}

void Search(const std::string& image, const char* title) {
    CDiskDev disk(image);
    Counting counting(disk);
    Timing timing;
    const auto found = SearchLostPartitions(&counting, 255, 63, &timing);
    const double end = timing.Seconds();
    std::printf("%s: %zu volumes; first found after %.3f s, end after %.3f s; %llu positions, %llu sectors read "
                "(%.4f%% of the disk)\n",
                title, found.size(), timing.first, end, (unsigned long long)timing.steps,
                (unsigned long long)counting.sectors, 100.0 * double(counting.sectors) / double(disk.GetSectorCount()));
    for (const LostPartitionInfo& r : found)
        std::printf("  start %-12llu %10llu sectors  type %d\n", (unsigned long long)r.startSector,
                    (unsigned long long)r.sectorCount, r.fileSystemType);
}

}  // namespace

int main() {
    constexpr uint64_t gib = 64;
    char folder[] = "/tmp/quarra-lost-bench-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const fs::path dir = folder;
    const std::string script = std::string(QUARRA_SOURCE_DIR) + "/tools/lost/make-lost-images.sh";
    const int rc = std::system(("'" + script + "' '" + dir.string() + "' zeroed >/dev/null 2>&1").c_str());
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) {
        std::printf("lost_partition_bench: the recipe failed (tools missing?): nothing measured\n");
        fs::remove_all(dir);
        return 0;
    }
    const uint64_t sectors = gib << 21;
    const std::vector<Move> moves = {
        {63, 16002, 63},
        {16065, 16065, 16065 * 5000ull},  // 38.3 GiB
        {45360, 15120, 15120 * 3000ull},  // 21.6 GiB
        {65536, 32769, 20ull << 21},
        {100352, 32768, 40ull << 21},
        {133120, 69632, 60ull << 21},
    };
    const std::string image = (dir / "disk.img").string(), empty = (dir / "empty.img").string();
    const int in = open((dir / "zeroed.img").c_str(), O_RDONLY);
    const int out = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = open(empty.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bool ok = in >= 0 && out >= 0 && none >= 0 && ftruncate(out, off_t(sectors * 512)) == 0 &&
              ftruncate(none, off_t(sectors * 512)) == 0;
    for (const Move& m : moves) ok = ok && Copy(in, out, m);
    close(in);
    close(out);
    close(none);
    if (!ok) {
        std::printf("lost_partition_bench: could not build the %llu GiB image\n", (unsigned long long)gib);
        fs::remove_all(dir);
        return 1;
    }
    std::printf("%llu GiB sparse image, 255 x 63 geometry\n", (unsigned long long)gib);
    Search(image, "six lost volumes");
    Search(empty, "no volumes");
    fs::remove_all(dir);
    return 0;
}
