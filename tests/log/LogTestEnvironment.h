/*
 * A Google Test fixture base shared by the log tests. SetUp makes a fresh temporary root and
 * points XDG_STATE_HOME and XDG_RUNTIME_DIR into it. Tests take shared-memory names from
 * NewBlockName and read back written files with ReadAll. TearDown removes every handed-out block
 * and then the whole root.
 */
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/SharedMemory.h"

namespace quarra::testing {

// Points the state and runtime folders at a private temporary folder, so that no
// test writes into the real home, and hands out shared-memory names no other test
// process uses.
class LogTestEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarra-log-test-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the string's own buffer and creates the folder; null
        // means no folder was made.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        std::filesystem::create_directory(m_root / "runtime");
        std::filesystem::permissions(m_root / "runtime", std::filesystem::perms::owner_all);
        ::setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& name : m_blocks) CSharedMemory::Remove(name);
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing during TearDown.
        std::filesystem::remove_all(m_root, ignored);
    }

    std::string NewBlockName() {
        // The counter is static, so it is shared by every fixture in the process. Together with
        // the pid it gives names like "/quarra-test-<pid>-0"; each name is recorded for TearDown.
        static std::atomic<int> counter{0};
        m_blocks.push_back("/quarra-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        return m_blocks.back();
    }
    // StateFolder is not created here; tests that write into it first create it themselves or rely
    // on the code under test.
    std::filesystem::path StateFolder() const { return m_root / "state" / "quarra"; }
    const std::filesystem::path& Root() const { return m_root; }

    static std::string ReadAll(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_root;
    std::vector<std::string> m_blocks;
};

}  // namespace quarra::testing
