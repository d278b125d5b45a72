/*
 * Decodes NTFS mapping pairs into runs and answers queries about them. The low nibble of each
 * header byte gives the length width and the high nibble the offset width. Offsets are signed
 * deltas from the previous LCN. A zero offset width marks a sparse run. IsValidRunlist is a
 * quicker, stricter syntax check that IndexClusterSize applies before decoding.
 */
#include "ntfs/NtfsRunlist.h"

#include "ntfs/NtfsFileRecord.h"
#include "storage/ByteView.h"

namespace quarra {

namespace {
constexpr int64_t kMaxLcn = int64_t{1} << 62;
}

bool IsValidRunlist(const uint8_t* runlist, size_t available) {
    if (!runlist) return false;
    size_t pos = 0;
    while (pos < available) {
        const uint8_t h = runlist[pos];
        if (h == 0) return true;
        const size_t lenWidth = h & 0x0F;
        const size_t offWidth = h >> 4;
        // Widths above 4 are rejected here, although DecodeRunlist accepts up to 8.
        if (lenWidth > 4 || offWidth > 4) return false;
        pos += 1 + lenWidth + offWidth;
    }
    return false;
}

bool DecodeRunlist(const uint8_t* runlist, size_t available, std::vector<NtfsRun>& out, uint64_t firstVcn) {
    CheckedBytes b(runlist, available);
    size_t pos = 0;
    int64_t lcn = 0;
    uint64_t vcn = firstVcn;
    const size_t before = out.size();
    while (pos < b.Size()) {
        const uint8_t h = b.U8(pos);
        // The end marker counts as success only if at least one run was appended.
        if (h == 0) return out.size() > before;
        const size_t lenWidth = h & 0x0F;
        const size_t offWidth = h >> 4;
        if (lenWidth == 0 || lenWidth > 8 || offWidth > 8 || !b.Has(pos + 1, lenWidth + offWidth)) return false;
        const uint64_t length = LeUnchecked(b.Data() + pos + 1, lenWidth);
        if (length == 0 || length > (uint64_t{1} << 62) || vcn + length < vcn) return false;
        NtfsRun run;
        run.vcn = vcn;
        run.length = length;
        // With no offset the run is sparse: run.lcn keeps its default and the running LCN is
        // unchanged.
        if (offWidth != 0) {
            uint64_t raw = LeUnchecked(b.Data() + pos + 1 + lenWidth, offWidth);
            // Sign extension: offWidth 1 with raw 0xF0 gives -16.
            if (offWidth < 8 && (raw >> (8 * offWidth - 1)) & 1) raw |= ~uint64_t{0} << (8 * offWidth);
            const int64_t delta = static_cast<int64_t>(raw);
            if (delta > kMaxLcn || delta < -kMaxLcn) return false;
            lcn += delta;
            // The running LCN must stay within 0 to 2^62.
            if (lcn < 0 || lcn > kMaxLcn) return false;
            run.lcn = lcn;
        }
        out.push_back(run);
        vcn += length;
        pos += 1 + lenWidth + offWidth;
    }
    // Running out of bytes without an end marker fails, but runs already appended stay in out.
    return false;
}

int64_t VcnToLcn(const std::vector<NtfsRun>& runs, uint64_t vcn) {
    for (const NtfsRun& r : runs) {
        if (vcn >= r.vcn && vcn - r.vcn < r.length) {
            return r.lcn < 0 ? -1 : r.lcn + static_cast<int64_t>(vcn - r.vcn);
        }
    }
    return -1;
}

uint64_t TotalRunClusters(const std::vector<NtfsRun>& runs) {
    uint64_t total = 0;
    for (const NtfsRun& r : runs) total += r.length;
    return total;
}

uint32_t IndexClusterSize(const NtfsAttribute& a) {
    if (!a || !a.NonResident()) return 0;
    const int64_t initialized = a.InitializedSize();
    CheckedBytes rl = a.Runlist();
    if (initialized <= 0 || !IsValidRunlist(rl.Data(), rl.Size())) return 0;
    std::vector<NtfsRun> runs;
    if (!DecodeRunlist(rl.Data(), rl.Size(), runs)) return 0;
    const uint64_t clusters = TotalRunClusters(runs);
    if (clusters == 0 || clusters > (uint64_t{1} << 40)) return 0;
    const uint64_t perCluster = clusters * 512;
    // This is initialized size divided by clusters * 512, rounded up, then raised to a power of
    // two from 1 to 128. Example: 16384 bytes over 4 clusters gives 8.
    const uint64_t s = (static_cast<uint64_t>(initialized) + perCluster - 1) / perCluster;
    for (uint32_t p = 1; p <= 128; p <<= 1) {
        if (s <= p) return p;
    }
    return 0;
}

}  // namespace quarra
