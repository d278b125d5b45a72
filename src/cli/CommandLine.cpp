#include "cli/CommandLine.h"

#include <algorithm>
#include <map>

#include <CLI/CLI.hpp>
#include <cctype>

namespace quarra::cli {

std::string ParsedArguments::Get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

ParsedArguments ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                               const std::vector<std::string>& valued) {
    ParsedArguments out;
    // Each command writes its own help, so CLI11 only parses.
    CLI::App app;
    app.set_help_flag();
    app.allow_extras(false);
    std::map<std::string, CLI::Option*> flagOptions;
    std::map<std::string, std::string> values;
    std::map<std::string, CLI::Option*> valueOptions;
    for (const std::string& name : flags) flagOptions[name] = app.add_flag(name == "--help" ? "-h,--help" : name);
    for (const std::string& name : valued)
        valueOptions[name] = app.add_option(name, values[name])->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.add_option("arguments", out.positional);
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        out.error = e.what();
        return out;
    }
    for (const auto& [name, option] : flagOptions)
        if (option->count() > 0) out.options[name] = "";
    for (const auto& [name, option] : valueOptions)
        if (option->count() > 0) out.options[name] = values[name];
    return out;
}

bool ParseSize(const std::string& text, uint64_t& bytes) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return false;
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used);
    } catch (...) {
        return false;
    }
    std::string unit = text.substr(used);
    for (char& c : unit) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!unit.empty() && unit.back() == 'B') unit.pop_back();
    int shift = 0;
    if (unit == "K") shift = 10;
    else if (unit == "M") shift = 20;
    else if (unit == "G") shift = 30;
    else if (unit == "T") shift = 40;
    else if (!unit.empty()) return false;
    if (shift && value > (~0ULL >> shift)) return false;
    bytes = value << shift;
    return true;
}

}  // namespace quarra::cli
