/*
 * Tests CDiskDev against image files and, when running as root, against a loop device. Each
 * fixture writes a 64-sector image whose sectors carry the stamps that HoldsStamped checks, tagged
 * 'D', and each test opens it through CDiskDev. The tests cover sector count, reads clipped at the
 * end, reads after the file shrinks, the error code for each kind of source that cannot be opened,
 * and the geometry of a block device. The root-only paths either fork a child that gives up its
 * ids or attach the image with losetup and detach it afterwards.
 */
#include "storage/DiskDev.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "SectorStamp.h"

namespace quarra {
namespace {

using testing::HoldsStamped;
using testing::StampedSectors;
using testing::TempDir;

// Buffers are pre-filled with this byte, so a byte still equal to Fill after a read shows the read
// wrote nothing there.
constexpr uint8_t Fill = 0xAA;

// Replaces any earlier content of the file; the stream is closed when out leaves scope, so the
// bytes are on disk when the function returns.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class DiskDevTest : public ::testing::Test {
protected:
    // StampedSectors(0, …) numbers the sectors from 0, so image sector n carries the stamp
    // HoldsStamped expects for index n. An ASSERT failure here ends SetUp early, and the test body
    // is then skipped.
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        m_image = m_dir.Path() / "disk.img";
        WriteFile(m_image, StampedSectors(0, SectorsInImage, 'D'));
    }
    static constexpr uint64_t SectorsInImage = 64;
    TempDir m_dir;
    std::filesystem::path m_image;
};

// The disk number given to the constructor (3) is only reported back; it does not change what is
// read.
TEST_F(DiskDevTest, ReadsAreBoundedByTheSectorCount) {
    CDiskDev disk(m_image.string(), 3);
    ASSERT_TRUE(disk.IsOpen());
    EXPECT_EQ(disk.GetOpenError(), 0);
    EXPECT_EQ(disk.GetDiskNumber(), 3);
    EXPECT_EQ(disk.GetDeviceType(), DevTypeDisk);
    ASSERT_EQ(disk.GetSectorCount(), SectorsInImage);

    std::vector<uint8_t> buffer(8 * SectorSize, Fill);
    ASSERT_TRUE(disk.ReadSectors(buffer.data(), 10, 5));
    EXPECT_TRUE(HoldsStamped(buffer.data(), 10, 5, 'D'));

    // From the last sector, asking for more than remain: only the last one is read.
    std::fill(buffer.begin(), buffer.end(), Fill);
    // The read from sector 63 of 8 sectors still returns true but fills one sector, so everything
    // from byte SectorSize on must keep Fill.
    ASSERT_TRUE(disk.ReadSectors(buffer.data(), SectorsInImage - 1, 8));
    EXPECT_TRUE(HoldsStamped(buffer.data(), SectorsInImage - 1, 1, 'D'));
    EXPECT_EQ(buffer[SectorSize], Fill);
    EXPECT_EQ(buffer.back(), Fill);

    // The cases are one past the end, two past, the smallest first for which first * SectorSize no
    // longer fits in 64 bits, and UINT64_MAX. A byte offset computed by plain multiplication would
    // wrap for the last two, and each must fail instead of reading a low sector.
    for (uint64_t first : {SectorsInImage, SectorsInImage + 1, UINT64_MAX / SectorSize + 1, UINT64_MAX})
        EXPECT_FALSE(disk.ReadSectors(buffer.data(), first, 1)) << first;
}

// Three whole sectors plus 100 bytes give a sector count of 4: the partial tail counts as a sector
// of its own.
TEST_F(DiskDevTest, OddSizedImageEndsInAZeroPaddedSector) {
    auto bytes = StampedSectors(0, 3, 'D');
    bytes.resize(bytes.size() + 100, 'T');
    const auto odd = m_dir.Path() / "odd.img";
    WriteFile(odd, bytes);

    CDiskDev disk(odd.string());
    ASSERT_EQ(disk.GetSectorCount(), 4u);
    std::vector<uint8_t> buffer(4 * SectorSize, Fill);
    // The second sector in the buffer is the partial one: its first 100 bytes are 'T' and the rest
    // must read as zeros.
    ASSERT_TRUE(disk.ReadSectors(buffer.data(), 2, 2));
    EXPECT_TRUE(HoldsStamped(buffer.data(), 2, 1, 'D'));
    const uint8_t* last = buffer.data() + SectorSize;
    for (size_t i = 0; i < SectorSize; ++i) ASSERT_EQ(last[i], i < 100 ? 'T' : 0) << i;
}

TEST_F(DiskDevTest, ImageThatShrinksAfterOpeningGivesAFailedRead) {
    CDiskDev disk(m_image.string());
    ASSERT_EQ(disk.GetSectorCount(), SectorsInImage);
    // The count was taken at open (64). After the file is cut to 10 sectors, sectors 0-3 still
    // read, 8-11 run past the new end and come back short, and sector 20 lies within the old count
    // but past the file.
    std::filesystem::resize_file(m_image, 10 * SectorSize);
    std::vector<uint8_t> buffer(4 * SectorSize);
    EXPECT_TRUE(disk.ReadSectors(buffer.data(), 0, 4));
    EXPECT_FALSE(disk.ReadSectors(buffer.data(), 8, 4));  // short read
    EXPECT_FALSE(disk.ReadSectors(buffer.data(), 20, 1));
}

// Opening as another user when the test runs as root, where permissions do not bind.
int OpenErrorAsUnprivileged(const std::string& path) {
    // Without root, file permissions already apply, so the error is read directly.
    if (::geteuid() != 0) return CDiskDev(path).GetOpenError();
    const pid_t child = ::fork();
    if (child == 0) {
        // The group must be dropped before the user, since setgid fails once root is gone. Exit
        // code 255 marks a failed drop, because only the low 8 bits of the child's exit value
        // reach the parent.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        ::_exit(CDiskDev(path).GetOpenError());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // -1 when the child did not exit normally, for example when a signal killed it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DiskDevTest, SourcesThatCannotBeOpenedSayWhy) {
    const auto folder = m_dir.Path() / "folder";
    const auto fifo = m_dir.Path() / "fifo";
    const auto locked = m_dir.Path() / "locked.img";
    std::filesystem::create_directory(folder);
    // The case below expects ENOTBLK, so CDiskDev must turn the FIFO down without a blocking open,
    // or this test would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it for reading would block
    WriteFile(locked, StampedSectors(0, 2, 'D'));
    // Mode 0 stops any reader except root, which is why the check runs through
    // OpenErrorAsUnprivileged.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);

    const struct {
        std::filesystem::path path;
        int error;
    } cases[] = {
        {m_dir.Path() / "missing.img", ENOENT},
        {folder, EISDIR},
        {fifo, ENOTBLK},
    };
    for (const auto& c : cases) {
        CDiskDev disk(c.path.string());
        EXPECT_FALSE(disk.IsOpen()) << c.path;
        EXPECT_EQ(disk.GetOpenError(), c.error) << c.path;
        // A source that failed to open reports 0 sectors, and its reads fail.
        EXPECT_EQ(disk.GetSectorCount(), 0u);
        std::vector<uint8_t> buffer(SectorSize);
        EXPECT_FALSE(disk.ReadSectors(buffer.data(), 0, 1));
    }
    // The temporary folder must be reachable by the unprivileged user.
    ASSERT_EQ(::chmod(m_dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(OpenErrorAsUnprivileged(locked.string()), EACCES);
}

TEST_F(DiskDevTest, BlockDeviceSizeComesFromTheDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
    // losetup -f --show attaches the image to the first free loop device and prints that device's
    // path; its error output is discarded.
    const std::string command = "losetup -f --show " + m_image.string() + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char name[64] = {};
    // No line of output means no device was attached, and the test is skipped.
    const bool attached = std::fgets(name, sizeof name, pipe) != nullptr;
    ::pclose(pipe);
    if (!attached) GTEST_SKIP() << "no loop device available";
    std::string device(name);
    // Strips the trailing newline that fgets keeps.
    device.erase(device.find_last_not_of('\n') + 1);

    {
        // The inner block ends disk's lifetime before losetup -d runs below.
        CDiskDev disk(device);
        ASSERT_TRUE(disk.IsOpen()) << device << " " << disk.GetOpenError();
        EXPECT_EQ(disk.GetSectorCount(), SectorsInImage);
        std::vector<uint8_t> buffer(2 * SectorSize);
        EXPECT_TRUE(disk.ReadSectors(buffer.data(), SectorsInImage - 2, 2));
        EXPECT_TRUE(HoldsStamped(buffer.data(), SectorsInImage - 2, 2, 'D'));
        DiskGeometry geometry;
        ASSERT_TRUE(disk.QueryGeometry(geometry));
        EXPECT_EQ(geometry.MediaType, MediaTypeFixed);
        // The product of tracks per cylinder and sectors per track must be nonzero, so the device
        // reports a usable cylinder layout.
        EXPECT_EQ(geometry.BytesPerSector, 512u);
        EXPECT_NE(geometry.TracksPerCylinder * geometry.SectorsPerTrack, 0u);
    }
    // Detaches the loop device that was attached above.
    EXPECT_EQ(std::system(("losetup -d " + device).c_str()), 0);
}

}  // namespace
}  // namespace quarra
