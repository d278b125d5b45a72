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

}  // namespace quarra::cli
