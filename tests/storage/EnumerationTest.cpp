// Disk and volume lists over a made-up sysfs tree whose disks are images written by sfdisk and mkfs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Mounts.h"
#include "storage/DeviceEnumerator.h"

namespace quarra {
namespace {

// Creates every parent directory through mkdir -p, taking the part before the last '/', then
// writes text followed by a newline.
void Write(const std::string& path, const std::string& text) {
    std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
    std::ofstream(path) << text << "\n";
}

// A probe that reads the FAT label and total sectors of a mkfs.fat boot sector, enough to tell
// which volume a record stands for.
bool ProbeFat(FileSystemInfo& info, IStorageDev& device, uint64_t sector) {
    uint8_t b[512];
    if (!device.ReadSectors(b, sector, 1) || b[510] != 0x55 || std::string(reinterpret_cast<char*>(b + 54), 3) != "FAT")
        return false;
    info.fileSystemType = b[58] == '2' ? 0 : 1;
    info.sizeSectors = uint32_t(b[19] | b[20] << 8);
    // A 16-bit total of 0 means the count is in the 32-bit field at byte 32.
    if (info.sizeSectors == 0) info.sizeSectors = uint32_t(b[32] | b[33] << 8 | b[34] << 16 | b[35] << 24);
    for (int i = 43; i < 54 && b[i] != ' '; ++i) info.label.push_back(char16_t(b[i]));
    return true;
}

class Enumeration : public ::testing::Test {
protected:
    // Builds a fake sysfs where /sys/block entries are symlinks into a devices tree, as the kernel
    // lays them out, so the bus can be read from the resolved path. /dev/sdb and /dev/sda point to
    // the images the script made. loop0 and ram0 have only a dev file.
    void SetUp() override {
        char tmpl[] = "/tmp/quarra-enum-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        const std::string cmd = std::string("'") + QUARRA_SOURCE_DIR + "/tools/part/make-part-images.sh' '" + root +
                                "/img' mbr cut >/dev/null 2>&1";
        // A skip in SetUp still runs TearDown, which removes root.
        if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "sfdisk, mkfs.fat, mkntfs or mkfs.exfat is missing";
        const std::string usb = root + "/devices/pci0000:00/0000:00:14.0/usb1/1-1/host6/target6:0:0/6:0:0:0/block/sdb";
        const std::string ata = root + "/devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda";
        Write(usb + "/dev", "8:16");
        Write(usb + "/removable", "1");
        Write(usb + "/device/vendor", "Kingston");
        Write(usb + "/device/model", "DataTraveler 3.0");
        // sdb1 starts at 2048 as 8:17 and sdb5 at 36864 as 8:21; these are matched against the
        // mountinfo lines below.
        Write(usb + "/sdb1/partition", "1");
        Write(usb + "/sdb1/start", "2048");
        Write(usb + "/sdb1/dev", "8:17");
        Write(usb + "/sdb5/partition", "5");
        Write(usb + "/sdb5/start", "36864");
        Write(usb + "/sdb5/dev", "8:21");
        Write(ata + "/dev", "8:0");
        Write(ata + "/removable", "0");
        // Vendor and model are padded with spaces the way devices report them, which exercises
        // TrimDescriptorText.
        Write(ata + "/device/vendor", "ATA     ");
        Write(ata + "/device/model", "Samsung SSD  860");
        Write(root + "/sys/block/loop0/dev", "7:0");  // no backing file: not a disk
        Write(root + "/sys/block/ram0/dev", "1:0");
        ASSERT_EQ(symlink(usb.c_str(), (root + "/sys/block/sdb").c_str()), 0);
        ASSERT_EQ(symlink(ata.c_str(), (root + "/sys/block/sda").c_str()), 0);
        mkdir((root + "/dev").c_str(), 0700);
        ASSERT_EQ(symlink((root + "/img/mbr.img").c_str(), (root + "/dev/sdb").c_str()), 0);
        ASSERT_EQ(symlink((root + "/img/cut.img").c_str(), (root + "/dev/sda").c_str()), 0);
        // The space in the second mount point is escaped as \040, as mountinfo writes it, and must
        // come back as a real space.
        Write(root + "/mountinfo",
              "22 1 8:0 / / rw,relatime - ext4 /dev/sda rw\n"
              "90 22 8:17 / /media/usb\\040stick rw,nosuid - vfat /dev/sdb1 rw\n"
              "91 22 8:21 / /media/a rw - vfat /dev/sdb5 rw");
        sources.sysBlock = root + "/sys/block";
        sources.devDirectory = root + "/dev";
        sources.mountInfo = root + "/mountinfo";
        // Neither floppy file exists in this fixture, so no floppy is listed unless a test creates
        // one.
        sources.floppyA = root + "/fd0";
        sources.floppyB = root + "/fd1";
    }
    void TearDown() override {
        if (!root.empty()) std::system(("rm -rf '" + root + "'").c_str());
    }

    std::string root;
    EnumerationSources sources;
};

TEST_F(Enumeration, ListsDisksWithTheirBusAndVolumesMountedFirst) {
    DeviceList list;
    EnumerateDisks(list, sources);
    ASSERT_EQ(list.disks.size(), 2u);
    const EnumeratedDisk& sda = list.disks[0];
    const EnumeratedDisk& sdb = list.disks[1];
    EXPECT_EQ(sda.name, "sda");
    EXPECT_EQ(sda.identity.busType, BusTypeAta);
    // Each text is cut at its first double space and keeps one trailing space ("ATA ", "Samsung
    // SSD "), then the parts are joined with two spaces.
    EXPECT_EQ(sda.displayName, "ATA   Samsung SSD   ATA Bus");
    EXPECT_FALSE(sda.removable);
    EXPECT_EQ(sdb.identity.busType, BusTypeUsb);
    EXPECT_EQ(sdb.displayName, "Kingston  DataTraveler 3.0  USB Device");
    EXPECT_TRUE(sdb.removable);
    EXPECT_EQ(sdb.disk->GetDiskNumber(), 1);

    // Mounted volumes come first, with /media/a ahead of /media/usb stick although mountinfo lists
    // it second. The rest follow by disk number and then start sector. sdb's extra volumes at
    // 18432, 55296 and 73728 come from its image, since the fake sysfs lists only sdb1 and sdb5.
    EnumerateVolumes(list, ProbeFat, sources);
    std::vector<std::string> order;
    for (const VolumeRecord& v : list.volumes)
        order.push_back(v.mountPoint + "@" + std::to_string(v.extents.at(0).firstSector) + "/" +
                        std::to_string(v.extents.at(0).disk->GetDiskNumber()));
    const std::vector<std::string> expected = {"/media/a@36864/1", "/media/usb stick@2048/1", "@2048/0", "@18432/0",
                                               "@18432/1", "@55296/1", "@73728/1"};
    EXPECT_EQ(order, expected);
    const VolumeRecord& first = list.volumes[0];
    EXPECT_EQ(first.label, u"LOGICAL1");
    EXPECT_EQ(first.fileSystemType, 0);
    EXPECT_TRUE(first.usb);
    EXPECT_EQ(first.description, "Kingston DataTraveler 3.0 USB Device");
    // For ATA the description is vendor and model joined by one space, with no bus name: "ATA " +
    // " " + "Samsung SSD ".
    EXPECT_EQ(list.volumes[2].description, "ATA  Samsung SSD ");
    EXPECT_FALSE(list.volumes[2].usb);
    uint8_t sector[512];
    // Sector 0 of the volume device is the volume's own boot sector, not the disk's.
    EXPECT_TRUE(first.device->ReadSectors(sector, 0, 1));
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_TRUE(list.floppies.empty());
}

TEST_F(Enumeration, FloppyDrivesAreProbedFromAOnward) {
    // mkfs.fat -C creates fd0 as a 1440 KiB image labelled FLOPPY.
    ASSERT_EQ(std::system(("mkfs.fat -C -n FLOPPY '" + root + "/fd0' 1440 >/dev/null 2>&1").c_str()), 0);
    DeviceList list;
    EnumerateDisks(list, sources);
    EnumerateVolumes(list, ProbeFat, sources);
    // The floppy's record is the last entry in volumes.
    ASSERT_EQ(list.floppies.size(), 1u);  // fd1 does not exist
    const VolumeRecord& floppy = list.volumes.back();
    EXPECT_TRUE(floppy.floppy);
    EXPECT_EQ(floppy.floppyLetter, 'A');
    EXPECT_EQ(floppy.label, u"FLOPPY");

    // No drive A: no floppies at all, even with a B: present.
    ASSERT_EQ(rename((root + "/fd0").c_str(), (root + "/fd1").c_str()), 0);
    DeviceList again;
    EnumerateDisks(again, sources);
    EnumerateVolumes(again, ProbeFat, sources);
    EXPECT_TRUE(again.floppies.empty());
}

// What EnumerateDisks makes of the disks: "name error sysfs-size open" for each, in order.
std::string DiskSummary(const EnumerationSources& sources) {
    DeviceList list;
    EnumerateDisks(list, sources);
    std::string out;
    for (const EnumeratedDisk& d : list.disks)
        out += d.name + " " + std::to_string(d.openError) + " " + std::to_string(d.sysfsSectorCount) + " " +
               (d.disk->IsOpen() ? "open" : "closed") + ";";
    return out;
}

// DiskSummary as a user who may not read root's files; when run as root, in a child that gives up
// its rights.
std::string SummaryWithoutRights(const EnumerationSources& sources) {
    if (::geteuid() != 0) return DiskSummary(sources);
    int pipe[2];
    if (::pipe(pipe) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The group is dropped before the user; if either fails, "still root" makes the expected
        // summary mismatch.
        std::string summary = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? DiskSummary(sources) : "still root";
        const ssize_t ignored = ::write(pipe[1], summary.data(), summary.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string summary;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) summary.append(buffer, size_t(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return summary;
}

// A disk that cannot be opened is listed with the size the kernel states and the reason.
TEST(EnumerationAccess, UnreadableDiskKeepsItsKernelSizeAndReason) {
    char tmpl[] = "/tmp/quarra-enum-access-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    // The unprivileged child must be able to traverse root to reach the files.
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    Write(root + "/sys/block/sdc/dev", "8:32");
    Write(root + "/sys/block/sdc/size", "1953525168");
    Write(root + "/sys/block/sdd/dev", "8:48");
    // sdd's size does not fit in 64 bits and sde's is not a number; both are expected to count as
    // 0, while the disks still open.
    Write(root + "/sys/block/sdd/size", "18446744073709551616000");  // past 64 bits
    Write(root + "/sys/block/sde/dev", "8:64");
    Write(root + "/sys/block/sde/size", "12x");
    // 4095 'd' plus the newline Write adds make 4096 bytes for each device file.
    for (const char* name : {"sdc", "sdd", "sde"}) Write(root + "/dev/" + name, std::string(4095, 'd'));
    // As root, mode 0600 on a root-owned file locks out the child once it drops its ids; without
    // root, mode 0 does the same for the current user.
    ASSERT_EQ(::chmod((root + "/dev/sdc").c_str(), ::geteuid() == 0 ? 0600 : 0), 0);
    EnumerationSources sources;
    sources.sysBlock = root + "/sys/block";
    sources.devDirectory = root + "/dev";

    EXPECT_EQ(SummaryWithoutRights(sources), "sdc " + std::to_string(EACCES) + " 1953525168 closed;sdd 0 0 open;sde 0 0 open;");
    std::system(("rm -rf '" + root + "'").c_str());
}

TEST(EnumerationText, DescriptorTextsNamesAndBuses) {
    // The leading single space is dropped, and the text ends at the first double space with one
    // space kept.
    EXPECT_EQ(TrimDescriptorText(" WDC  WD10EZEX  "), "WDC ");
    EXPECT_EQ(TrimDescriptorText("  WDC"), "");  // the first double space ends the text
    EXPECT_EQ(TrimDescriptorText("SanDisk Ultra"), "SanDisk Ultra");
    EXPECT_EQ(TrimDescriptorText("   "), "");

    // The vendor "(Standard disk drives)" is left out of both texts. The display name joins with
    // two spaces and the description with one.
    DiskIdentity standard{BusTypeUsb, "(Standard disk drives)", "Flash", "", "", "USB Device"};
    EXPECT_EQ(DiskDisplayName(standard), "Flash  USB Device");
    EXPECT_EQ(VolumeDescription(standard), "Flash USB Device");
    DiskIdentity ata{BusTypeAta, "", "ST1000DM", "", "", "ATA Bus"};
    // With no vendor, an ATA description is the product alone, without the bus name.
    EXPECT_EQ(VolumeDescription(ata), "ST1000DM");
    DiskIdentity longName{BusTypeScsi, std::string(40, 'v'), std::string(40, 'p'), "", "", "SCSI Disk Device"};
    // A 40-character vendor and a 40-character product give a display name of exactly 50
    // characters.
    EXPECT_EQ(DiskDisplayName(longName).size(), 50u);

    // Each bus is taken from the device's sysfs path: a usbN or ataN step, nvme, mmc_host, virtio
    // or devices/virtual. A path with only hostN falls to SCSI.
    struct {
        const char* path;
        int bus;
    } buses[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host7/target7:0:0/7:0:0:0/block/sdc", BusTypeUsb},
        {"/sys/devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0/block/sda", BusTypeAta},
        {"/sys/devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", BusTypeNvme},
        {"/sys/devices/pci0000:00/0000:00:00.0/mmc_host/mmc0/mmc0:0001/block/mmcblk0", BusTypeSd},
        {"/sys/devices/pci0000:00/0000:00:04.0/virtio1/block/vda", BusTypeVirtual},
        {"/sys/devices/virtual/block/loop0", BusTypeVirtual},
        {"/sys/devices/pci0000:00/0000:00:10.0/host32/target32:0:0/32:0:0:0/block/sdd", BusTypeScsi},
    };
    for (const auto& b : buses) EXPECT_EQ(BusTypeFromSysfsPath(b.path), b.bus) << b.path;
}

TEST(EnumerationText, MountInfoLinesAndOverlap) {
    const auto mounts = ParseMountInfo(
        "36 35 98:0 /mnt1 /mnt/with\\040space rw,noatime master:1 - ext3 /dev/root rw\n"
        "garbage line\n"
        "37 35 8:1 / /boot rw shared:2 - vfat /dev/sda1 rw\n");
    // The line without the " - " separator is skipped, leaving two entries.
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].major, 98u);
    EXPECT_EQ(mounts[0].mountPoint, "/mnt/with space");
    EXPECT_EQ(mounts[1].fileSystemType, "vfat");
    EXPECT_EQ(mounts[1].source, "/dev/sda1");

    // The disk only serves as an identity for the extents; its path is never read.
    CDiskDev disk("/nonexistent", 3);
    VolumeRecord mounted;
    mounted.mountPoint = "/media/f";
    // Extents are {first sector, count, disk}. mounted covers 1000-1499 and inside covers
    // 1200-1209 within it; outside starts at 1500, one past the mounted range, so it takes no
    // mount point.
    mounted.extents = {{1000, 500, &disk}};
    VolumeRecord inside;
    inside.extents = {{1200, 10, &disk}};
    VolumeRecord outside;
    outside.extents = {{1500, 10, &disk}};
    const std::vector<VolumeRecord> all = {mounted, inside, outside};
    EXPECT_TRUE(VolumeMatchesMountPoint(mounted, "/media/f", all));
    EXPECT_TRUE(VolumeMatchesMountPoint(inside, "/media/f", all));
    EXPECT_FALSE(VolumeMatchesMountPoint(outside, "/media/f", all));
    EXPECT_FALSE(VolumeMatchesMountPoint(inside, "/media/g", all));
    EXPECT_FALSE(VolumeMatchesMountPoint(mounted, "/media/g", all));
}

}  // namespace
}  // namespace quarra
