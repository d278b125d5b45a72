// Where a destination lies and what stands in its way, with the kernel's device tree faked in a
// temporary folder so that loop devices need no root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Destination.h"

namespace fs = std::filesystem;

namespace quarra {
namespace {

class DestinationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("quarra-destination-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "mnt");
        m_image = m_dir / "source.img";
        std::ofstream(m_image) << "image";
        m_other = m_dir / "other.img";
        std::ofstream(m_other) << "other";
        struct stat st {};
        ASSERT_EQ(::stat((m_dir / "mnt").c_str(), &st), 0);
        m_mountDevice = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static void Write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    }

    fs::path m_dir, m_image, m_other;
    std::string m_mountDevice;  // the device number the folder "mnt" is on, as sysfs writes it
};

// A folder whose file system is a loop device (or a partition of one) lies where the loop's
// backing file lies: on the source when that file is the scanned image.
TEST_F(DestinationTest, FolderOnALoopMountOfTheSourceImageIsOnTheSource) {
    const std::string unrelated = "254:99";
    const struct {
        const char* what;
        std::string diskDevice, partitionDevice, backingFile;
        bool onSource;
    } cases[] = {
        {"loop disk backed by the image", m_mountDevice, "", m_image.string(), true},
        {"partition of a loop backed by the image", unrelated, m_mountDevice, m_image.string(), true},
        {"loop backed by another file", m_mountDevice, "", m_other.string(), false},
        {"image loop-mounted, destination elsewhere", unrelated, "", m_image.string(), false},
        {"backing file gone, its name is the image's", m_mountDevice, "",
         fs::canonical(m_image).string() + " (deleted)", true},
        {"not a loop device", m_mountDevice, "", "", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path sysfs = m_dir / ("sys" + std::to_string(n++));
        const fs::path disk = sysfs / "block/loop3";
        Write(disk / "dev", c.diskDevice);
        if (!c.backingFile.empty()) Write(disk / "loop/backing_file", c.backingFile);
        if (!c.partitionDevice.empty()) Write(disk / "loop3p1/dev", c.partitionDevice);
        Write(sysfs / "block/sda/dev", "8:0");  // a disk without a loop folder is skipped
        EXPECT_EQ(IsDestinationOnSource((m_dir / "mnt/out/deeper").string(), m_image.string(), sysfs.string()),
                  c.onSource)
            << c.what;
    }
}

TEST_F(DestinationTest, FileInTheWayNamesTheFileThatIsNotAFolder) {
    const fs::path file = m_dir / "file";
    std::ofstream(file) << "x";
    EXPECT_EQ(FileInTheWay(file.string()), file.string());
    EXPECT_EQ(FileInTheWay((file / "below/deeper").string()), file.string());
    EXPECT_EQ(FileInTheWay((m_dir / "mnt").string()), "");
    EXPECT_EQ(FileInTheWay((m_dir / "missing/deeper").string()), "");
}

TEST_F(DestinationTest, CreatedFoldersAreTakenBackButNothingThatWasThereOrHasContent) {
    std::vector<std::string> created;
    ASSERT_EQ(CreateFolderPath((m_dir / "mnt/a/b/c").string(), &created), 0);
    ASSERT_EQ(created.size(), 3u);  // mnt existed
    RemoveCreatedFolders(created);
    EXPECT_TRUE(fs::exists(m_dir / "mnt"));
    EXPECT_FALSE(fs::exists(m_dir / "mnt/a"));

    created.clear();
    ASSERT_EQ(CreateFolderPath((m_dir / "mnt/a/b").string(), &created), 0);
    std::ofstream(m_dir / "mnt/a/b/kept") << "x";
    RemoveCreatedFolders(created);
    EXPECT_TRUE(fs::exists(m_dir / "mnt/a/b/kept"));
}

}  // namespace
}  // namespace quarra
