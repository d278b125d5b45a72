// Arguments that would silently select nothing or everything are usage errors that say why.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Status stays -1 unless the child exits normally. Output holds stdout and stderr together.
struct Outcome {
    int status = -1;
    std::string output;
};

// Arguments reach the shell unchanged, so callers must single-quote paths themselves. The 2>&1
// lets the expected message be found whichever stream carries it.
Outcome RunQuarra(const std::string& arguments) {
    Outcome out;
    const std::string command = "'" QUARRA_PROGRAM "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // A failed popen leaves status -1 and output empty, so both checks in the test fail.
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A child killed by a signal gives -1, which matches neither expected status.
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(UsageError, SelectionsThatCannotMeanWhatWasAskedAreRefused) {
    // The pid in the folder name keeps parallel runs apart.
    const fs::path dir = fs::temp_directory_path() / ("quarra-usage-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path image = dir / "disk.img";
    // The image is 64 sectors of 512 zero bytes, 32768 bytes in all.
    std::ofstream(image, std::ios::binary) << std::string(64 * 512, '\0');
    const std::string img = "'" + image.string() + "'";
    const std::string to = " --to '" + (dir / "out").string() + "' --quiet";
    const struct {
        std::string arguments;
        int status;
        const char* says;
    } cases[] = {
        {"recover " + img + to + " --type ''", 2, "--type needs at least one type"},
        {"scan " + img + " --type ,", 2, "--type needs at least one type"},
        {"recover " + img + to + " --path '['", 2, "--path takes a pattern"},
        {"recover " + img + to + " --path ''", 2, "--path takes a pattern"},
        {"scan " + img + ":9999999", 1, "has no partition 9999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome out = RunQuarra(c.arguments);
        EXPECT_EQ(out.status, c.status) << out.output;
        EXPECT_NE(out.output.find(c.says), std::string::npos) << out.output;
        // A refused command must not create the output folder.
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
    fs::remove_all(dir);
}

}  // namespace
