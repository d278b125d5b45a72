// What the command line says when a disk or image cannot be opened.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cli/SourceOpener.h"

namespace quarra::cli {
namespace {

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The text as a user without root's rights sees it; when run as root, from a child that gives
// them up. Empty when that cannot be done.
std::string TextWithoutRoot(const std::string& path, int error) {
    if (::geteuid() != 0) return OpenErrorText(path, error);
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const std::string text = OpenErrorText(path, error);
            const ssize_t ignored = ::write(pipe[1], text.data(), text.size());
            (void)ignored;
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipe[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST(OpenErrorText, NamesTheRealReason) {
    const std::string disk = "/dev/sdz";
    const struct {
        int error;
        const char* must;
        const char* mustNot;
    } cases[] = {
        {ENOENT, "no such file or device: /dev/sdz", nullptr},
        {EPERM, "not permitted", "as root"},
        {EPERM, "security module", "'disk' group"},
        {EPERM, "locked", nullptr},
        {EIO, "Input/output error", "permission"},
        {ENOMEDIUM, "No medium found", "root"},
        {EBUSY, "/dev/sdz", "root"},
        {EISDIR, "is a folder", nullptr},
        {ENOTBLK, "neither a block device nor a file", nullptr},
    };
    for (const auto& c : cases) {
        const std::string text = OpenErrorText(disk, c.error);
        SCOPED_TRACE(std::string(std::strerror(c.error)) + ": " + text);
        EXPECT_TRUE(Has(text, c.must));
        if (c.mustNot) {
            EXPECT_FALSE(Has(text, c.mustNot));
        }
    }
}

TEST(OpenErrorText, PermissionBitsPointAtRootOrTheDiskGroupUnlessAlreadyRoot) {
    const std::string user = TextWithoutRoot("/dev/sdz", EACCES);
    EXPECT_TRUE(Has(user, "permission denied reading /dev/sdz")) << user;
    EXPECT_TRUE(Has(user, "run as root")) << user;
    EXPECT_TRUE(Has(user, "'disk' group")) << user;
    if (::geteuid() != 0) GTEST_SKIP() << "what root is told needs root";
    // Root is refused by a security policy, not by permission bits.
    const std::string root = OpenErrorText("/dev/sdz", EACCES);
    EXPECT_TRUE(Has(root, "/dev/sdz")) << root;
    EXPECT_TRUE(Has(root, "security")) << root;
    EXPECT_FALSE(Has(root, "as root")) << root;
    EXPECT_FALSE(Has(root, "'disk' group")) << root;
}

}  // namespace
}  // namespace quarra::cli
