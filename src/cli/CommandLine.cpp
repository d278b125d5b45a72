#include "cli/CommandLine.h"

#include <algorithm>
#include <cctype>

namespace quarra::cli {

std::string ParsedArguments::Get(const std::string& name, const std::string& fallback) const {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

ParsedArguments ParseArguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                               const std::vector<std::string>& valued) {
    ParsedArguments out;
    auto known = [](const std::vector<std::string>& list, const std::string& n) {
        return std::find(list.begin(), list.end(), n) != list.end();
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-' || a == "-") {
            out.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            out.positional.insert(out.positional.end(), args.begin() + long(i) + 1, args.end());
            break;
        }
        std::string name = a, value;
        const size_t eq = a.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) name = a.substr(0, eq), value = a.substr(eq + 1);
        if (name == "-h") name = "--help";
        if (known(flags, name) && !inlineValue) {
            out.options[name] = "";
        } else if (known(valued, name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    out.error = name + " needs a value";
                    return out;
                }
                value = args[++i];
            }
            out.options[name] = value;
        } else {
            out.error = "unknown option " + a;
            return out;
        }
    }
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
