// The JPEG validator on hostile bytes: whole, through a reader with a stop offset, and with a size
// that the data does not reach. Then the reassembly of a deleted picture: the input laid in 512-byte
// clusters with a foreign cluster after its first half, so that decoding breaks and the pieces are
// searched for, with the input's own size and with sizes that end one byte into a cluster (the EOI
// then straddles two clusters).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "recovery/JpegReassembly.h"
#include "recovery/JpegValidator.h"
#include "storage/MemoryStorageDevice.h"

namespace {

using namespace quarra;

constexpr uint64_t kCluster = 512;

void Validate(std::span<const uint8_t> bytes) {
    const JpegValidation whole = CJpegValidator::Validate(bytes);
    if (whole.Verdict == EJpegVerdict::Broken && whole.BreakOffset > bytes.size()) __builtin_trap();
    JpegValidateOptions options;
    options.StopAfter = bytes.size() / 2;
    options.Size = bytes.size() + 4096;
    options.MaxPixels = 4'000'000;
    CJpegValidator::Validate(
        [bytes](uint64_t offset, uint8_t* buffer, size_t length) -> size_t {
            if (offset >= bytes.size()) return 0;
            const size_t n = length < bytes.size() - offset ? length : size_t(bytes.size() - offset);
            std::memcpy(buffer, bytes.data() + offset, n);
            return n;
        },
        options);
}

void Reassemble(std::span<const uint8_t> bytes) {
    const uint64_t n = (bytes.size() + kCluster - 1) / kCluster;
    if (n < 3) return;
    // Clusters [0, half) of the input, a cluster of its last bytes reversed, then the rest of it; a
    // cluster of zeros behind, so a one-byte tail may land in the slack.
    const uint64_t half = n / 2;
    std::vector<uint8_t> area((n + 2) * kCluster, 0);
    std::memcpy(area.data(), bytes.data(), half * kCluster);
    for (uint64_t i = 0; i < kCluster; ++i) area[half * kCluster + i] = bytes[bytes.size() - 1 - i % bytes.size()];
    std::memcpy(area.data() + (half + 1) * kCluster, bytes.data() + half * kCluster, bytes.size() - half * kCluster);
    CMemoryStorageDevice device(std::move(area));

    std::vector<bool> taken(n + 2, false);
    taken[n + 1] = bytes[0] & 1;  // a live file's cluster, now and then
    JpegClusterArea clusters;
    clusters.Device = &device;
    clusters.SectorsPerCluster = 1;
    clusters.ClusterCount = n + 2;
    clusters.IsTaken = [&taken](uint64_t c) { return c < taken.size() && taken[c]; };
    JpegReassemblyLimits limits;
    limits.MaxDecodes = 24;
    limits.MaxProbes = 4096;
    limits.MaxDistance = 64;
    for (const uint64_t size : {uint64_t(bytes.size()), (n - 1) * kCluster + 1, n * kCluster + 1}) {
        const JpegReassemblyResult r = ReassembleJpeg(clusters, 0, size, limits);
        if (r.Decodes > limits.MaxDecodes + 2 || r.BreakOffset > size) __builtin_trap();
        uint64_t runClusters = 0;
        for (const DataRun& run : r.Runs) {
            if (run.start < 0 || uint64_t(run.start) + run.length > clusters.ClusterCount) __builtin_trap();
            runClusters += run.length;
        }
        if (r.State == EJpegReassemblyState::Reassembled && runClusters != (size + kCluster - 1) / kCluster)
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    Validate(bytes);
    Reassemble(bytes);
    return 0;
}
