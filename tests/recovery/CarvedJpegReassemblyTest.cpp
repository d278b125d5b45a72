// Carved pictures (no directory entry, no size) found in pieces: real pictures of one camera, whose
// data decode with each other's tables, laid in pieces with other pictures' data between them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "model/FileNode.h"
#include "model/FileSystemNode.h"
#include "model/RAWFileProperties.h"
#include "recovery/CarvedJpegReassembly.h"
#include "recovery/FileContentReader.h"
#include "storage/MemoryStorageDevice.h"

namespace quarra {
namespace {

// Reads a test file from tests/data/fragments under QUARRA_SOURCE_DIR, taken from the environment
// when set and from the build macro otherwise. A file that cannot be opened gives an empty vector,
// not an error.
std::vector<uint8_t> Picture(const std::string& name) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : QUARRA_SOURCE_DIR) + "/tests/data/fragments/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An area of granules of `granule` bytes from sector 0, filled with random bytes.
struct Area {
    Area(uint64_t granules, uint64_t granuleBytes) : granule(granuleBytes), bytes(granules * granuleBytes) {
        // The fixed seed gives the same random fill on every run, so the background around the
        // pieces and the test outcomes are reproducible.
        std::mt19937 random(7);
        for (uint8_t& b : bytes) b = uint8_t(random());
    }
    // Rounds up. For example, 13,000 bytes in 512-byte granules is (13000 + 511) / 512 = 26
    // granules.
    uint64_t Granules(const std::vector<uint8_t>& file) const { return (file.size() + granule - 1) / granule; }
    // Writes the file into the granule runs in order.
    void Place(const std::vector<uint8_t>& file, const std::vector<DataRun>& runs) {
        // `at` is the file offset of the next granule. The last granule copies only the remainder,
        // so its slack keeps the random bytes already there.
        uint64_t at = 0;
        for (const DataRun& r : runs)
            for (uint64_t c = 0; c < r.length && at < file.size(); ++c, at += granule) {
                const size_t n = size_t(std::min<uint64_t>(granule, file.size() - at));
                std::copy_n(file.begin() + std::ptrdiff_t(at), n,
                            bytes.begin() + std::ptrdiff_t((uint64_t(r.start) + c) * granule));
            }
        // A run list shorter than the file fails here. This ASSERT returns only from Place, so the
        // test itself goes on.
        ASSERT_GE(at, file.size()) << "runs too short for the file";
    }
    CarvedJpegResult Reassemble(uint64_t first, const JpegReassemblyLimits& limits = CarvedJpegLimits()) {
        // The device is rebuilt from the current bytes on each call, so placements made after an
        // earlier call are seen. It is kept in a member because the area holds only a raw pointer
        // to it.
        device = std::make_unique<CMemoryStorageDevice>(bytes);
        JpegClusterArea area;
        area.Device = device.get();
        // The granule must be a multiple of 512: 512 gives 1 sector per cluster and 4096 gives 8.
        area.SectorsPerCluster = uint32_t(granule / 512);
        area.ClusterCount = bytes.size() / granule;
        return ReassembleCarvedJpeg(area, first, limits);
    }
    std::vector<uint8_t> Read(const std::vector<DataRun>& runs, uint64_t size) const {
        std::vector<uint8_t> out;
        for (const DataRun& r : runs)
            out.insert(out.end(), bytes.begin() + std::ptrdiff_t(uint64_t(r.start) * granule),
                       bytes.begin() + std::ptrdiff_t((uint64_t(r.start) + r.length) * granule));
        // Whole granules are read and then trimmed to the size, so slack after the file's end
        // never enters the comparison.
        if (out.size() > size) out.resize(size);
        return out;
    }

    uint64_t granule;
    std::vector<uint8_t> bytes;
    std::unique_ptr<CMemoryStorageDevice> device;
};

std::string RunsText(const std::vector<DataRun>& runs) {
    std::string t;
    // Gives a mismatch in readable form. For example, runs {100,30} and {186,26} become "100+30
    // 186+26 ".
    for (const DataRun& run : runs) t += std::to_string(run.start) + "+" + std::to_string(run.length) + " ";
    return t;
}

struct Case {
    const char* name;
    const char* picture;
    std::vector<DataRun> pieces;  // where the picture lies
    std::vector<std::pair<const char*, uint64_t>> others;  // whole pictures between and around them
    // Other pictures' scan data without their header (decoys that decode with the same tables).
    std::vector<std::pair<const char*, uint64_t>> decoys;
};

TEST(CarvedJpegReassembly, PiecesAreJoinedExactlyAndDecoysRejected) {
    const std::vector<Case> cases = {
        {"two pieces", "dune_a.jpg", {{100, 30}, {186, 26}}, {{"dune_b.jpg", 130}}, {}},
        {"two pieces, tail before the head", "dune_a.jpg", {{300, 20}, {200, 36}}, {{"blinds_b.jpg", 320}}, {}},
        {"three pieces", "dune_a.jpg", {{100, 20}, {176, 10}, {220, 26}}, {{"dune_b.jpg", 120}, {"blinds_a.jpg", 186}}, {}},
        {"restart markers", "raindrops_restart.jpg", {{100, 18}, {168, 26}}, {{"elephants.jpg", 118}}, {}},
        // Nearest to the break, data of the same camera that decodes on cleanly but does not fit.
        {"decoy nearer than the tail", "dune_a.jpg", {{100, 24}, {200, 32}}, {}, {{"dune_b.jpg", 124}, {"dune_c.jpg", 160}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Area area(1024, 512);
        const std::vector<uint8_t> picture = Picture(c.picture);
        // Other pictures go in first and the picture last, so wherever placements overlap, the
        // picture's own bytes are the ones that remain.
        for (const auto& [other, at] : c.others) {
            const std::vector<uint8_t> o = Picture(other);
            area.Place(o, {{int64_t(at), area.Granules(o)}});
        }
        for (const auto& [other, at] : c.decoys) {
            const std::vector<uint8_t> o = Picture(other);
            // Dropping the first 2048 bytes leaves the file's later data with no file start of its
            // own, so the reassembler can meet it only as a possible continuation.
            const std::vector<uint8_t> body(o.begin() + 2048, o.end());
            area.Place(body, {{int64_t(at), area.Granules(body)}});
        }
        area.Place(picture, c.pieces);
        // The search starts at the first piece's granule with no size given. Success needs every
        // join at the exact granule and a found size equal to the picture's byte length.
        const CarvedJpegResult r = area.Reassemble(uint64_t(c.pieces[0].start));
        EXPECT_EQ(r.State, EJpegReassemblyState::Reassembled) << JpegReassemblyStateName(r.State);
        EXPECT_EQ(RunsText(r.Runs), RunsText(c.pieces));
        EXPECT_EQ(r.Size, picture.size());
        EXPECT_TRUE(area.Read(r.Runs, r.Size) == picture);
        EXPECT_GT(r.BreakOffset, 0u);
    }
}

TEST(CarvedJpegReassembly, AMissingTailIsNeverJoinedToAnotherPicture) {
    // The tail is gone; pictures of the same camera, and their bare scan data, lie all around the break.
    Area area(1024, 512);
    const std::vector<uint8_t> picture = Picture("dune_a.jpg");
    // Only the head is laid, 24 granules or 12,288 bytes; no granule anywhere holds the real tail.
    area.Place(std::vector<uint8_t>(picture.begin(), picture.begin() + 24 * 512), {{100, 24}});
    uint64_t at = 124;
    // From granule 124 on, each picture's bare body comes first, then a one-granule gap, the whole
    // picture, and a two-granule gap, so both forms lie just past the break.
    for (const char* name : {"dune_b.jpg", "blinds_a.jpg", "dune_c.jpg", "elephants.jpg", "blinds_b.jpg"}) {
        const std::vector<uint8_t> o = Picture(name);
        const std::vector<uint8_t> body(o.begin() + 2048, o.end());
        area.Place(body, {{int64_t(at), area.Granules(body)}});
        at += area.Granules(body) + 1;
        area.Place(o, {{int64_t(at), area.Granules(o)}});
        at += area.Granules(o) + 2;
    }
    const CarvedJpegResult r = area.Reassemble(100);
    EXPECT_EQ(r.State, EJpegReassemblyState::Damaged) << JpegReassemblyStateName(r.State);
    EXPECT_TRUE(r.Runs.empty());
    // The break must be reported no earlier than 20 granules (10,240 bytes) into the 24 laid.
    EXPECT_GE(r.BreakOffset, 20u * 512);
}

TEST(CarvedJpegReassembly, TheWorkPerPictureIsBounded) {
    // 16 MB of scan data of pictures of the same camera and a picture whose tail is gone.
    Area area(32768, 512);
    const std::vector<std::vector<uint8_t>> others = {Picture("dune_b.jpg"), Picture("dune_c.jpg"), Picture("blinds_a.jpg")};
    for (uint64_t at = 0, i = 0; at + 64 < 32768; ++i) {
        const std::vector<uint8_t>& o = others[i % others.size()];
        const std::vector<uint8_t> body(o.begin() + 2048, o.end());
        area.Place(body, {{int64_t(at), area.Granules(body)}});
        at += area.Granules(body);
    }
    const std::vector<uint8_t> picture = Picture("dune_a.jpg");
    area.Place(std::vector<uint8_t>(picture.begin(), picture.begin() + 30 * 512), {{16000, 30}});
    for (const JpegReassemblyLimits& limits :
         {JpegReassemblyLimits{4, 12, 1u << 16, 3000, 3}, JpegReassemblyLimits{4, 200, 1u << 16, 1000, 3}}) {
        const CarvedJpegResult r = area.Reassemble(16000, limits);
        EXPECT_EQ(r.State, EJpegReassemblyState::Damaged);
        EXPECT_LE(r.Decodes, limits.MaxDecodes);
        EXPECT_LE(r.Probes, limits.MaxProbes);
        // Damaged alone could mean the candidates ran out. This line requires that MaxDecodes or
        // MaxProbes was reached exactly.
        EXPECT_TRUE(r.Decodes == limits.MaxDecodes || r.Probes == limits.MaxProbes) << "a bound ended it";
    }
}

// The carved tree over a device without a file system: 4096-byte granules from each file's start.
TEST(CarvedJpegReassembly, CarvedTreeGetsRunsOnlyForJoinedPictures) {
    constexpr uint64_t kGranule = 4096;
    Area area(64, kGranule);
    const std::vector<uint8_t> split = Picture("dune_a.jpg");   // 7 granules
    const std::vector<uint8_t> between = Picture("dune_b.jpg"); // whole, 7 granules
    const std::vector<uint8_t> whole = Picture("blinds_a.jpg");
    // dune_a is split 4+3 and 18+4, with dune_b whole in 7 to 13 between the pieces.
    area.Place(split, {{4, 3}, {18, 4}});
    area.Place(between, {{7, 7}});
    area.Place(whole, {{30, 5}});
    CMemoryStorageDevice device(area.bytes);

    FileSystemTree raw(new CFileSystemNode());
    raw->SetFileProperties(CRAWFileProperties::MakeFolder(u"Raw Files"));
    raw->SetPartitionLocation(0, 1);
    raw->SetFileSystemType(FsTypeRaw);
    // Sizes as the carver gave them: up to the next file found.
    const std::vector<std::pair<uint64_t, uint64_t>> found = {{4, 3}, {7, 11}, {30, 34}};
    std::vector<CFileNode*> nodes;
    for (const auto& [first, next] : found) {
        nodes.push_back(new CFileNode());
        // Start is given in 512-byte sectors, eight per 4096-byte granule. For example, granule 4
        // is sector 32 and 3 granules are 12,288 bytes.
        nodes.back()->SetFileProperties(CRAWFileProperties::MakeFile(u"FILE.JPG", first * 8, next * kGranule));
        raw->AppendChild(nodes.back());
    }
    const std::vector<JpegReassemblyOutcome> outcomes = ReassembleCarvedJpegs(raw.get(), &device);
    // Only the split picture is reported. The whole ones at 7 and 30 produce no outcome.
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].Node, nodes[0]);
    EXPECT_EQ(outcomes[0].State, EJpegReassemblyState::Reassembled);

    // The joined node takes the picture's exact size and two runs. The others keep their carver
    // sizes and one run each.
    const std::vector<uint64_t> wantSizes = {split.size(), 11 * kGranule, 34 * kGranule};
    CFileContentReader reader(&device);
    for (size_t i = 0; i < nodes.size(); ++i) {
        SCOPED_TRACE(i);
        const IFileProperties* p = nodes[i]->GetFileProperties();
        EXPECT_EQ(p->GetSize(), wantSizes[i]);
        EXPECT_EQ(p->GetDataRunList()->GetRunCount(), i == 0 ? 2u : 1u);
    }
    // Reading through CFileContentReader follows the node's new run list, so the tree itself now
    // yields the picture byte for byte.
    ASSERT_TRUE(reader.Open(*nodes[0]));
    std::vector<uint8_t> read(split.size());
    ASSERT_EQ(reader.Read(0, read.data(), read.size()), int64_t(split.size()));
    EXPECT_TRUE(read == split);
}

}  // namespace
}  // namespace quarra
