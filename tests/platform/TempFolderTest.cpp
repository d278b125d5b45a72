// The test fixtures' temporary folders go when their process ends, also after a failed test.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TempFolder.h"

namespace quarra {
namespace {

namespace fs = std::filesystem;

TEST(TempFolder, AFixtureFolderIsGoneWhenItsProcessEndsEvenAfterAFailure) {
    int pipes[2];
    ASSERT_EQ(::pipe(pipes), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A fixture made once per process, as the image recipes are, then a failing exit.
        static const test::TempFolder folder("quarra-tempfolder-test");
        fs::create_directories(fs::path(folder.Path()) / "sub");
        std::ofstream(fs::path(folder.Path()) / "sub" / "image.img") << "bytes";
        const std::string path = folder.Path() + "\n";
        if (::write(pipes[1], path.data(), path.size()) != ssize_t(path.size())) std::_Exit(3);
        std::exit(1);
    }
    ::close(pipes[1]);
    std::string path;
    char c;
    while (::read(pipes[0], &c, 1) == 1 && c != '\n') path += c;
    ::close(pipes[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    ASSERT_EQ(path.rfind("/tmp/quarra-tempfolder-test-", 0), 0u) << path;
    EXPECT_FALSE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace quarra
