// Joins of fragmented pictures on small built cluster areas: real pictures (lossless crops of camera
// photographs, all with the same Huffman tables, so the data of one decodes as the data of another)
// laid out in pieces with other pictures between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "recovery/JpegReassembly.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

constexpr uint64_t kCluster = 512;

std::vector<uint8_t> Picture(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/fragments/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint64_t Clusters(const std::vector<uint8_t>& file) { return (file.size() + kCluster - 1) / kCluster; }

// A cluster area of 512-byte clusters from sector 0, and which clusters live files hold.
struct Card {
    explicit Card(uint64_t clusters) : bytes(clusters * kCluster, 0), taken(clusters, false) {}

    // Writes the file into the runs in order; the slack of its last cluster stays as it was.
    void Place(const std::vector<uint8_t>& file, const std::vector<DataRun>& runs) {
        uint64_t at = 0;
        for (const DataRun& r : runs)
            for (uint64_t c = 0; c < r.length && at < file.size(); ++c, at += kCluster) {
                const size_t n = size_t(std::min<uint64_t>(kCluster, file.size() - at));
                std::copy_n(file.begin() + std::ptrdiff_t(at), n, bytes.begin() + std::ptrdiff_t((uint64_t(r.start) + c) * kCluster));
            }
        ASSERT_GE(at, file.size()) << "runs too short for the file";
    }
    void Take(uint64_t first, uint64_t count) {
        for (uint64_t c = first; c < first + count; ++c) taken[c] = true;
    }

    JpegReassemblyResult Reassemble(uint64_t first, uint64_t size, const JpegReassemblyLimits& limits = {}) {
        device = std::make_unique<CMemoryStorageDevice>(bytes);
        JpegClusterArea area;
        area.Device = device.get();
        area.FirstSector = 0;
        area.SectorsPerCluster = 1;
        area.ClusterCount = taken.size();
        area.IsTaken = [this](uint64_t c) { return taken[c]; };
        return ReassembleJpeg(area, first, size, limits);
    }

    // The file as the runs give it.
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

bool SameRuns(const std::vector<DataRun>& a, const std::vector<DataRun>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].length != b[i].length) return false;
    return true;
}

struct JoinCase {
    const char* name;
    const char* picture;
    std::vector<DataRun> pieces;  // where the picture lies
    // Pictures laid whole between and around the pieces (deleted, so their clusters are free).
    std::vector<std::pair<const char*, uint64_t>> others;
    EJpegReassemblyState expected;
};

TEST(JpegReassembly, PiecesAreJoinedAcrossOtherPicturesData) {
    const std::vector<JoinCase> cases = {
        // The continuation lies beyond a whole picture of the same camera.
        {"two pieces", "dune_a.jpg", {{100, 30}, {186, 26}}, {{"dune_b.jpg", 130}}, EJpegReassemblyState::Reassembled},
        // The same, the piece before the continuation nearer than the picture's own tail behind it.
        {"two pieces, tail before", "dune_a.jpg", {{300, 20}, {200, 36}}, {{"blinds_b.jpg", 320}, {"dune_c.jpg", 236}},
         EJpegReassemblyState::Reassembled},
        // A short middle piece between two pictures: its neighbours decode with the same tables.
        {"three pieces", "dune_a.jpg", {{100, 20}, {176, 10}, {220, 26}}, {{"dune_b.jpg", 120}, {"blinds_a.jpg", 186}},
         EJpegReassemblyState::Reassembled},
        // Middle pieces hold two rows of MCUs past their joins, the least a seam can be judged on.
        {"four pieces", "dune_b.jpg", {{100, 12}, {169, 16}, {240, 16}, {300, 12}},
         {{"dune_c.jpg", 112}, {"blinds_a.jpg", 185}, {"blinds_b.jpg", 256}},
         EJpegReassemblyState::Reassembled},
        {"restart markers", "raindrops_restart.jpg", {{100, 18}, {168, 26}}, {{"elephants.jpg", 118}},
         EJpegReassemblyState::Reassembled},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> picture = Picture(c.picture);
        uint64_t runClusters = 0;
        for (const DataRun& r : c.pieces) runClusters += r.length;
        ASSERT_EQ(runClusters, Clusters(picture));
        Card card(1024);
        for (const auto& [other, at] : c.others) {
            const std::vector<uint8_t> o = Picture(other);
            card.Place(o, {{int64_t(at), Clusters(o)}});
        }
        card.Place(picture, c.pieces);
        const JpegReassemblyResult r = card.Reassemble(uint64_t(c.pieces[0].start), picture.size());
        EXPECT_EQ(r.State, c.expected) << JpegReassemblyStateName(r.State);
        EXPECT_TRUE(SameRuns(r.Runs, c.pieces)) << [&] {
            std::string t;
            for (const DataRun& run : r.Runs) t += std::to_string(run.start) + "+" + std::to_string(run.length) + " ";
            return t;
        }();
        EXPECT_EQ(r.Pieces, c.pieces.size());
        EXPECT_TRUE(card.Read(r.Runs, picture.size()) == picture);
        EXPECT_GT(r.BreakOffset, 0u);
        EXPECT_LE(r.BreakOffset, picture.size());
    }
}

// The picture grown by a comment segment after SOI to exactly `size` bytes.
std::vector<uint8_t> PaddedTo(const std::vector<uint8_t>& picture, uint64_t size) {
    const uint64_t pad = size - picture.size() - 4;
    std::vector<uint8_t> out(picture.begin(), picture.begin() + 2);
    out.insert(out.end(), {0xFF, 0xFE, uint8_t((pad + 2) >> 8), uint8_t(pad + 2)});
    out.insert(out.end(), size_t(pad), uint8_t('x'));
    out.insert(out.end(), picture.begin() + 2, picture.end());
    return out;
}

TEST(JpegReassembly, AnEoiSplitAcrossTwoClustersIsFoundInTheLastPiece) {
    // The size ends one byte into a cluster: the last cluster holds only the EOI's second byte.
    const std::vector<uint8_t> dune = Picture("dune_a.jpg");
    const std::vector<uint8_t> picture = PaddedTo(dune, (dune.size() / kCluster + 2) * kCluster + 1);
    ASSERT_EQ(picture.size() % kCluster, 1u);
    const uint64_t n = Clusters(picture);
    // The tail lies beyond another picture. The decoder places the break at the start of the block
    // that failed, mostly a little before the join: the cluster holding it is tried whole too.
    for (const uint64_t tail : {1, 7, 26, 38}) {
        SCOPED_TRACE("tail of " + std::to_string(tail) + " clusters");
        Card card(1024);
        const std::vector<uint8_t> other = Picture("dune_b.jpg");
        card.Place(other, {{int64_t(100 + n - tail), Clusters(other)}});
        const std::vector<DataRun> pieces = {{100, n - tail}, {int64_t(100 + n - tail + Clusters(other)), tail}};
        card.Place(picture, pieces);
        const JpegReassemblyResult r = card.Reassemble(100, picture.size());
        EXPECT_EQ(r.State, EJpegReassemblyState::Reassembled) << JpegReassemblyStateName(r.State);
        // Any free cluster that starts with 0xD9 makes the same one-byte tail.
        if (tail > 1) {
            EXPECT_TRUE(SameRuns(r.Runs, pieces));
        }
        EXPECT_TRUE(card.Read(r.Runs, picture.size()) == picture);
    }
    {
        SCOPED_TRACE("a cluster near the end overwritten, nothing to join");
        Card card(1024);
        card.Place(picture, {{100, n}});
        std::vector<uint8_t> noise(kCluster);
        for (size_t i = 0; i < noise.size(); ++i) noise[i] = uint8_t(i);
        card.Place(noise, {{int64_t(100 + n - 4), 1}});
        const JpegReassemblyResult r = card.Reassemble(100, picture.size());
        EXPECT_EQ(r.State, EJpegReassemblyState::Damaged) << JpegReassemblyStateName(r.State);
        EXPECT_TRUE(SameRuns(r.Runs, {{100, n}}));
    }
}

TEST(JpegReassembly, ClustersOfLiveFilesAreSkippedWithoutASearch) {
    // The clusters between the pieces belong to a live file: the picture is whole as it lies.
    const std::vector<uint8_t> picture = Picture("dune_a.jpg");
    const std::vector<uint8_t> live = Picture("dune_b.jpg");
    Card card(512);
    card.Place(picture, {{40, 25}, {int64_t(65 + Clusters(live)), 31}});
    card.Place(live, {{65, Clusters(live)}});
    card.Take(65, Clusters(live));
    const JpegReassemblyResult r = card.Reassemble(40, picture.size());
    EXPECT_EQ(r.State, EJpegReassemblyState::Whole);
    EXPECT_EQ(r.Decodes, 1u);
    EXPECT_TRUE(card.Read(r.Runs, picture.size()) == picture);
}

TEST(JpegReassembly, AMissingContinuationIsDamagedNeverJoinedToAnotherPicture) {
    // The tail was overwritten by a live file; deleted pictures of the same camera lie all around,
    // their data decodes with the same tables, one of them nearest to the break.
    const std::vector<uint8_t> picture = Picture("dune_a.jpg");
    Card card(1024);
    uint64_t at = 20;
    for (const char* other : {"dune_b.jpg", "blinds_a.jpg", "elephants.jpg", "dune_c.jpg", "blinds_b.jpg"}) {
        const std::vector<uint8_t> o = Picture(other);
        card.Place(o, {{int64_t(at), Clusters(o)}});
        at += Clusters(o) + 3;
        if (at < 200) {
            card.Place(picture, {{int64_t(at), Clusters(picture)}});
            const std::vector<uint8_t> overwriting(30 * kCluster, 0x5A);
            card.Place(overwriting, {{int64_t(at + 24), 30}});
            card.Take(at + 24, 30);
            at += 60;
        }
    }
    const uint64_t first = 20 + Clusters(Picture("dune_b.jpg")) + 3;
    const JpegReassemblyResult r = card.Reassemble(first, picture.size());
    EXPECT_EQ(r.State, EJpegReassemblyState::Damaged) << JpegReassemblyStateName(r.State);
    // Damaged keeps the clusters as they lie (the live file's left out).
    ASSERT_FALSE(r.Runs.empty());
    EXPECT_EQ(uint64_t(r.Runs[0].start), first);
    EXPECT_EQ(r.Runs[0].length, 24u);
}

TEST(JpegReassembly, WholePicturesAreNotTouched) {
    // An unfragmented card: every picture decodes as it lies, the runs are the picture's, nothing is searched.
    Card card(1024);
    std::vector<std::pair<std::vector<uint8_t>, uint64_t>> laid;
    uint64_t at = 10;
    for (const char* name : {"dune_a.jpg", "dune_b.jpg", "blinds_a.jpg", "raindrops_restart.jpg", "elephants.jpg"}) {
        laid.push_back({Picture(name), at});
        card.Place(laid.back().first, {{int64_t(at), Clusters(laid.back().first)}});
        at += Clusters(laid.back().first);
    }
    for (const auto& [picture, first] : laid) {
        const JpegReassemblyResult r = card.Reassemble(first, picture.size());
        EXPECT_EQ(r.State, EJpegReassemblyState::Whole);
        EXPECT_TRUE(SameRuns(r.Runs, {{int64_t(first), Clusters(picture)}}));
        // A sharp edge may look like a join to the DC check: one more decode without it.
        EXPECT_LE(r.Decodes, 2u);
    }
}

TEST(JpegReassembly, TheWorkPerPictureIsBounded) {
    // 16 MB of free clusters, all holding scan data of pictures of the same camera, and a picture
    // whose tail is gone: the search ends at its bounds.
    const std::vector<uint8_t> picture = Picture("dune_a.jpg");
    Card card(32768);
    std::vector<std::vector<uint8_t>> others = {Picture("dune_b.jpg"), Picture("dune_c.jpg"), Picture("blinds_a.jpg")};
    for (uint64_t at = 0, i = 0; at + 64 < card.taken.size(); ++i) {
        const std::vector<uint8_t>& o = others[i % others.size()];
        // The scan data only: no header, so every cluster is a candidate that must be decoded.
        const std::vector<uint8_t> body(o.begin() + 2048, o.end());
        card.Place(body, {{int64_t(at), Clusters(body)}});
        at += Clusters(body);
    }
    card.Place(std::vector<uint8_t>(picture.begin(), picture.begin() + 30 * kCluster), {{16000, 30}});
    card.Take(16030, 100);
    for (const JpegReassemblyLimits& limits : {JpegReassemblyLimits{4, 12, 1u << 16, 3000, 3},
                                               JpegReassemblyLimits{4, 200, 1u << 16, 1000, 3}}) {
        const JpegReassemblyResult r = card.Reassemble(16000, picture.size(), limits);
        EXPECT_EQ(r.State, EJpegReassemblyState::Damaged);
        EXPECT_LE(r.Decodes, limits.MaxDecodes);
        EXPECT_LE(r.Probes, limits.MaxProbes);
        EXPECT_TRUE(r.Decodes == limits.MaxDecodes || r.Probes == limits.MaxProbes) << "a bound ended it";
    }
}

TEST(JpegReassembly, HostileAreasAreRefused) {
    const std::vector<uint8_t> picture = Picture("dune_a.jpg");
    Card card(64);
    card.Place(picture, {{4, Clusters(picture)}});
    // The area ends before the picture, the start lies past it, a size of zero, no device.
    EXPECT_EQ(card.Reassemble(40, picture.size()).State, EJpegReassemblyState::Unchecked);
    EXPECT_EQ(card.Reassemble(64, picture.size()).State, EJpegReassemblyState::Unchecked);
    EXPECT_EQ(card.Reassemble(4, 0).State, EJpegReassemblyState::Unchecked);
    JpegClusterArea none;
    none.ClusterCount = 64;
    EXPECT_EQ(ReassembleJpeg(none, 4, picture.size()).State, EJpegReassemblyState::Unchecked);
    // Not a JPEG where the file starts.
    EXPECT_EQ(card.Reassemble(0, picture.size()).State, EJpegReassemblyState::Unchecked);
}

}  // namespace
}  // namespace quarra
