// `quarra recover` of a card that fails, through a FUSE device that fails every read touching chosen
// sectors after a delay (tools/failing-device): each bad sector is asked for at most twice, the rest is
// saved byte for byte, a picture touching a bad sector is kept as .partial with its count, and the map
// of the unreadable sectors is a GNU ddrescue mapfile that a second recovery from an image takes back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/SpawnQuarra.h"

// environ is this process's environment, copied into the child's with two variables replaced.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
// Offsets in this test count sectors of 512 bytes.
constexpr uint64_t Sector = 512;

Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Text(const fs::path& path) {
    const Bytes b = ReadAll(path);
    return {b.begin(), b.end()};
}

// Returns the index of the first sector-aligned sector equal to the sample's first 512 bytes, or
// UINT64_MAX if there is none. The sample must hold at least one sector.
uint64_t SectorOf(const Bytes& image, const Bytes& sample) {
    for (size_t at = 0; at + Sector <= image.size(); at += Sector)
        if (std::memcmp(image.data() + at, sample.data(), Sector) == 0) return at / Sector;
    return UINT64_MAX;
}

// status stays -1 when the child could not be spawned or did not exit normally. said is stdout
// followed by stderr.
struct QuarraRun {
    int status = -1;
    std::string said;
};

QuarraRun Quarra(const fs::path& dir, const std::vector<std::string>& args) {
    // The two XDG variables come first and inherited copies of them are dropped, so the child
    // keeps its state and runtime files inside dir.
    std::vector<std::string> environment{"XDG_STATE_HOME=" + (dir / "state").string(),
                                         "XDG_RUNTIME_DIR=" + (dir / "run").string()};
    fs::create_directories(dir / "run");
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0 && std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            environment.emplace_back(*e);
    int error = 0;
    QuarraRun run;
    const pid_t pid = quarra::test::SpawnQuarra(args, environment, (dir / "stdout").string(),
                                                (dir / "stderr").string(), error);
    // A failed spawn returns the default run: status -1 and nothing said.
    if (pid <= 0) return run;
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.said = Text(dir / "stdout") + Text(dir / "stderr");
    return run;
}

// The saved file called name (at any depth), or an empty path.
fs::path Find(const fs::path& folder, const std::string& name) {
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path().filename() == name) return e.path();
    return {};
}

TEST(FailingDevice, ARecoverAsksEachBadSectorAtMostTwiceAndKeepsTheMapOfThem) {
#ifndef QUARRA_FAILING_DEVICE
    GTEST_SKIP() << "built without libfuse3 (scripts/install-deps.sh installs it)";
#else
    if (::access("/dev/fuse", R_OK | W_OK) != 0 || std::system("command -v fusermount3 >/dev/null") != 0)
        GTEST_SKIP() << "needs FUSE (/dev/fuse and fusermount3)";
    const fs::path data = fs::path(QUARRA_SOURCE_DIR) / "tests/data/raw";
    char tmpl[] = "/tmp/quarra-failing-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const struct {
        const char* path;
        const char* sample;
    } files[] = {
        {"DCIM/IMG_0001.JPG", "canon_exif_jfif.jpg"},
        {"DCIM/IMG_0002.JPG", "minolta_exif.jpg"},
        {"DCIM/IMG_0003.JPG", "progressive.jpg"},
        {"Wallpaper.png", "wallpaper.png"},
    };
    for (const auto& f : files) {
        fs::create_directories((dir / "files" / f.path).parent_path());
        fs::copy_file(data / f.sample, dir / "files" / f.path);
    }
    // The delete list is empty, so the card is built with nothing deleted.
    std::ofstream(dir / "delete").close();
    const fs::path img = dir / "card.img";
    const int made = std::system(("'" QUARRA_SOURCE_DIR "/tools/cards/make-card.sh' fat32 '" + (dir / "files").string() +
                                  "' '" + (dir / "delete").string() + "' '" + img.string() + "' >/dev/null 2>&1")
                                     .c_str());
    // Exit 77 from the recipe means missing tools; the folder is removed before skipping.
    if (WIFEXITED(made) && WEXITSTATUS(made) == 77) {
        fs::remove_all(dir);
        GTEST_SKIP() << "mkfs.fat or mtools missing";
    }
    ASSERT_EQ(made, 0) << "the FAT32 recipe failed";

    // Two sectors of the first picture, one lone sector and a band of 64 where the card is empty.
    const Bytes card = ReadAll(img), picture = ReadAll(data / "canon_exif_jfif.jpg");
    // Finds the first picture's starting sector on the card by matching its first 512 bytes.
    const uint64_t p = SectorOf(card, picture);
    ASSERT_NE(p, UINT64_MAX);
    const uint64_t sectors = card.size() / Sector;
    uint64_t empty = UINT64_MAX;
    // Walks down from 300 sectors before the end to find the highest start of a 200-sector run of
    // zeros. The bad sectors chosen inside it are at +10 and at +100 to +163.
    for (uint64_t s = sectors - 300; s > 0 && empty == UINT64_MAX; --s)
        if (std::all_of(card.begin() + s * Sector, card.begin() + (s + 200) * Sector, [](uint8_t b) { return b == 0; }))
            empty = s;
    ASSERT_NE(empty, UINT64_MAX);
    // p + 100 and p + 101 fall inside the picture only if it is stored contiguously. There are 3 +
    // 64 = 67 bad sectors in all.
    std::set<uint64_t> bad = {p + 100, p + 101, empty + 10};
    for (uint64_t s = empty + 100; s < empty + 164; ++s) bad.insert(s);
    {
        std::ofstream list(dir / "bad");
        // Each line holds a sector number followed by a count of 1.
        for (uint64_t s : bad) list << s << " 1\n";
    }

    const fs::path mnt = dir / "mnt";
    fs::create_directories(mnt);
    const pid_t daemon = ::fork();
    ASSERT_GE(daemon, 0);
    if (daemon == 0) {
        ::execl(QUARRA_FAILING_DEVICE, QUARRA_FAILING_DEVICE, img.c_str(), (dir / "bad").c_str(), "20",
                (dir / "failed.log").c_str(), mnt.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    bool mounted = false;
    // Polls up to 100 times at 50 ms intervals, five seconds in all, for the device file to
    // appear.
    for (int i = 0; i < 100 && !mounted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        mounted = fs::exists(mnt / "disk.img");
    }
    QuarraRun recover;
    if (mounted) recover = Quarra(dir, {"recover", (mnt / "disk.img").string(), "--to", (dir / "out").string(), "--quiet"});
    // Unmounting first lets the daemon exit. If it is still running, it gets 200 ms more and then
    // SIGTERM, and it is reaped either way so no process is left.
    std::system(("fusermount3 -u '" + mnt.string() + "' 2>/dev/null").c_str());
    int ignored = 0;
    if (::waitpid(daemon, &ignored, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(daemon, SIGTERM);
        ::waitpid(daemon, &ignored, 0);
    }
    // The skip comes after that cleanup, so a mount that never appeared leaves no daemon behind.
    if (!mounted) {
        fs::remove_all(dir);
        GTEST_SKIP() << "the FUSE device could not be mounted here";
    }

    // Failing files and a failing device are a failure, told with the counts.
    EXPECT_EQ(recover.status, 1) << recover.said;
    // The expected count, 2, equals the number of bad sectors inside the picture.
    EXPECT_NE(recover.said.find("2 unreadable sectors"), std::string::npos) << recover.said;
    EXPECT_NE(recover.said.find("The device is failing: copy it before anything else"), std::string::npos);

    std::map<uint64_t, int> asked;
    std::ifstream log(dir / "failed.log");
    // Each log entry is the byte offset and size of a failed read. Its sectors run from offset /
    // 512 up to the rounded-up (offset + size) / 512; for example, offset 1024 with size 4096
    // covers sectors 2 to 9.
    for (uint64_t offset, size; log >> offset >> size;)
        for (uint64_t s = offset / Sector; s < (offset + size + Sector - 1) / Sector; ++s)
            if (bad.count(s)) ++asked[s];
    // Every bad sector must have been read at least once, and the loop after this checks that none
    // was read more than twice.
    EXPECT_EQ(asked.size(), bad.size());
    for (const auto& [sector, n] : asked) EXPECT_LE(n, 2) << "sector " << sector;

    // The other pictures byte for byte; the touched one partial, zeros for its two sectors only.
    const fs::path out = dir / "out";
    for (const auto& f : files) {
        // The touched picture is checked apart below; every other file must equal its sample.
        if (std::string(f.sample) == "canon_exif_jfif.jpg") continue;
        const fs::path saved = Find(out, fs::path(f.path).filename().string());
        ASSERT_FALSE(saved.empty()) << f.path << "\n" << recover.said;
        EXPECT_EQ(ReadAll(saved), ReadAll(data / f.sample)) << f.path;
    }
    EXPECT_TRUE(Find(out, "IMG_0001.JPG").empty());
    const fs::path partial = Find(out, "IMG_0001.partial.JPG");
    ASSERT_FALSE(partial.empty()) << recover.said;
    Bytes holed = picture;
    // Sectors 100 and 101 of the picture, bytes 51200 to 52223, become zeros and the rest stays
    // unchanged.
    std::fill(holed.begin() + 100 * Sector, holed.begin() + 102 * Sector, 0);
    EXPECT_EQ(ReadAll(partial), holed);

    // The map: GNU ddrescue's syntax, named in the report, read back by a recovery from an image
    // that holds zeros where the card failed.
    const fs::path map = out / "unreadable-sectors.map";
    ASSERT_TRUE(fs::exists(map)) << recover.said;
    EXPECT_NE(Text(out / "recovery-report.txt").find("unreadable-sectors.map"), std::string::npos);
    // ddrescuelog checks the map's syntax only where it is installed.
    if (std::system("command -v ddrescuelog >/dev/null") == 0) {
        EXPECT_EQ(std::system(("ddrescuelog -t '" + map.string() + "' >/dev/null 2>&1").c_str()), 0);
    }
    Bytes zeroed = card;
    // rescued.img holds zeros at all 67 bad sectors.
    for (uint64_t s : bad) std::fill(zeroed.begin() + s * Sector, zeroed.begin() + (s + 1) * Sector, 0);
    {
        std::ofstream copy(dir / "rescued.img", std::ios::binary);
        copy.write(reinterpret_cast<const char*>(zeroed.data()), std::streamsize(zeroed.size()));
    }
    // With --bad-map, the second run is told which sectors are unreadable even though the image
    // reads fine. It must give the same failure status, the same partial file and the same map
    // byte for byte.
    const QuarraRun again = Quarra(dir, {"recover", (dir / "rescued.img").string(), "--bad-map", map.string(), "--to",
                                   (dir / "again").string(), "--quiet"});
    EXPECT_EQ(again.status, 1) << again.said;
    const fs::path partialAgain = Find(dir / "again", "IMG_0001.partial.JPG");
    ASSERT_FALSE(partialAgain.empty()) << again.said;
    EXPECT_EQ(ReadAll(partialAgain), holed);
    EXPECT_EQ(ReadAll(dir / "again" / "unreadable-sectors.map"), ReadAll(map));
    fs::remove_all(dir);
#endif
}

}  // namespace
