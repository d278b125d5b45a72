#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quarra::test {

// A private folder below /tmp, removed with what it holds when the object goes: a function-static
// one at process exit, so a failed test leaves nothing behind either. Path() is empty when it could
// not be made, and then nothing is removed.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) {
        std::string name = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(name.data())) m_path = name;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace quarra::test
