// A picture on a spanned dynamic volume, crossing from one member disk to the other, carved through
// the command line from the two disk images.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "storage/LdmImageBuilder.h"

namespace fs = std::filesystem;

namespace quarra::cli {
namespace {

using quarra::testing::kConcatenated;
using quarra::testing::kLdmLogicalStart;
using quarra::testing::LdmComponentSpec;
using quarra::testing::LdmImageBuilder;
using quarra::testing::LdmVolumeSpec;

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, which the
// assertion after the call catches for the picture.
std::vector<uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DynamicVolumeCommand, SpannedVolumeIsListedAndCarvedAcrossItsMembers) {
    const char* root = std::getenv("QUARRA_SOURCE_DIR");
    // When the environment variable is set, it overrides the source folder compiled in as
    // QUARRA_SOURCE_DIR.
    const std::vector<uint8_t> png = ReadAll(fs::path(root ? root : QUARRA_SOURCE_DIR) / "tests/data/raw/wallpaper.png");
    ASSERT_FALSE(png.empty());
    LdmImageBuilder b;
    b.AddDisk("0b2c4d6e-8f10-4a2b-9c3d-4e5f60718293", 400);
    b.AddDisk("1b2c4d6e-8f10-4a2b-9c3d-4e5f60718293", 400);
    LdmVolumeSpec v;
    v.size = 700;
    // The copies below place the picture as if the second field were an extent's start past
    // kLdmLogicalStart and the third its length. The two 350-sector extents add up to the volume's
    // 700 sectors.
    v.components = {LdmComponentSpec{kConcatenated, {{0, 10, 350, 0}, {1, 20, 350, 350}}}};
    b.AddVolume(v);
    std::vector<std::vector<uint8_t>> disks = b.Build();

    // The picture starts 100 sectors before the end of the first member: the rest lies on the second.
    const uint64_t firstPart = 100 * 512;
    // Adding 10 + 250 puts the first 100 sectors (51200 bytes) at the last 100 of the first
    // extent, sectors 260 to 359 past kLdmLogicalStart. The split holds only if the picture is
    // longer than 51200 bytes.
    std::copy(png.begin(), png.begin() + firstPart, disks[0].begin() + (kLdmLogicalStart + 10 + 250) * 512);
    std::copy(png.begin() + firstPart, png.end(), disks[1].begin() + (kLdmLogicalStart + 20) * 512);

    // The process id keeps concurrent runs of the test in separate folders.
    const fs::path dir = fs::temp_directory_path() / ("quarra-dyn-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // XDG_STATE_HOME points into the temporary folder, so any state the commands keep is removed
    // with it.
    setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    std::string list;
    for (size_t i = 0; i < disks.size(); ++i) {
        const fs::path path = dir / ("disk" + std::to_string(i) + ".img");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(disks[i].data()),
                                                    std::streamsize(disks[i].size()));
        // The image paths are joined with commas, the form the recover command's source takes
        // before ":d1".
        list += (i ? "," : "") + path.string();
    }

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(DevicesCommand({(dir / "disk0.img").string(), (dir / "disk1.img").string()}), ExitOk);
    const std::string listing = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(listing.find("Dynamic volumes:"), std::string::npos) << listing;
    EXPECT_NE(listing.find("d1"), std::string::npos) << listing;

    const fs::path out = dir / "out";
    // ":d1" selects the spanned volume across both images. Exactly one saved file must equal the
    // picture, which needs both halves joined in order.
    ASSERT_EQ(RecoverCommand({list + ":d1", "--to", out.string(), "--quiet"}), ExitOk);
    int matched = 0;
    for (const auto& e : fs::recursive_directory_iterator(out))
        if (e.is_regular_file() && ReadAll(e.path()) == png) ++matched;
    EXPECT_EQ(matched, 1);
    // The builder adds a single volume, so "d2" names none and recover must fail.
    EXPECT_EQ(RecoverCommand({list + ":d2", "--to", out.string(), "--quiet"}), ExitFailure);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace quarra::cli
