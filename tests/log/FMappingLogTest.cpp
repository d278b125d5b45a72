/*
 * Exercises CFMappingLog, a fixed-size log block in shared memory that is created or opened by
 * name. The tests cover filling and saving, two forked processes writing one block, a write that
 * gives up while another process holds the block's inter-process lock, and attaching only to
 * blocks that exist, are large enough and are not writable by others. Every name comes from
 * NewBlockName, so the fixture removes the blocks afterwards. Saving copies the text into a
 * CFileLog opened under the fixture's state folder, which the tests then read back.
 */
#include "log/FMappingLog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "LogTestEnvironment.h"
#include "log/FileLog.h"
#include "platform/InterProcessLock.h"

namespace quarra {
namespace {

using FMappingLogTest = testing::LogTestEnvironment;

// The text room the tests assume: 4 bytes short of BlockSize, the most UsedLength reaches once the
// block is full.
constexpr uint32_t TextCapacity = CFMappingLog::BlockSize - 4;

TEST_F(FMappingLogTest, FullBlockDropsWhatDoesNotFitAndSavingEmptiesIt) {
    CFMappingLog block(CFMappingLog::ModeCreate, NewBlockName());
    ASSERT_TRUE(block.IsMapped());
    // The filler leaves the block at BlockSize - 12, with room for exactly 8 more bytes of text.
    const std::string filler(TextCapacity - 8, 'f');
    ASSERT_TRUE(block.Write(filler.data(), filler.size()));
    EXPECT_EQ(block.UsedLength(), CFMappingLog::BlockSize - 12);
    // A write that does not fit is refused whole rather than cut, and UsedLength stays where it
    // was.
    EXPECT_FALSE(block.Write("0123456789", 10));  // needs 14 bytes, 12 are left
    EXPECT_TRUE(block.Write("01234567", 8));       // fills the block exactly
    EXPECT_FALSE(block.Write("x", 1));
    EXPECT_EQ(block.UsedLength(), CFMappingLog::BlockSize - 4);

    CFileLog first;
    ASSERT_TRUE(first.OpenA("first.log"));
    // Saving copies exactly the accepted writes and resets UsedLength to 0; the refused 10-byte
    // write never appears.
    EXPECT_TRUE(block.SaveAsFile(first));
    EXPECT_EQ(block.UsedLength(), 0u);
    EXPECT_EQ(ReadAll(StateFolder() / "first.log"), filler + "01234567");

    // After a save the block takes new text, and the next save holds only that text.
    ASSERT_TRUE(block.Write("after\r\n", 7));
    CFileLog second;
    ASSERT_TRUE(second.OpenA("second.log"));
    EXPECT_TRUE(block.SaveAsFile(second));
    EXPECT_EQ(ReadAll(StateFolder() / "second.log"), "after\r\n");

    CFileLog closed;
    // A CFileLog that was never opened makes SaveAsFile report failure.
    EXPECT_FALSE(block.SaveAsFile(closed));
}

TEST_F(FMappingLogTest, TwoProcessesWritingOneBlockLoseNoLine) {
    const std::string name = NewBlockName();
    CFMappingLog creator(CFMappingLog::ModeCreate, name);
    ASSERT_TRUE(creator.IsMapped());
    // The pipe works as a start gate: each child blocks in read until the parent writes its byte.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    constexpr int Lines = 1000;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        children[c] = ::fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
            // Each child attaches by name in ModeOpen. Exit code 2 means the attach or the gate
            // failed and 3 means a write was refused, so the parent sees any of them as a non-zero
            // status.
            CFMappingLog writer(CFMappingLog::ModeOpen, name);
            char go;
            if (!writer.IsMapped() || ::read(start[0], &go, 1) != 1) ::_exit(2);
            for (int i = 0; i < Lines; ++i) {
                const std::string line = "child " + std::to_string(c) + " line " + std::to_string(i) + "\r\n";
                if (!writer.Write(line.data(), line.size())) ::_exit(3);
            }
            ::_exit(0);
        }
    }
    ASSERT_EQ(::write(start[1], "gg", 2), 2);  // let both start at once
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ::close(start[0]);
    ::close(start[1]);

    CFileLog file;
    ASSERT_TRUE(file.OpenA("watchdog.log"));
    ASSERT_TRUE(creator.SaveAsFile(file));
    // getline drops only '\n', so each line keeps its '\r'. That is why both the sscanf format and
    // the exact comparison end in "\r".
    std::istringstream saved(ReadAll(StateFolder() / "watchdog.log"));
    std::map<int, int> next;  // each child's lines arrive whole and in order
    std::string line;
    int count = 0;
    while (std::getline(saved, line)) {
        int child = -1, index = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "child %d line %d\r", &child, &index), 2) << line;
        // The exact rebuild rejects lines that sscanf could still parse but that carry stray bytes
        // from another writer.
        ASSERT_EQ(line, "child " + std::to_string(child) + " line " + std::to_string(index) + "\r");
        // next[child] starts at 0 through the map default, so each child's indices must arrive as
        // 0, 1, 2 and so on.
        EXPECT_EQ(index, next[child]++);
        ++count;
    }
    EXPECT_EQ(count, 2 * Lines);
}

TEST_F(FMappingLogTest, WriteGivesUpWhileAnotherProcessHoldsTheLock) {
    const std::string name = NewBlockName();
    CFMappingLog block(CFMappingLog::ModeCreate, name);
    int held[2], release[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CInterProcessLock lock;
        // The child takes the lock named after the block without its leading '/' plus ".lock",
        // signals on held, then waits on release.
        if (!lock.Lock(name.substr(1) + ".lock", std::chrono::milliseconds(1000))) ::_exit(2);
        char c = 'h';
        if (::write(held[1], &c, 1) != 1 || ::read(release[0], &c, 1) != 1) ::_exit(3);
        ::_exit(0);
    }
    char c;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    // With the lock held elsewhere, Write returns false instead of waiting indefinitely.
    EXPECT_FALSE(block.Write("blocked", 7));
    ASSERT_EQ(::write(release[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Once the child has exited the lock is free; UsedLength of 4 shows the refused write left
    // nothing behind.
    EXPECT_TRUE(block.Write("free", 4));
    EXPECT_EQ(block.UsedLength(), 4u);
    for (int fd : {held[0], held[1], release[0], release[1]}) ::close(fd);
}

TEST_F(FMappingLogTest, OnlyACompleteBlockOfOursIsAttached) {
    const std::string missing = NewBlockName();
    CFMappingLog none(CFMappingLog::ModeOpen, missing);
    EXPECT_FALSE(none.IsMapped());
    EXPECT_FALSE(none.Write("x", 1));

    // A block too small for the layout would fault on the first write past its end.
    const std::string small = NewBlockName();
    // O_EXCL makes this a new object, sized by ftruncate to 4096 bytes.
    const int fd = ::shm_open(small.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 4096), 0);
    ::close(fd);
    CFMappingLog tooSmall(CFMappingLog::ModeOpen, small);
    EXPECT_FALSE(tooSmall.IsMapped());

    // A block others may write to is not ours to trust.
    const std::string open = NewBlockName();
    const int shared = ::shm_open(open.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(shared, 0);
    ASSERT_EQ(::fchmod(shared, 0666), 0);
    ::close(shared);
    // ModeCreate on an existing object with mode 0666 leaves the block unmapped.
    CFMappingLog foreign(CFMappingLog::ModeCreate, open);
    EXPECT_FALSE(foreign.IsMapped());

    // The creator's block keeps what a crashed writer left when a new writer attaches.
    const std::string name = NewBlockName();
    CFMappingLog creator(CFMappingLog::ModeCreate, name);
    {
        // The inner scope ends this writer before another attaches; its 12 bytes stay in the
        // block.
        CFMappingLog crashed(CFMappingLog::ModeOpen, name);
        ASSERT_TRUE(crashed.Write("last words\r\n", 12));
    }
    CFMappingLog restarted(CFMappingLog::ModeOpen, name);
    EXPECT_EQ(restarted.UsedLength(), 12u);
}

}  // namespace
}  // namespace quarra
