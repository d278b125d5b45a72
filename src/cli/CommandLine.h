#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quarra::cli {

enum ExitCode : int { ExitOk = 0, ExitFailure = 1, ExitUsage = 2 };

// "--name value", "--name=value" and "--flag"; everything else is positional.
struct ParsedArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // flags map to ""
    std::string error;                           // an unknown option or a missing value
    bool Has(const std::string& name) const { return options.count(name) != 0; }
    std::string Get(const std::string& name, const std::string& fallback = {}) const;
};

ParsedArguments ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                               const std::vector<std::string>& valued);

// "10M", "2G", "512" (bytes); false when it is not a size.
bool ParseSize(const std::string& text, uint64_t& bytes);

// "2024-05-01", "2024-05-01 13:45" or "2024-05-01T13:45:30" as a FILETIME, read as it stands (the
// times on a card carry no zone); false when it is not such a date.
bool ParseDate(const std::string& text, uint64_t& fileTime);

}  // namespace quarra::cli
