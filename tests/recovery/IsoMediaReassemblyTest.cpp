// Joins of deleted MP4/MOV clips lying in pieces on small built cluster areas (512-byte clusters):
// an H.264 clip made by ffmpeg with moov after mdat, the same clip with moov first and remuxed to
// QuickTime, with the data of another clip between the pieces. NAL length fields lie in clusters
// 0-1, 5-7, 13-15 and 21-23 of the moov-last clip (moov in 23-25), and in 3, 7-9, 15-17 and 23-25
// of the faststart one (moov in 0-2); an I frame fills the clusters between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recovery/IsoMediaReassembly.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

constexpr uint64_t kCluster = 512;

std::vector<uint8_t> Clip(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/media/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint64_t Clusters(const std::vector<uint8_t>& file) { return (file.size() + kCluster - 1) / kCluster; }

struct Card {
    explicit Card(uint64_t clusters) : bytes(clusters * kCluster, 0), taken(clusters, false) {}

    // Clusters [first, first + count) of the file written from cluster `at` on.
    void Put(const std::vector<uint8_t>& file, uint64_t first, uint64_t count, uint64_t at) {
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t from = (first + i) * kCluster;
            if (from >= file.size()) break;
            const size_t n = size_t(std::min<uint64_t>(kCluster, file.size() - from));
            std::copy_n(file.begin() + std::ptrdiff_t(from), n, bytes.begin() + std::ptrdiff_t((at + i) * kCluster));
        }
    }
    IsoMediaReassemblyResult Reassemble(uint64_t first, uint64_t size, const IsoMediaReassemblyLimits& limits = {}) {
        device = std::make_unique<CMemoryStorageDevice>(bytes);
        JpegClusterArea area;
        area.Device = device.get();
        area.SectorsPerCluster = 1;
        area.ClusterCount = taken.size();
        area.IsTaken = [this](uint64_t c) { return taken[c]; };
        return ReassembleIsoMedia(area, first, size, limits);
    }
    std::vector<uint8_t> Read(const std::vector<DataRun>& runs, uint64_t size) const {
        std::vector<uint8_t> out;
        for (const DataRun& r : runs)
            out.insert(out.end(), bytes.begin() + std::ptrdiff_t(uint64_t(r.start) * kCluster),
                       bytes.begin() + std::ptrdiff_t((uint64_t(r.start) + r.length) * kCluster));
        if (out.size() > size) out.resize(size);
        return out;
    }
    std::vector<uint8_t> bytes;
    std::vector<bool> taken;
    std::unique_ptr<CMemoryStorageDevice> device;
};

// The clip cut after `cut` clusters: piece 1 at `first`, piece 2 at `second`, the other clip's data
// (same encoder, same NAL layout) filling the free clusters around.
struct Split {
    const char* name;
    const char* clip;
    const char* decoy;
    uint64_t cut, first, second;
    EJpegReassemblyState expected;
};

class IsoSplitTest : public ::testing::TestWithParam<Split> {};

TEST_P(IsoSplitTest, JoinsOnlyWhereTheStructureProvesIt) {
    const Split& s = GetParam();
    const std::vector<uint8_t> clip = Clip(s.clip), decoy = Clip(s.decoy);
    ASSERT_EQ(Clusters(clip), 26u);
    Card card(160);
    for (uint64_t at = 0; at + 26 <= 160; at += 26) card.Put(decoy, 0, 26, at);
    card.Put(clip, 0, s.cut, s.first);
    card.Put(clip, s.cut, 26 - s.cut, s.second);
    const IsoMediaReassemblyResult r = card.Reassemble(s.first, clip.size());
    EXPECT_EQ(r.State, s.expected);
    if (s.expected == EJpegReassemblyState::Reassembled) {
        EXPECT_EQ(card.Read(r.Runs, clip.size()), clip);
        EXPECT_EQ(r.Pieces, 2u);
        EXPECT_TRUE(r.MoovFound);
        EXPECT_EQ(r.CheckedSamples, 30u);
    } else {
        // Damaged: the clusters as they lay, never a join.
        ASSERT_EQ(r.Runs.size(), 1u);
        EXPECT_EQ(r.Runs[0].start, int64_t(s.first));
        EXPECT_EQ(r.Runs[0].length, 26u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, IsoSplitTest,
    ::testing::Values(
        // moov after mdat, in its own piece: found by its header at its offset in the cluster.
        Split{"MoovOwnPiece", "iso_h264.mp4", "iso_h264_faststart.mp4", 23, 10, 45, EJpegReassemblyState::Reassembled},
        Split{"MoovLastSplitInMdat", "iso_h264.mp4", "iso_h264_faststart.mp4", 14, 30, 52, EJpegReassemblyState::Reassembled},
        Split{"QuickTimeMoovLast", "iso_h264.mov", "iso_h264_faststart.mp4", 14, 30, 52, EJpegReassemblyState::Reassembled},
        Split{"MoovLastPieceBefore", "iso_h264.mp4", "iso_h264_faststart.mp4", 6, 90, 40, EJpegReassemblyState::Reassembled},
        // The cut inside an I frame: no field says which cluster ends the first piece.
        Split{"MoovLastCutInIFrame", "iso_h264.mp4", "iso_h264_faststart.mp4", 10, 10, 45, EJpegReassemblyState::Damaged},
        // moov first: the NAL lengths of the samples across the cut choose the continuation.
        Split{"FaststartSplit", "iso_h264_faststart.mp4", "iso_h264.mp4", 16, 10, 45, EJpegReassemblyState::Reassembled},
        Split{"FaststartSplitEarly", "iso_h264_faststart.mp4", "iso_h264.mp4", 8, 60, 100, EJpegReassemblyState::Reassembled},
        Split{"FaststartCutInIFrame", "iso_h264_faststart.mp4", "iso_h264.mp4", 12, 10, 45, EJpegReassemblyState::Damaged}),
    [](const ::testing::TestParamInfo<Split>& info) { return std::string(info.param.name); });

TEST(IsoMediaReassembly, WholeClipsAreUntouched) {
    for (const char* name : {"iso_h264.mp4", "iso_h264_faststart.mp4", "iso_h264.mov"}) {
        const std::vector<uint8_t> clip = Clip(name);
        Card card(80);
        card.Put(Clip("iso_h264.mp4"), 0, 26, 0);
        card.Put(clip, 0, 26, 30);
        IsoMediaReassemblyResult r = card.Reassemble(30, clip.size());
        EXPECT_EQ(r.State, EJpegReassemblyState::Whole) << name;
        ASSERT_EQ(r.Runs.size(), 1u);
        EXPECT_EQ(r.Runs[0].start, 30);
        EXPECT_EQ(r.CheckedSamples, 30u);

        // The gap between the pieces held by a live file: read as it lies, the clip is whole.
        Card gap(80);
        gap.Put(clip, 0, 9, 20);
        gap.Put(Clip("iso_h264.mp4"), 0, 5, 29);
        gap.Put(clip, 9, 17, 34);
        for (uint64_t c = 29; c < 34; ++c) gap.taken[c] = true;
        r = gap.Reassemble(20, clip.size());
        EXPECT_EQ(r.State, EJpegReassemblyState::Whole) << name;
        EXPECT_EQ(gap.Read(r.Runs, clip.size()), clip);
    }
}

TEST(IsoMediaReassembly, DecoyHeadersAreRejected) {
    const std::vector<uint8_t> clip = Clip("iso_h264.mp4");
    const uint64_t moovAt = 12007 % kCluster;  // moov starts in cluster 23
    ASSERT_EQ(std::memcmp(clip.data() + 12007 + 4, "moov", 4), 0);
    Card card(120);
    card.Put(clip, 0, 23, 10);
    card.Put(clip, 23, 3, 70);
    // Nearer than the true piece: a moov header at another offset in its cluster, and one at the
    // right offset whose boxes do not nest.
    std::vector<uint8_t> wrongOffset(clip.begin() + 23 * kCluster, clip.end());
    wrongOffset.insert(wrongOffset.begin(), 16, 0);
    card.Put(wrongOffset, 0, 3, 34);
    std::vector<uint8_t> broken(clip.begin() + 23 * kCluster, clip.end());
    broken[moovAt + 8 + 3] ^= 0x40;  // mvhd's size
    card.Put(broken, 0, 3, 38);
    IsoMediaReassemblyResult r = card.Reassemble(10, clip.size());
    EXPECT_EQ(r.State, EJpegReassemblyState::Reassembled);
    EXPECT_EQ(card.Read(r.Runs, clip.size()), clip);

    // Without the true piece only the decoys are left: damaged, not joined.
    std::fill(card.bytes.begin() + 70 * kCluster, card.bytes.begin() + 73 * kCluster, 0);
    r = card.Reassemble(10, clip.size());
    EXPECT_EQ(r.State, EJpegReassemblyState::Damaged);
    ASSERT_EQ(r.Runs.size(), 1u);
}

// Writes a big-endian 32-bit value at the offset of a box found by its type.
void Patch(std::vector<uint8_t>& file, const char* type, size_t delta, uint32_t value) {
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, type, 4) == 0) {
            const size_t at = i - 4 + delta;
            for (int k = 0; k < 4; ++k) file[at + size_t(k)] = uint8_t(value >> (24 - 8 * k));
            return;
        }
    FAIL() << type;
}

TEST(IsoMediaReassembly, HostileSizesEndDamagedNeverHang) {
    struct Hostile {
        const char* type;
        size_t delta;
        uint32_t value;
        EJpegReassemblyState expected;
    };
    const Hostile cases[] = {
        {"ftyp", 0, 0, EJpegReassemblyState::Unchecked},            // size 0: no box
        {"mdat", 0, 1, EJpegReassemblyState::Damaged},              // 64-bit size from the payload
        {"mdat", 0, 0xFFFFFFFF, EJpegReassemblyState::Damaged},     // past the file
        {"mdat", 0, 8, EJpegReassemblyState::Damaged},              // lands in the data
        {"moov", 0, 7, EJpegReassemblyState::Damaged},              // smaller than its header
        {"trak", 0, 0xFFFFFFF0, EJpegReassemblyState::Damaged},     // past moov
        {"mvhd", 0, 0, EJpegReassemblyState::Damaged},              // size 0 inside moov
        {"stsz", 16, 0xFFFFFFFF, EJpegReassemblyState::Damaged},    // sample count
        {"stco", 12, 0x3FFFFFFF, EJpegReassemblyState::Damaged},    // chunk count
        {"stco", 16, 0xFFFFFFF0, EJpegReassemblyState::Damaged},    // chunk outside mdat
        {"stsc", 16, 0, EJpegReassemblyState::Damaged},             // first chunk 0
        {"stsz", 20, 5000, EJpegReassemblyState::Damaged},          // a sample its NALs do not fill
    };
    for (const char* name : {"iso_h264.mp4", "iso_h264_faststart.mp4"}) {
        for (const Hostile& h : cases) {
            std::vector<uint8_t> clip = Clip(name);
            Patch(clip, h.type, h.delta, h.value);
            Card card(64);
            // The other layout around it: no copy of the boxes broken here.
            card.Put(Clip(std::strcmp(name, "iso_h264.mp4") == 0 ? "iso_h264_faststart.mp4" : "iso_h264.mp4"), 0, 26, 30);
            card.Put(clip, 0, 26, 2);
            IsoMediaReassemblyLimits limits;
            limits.MaxProbes = 2000;
            const IsoMediaReassemblyResult r = card.Reassemble(2, clip.size(), limits);
            EXPECT_EQ(r.State, h.expected) << name << " " << h.type << "+" << h.delta;
            EXPECT_LE(r.Probes, limits.MaxProbes + 64);
        }
    }
}

TEST(IsoMediaReassembly, WorkBoundStopsTheSearch) {
    const std::vector<uint8_t> clip = Clip("iso_h264_faststart.mp4");
    Card card(4096);
    card.Put(clip, 0, 16, 10);
    card.Put(clip, 16, 10, 4000);
    IsoMediaReassemblyLimits limits;
    limits.MaxProbes = 300;
    const IsoMediaReassemblyResult r = card.Reassemble(10, clip.size(), limits);
    EXPECT_EQ(r.State, EJpegReassemblyState::Damaged);
    EXPECT_LE(r.Probes, limits.MaxProbes + 64);
    // With room to look it is found.
    EXPECT_EQ(card.Reassemble(10, clip.size()).State, EJpegReassemblyState::Reassembled);
    // A whole clip whose samples were not all read is not called whole.
    Card whole(40);
    whole.Put(clip, 0, 26, 5);
    limits = {};
    limits.MaxFields = 10;
    EXPECT_EQ(whole.Reassemble(5, clip.size(), limits).State, EJpegReassemblyState::Damaged);
    EXPECT_EQ(whole.Reassemble(5, clip.size()).State, EJpegReassemblyState::Whole);
}

}  // namespace
}  // namespace quarra
